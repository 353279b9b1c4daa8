// A library the runner loads into the program it watches, to read what another process cannot:
// the state of a window's system menu, whose handle Wine gives only to the window's own process.
#include <windows.h>

// The state of the close command of `window`'s system menu (GetMenuState: MF_GRAYED,
// MF_DISABLED, ...), 0xFFFFFFFF when the menu has no close command, kNoSystemMenu when the window
// has no system menu. Runs as the start routine of a thread the runner creates in the program.
extern "C" __declspec(dllexport) DWORD WINAPI e2e_CloseCommandState(void* window) {
  constexpr DWORD kNoSystemMenu = 0xFFFFFFFE;
  // Without reset: the menu the window has, which its own code has adjusted.
  HMENU menu = GetSystemMenu(static_cast<HWND>(window), FALSE);
  if (menu == nullptr) return kNoSystemMenu;
  return GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
}
