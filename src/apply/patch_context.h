// What the steps around the work list share during one patch run.
#pragma once

#include <string>

#include "apply/restart_manager_session.h"
#include "plan/patch_catalogue.h"
#include "platform/platform.h"

namespace glimra {

struct PatchContext {
  // Constructs the Restart Manager session, which loads its library where Windows has it.
  explicit PatchContext(plat::Platform& platform) : restartManager(platform) {}
  PatchContext(const PatchContext&) = delete;
  PatchContext& operator=(const PatchContext&) = delete;

  // Filled by the pre-step, read by the post-step.
  std::u16string patchId;
  std::u16string productName;
  CRestartManagerSession restartManager;
};

// The pre-step and the post-step: (platform, current result, cancel event, the run's own copy
// of the work list, context or null) -> result.
using PatchStepProc = plat::HRESULT (*)(plat::Platform& platform, plat::HRESULT current,
                                        plat::HANDLE cancelEvent, const PatchPlan& plan,
                                        PatchContext* context);

}  // namespace glimra
