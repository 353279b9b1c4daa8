// The modeless progress dialog shown on the main thread while the patch worker runs: the
// caption, message 1230 over a marquee bar, no way to close it.
#pragma once

#include "apply/patch_process.h"
#include "platform/ui.h"

namespace glimra {

inline constexpr plat::WORD kProgressDialogId = 1000;
inline constexpr int kProgressTextId = 1100;
inline constexpr int kProgressBarId = 1101;
inline constexpr plat::WORD kProgramIconId = 100;

// Creates the dialog from template 1000 of module and stores its handle (or none) in process.
// Only the first call of a program run creates one: later calls store none and return false.
bool CreateProgressDialog(CPatchProcess& process, plat::HMODULE module);
// Handles WM_INITDIALOG only: the close command greyed, the caption and message 1230 set, the
// icons given, the window centred on its monitor and shown.
plat::INT_PTR PLAT_WINAPI ProgressDialogProc(plat::HWND window, plat::UINT message,
                                             plat::WPARAM wParam, plat::LPARAM lParam);
// The message loop: returns once a WM_CLOSE for the dialog has been dispatched, or when message
// retrieval reports a quit message or an error.
void PumpProgressMessages(CPatchProcess& process);
// Destroys the dialog, dispatches what is left in the thread's queue and destroys the icons;
// nothing when process does not own the dialog.
void DestroyProgressDialog(CPatchProcess& process);

// The program run's one dialog owner, null before the first CreateProgressDialog.
CPatchProcess* ActiveProgressProcess();
// Forgets the owner, so that each test can create a dialog.
void ResetActiveProgressProcessForTesting();

}  // namespace glimra
