#include "apply/patch_steps.h"

#include "common/product_constants.h"
#include "records/history_file.h"
#include "records/patch_record.h"
#include "records/product_registration.h"

namespace glimra {

plat::HRESULT PrePatchStep(plat::Platform& /*platform*/, plat::HRESULT current,
                           plat::HANDLE /*cancelEvent*/, const PatchPlan& plan,
                           PatchContext* context) {
  if (context == nullptr) return plat::E_INVALIDARG;
  if (current < 0) return current;
  if (!plan.empty()) {
    std::u16string targets;
    for (const PatchEntry& item : plan) {
      if (!targets.empty()) targets += u';';
      targets += item.target;
    }
    CRestartManagerSession& session = context->restartManager;
    session.SetFiles(targets);
    if (session.Register() == plat::ERROR_SUCCESS) session.ForceShutdown();
  }
  context->patchId = kPatchId;
  context->productName = kProductName;
  return plat::S_OK;
}

plat::HRESULT PostPatchStep(plat::Platform& platform, plat::HRESULT current,
                            plat::HANDLE /*cancelEvent*/, const PatchPlan& /*plan*/,
                            PatchContext* context) {
  if (context == nullptr) return plat::E_INVALIDARG;
  if (current >= 0) {
    WritePatchRecord(platform, context->patchId, context->productName);
    UpdateHistoryFile(platform, kTargetVersionText, context->productName);
    DeleteHelpVersionFile(platform);
    RefreshProductRegistration(platform, kTargetVersionText);
  }
  if (context->restartManager.sessionHandle() != 0) context->restartManager.Restart();
  delete context;
  return current;
}

}  // namespace glimra
