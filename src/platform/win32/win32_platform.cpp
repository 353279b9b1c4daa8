// Thin Win32 implementations: each operation forwards to the call of the same name, converting
// only between the interfaces' types and the SDK's (same sizes and values, different names).
#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_files.h"
#include "platform/win32/win32_lz.h"
#include "platform/win32/win32_restart_manager.h"

#include <cstddef>

#include <windows.h>

// Need <windows.h> first.
#include <commctrl.h>
#include <tlhelp32.h>

namespace win32 {
namespace {

// The interfaces mirror the SDK's records; a layout difference would corrupt every call.
static_assert(sizeof(plat::PROCESSENTRY32W) == sizeof(::PROCESSENTRY32W));
static_assert(offsetof(plat::PROCESSENTRY32W, szExeFile) == offsetof(::PROCESSENTRY32W, szExeFile));
static_assert(sizeof(plat::SYSTEM_INFO) == sizeof(::SYSTEM_INFO));
static_assert(offsetof(plat::SYSTEM_INFO, dwProcessorType) ==
              offsetof(::SYSTEM_INFO, dwProcessorType));
static_assert(sizeof(plat::OSVERSIONINFOW) == sizeof(::OSVERSIONINFOW));
static_assert(sizeof(plat::SID_AND_ATTRIBUTES) == sizeof(::SID_AND_ATTRIBUTES));
static_assert(offsetof(plat::TOKEN_GROUPS, Groups) == offsetof(::TOKEN_GROUPS, Groups));
static_assert(sizeof(plat::WCHAR) == sizeof(wchar_t));
static_assert(sizeof(plat::DWORD) == sizeof(::DWORD));
static_assert(sizeof(plat::SYSTEMTIME) == sizeof(::SYSTEMTIME));
static_assert(sizeof(plat::FILETIME) == sizeof(::FILETIME));
static_assert(sizeof(plat::MSG) == sizeof(::MSG));
static_assert(offsetof(plat::MSG, pt) == offsetof(::MSG, pt));
static_assert(sizeof(plat::RECT) == sizeof(::RECT));
static_assert(sizeof(plat::MONITORINFO) == sizeof(::MONITORINFO));
static_assert(sizeof(plat::WPARAM) == sizeof(::WPARAM));
static_assert(sizeof(plat::LPARAM) == sizeof(::LPARAM));
static_assert(sizeof(plat::LRESULT) == sizeof(::LRESULT));

template <typename To, typename From>
To As(From value) {
  return reinterpret_cast<To>(value);
}

inline const wchar_t* W(const plat::WCHAR* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* W(plat::WCHAR* text) {
  return reinterpret_cast<wchar_t*>(text);
}

class Win32Registry final : public plat::Registry {
 public:
  plat::LONG RegOpenKeyExW(plat::HKEY root, const plat::WCHAR* subKey, plat::DWORD options,
                           plat::REGSAM sam, plat::HKEY* result) override {
    ::HKEY key = nullptr;
    const LONG error = ::RegOpenKeyExW(As<::HKEY>(root), W(subKey), options, sam, &key);
    if (result) *result = As<plat::HKEY>(key);
    return error;
  }

  plat::LONG RegCreateKeyExW(plat::HKEY root, const plat::WCHAR* subKey, plat::DWORD reserved,
                             plat::WCHAR* keyClass, plat::DWORD options, plat::REGSAM sam,
                             const void* securityAttributes, plat::HKEY* result,
                             plat::DWORD* disposition) override {
    ::HKEY key = nullptr;
    ::DWORD created = 0;
    const LONG error =
        ::RegCreateKeyExW(As<::HKEY>(root), W(subKey), reserved, W(keyClass), options, sam,
                          const_cast<LPSECURITY_ATTRIBUTES>(
                              static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes)),
                          &key, disposition ? &created : nullptr);
    if (result) *result = As<plat::HKEY>(key);
    if (disposition) *disposition = created;
    return error;
  }

  plat::LONG RegQueryValueExW(plat::HKEY key, const plat::WCHAR* valueName, plat::DWORD* reserved,
                              plat::DWORD* type, plat::BYTE* data, plat::DWORD* dataSize) override {
    ::DWORD valueType = 0;
    ::DWORD size = dataSize ? *dataSize : 0;
    const LONG error =
        ::RegQueryValueExW(As<::HKEY>(key), W(valueName), As<LPDWORD>(reserved),
                           type ? &valueType : nullptr, data, dataSize ? &size : nullptr);
    if (type) *type = valueType;
    if (dataSize) *dataSize = size;
    return error;
  }

  plat::LONG RegSetValueExW(plat::HKEY key, const plat::WCHAR* valueName, plat::DWORD reserved,
                            plat::DWORD type, const plat::BYTE* data,
                            plat::DWORD dataSize) override {
    return ::RegSetValueExW(As<::HKEY>(key), W(valueName), reserved, type, data, dataSize);
  }

  plat::LONG RegCloseKey(plat::HKEY key) override { return ::RegCloseKey(As<::HKEY>(key)); }
};

class Win32Processes final : public plat::Processes {
 public:
  plat::DWORD GetLastError() override { return ::GetLastError(); }
  void SetLastError(plat::DWORD error) override { ::SetLastError(error); }
  plat::BOOL CloseHandle(plat::HANDLE handle) override { return ::CloseHandle(handle); }

  plat::HANDLE CreateMutexW(const void* securityAttributes, plat::BOOL initialOwner,
                            const plat::WCHAR* name) override {
    return ::CreateMutexW(const_cast<LPSECURITY_ATTRIBUTES>(
                              static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes)),
                          initialOwner, W(name));
  }

  plat::HANDLE GetCurrentProcess() override { return ::GetCurrentProcess(); }
  plat::DWORD GetCurrentProcessId() override { return ::GetCurrentProcessId(); }

  plat::DWORD GetModuleFileNameW(plat::HMODULE module, plat::WCHAR* buffer,
                                 plat::DWORD size) override {
    return ::GetModuleFileNameW(As<::HMODULE>(module), W(buffer), size);
  }

  plat::HMODULE GetModuleHandleW(const plat::WCHAR* moduleName) override {
    return As<plat::HMODULE>(::GetModuleHandleW(W(moduleName)));
  }

  plat::FARPROC GetProcAddress(plat::HMODULE module, const char* procName) override {
    return As<plat::FARPROC>(::GetProcAddress(As<::HMODULE>(module), procName));
  }

  plat::HANDLE CreateToolhelp32Snapshot(plat::DWORD flags, plat::DWORD processId) override {
    return ::CreateToolhelp32Snapshot(flags, processId);
  }
  plat::BOOL Process32FirstW(plat::HANDLE snapshot, plat::PROCESSENTRY32W* entry) override {
    return ::Process32FirstW(snapshot, As<::PROCESSENTRY32W*>(entry));
  }
  plat::BOOL Process32NextW(plat::HANDLE snapshot, plat::PROCESSENTRY32W* entry) override {
    return ::Process32NextW(snapshot, As<::PROCESSENTRY32W*>(entry));
  }
};

class Win32System final : public plat::System {
 public:
  void GetNativeSystemInfo(plat::SYSTEM_INFO* info) override {
    ::GetNativeSystemInfo(As<::SYSTEM_INFO*>(info));
  }
  plat::BOOL GetVersionExW(plat::OSVERSIONINFOW* info) override {
    return ::GetVersionExW(As<::OSVERSIONINFOW*>(info));
  }
  plat::BOOL InvokeIsWow64Process(plat::FARPROC isWow64Process, plat::HANDLE process,
                                  plat::BOOL* result) override {
    using Fn = ::BOOL(WINAPI*)(::HANDLE, ::PBOOL);
    ::BOOL answer = FALSE;
    const ::BOOL ok = As<Fn>(isWow64Process)(process, &answer);
    if (result) *result = answer;
    return ok;
  }
  plat::LANGID GetUserDefaultUILanguage() override { return ::GetUserDefaultUILanguage(); }

  plat::BOOL OpenProcessToken(plat::HANDLE process, plat::DWORD desiredAccess,
                              plat::HANDLE* token) override {
    return ::OpenProcessToken(process, desiredAccess, token);
  }
  plat::BOOL GetTokenInformation(plat::HANDLE token, plat::TOKEN_INFORMATION_CLASS infoClass,
                                 void* info, plat::DWORD infoLength,
                                 plat::DWORD* returnLength) override {
    ::DWORD needed = 0;
    const ::BOOL ok = ::GetTokenInformation(
        token, static_cast<::TOKEN_INFORMATION_CLASS>(infoClass), info, infoLength, &needed);
    if (returnLength) *returnLength = needed;
    return ok;
  }
  plat::BOOL AllocateAndInitializeSid(const plat::SID_IDENTIFIER_AUTHORITY* authority,
                                      plat::BYTE count, plat::DWORD sub0, plat::DWORD sub1,
                                      plat::DWORD sub2, plat::DWORD sub3, plat::DWORD sub4,
                                      plat::DWORD sub5, plat::DWORD sub6, plat::DWORD sub7,
                                      plat::PSID* sid) override {
    ::SID_IDENTIFIER_AUTHORITY copy;
    for (int i = 0; i < 6; ++i) copy.Value[i] = authority->Value[i];
    return ::AllocateAndInitializeSid(&copy, count, sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7,
                                      sid);
  }
  plat::BOOL EqualSid(plat::PSID a, plat::PSID b) override { return ::EqualSid(a, b); }
  void* FreeSid(plat::PSID sid) override { return ::FreeSid(sid); }

  plat::HGLOBAL GlobalAlloc(plat::UINT flags, plat::SIZE_T bytes) override {
    return ::GlobalAlloc(flags, bytes);
  }
  void* GlobalLock(plat::HGLOBAL memory) override { return ::GlobalLock(memory); }
  plat::BOOL GlobalUnlock(plat::HGLOBAL memory) override { return ::GlobalUnlock(memory); }
  plat::HGLOBAL GlobalFree(plat::HGLOBAL memory) override { return ::GlobalFree(memory); }
};

class Win32Resources final : public plat::Resources {
 public:
  plat::HRSRC FindResourceExW(plat::HMODULE module, const plat::WCHAR* type,
                              const plat::WCHAR* name, plat::WORD language) override {
    return As<plat::HRSRC>(::FindResourceExW(As<::HMODULE>(module), W(type), W(name), language));
  }
  plat::HRSRC FindResourceW(plat::HMODULE module, const plat::WCHAR* name,
                            const plat::WCHAR* type) override {
    return As<plat::HRSRC>(::FindResourceW(As<::HMODULE>(module), W(name), W(type)));
  }
  plat::DWORD SizeofResource(plat::HMODULE module, plat::HRSRC resource) override {
    return ::SizeofResource(As<::HMODULE>(module), As<::HRSRC>(resource));
  }
  plat::HGLOBAL LoadResource(plat::HMODULE module, plat::HRSRC resource) override {
    return ::LoadResource(As<::HMODULE>(module), As<::HRSRC>(resource));
  }
  const void* LockResource(plat::HGLOBAL loaded) override { return ::LockResource(loaded); }
};

class Win32Ui final : public plat::Ui {
 public:
  int MessageBoxW(plat::HWND owner, const plat::WCHAR* text, const plat::WCHAR* caption,
                  plat::UINT type) override {
    return ::MessageBoxW(As<::HWND>(owner), W(text), W(caption), type);
  }

  plat::BOOL InitCommonControlsEx(plat::DWORD icc) override {
    ::INITCOMMONCONTROLSEX init{sizeof(::INITCOMMONCONTROLSEX), icc};
    return ::InitCommonControlsEx(&init);
  }
  plat::HWND CreateDialogIndirectParamW(plat::HINSTANCE instance, const void* dialogTemplate,
                                        plat::HWND parent, plat::DLGPROC dialogProc,
                                        plat::LPARAM initParam) override {
    return As<plat::HWND>(::CreateDialogIndirectParamW(
        As<::HINSTANCE>(instance), static_cast<const ::DLGTEMPLATE*>(dialogTemplate),
        As<::HWND>(parent), As<::DLGPROC>(As<void (*)()>(dialogProc)), initParam));
  }
  plat::HANDLE LoadImageW(plat::HINSTANCE instance, const plat::WCHAR* name, plat::UINT type,
                          int cx, int cy, plat::UINT flags) override {
    return ::LoadImageW(As<::HINSTANCE>(instance), W(name), type, cx, cy, flags);
  }
  plat::BOOL DestroyIcon(plat::HICON icon) override { return ::DestroyIcon(As<::HICON>(icon)); }
  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }
  plat::HWND GetDlgItem(plat::HWND dialog, int id) override {
    return As<plat::HWND>(::GetDlgItem(As<::HWND>(dialog), id));
  }
  plat::LRESULT SendMessageW(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                             plat::LPARAM lParam) override {
    return ::SendMessageW(As<::HWND>(window), message, wParam, lParam);
  }
  plat::BOOL PostMessageW(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                          plat::LPARAM lParam) override {
    return ::PostMessageW(As<::HWND>(window), message, wParam, lParam);
  }
  plat::HMENU GetSystemMenu(plat::HWND window, plat::BOOL revert) override {
    return As<plat::HMENU>(::GetSystemMenu(As<::HWND>(window), revert));
  }
  plat::UINT EnableMenuItem(plat::HMENU menu, plat::UINT item, plat::UINT enable) override {
    return static_cast<plat::UINT>(::EnableMenuItem(As<::HMENU>(menu), item, enable));
  }
  plat::UINT GetMenuState(plat::HMENU menu, plat::UINT item, plat::UINT flags) override {
    return ::GetMenuState(As<::HMENU>(menu), item, flags);
  }
  plat::BOOL SetWindowTextW(plat::HWND window, const plat::WCHAR* text) override {
    return ::SetWindowTextW(As<::HWND>(window), W(text));
  }
  int GetWindowTextW(plat::HWND window, plat::WCHAR* buffer, int size) override {
    return ::GetWindowTextW(As<::HWND>(window), W(buffer), size);
  }
  plat::BOOL SetDlgItemTextW(plat::HWND dialog, int id, const plat::WCHAR* text) override {
    return ::SetDlgItemTextW(As<::HWND>(dialog), id, W(text));
  }
  plat::BOOL GetWindowRect(plat::HWND window, plat::RECT* rect) override {
    return ::GetWindowRect(As<::HWND>(window), As<::RECT*>(rect));
  }
  plat::HMONITOR MonitorFromWindow(plat::HWND window, plat::DWORD flags) override {
    return As<plat::HMONITOR>(::MonitorFromWindow(As<::HWND>(window), flags));
  }
  plat::BOOL GetMonitorInfoW(plat::HMONITOR monitor, plat::MONITORINFO* info) override {
    return ::GetMonitorInfoW(As<::HMONITOR>(monitor), As<::MONITORINFO*>(info));
  }
  plat::BOOL SetWindowPos(plat::HWND window, plat::HWND insertAfter, int x, int y, int cx, int cy,
                          plat::UINT flags) override {
    return ::SetWindowPos(As<::HWND>(window), As<::HWND>(insertAfter), x, y, cx, cy, flags);
  }
  plat::BOOL IsWindow(plat::HWND window) override { return ::IsWindow(As<::HWND>(window)); }
  plat::BOOL IsWindowVisible(plat::HWND window) override {
    return ::IsWindowVisible(As<::HWND>(window));
  }
  plat::BOOL GetMessageW(plat::MSG* message, plat::HWND window, plat::UINT filterMin,
                         plat::UINT filterMax) override {
    return ::GetMessageW(As<::MSG*>(message), As<::HWND>(window), filterMin, filterMax);
  }
  plat::BOOL PeekMessageW(plat::MSG* message, plat::HWND window, plat::UINT filterMin,
                          plat::UINT filterMax, plat::UINT removeFlags) override {
    return ::PeekMessageW(As<::MSG*>(message), As<::HWND>(window), filterMin, filterMax,
                          removeFlags);
  }
  plat::BOOL TranslateMessage(const plat::MSG* message) override {
    return ::TranslateMessage(As<const ::MSG*>(message));
  }
  plat::LRESULT DispatchMessageW(const plat::MSG* message) override {
    return ::DispatchMessageW(As<const ::MSG*>(message));
  }
  plat::BOOL DestroyWindow(plat::HWND window) override {
    return ::DestroyWindow(As<::HWND>(window));
  }
};

class Win32Threads final : public plat::Threads {
 public:
  plat::HANDLE CreateThread(const void* securityAttributes, plat::SIZE_T stackSize,
                            plat::LPTHREAD_START_ROUTINE startAddress, void* parameter,
                            plat::DWORD creationFlags, plat::DWORD* threadId) override {
    ::DWORD id = 0;
    const ::HANDLE thread = ::CreateThread(
        const_cast<LPSECURITY_ATTRIBUTES>(
            static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes)),
        stackSize, As<::LPTHREAD_START_ROUTINE>(As<void (*)()>(startAddress)), parameter, creationFlags, &id);
    if (threadId) *threadId = id;
    return thread;
  }
  plat::DWORD ResumeThread(plat::HANDLE thread) override { return ::ResumeThread(thread); }
  plat::BOOL TerminateThread(plat::HANDLE thread, plat::DWORD exitCode) override {
    return ::TerminateThread(thread, exitCode);
  }
  plat::BOOL GetExitCodeThread(plat::HANDLE thread, plat::DWORD* exitCode) override {
    ::DWORD code = 0;
    const ::BOOL ok = ::GetExitCodeThread(thread, exitCode ? &code : nullptr);
    if (ok && exitCode) *exitCode = code;
    return ok;
  }
  plat::HANDLE CreateEventW(const void* securityAttributes, plat::BOOL manualReset,
                            plat::BOOL initialState, const plat::WCHAR* name) override {
    return ::CreateEventW(const_cast<LPSECURITY_ATTRIBUTES>(
                              static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes)),
                          manualReset, initialState, W(name));
  }
  plat::BOOL SetEvent(plat::HANDLE event) override { return ::SetEvent(event); }
  plat::BOOL ResetEvent(plat::HANDLE event) override { return ::ResetEvent(event); }
  plat::DWORD WaitForSingleObject(plat::HANDLE handle, plat::DWORD milliseconds) override {
    return ::WaitForSingleObject(handle, milliseconds);
  }
  plat::DWORD GetCurrentThreadId() override { return ::GetCurrentThreadId(); }
};

class Win32Clock final : public plat::Clock {
 public:
  plat::DWORD GetTickCount() override { return ::GetTickCount(); }
  void GetLocalTime(plat::SYSTEMTIME* localTime) override {
    ::GetLocalTime(As<::SYSTEMTIME*>(localTime));
  }
  plat::BOOL SystemTimeToFileTime(const plat::SYSTEMTIME* systemTime,
                                  plat::FILETIME* fileTime) override {
    return ::SystemTimeToFileTime(As<const ::SYSTEMTIME*>(systemTime), As<::FILETIME*>(fileTime));
  }
};

}  // namespace

plat::Platform& SystemPlatform() {
  static Win32Registry registry;
  static Win32Processes processes;
  static Win32System system;
  static Win32Resources resources;
  static Win32Ui ui;
  static Win32Clock clock;
  static Win32Threads threads;
  static plat::Platform platform{registry, processes,     system,     resources, ui,
                                 clock,    SystemFiles(), SystemLz(), threads,   SystemRestartManager()};
  return platform;
}

}  // namespace win32
