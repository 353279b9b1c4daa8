#include "ui/progress_dialog.h"

#include "driver/message_catalogue.h"

namespace glimra {
namespace {

// Process-wide: the dialog is created without a creation parameter, so its procedure finds the
// caption and the icons here. Set by the first CreateProgressDialog and never cleared, which
// allows one progress dialog per program run.
CPatchProcess* g_activeProcess = nullptr;

constexpr plat::LPARAM kProgressRange = 0x00640000;  // 0 to 100, packed low and high

plat::HICON LoadProgramIcon(plat::Platform& platform, plat::HMODULE module, plat::WORD iconId,
                            int widthMetric, int heightMetric) {
  return static_cast<plat::HICON>(platform.ui.LoadImageW(
      module, plat::MakeIntResourceW(iconId), plat::IMAGE_ICON,
      platform.ui.GetSystemMetrics(widthMetric), platform.ui.GetSystemMetrics(heightMetric),
      plat::LR_DEFAULTCOLOR));
}

plat::HWND CreateFromTemplate(plat::Platform& platform, plat::HMODULE module) {
  const plat::HRSRC found = platform.resources.FindResourceW(
      module, plat::MakeIntResourceW(kProgressDialogId), plat::MakeIntResourceW(plat::RT_DIALOG));
  if (found == nullptr) return nullptr;
  const plat::HGLOBAL loaded = platform.resources.LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  const void* dialogTemplate = platform.resources.LockResource(loaded);
  if (dialogTemplate == nullptr) return nullptr;
  // The template names the progress bar's class, which exists only once registered.
  platform.ui.InitCommonControlsEx(plat::ICC_PROGRESS_CLASS);
  return platform.ui.CreateDialogIndirectParamW(module, dialogTemplate, nullptr,
                                                ProgressDialogProc, 0);
}

void CentreOnMonitor(plat::Platform& platform, plat::HWND window) {
  plat::RECT rect{};
  if (!platform.ui.GetWindowRect(window, &rect)) return;
  const plat::HMONITOR monitor =
      platform.ui.MonitorFromWindow(window, plat::MONITOR_DEFAULTTOPRIMARY);
  if (monitor == nullptr) return;
  plat::MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!platform.ui.GetMonitorInfoW(monitor, &info)) return;
  const plat::LONG monitorWidth = info.rcMonitor.right - info.rcMonitor.left;
  const plat::LONG monitorHeight = info.rcMonitor.bottom - info.rcMonitor.top;
  const plat::LONG width = rect.right - rect.left;
  const plat::LONG height = rect.bottom - rect.top;
  const int x = static_cast<int>(info.rcMonitor.left + (monitorWidth / 2 - width / 2));
  const int y = static_cast<int>(info.rcMonitor.top + (monitorHeight / 2 - height / 2));
  platform.ui.SetWindowPos(window, nullptr, x, y, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOZORDER);
}

}  // namespace

CPatchProcess* ActiveProgressProcess() {
  return g_activeProcess;
}

void ResetActiveProgressProcessForTesting() {
  g_activeProcess = nullptr;
}

bool CreateProgressDialog(CPatchProcess& process, plat::HMODULE module) {
  if (g_activeProcess != nullptr) {
    process.dialog = nullptr;
    return false;
  }
  g_activeProcess = &process;
  plat::Platform& platform = process.platform();
  if (process.largeIcon == nullptr) {
    process.largeIcon =
        LoadProgramIcon(platform, module, process.iconId(), plat::SM_CXICON, plat::SM_CYICON);
  }
  if (process.smallIcon == nullptr) {
    process.smallIcon =
        LoadProgramIcon(platform, module, process.iconId(), plat::SM_CXSMICON, plat::SM_CYSMICON);
  }
  process.dialog = CreateFromTemplate(platform, module);
  if (process.dialog == nullptr) return false;
  if (const plat::HWND bar = platform.ui.GetDlgItem(process.dialog, kProgressBarId)) {
    platform.ui.SendMessageW(bar, plat::PBM_SETRANGE, 0, kProgressRange);
    platform.ui.SendMessageW(bar, plat::PBM_SETPOS, 0, 0);
    platform.ui.SendMessageW(bar, plat::PBM_SETMARQUEE, 1, 0);
  }
  return true;
}

plat::INT_PTR PLAT_WINAPI ProgressDialogProc(plat::HWND window, plat::UINT message,
                                             plat::WPARAM /*wParam*/, plat::LPARAM /*lParam*/) {
  if (message != plat::WM_INITDIALOG || g_activeProcess == nullptr) return plat::FALSE;
  CPatchProcess& process = *g_activeProcess;
  plat::Platform& platform = process.platform();
  // Greying the system menu's close command also disables the caption's close button.
  if (const plat::HMENU menu = platform.ui.GetSystemMenu(window, plat::FALSE)) {
    platform.ui.EnableMenuItem(menu, plat::SC_CLOSE, plat::MF_BYCOMMAND | plat::MF_GRAYED);
  }
  platform.ui.SetWindowTextW(window, process.caption().c_str());
  const std::u16string text =
      LoadMessage(platform.resources, process.module(), kMessageProcessing);
  platform.ui.SetDlgItemTextW(window, kProgressTextId, text.c_str());
  if (process.largeIcon != nullptr) {
    platform.ui.SendMessageW(window, plat::WM_SETICON, plat::ICON_BIG,
                             reinterpret_cast<plat::LPARAM>(process.largeIcon));
  }
  if (process.smallIcon != nullptr) {
    platform.ui.SendMessageW(window, plat::WM_SETICON, plat::ICON_SMALL,
                             reinterpret_cast<plat::LPARAM>(process.smallIcon));
  }
  CentreOnMonitor(platform, window);
  platform.ui.SetWindowPos(window, nullptr, 0, 0, 0, 0,
                           plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_NOZORDER |
                               plat::SWP_SHOWWINDOW);
  return plat::TRUE;
}

void PumpProgressMessages(CPatchProcess& process) {
  plat::Ui& ui = process.platform().ui;
  plat::MSG message{};
  for (;;) {
    const plat::BOOL got = ui.GetMessageW(&message, process.dialog, 0, 0);
    if (got == 0 || got == -1) return;
    ui.TranslateMessage(&message);
    ui.DispatchMessageW(&message);
    if (message.message == plat::WM_CLOSE) return;
  }
}

void DestroyProgressDialog(CPatchProcess& process) {
  if (g_activeProcess != &process) return;
  plat::Ui& ui = process.platform().ui;
  if (process.dialog != nullptr) {
    if (ui.DestroyWindow(process.dialog)) process.dialog = nullptr;
    plat::MSG message{};
    while (ui.PeekMessageW(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
      ui.TranslateMessage(&message);
      ui.DispatchMessageW(&message);
    }
  }
  if (process.largeIcon != nullptr) {
    ui.DestroyIcon(process.largeIcon);
    process.largeIcon = nullptr;
  }
  if (process.smallIcon != nullptr) {
    ui.DestroyIcon(process.smallIcon);
    process.smallIcon = nullptr;
  }
}

}  // namespace glimra
