#include "apply/patch_steps.h"

namespace glimra {

plat::HRESULT PrePatchStep(plat::Platform& /*platform*/, plat::HRESULT current,
                           plat::HANDLE /*cancelEvent*/, const PatchPlan& /*plan*/,
                           PatchContext* context) {
  if (context == nullptr) return plat::E_INVALIDARG;
  return current < 0 ? current : plat::S_OK;
}

plat::HRESULT PostPatchStep(plat::Platform& /*platform*/, plat::HRESULT current,
                            plat::HANDLE /*cancelEvent*/, const PatchPlan& /*plan*/,
                            PatchContext* context) {
  if (context == nullptr) return plat::E_INVALIDARG;
  delete context;
  return current;
}

}  // namespace glimra
