#include "apply/patch_process.h"

#include <new>

#include "apply/file_replacement.h"
#include "apply/patch_steps.h"
#include "apply/payload_extraction.h"
#include "apply/temp_workspace.h"
#include "ui/progress_dialog.h"

namespace glimra {
namespace {

constexpr int kCloseAttempts = 3;

}  // namespace

CPatchProcess::CPatchProcess(plat::Platform& platform) : platform_(platform) {
  cancelEvent_ = platform_.threads.CreateEventW(nullptr, /*manualReset=*/plat::TRUE,
                                                /*initialState=*/plat::FALSE, nullptr);
}

CPatchProcess::~CPatchProcess() {
  Stop();
  if (cancelEvent_ != nullptr) platform_.processes.CloseHandle(cancelEvent_);
}

plat::HRESULT CPatchProcess::Run(const PatchPlan& plan, PatchContext* context,
                                 const std::u16string& caption, plat::HMODULE module,
                                 std::span<const szdd::PayloadDigest> digests) {
  if (worker_ != nullptr) return plat::E_UNEXPECTED;
  workerStarted_ = false;
  if (cancelEvent_ != nullptr) platform_.threads.ResetEvent(cancelEvent_);
  plan_ = plan;
  module_ = module;
  context_ = context;
  preStep_ = PrePatchStep;
  postStep_ = PostPatchStep;
  caption_ = caption;
  iconId_ = kProgramIconId;
  digests_ = digests;

  worker_ = platform_.threads.CreateThread(nullptr, 0, WorkerThreadProc, this,
                                           plat::CREATE_SUSPENDED, &workerId_);
  if (worker_ == nullptr) {
    ClearRun();
    return plat::E_OUTOFMEMORY;
  }
  // The worker starts only once the dialog field is final: it posts its close message there.
  const bool haveDialog = CreateProgressDialog(*this, module);
  closeTarget_ = dialog;
  workerStarted_ = platform_.threads.ResumeThread(worker_) != static_cast<plat::DWORD>(-1);
  if (!workerStarted_) {
    // A thread that never ran has applied nothing and will store no result.
    const plat::DWORD error = platform_.processes.GetLastError();
    platform_.threads.TerminateThread(worker_, 0);
    result_ = error != 0 ? plat::HRESULT_FROM_WIN32(error) : plat::E_FAIL;
  } else if (haveDialog) {
    PumpProgressMessages(*this);
  }
  // Also without a dialog: the icons were loaded before its creation failed.
  DestroyProgressDialog(*this);
  // Also after a message loop that ended early: the worker may be copying a product file, and
  // its result, not a guess, is what the run reports.
  WaitForWorker();
  const plat::HRESULT result = result_;
  Stop();
  return result;
}

void CPatchProcess::PrepareDialogForTesting(const std::u16string& caption, plat::HMODULE module) {
  caption_ = caption;
  module_ = module;
  iconId_ = kProgramIconId;
}

plat::HRESULT CPatchProcess::Stop() {
  if (worker_ == nullptr) return kNoRunResult;
  if (cancelEvent_ != nullptr) platform_.threads.SetEvent(cancelEvent_);
  context_ = nullptr;
  preStep_ = nullptr;
  postStep_ = nullptr;
  WaitForWorker();
  platform_.processes.CloseHandle(worker_);
  ClearRun();
  return plat::S_OK;
}

void CPatchProcess::WaitForWorker() {
  // A wait for a thread of our own fails only on a bad handle; it is tried again rather than
  // releasing what the worker still uses.
  while (platform_.threads.WaitForSingleObject(worker_, plat::INFINITE) != plat::WAIT_OBJECT_0) {
  }
}

void CPatchProcess::ClearRun() {
  context_ = nullptr;
  preStep_ = nullptr;
  postStep_ = nullptr;
  plan_.clear();
  module_ = nullptr;
  caption_.clear();
  iconId_ = 0;
  digests_ = {};
  closeTarget_ = nullptr;
  worker_ = nullptr;
  workerId_ = 0;
}

plat::DWORD PLAT_WINAPI CPatchProcess::WorkerThreadProc(void* parameter) {
  if (parameter == nullptr) return 0;
  CPatchProcess& process = *static_cast<CPatchProcess*>(parameter);
  plat::Platform& platform = process.platform_;
  plat::HRESULT result = plat::S_OK;
  bool ranStages = true;
  if (process.preStep_ != nullptr) {
    result = process.preStep_(platform, plat::S_OK, process.cancelEvent_, process.plan_,
                              process.context_);
    ranStages = result >= 0;
  }
  if (ranStages) {
    if (process.cancelEvent_ != nullptr &&
        platform.threads.WaitForSingleObject(process.cancelEvent_, 0) == plat::WAIT_OBJECT_0) {
      result = plat::E_ABORT;
    } else {
      result = ApplyPatchPlan(platform, process.plan_, process.module_, process.digests_);
    }
  }
  if (process.postStep_ != nullptr) {
    result = process.postStep_(platform, result, process.cancelEvent_, process.plan_,
                               process.context_);
  }
  process.result_ = result;
  // The message loop ends only with this message: a post that fails at once is tried again.
  for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
    if (platform.ui.PostMessageW(process.closeTarget_, plat::WM_CLOSE, 0, 0)) break;
    if (process.closeTarget_ == nullptr) break;
  }
  return static_cast<plat::DWORD>(result);
}

plat::HRESULT RunPatchProcess(plat::Platform& platform, const PatchPlan& plan,
                              const std::u16string& caption, plat::HMODULE module,
                              std::span<const szdd::PayloadDigest> digests) {
  // Freed by the post-step; without it both steps refuse and nothing is applied.
  PatchContext* context = new (std::nothrow) PatchContext(platform);
  CPatchProcess process(platform);
  const plat::HRESULT result = process.Run(plan, context, caption, module, digests);
  // A worker that never started never reached the post-step that frees the context.
  if (!process.workerStarted()) delete context;
  return result;
}

namespace {

bool IsHelpFile(const PatchEntry& item) {
  return item.resourceId >= kFirstHelpResourceId && item.resourceId <= kLastHelpResourceId;
}

plat::HRESULT ApplyItem(plat::Platform& platform, const std::u16string& workspace,
                        const PatchEntry& item, plat::HMODULE module,
                        std::span<const szdd::PayloadDigest> digests) {
  if (item.resourceId == 0) return RemoveTargetFile(platform, item.target);
  std::u16string expanded;
  const plat::HRESULT extracted =
      ExtractPayload(platform, workspace, item, module, expanded, digests);
  if (extracted < 0) return extracted;
  // A help file that could be deleted ends as though created afresh, without the old file's
  // hidden or system bits. It is not deleted before its replacement, though: a replacement that
  // then failed would leave the user without the file. A read-only one keeps its attributes.
  const plat::DWORD oldAttributes = platform.files.GetFileAttributesW(item.target.c_str());
  const bool freshAttributes = IsHelpFile(item) && oldAttributes != plat::INVALID_FILE_ATTRIBUTES &&
                               (oldAttributes & plat::FILE_ATTRIBUTE_READONLY) == 0;
  const plat::DWORD payloadAttributes = platform.files.GetFileAttributesW(expanded.c_str());
  const plat::HRESULT replaced = ReplaceTargetFile(platform, item.target, expanded);
  if (replaced >= 0 && freshAttributes && payloadAttributes != plat::INVALID_FILE_ATTRIBUTES) {
    platform.files.SetFileAttributesW(item.target.c_str(), payloadAttributes);
  }
  DeleteWorkspaceFile(platform, expanded);
  return replaced < 0 ? replaced : plat::S_OK;
}

}  // namespace

plat::HRESULT ApplyPatchPlan(plat::Platform& platform, const PatchPlan& plan,
                             plat::HMODULE module, std::span<const szdd::PayloadDigest> digests) {
  const std::u16string workspace =
      CreateTempWorkspace(platform, MakeWorkspaceBaseName(platform));
  plat::HRESULT result = plat::S_OK;
  for (const PatchEntry& item : plan) {
    result = ApplyItem(platform, workspace, item, module, digests);
    if (result < 0) break;
  }
  if (!workspace.empty()) RemoveWorkspace(platform, workspace);
  return result;
}

}  // namespace glimra
