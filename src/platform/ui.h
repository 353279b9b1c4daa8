// The user interface: message boxes, and the modeless progress dialog with its message loop.
//
// Window operations run on the thread that owns the window (the one that created it); messages
// may be posted to it from any thread. Operations that fail set the thread's last error.
#pragma once

#include "platform/types.h"

namespace plat {

struct HICON__;
using HICON = HICON__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

using WPARAM = ULONG_PTR;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR(PLAT_WINAPI*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
  LONG x;
  LONG y;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
struct MONITORINFO {
  DWORD cbSize;  // 40
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT PBM_SETRANGE = 0x0401;
inline constexpr UINT PBM_SETPOS = 0x0402;
inline constexpr UINT PBM_GETRANGE = 0x0407;
inline constexpr UINT PBM_GETPOS = 0x0408;
inline constexpr UINT PBM_SETMARQUEE = 0x040A;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr int IDCANCEL = 2;
// Window, dialog and control styles.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD PBS_SMOOTH = 0x0001;
inline constexpr DWORD PBS_MARQUEE = 0x0008;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;  // also for icons given to DestroyIcon
inline constexpr DWORD ERROR_INVALID_ICON_HANDLE = 1414;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

class Ui {
 public:
  virtual ~Ui() = default;

  // Shows a modal message box and returns the button that closed it (IDOK for an OK box), or 0
  // when no box could be shown.
  virtual int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type) = 0;

  // Registers the common control classes named by icc (ICC_PROGRESS_CLASS: "msctls_progress32").
  // A dialog naming an unregistered class cannot be created.
  virtual BOOL InitCommonControlsEx(DWORD icc) = 0;
  // Creates a modeless dialog from an in-memory template (standard or extended form). The
  // dialog procedure receives WM_INITDIALOG with initParam before the call returns. Null when
  // the template is malformed, a control's class is not registered, or creation fails.
  virtual HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate,
                                          HWND parent, DLGPROC dialogProc, LPARAM initParam) = 0;
  // Loads an icon (IMAGE_ICON) of the given size from the module's icon group resource.
  virtual HANDLE LoadImageW(HINSTANCE instance, const WCHAR* name, UINT type, int cx, int cy,
                            UINT flags) = 0;
  virtual BOOL DestroyIcon(HICON icon) = 0;
  virtual int GetSystemMetrics(int index) = 0;
  virtual HWND GetDlgItem(HWND dialog, int id) = 0;
  virtual LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Queues the message for the window's thread and returns at once; callable from any thread.
  virtual BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual HMENU GetSystemMenu(HWND window, BOOL revert) = 0;
  // The item's previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or (UINT)-1 when there is no
  // such item.
  virtual UINT EnableMenuItem(HMENU menu, UINT item, UINT enable) = 0;
  // The item's state flags (MF_GRAYED, MF_DISABLED, MF_DEFAULT, ...), or (UINT)-1 when there is
  // no such item; for tests and observers.
  virtual UINT GetMenuState(HMENU menu, UINT item, UINT flags) = 0;
  virtual BOOL SetWindowTextW(HWND window, const WCHAR* text) = 0;
  virtual int GetWindowTextW(HWND window, WCHAR* buffer, int size) = 0;
  virtual BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text) = 0;
  virtual BOOL GetWindowRect(HWND window, RECT* rect) = 0;
  virtual HMONITOR MonitorFromWindow(HWND window, DWORD flags) = 0;
  virtual BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) = 0;
  virtual BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy,
                            UINT flags) = 0;
  virtual BOOL IsWindow(HWND window) = 0;
  virtual BOOL IsWindowVisible(HWND window) = 0;
  // Retrieves the next message for the calling thread (window: only that window's; null: any).
  // Blocks until one arrives. 0 for WM_QUIT, -1 on error (for example a window that is not
  // valid), otherwise non-zero.
  virtual BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) = 0;
  virtual BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax,
                            UINT removeFlags) = 0;
  virtual BOOL TranslateMessage(const MSG* message) = 0;
  virtual LRESULT DispatchMessageW(const MSG* message) = 0;
  virtual BOOL DestroyWindow(HWND window) = 0;
};

}  // namespace plat
