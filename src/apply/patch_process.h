// The patch run: a worker thread runs the steps around the work list and the work list itself
// while the main thread shows the progress dialog and pumps its messages.
#pragma once

#include <span>
#include <string>

#include "apply/patch_context.h"
#include "plan/patch_catalogue.h"
#include "platform/platform.h"
#include "szdd/sha256.h"

namespace glimra {

// The run's result while the worker has stored none.
inline constexpr plat::HRESULT kNoRunResult = 1;

class CPatchProcess {
 public:
  // Creates the cancel event (manual reset, not set); without one the cancel test never fires.
  explicit CPatchProcess(plat::Platform& platform);
  // Stop, then the cancel event is closed.
  virtual ~CPatchProcess();
  CPatchProcess(const CPatchProcess&) = delete;
  CPatchProcess& operator=(const CPatchProcess&) = delete;

  // Runs plan (copied) on a worker thread with context handed to both steps, showing the
  // progress dialog titled caption from module's resources meanwhile, and returns the worker's
  // result: 0, the first failing item's code, E_INVALIDARG without a context, E_OUTOFMEMORY when
  // no thread can be made, the error of resuming a thread that then never runs, E_UNEXPECTED
  // while a worker exists. The worker's end is always waited for, so the result is the one it
  // stored; 1 only if it stored none.
  plat::HRESULT Run(const PatchPlan& plan, PatchContext* context, const std::u16string& caption,
                    plat::HMODULE module, std::span<const szdd::PayloadDigest> digests);
  // Sets the cancel event, clears the context and the steps, waits for the worker to end and
  // forgets the run. 1 when there was no worker, else 0. A worker is never cut off: one stopped
  // half-way through a copy would leave a product file torn.
  plat::HRESULT Stop();

  // The thread procedure; parameter is the CPatchProcess (null: returns 0 at once).
  static plat::DWORD PLAT_WINAPI WorkerThreadProc(void* parameter);

  plat::Platform& platform() { return platform_; }
  plat::HRESULT result() const { return result_; }
  plat::HANDLE cancelEvent() const { return cancelEvent_; }
  plat::HANDLE worker() const { return worker_; }
  plat::DWORD workerId() const { return workerId_; }
  plat::WORD iconId() const { return iconId_; }
  const std::u16string& caption() const { return caption_; }
  plat::HMODULE module() const { return module_; }
  // Whether the last Run's worker was resumed: only then does its post-step own the context.
  bool workerStarted() const { return workerStarted_; }
  const PatchPlan& planCopy() const { return plan_; }

  // The fields Run sets for the dialog, without a run: for the dialog's own tests.
  void PrepareDialogForTesting(const std::u16string& caption, plat::HMODULE module);

  // The progress dialog's state (the dialog's own operations set it).
  plat::HWND dialog = nullptr;
  plat::HICON largeIcon = nullptr;
  plat::HICON smallIcon = nullptr;

 private:
  // Forgets the run's fields; the worker's handle is closed or was never there.
  void ClearRun();
  // Returns once the worker has ended, however long it takes.
  void WaitForWorker();

  plat::Platform& platform_;
  // Written by the worker just before it posts WM_CLOSE; read on the main thread only after
  // the worker has ended.
  plat::HRESULT result_ = kNoRunResult;
  plat::HANDLE cancelEvent_ = nullptr;
  plat::HANDLE worker_ = nullptr;
  plat::DWORD workerId_ = 0;
  bool workerStarted_ = false;
  PatchContext* context_ = nullptr;
  PatchStepProc preStep_ = nullptr;
  PatchStepProc postStep_ = nullptr;
  plat::WORD iconId_ = 0;
  std::u16string caption_;
  plat::HMODULE module_ = nullptr;
  PatchPlan plan_;
  std::span<const szdd::PayloadDigest> digests_;
  // The dialog as it was when the worker was resumed: the worker's only reader of it, while the
  // main thread clears the dialog field on destruction.
  plat::HWND closeTarget_ = nullptr;
};

// The driver's call: allocates the context (which the post-step frees), runs plan and returns
// the run's result (see CPatchProcess::Run).
plat::HRESULT RunPatchProcess(plat::Platform& platform, const PatchPlan& plan,
                              const std::u16string& caption, plat::HMODULE module,
                              std::span<const szdd::PayloadDigest> digests);

// The work list, item by item in a fresh workspace, stopping at the first failure: a payload is
// expanded and put in place of its target (a help file that is not read-only ends with the
// payload's attributes, as though created afresh), an item without payload removes its target.
// The expanded file is deleted after each item, the workspace folder at the end (at the next
// restart of Windows what cannot go now). 0, or the first failing item's code; items before it
// stay replaced, items after it are not touched.
plat::HRESULT ApplyPatchPlan(plat::Platform& platform, const PatchPlan& plan,
                             plat::HMODULE module, std::span<const szdd::PayloadDigest> digests);

}  // namespace glimra
