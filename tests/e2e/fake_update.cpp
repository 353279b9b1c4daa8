// Stand-in with a known behaviour, for checking the runner itself: shows one message box with the
// given style, text and title (unless the style is "none") and exits with the given code.
// Usage: e2e_fake_update STYLE EXITCODE TEXT TITLE [DIALOG]; STYLE and EXITCODE in hexadecimal;
// "\r" and "\n" in TEXT stand for a carriage return and a line feed. With DIALOG ("MENU:PLACE",
// MENU "grey" or "keep", PLACE "centre" or "X,Y"), a progress dialog shows first, as long as a
// worker thread takes to post it WM_CLOSE: its system menu's close command greyed or left as it
// is, the dialog centred on the primary monitor or at X,Y.
#include <cwchar>
#include <string>

#include "e2e_tool.h"

#include <commctrl.h>

namespace {

std::wstring g_dialogSpec;

void Place(HWND dialog, const std::wstring& place) {
  int x = 0;
  int y = 0;
  if (place == L"centre") {
    RECT window{};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetWindowRect(dialog, &window);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT& screen = info.rcMonitor;
    x = static_cast<int>(screen.left +
                         ((screen.right - screen.left) / 2 - (window.right - window.left) / 2));
    y = static_cast<int>(screen.top +
                         ((screen.bottom - screen.top) / 2 - (window.bottom - window.top) / 2));
  } else if (std::swscanf(place.c_str(), L"%d,%d", &x, &y) != 2) {
    return;
  }
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  const size_t colon = g_dialogSpec.find(L':');
  if (g_dialogSpec.compare(0, colon, L"grey") == 0)
    EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  if (colon != std::wstring::npos) Place(dialog, g_dialogSpec.substr(colon + 1));
  ShowWindow(dialog, SW_SHOW);
  return TRUE;
}

DWORD WINAPI Worker(void* dialog) {
  Sleep(300);
  PostMessageW(*static_cast<HWND*>(dialog), WM_CLOSE, 0, 0);
  return 0;
}

// Shows the progress dialog until the worker closes it, the way the program does: the worker is
// made before the dialog and let go once the dialog is up.
void ShowProgressDialog() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  HWND dialog = nullptr;
  HANDLE worker = CreateThread(nullptr, 0, Worker, &dialog, CREATE_SUSPENDED, nullptr);
  dialog =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1000), nullptr, DialogProc, 0);
  if (worker == nullptr || dialog == nullptr) ExitProcess(3);
  ResumeThread(worker);
  MSG msg;
  while (GetMessageW(&msg, dialog, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (msg.message == WM_CLOSE) break;
  }
  DestroyWindow(dialog);
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
}

}  // namespace

namespace {
std::wstring Unescape(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (p[0] == L'\\' && (p[1] == L'r' || p[1] == L'n')) {
      out += p[1] == L'r' ? L'\r' : L'\n';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 && argc != 6) {
    e2e::Err(L"usage: e2e_fake_update STYLE|none EXITCODE TEXT TITLE [grey|keep:centre|X,Y]\n");
    return 2;
  }
  if (argc == 6) {
    g_dialogSpec = argv[5];
    ShowProgressDialog();
  }
  if (std::wcscmp(argv[1], L"none") != 0) {
    const auto style = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 16));
    MessageBoxW(nullptr, Unescape(argv[3]).c_str(), argv[4], style);
  }
  ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 16)));
}
