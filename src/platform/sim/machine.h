// An in-memory Windows machine: every platform interface, over state a test sets up in a few
// lines, with any operation made to fail on demand.
//
//   sim::Machine m;                       // 64-bit Windows 7, elevated administrator, English
//   m.SetString(sim::View::k64, uR"(Software\Vendor\App)", u"Version", u"1.0");
//   m.StartProcess(u"GlmStudio.exe");
//   m.FailOperation("GetTokenInformation", plat::ERROR_ACCESS_DENIED);
//   RunSomething(m.platform());
//   EXPECT_EQ(m.MessageBoxes().size(), 1u);
//
// The program under test runs as a 32-bit process by default, as the shipped program does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

using plat::DWORD;
using plat::LANGID;
using plat::LONG;
using plat::WORD;

enum class View { k32, k64 };

struct RegistryValue {
  DWORD type = plat::REG_NONE;
  std::vector<std::uint8_t> data;
  bool operator==(const RegistryValue&) const = default;
};

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  plat::UINT style = 0;
  plat::HWND owner = nullptr;
};

// One call of a fallible operation, as the machine recorded it.
struct CallRecord {
  std::string operation;  // its Win32 name, as FailOperation takes it
  int index = 0;          // how many calls of the same operation came before it
  bool changes = false;   // whether it may change the disk or the registry
  bool operator==(const CallRecord&) const = default;
};

struct TokenGroup {
  std::string sid;  // "S-1-5-32-544"
  DWORD attributes = 0;
};

class Machine : public plat::Registry,
                public plat::Processes,
                public plat::System,
                public plat::Resources,
                public plat::Ui,
                public plat::Clock,
                public plat::Files,
                public plat::Lz,
                public plat::Threads,
                public plat::RestartManager {
 public:
  // 64-bit Windows 7 (6.1, NT) on an AMD64 processor, the program a 32-bit process under WOW64,
  // the user an elevated administrator with display language 1033, the program's own resources
  // (the message catalogue) loaded from the build's resource data, no processes besides the
  // program, an empty registry.
  Machine();
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  plat::Platform& platform() { return platform_; }
  // The program's own module, as wWinMain receives it.
  plat::HMODULE ProgramModule() const;

  // --- Set-up ------------------------------------------------------------------------------
  // Processor type as GetNativeSystemInfo reports it (dwProcessorType and the matching
  // architecture). A 32-bit processor type also makes Windows 32-bit: one registry view, no WOW64.
  void SetProcessorType(DWORD processorType);
  void SetWindowsVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId);
  // Whether the program is a 32-bit process on 64-bit Windows (true by default on 64-bit Windows).
  // false on 64-bit Windows makes it a 64-bit process: unflagged registry calls see the 64-bit
  // view.
  void SetProgramIs32Bit(bool is32Bit);
  // Removes IsWow64Process from kernel32's exports (as on Windows XP before SP2).
  void RemoveExport(const std::string& module, const std::string& procName);
  // The groups of the program's token, in order. SIDs are written as "S-1-5-32-544"; a malformed
  // one throws std::invalid_argument.
  void SetTokenGroups(std::vector<TokenGroup> groups);
  // The groups of an elevated administrator (the default), and of the same user with the token
  // that user account control filters: Administrators for deny checks only, medium integrity.
  static std::vector<TokenGroup> DefaultAdministratorGroups();
  static std::vector<TokenGroup> FilteredAdministratorGroups();
  void SetUserUILanguage(LANGID language);
  // The program's full path (GetModuleFileNameW); its file name is its name in the process list.
  void SetProgramPath(std::u16string path);
  // Another process; returns its id. A full path is reduced to its file name, as the process list
  // shows it.
  DWORD StartProcess(std::u16string exeName);
  void EndProcess(DWORD processId);
  // A named kernel object that exists before the program starts (held by another process).
  void AddNamedObject(std::u16string name);
  void RemoveNamedObject(const std::u16string& name);
  // Whether a kernel object of that name exists now (held by the program or by another process).
  bool NamedObjectExists(const std::u16string& name) const;
  void SetTickCount(DWORD ticks);

  // Files and folders. Drive C: and the temporary folder exist from the start; set-up makes any
  // other volume ("D:", "\\srv\share") and the folders above a path as needed, at any length
  // without the "\\?\" prefix. A path that is not a full Windows path, or a file where a folder
  // is wanted, throws std::invalid_argument.
  void AddDirectory(const std::u16string& path, DWORD attributes = 0);
  void AddFile(const std::u16string& path, std::vector<std::uint8_t> bytes,
               DWORD attributes = plat::FILE_ATTRIBUTE_ARCHIVE);
  // Whether files and folders created from now on in volume ("C:", "\\srv\share") get 8.3
  // names (on by default, as on Windows 7; off as with fsutil 8dot3name set for the volume).
  void SetShortNames(const std::u16string& volume, bool enabled);
  // The ANSI code page the conversions, and OpenFile under LZOpenFileW, use: 1252 (the default)
  // or 1251; any other throws std::invalid_argument.
  void SetAnsiCodePage(plat::UINT codePage);
  // What GetTempPathW reports, exactly as given (no backslash is added); empty: it fails.
  void SetTempPath(std::u16string path);
  // A file held open by another running process (see StartProcess), with that open's access
  // and sharing mode: FILE_SHARE_READ | FILE_SHARE_DELETE lets the file be renamed, or deleted
  // (it is then delete-pending until the holder ends: the name stays, and opening, copying onto
  // or renaming it fails with ERROR_ACCESS_DENIED), but not written; FILE_SHARE_READ alone none
  // of these. Ends with EndProcess.
  void HoldFile(DWORD processId, const std::u16string& path, DWORD access, DWORD shareMode);
  // A program running from its image: a process named after the file, holding it as Windows holds
  // a loaded image: it may be read and renamed, but not written (ERROR_SHARING_VIOLATION) nor
  // deleted (ERROR_ACCESS_DENIED). Returns its id.
  DWORD StartProgramFromImage(const std::u16string& imagePath);
  // Free space for all volumes together from now on (files may grow or be added by this many
  // bytes); a write that needs more fails with ERROR_DISK_FULL.
  void SetDiskFreeSpace(std::uint64_t bytes);
  // The next WriteFile takes at most `bytes` bytes and reports success with that count.
  void ShortenNextWrite(DWORD bytes);
  // A file's times, as FILETIME values (set-up gives new files FileTimeNow()).
  void SetFileTimes(const std::u16string& path, std::uint64_t creation, std::uint64_t lastAccess,
                    std::uint64_t lastWrite);
  // The time stamp the file system gives new and written files: 2026-01-05 09:30 UTC.
  std::uint64_t FileTimeNow() const;

  // Registry, in HKEY_LOCAL_MACHINE. Keys under SOFTWARE exist once per view on 64-bit Windows;
  // other keys, and every key on 32-bit Windows, are shared by both views.
  void CreateKey(View view, const std::u16string& key);
  void SetValue(View view, const std::u16string& key, const std::u16string& name,
                RegistryValue value);
  void SetString(View view, const std::u16string& key, const std::u16string& name,
                 const std::u16string& text, DWORD type = plat::REG_SZ);
  void SetDword(View view, const std::u16string& key, const std::u16string& name, DWORD value);
  std::optional<RegistryValue> GetValue(View view, const std::u16string& key,
                                        const std::u16string& name) const;
  // A REG_SZ or REG_EXPAND_SZ value without its terminating NUL; nullopt for anything else.
  std::optional<std::u16string> GetString(View view, const std::u16string& key,
                                          const std::u16string& name) const;
  bool KeyExists(View view, const std::u16string& key) const;
  // Every value in HKEY_LOCAL_MACHINE, keyed "<view>\<key path>\<name>" with names as first
  // written ("64" for keys both views share or the 64-bit view's own, "32" for the 32-bit view's
  // SOFTWARE on 64-bit Windows).
  std::map<std::u16string, RegistryValue> AllValues() const;
  // Removes a key with its sub-keys, or a value; nothing happens when it does not exist. Handles
  // still open on a removed key fail with ERROR_KEY_DELETED.
  void DeleteKey(View view, const std::u16string& key);
  void DeleteValue(View view, const std::u16string& key, const std::u16string& name);

  // Resources of the program's module: the message catalogue, the dialog and the icon, and the
  // payloads the build packed ("PATCH" 401 to 434, language 2052). A string block of the message
  // catalogue can be replaced or removed per language to test the loader's choice.
  void SetResource(const std::u16string& type, WORD name, LANGID language,
                   std::vector<std::uint8_t> data);
  void SetResource(WORD type, WORD name, LANGID language, std::vector<std::uint8_t> data);
  void RemoveResource(WORD type, WORD name, LANGID language);
  void RemoveResource(const std::u16string& type, WORD name, LANGID language);
  // The languages a neutral request tries, in order, for a display language; when the module
  // holds none of them the loader takes the resource's lowest language.
  static std::vector<LANGID> NeutralLanguageOrder(LANGID uiLanguage);

  // Restart Manager. Rstrtmgr.dll is installed by default; without it (or on Windows before 6.0)
  // LoadLibraryW fails with ERROR_MOD_NOT_FOUND. RemoveExport("rstrtmgr", "RmShutdown") takes a
  // single function away. Sessions work over the process list: RmShutdown closes every process
  // that holds a registered file (HoldFile, StartProgramFromImage), releasing what it held, and
  // RmRestart starts each of them again under a new id, holding its image again when that file
  // exists.
  void SetRestartManagerInstalled(bool installed);
  // The local time GetLocalTime reports (by default 2026-01-05 10:30:00, a Monday).
  void SetLocalTime(const plat::SYSTEMTIME& localTime);

  // The folder kernel32 is loaded from, as the program sees it.
  std::u16string SystemFolder() const;

  // The one monitor, its full size in pixels (1024 x 768 by default); the work area leaves out a
  // 40-pixel task bar at the bottom.
  void SetMonitorSize(LONG width, LONG height);
  // The next message retrieval of the thread (GetMessageW, PeekMessageW) that finds no posted
  // message sees WM_QUIT with this exit code, as after PostQuitMessage on that thread.
  void PostQuitMessage(DWORD threadId, int exitCode);

  // --- Observation -------------------------------------------------------------------------
  // A file's or folder's attributes (FILE_ATTRIBUTE_DIRECTORY for a folder) and a file's bytes.
  std::optional<DWORD> PathAttributes(const std::u16string& path) const;
  std::optional<std::vector<std::uint8_t>> FileBytes(const std::u16string& path) const;
  // References to shell32 taken by LoadLibraryW and not yet released.
  int Shell32References() const;
  struct FileTimes {
    std::uint64_t creation = 0, lastAccess = 0, lastWrite = 0;
  };
  std::optional<FileTimes> PathTimes(const std::u16string& path) const;
  // The files MoveFileExW scheduled for deletion at the next restart, in order, as given (without
  // the "\??\" prefix the registry value carries).
  std::vector<std::u16string> PendingDeletions() const;
  // Files and folders below a folder (names only, in folded order); empty when none or missing.
  std::vector<std::u16string> FolderEntries(const std::u16string& path) const;
  const std::vector<MessageBoxRecord>& MessageBoxes() const;
  // References to Rstrtmgr.dll taken by LoadLibraryW and not yet released, and the Restart
  // Manager sessions still open.
  int RestartManagerReferences() const;
  std::size_t OpenRestartManagerSessions() const;
  // The files registered with the open sessions, in order.
  std::vector<std::u16string> RegisteredResources() const;
  // Handles the program holds open now (keys, snapshots, tokens, mutexes, threads, events, memory,
  // SIDs).
  std::size_t OpenHandleCount() const;

  // Threads. A sim thread is a real thread and cannot be killed: TerminateThread marks it ended
  // at once (its handle signalled, its exit code the one given, a thread still suspended never
  // runs), but a thread already running goes on to the end of its routine, its platform calls
  // still take effect and its return value is dropped. The machine's destructor waits for every
  // thread.
  // Threads ended by TerminateThread.
  int TerminatedThreads() const;
  // Threads whose routine is running now (terminated ones included until their routine returns).
  std::size_t RunningThreads() const;

  // Windows and icons the program holds now (a dialog's controls count with it).
  std::size_t OpenWindowCount() const;
  std::size_t OpenIconCount() const;
  struct ProgressState {
    int low = 0, high = 100, position = 0;
    bool marquee = false;
  };
  struct WindowInfo {
    plat::HWND handle = nullptr;
    plat::HWND parent = nullptr;
    DWORD threadId = 0;
    std::u16string className;  // "#32770" for a dialog, "Static", "msctls_progress32", ...
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    std::u16string text;
    plat::RECT rect{};     // screen coordinates
    bool visible = false;  // itself and its parent
    plat::HICON bigIcon = nullptr, smallIcon = nullptr;
    ProgressState progress;
    std::vector<plat::HWND> children;  // in creation order
  };
  std::optional<WindowInfo> Window(plat::HWND window) const;
  // Top-level windows, in creation order.
  std::vector<plat::HWND> TopLevelWindows() const;

  // --- Faults ------------------------------------------------------------------------------
  // Makes the named operation (its Win32 name, "RegOpenKeyExW") fail with error: it returns the
  // operation's failure value and sets the last error (registry operations return the error).
  // skip: calls that still succeed first; times: failing calls, then it works again (0: forever).
  void FailOperation(const std::string& operation, DWORD error, int times = 0, int skip = 0);
  void ClearFaults();

  // --- Calls and power cuts ------------------------------------------------------------------
  // Records every call of a fallible operation from now on (the record starts afresh); a first,
  // fault-free run's record names every point where a later run can be made to fail.
  void RecordCalls();
  std::vector<CallRecord> RecordedCalls() const;
  // The power fails at the change-th call (from 0, counted since construction or the last
  // Restart) that may change the disk or the registry: that call has no effect, or with tear, a
  // write or copy writes the first half of its data (other calls have no effect). From then on
  // every fallible operation fails with ERROR_NOT_READY and changes nothing, and every wait and
  // message retrieval ends failing, until Restart. The sim's disk holds every completed call at
  // once, as though each were written through.
  void CutPowerAt(long change, bool tear = false);
  bool PowerIsOff() const;
  // Calls that may change the disk or the registry made since construction or the last Restart.
  long ChangingCalls() const;
  // Windows starts again: the program's threads (joined), windows, handles, memory and kernel
  // objects are gone, so are the other processes (system processes stay) and their holds,
  // delete-pending files go, and the renames and deletions recorded in
  // PendingFileRenameOperations are carried out in order and the value removed. Faults set up
  // stay; the power is on and the call counts start again.
  void Restart();

  // --- The platform interfaces -------------------------------------------------------------
  LONG RegOpenKeyExW(plat::HKEY root, const plat::WCHAR* subKey, DWORD options, plat::REGSAM sam,
                     plat::HKEY* result) override;
  LONG RegCreateKeyExW(plat::HKEY root, const plat::WCHAR* subKey, DWORD reserved,
                       plat::WCHAR* keyClass, DWORD options, plat::REGSAM sam,
                       const void* securityAttributes, plat::HKEY* result,
                       DWORD* disposition) override;
  LONG RegQueryValueExW(plat::HKEY key, const plat::WCHAR* valueName, DWORD* reserved, DWORD* type,
                        plat::BYTE* data, DWORD* dataSize) override;
  LONG RegSetValueExW(plat::HKEY key, const plat::WCHAR* valueName, DWORD reserved, DWORD type,
                      const plat::BYTE* data, DWORD dataSize) override;
  LONG RegCloseKey(plat::HKEY key) override;

  DWORD GetLastError() override;
  void SetLastError(DWORD error) override;
  plat::BOOL CloseHandle(plat::HANDLE handle) override;
  plat::HANDLE CreateMutexW(const void* securityAttributes, plat::BOOL initialOwner,
                            const plat::WCHAR* name) override;
  plat::HANDLE GetCurrentProcess() override;
  DWORD GetCurrentProcessId() override;
  DWORD GetModuleFileNameW(plat::HMODULE module, plat::WCHAR* buffer, DWORD size) override;
  plat::HMODULE GetModuleHandleW(const plat::WCHAR* moduleName) override;
  plat::FARPROC GetProcAddress(plat::HMODULE module, const char* procName) override;
  plat::HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) override;
  plat::BOOL Process32FirstW(plat::HANDLE snapshot, plat::PROCESSENTRY32W* entry) override;
  plat::BOOL Process32NextW(plat::HANDLE snapshot, plat::PROCESSENTRY32W* entry) override;

  void GetNativeSystemInfo(plat::SYSTEM_INFO* info) override;
  plat::BOOL GetVersionExW(plat::OSVERSIONINFOW* info) override;
  plat::BOOL InvokeIsWow64Process(plat::FARPROC isWow64Process, plat::HANDLE process,
                                  plat::BOOL* result) override;
  LANGID GetUserDefaultUILanguage() override;
  plat::BOOL OpenProcessToken(plat::HANDLE process, DWORD desiredAccess,
                              plat::HANDLE* token) override;
  plat::BOOL GetTokenInformation(plat::HANDLE token, plat::TOKEN_INFORMATION_CLASS infoClass,
                                 void* info, DWORD infoLength, DWORD* returnLength) override;
  plat::BOOL AllocateAndInitializeSid(const plat::SID_IDENTIFIER_AUTHORITY* authority,
                                      plat::BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                                      DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                      plat::PSID* sid) override;
  plat::BOOL EqualSid(plat::PSID a, plat::PSID b) override;
  void* FreeSid(plat::PSID sid) override;
  plat::HGLOBAL GlobalAlloc(plat::UINT flags, plat::SIZE_T bytes) override;
  void* GlobalLock(plat::HGLOBAL memory) override;
  plat::BOOL GlobalUnlock(plat::HGLOBAL memory) override;
  plat::HGLOBAL GlobalFree(plat::HGLOBAL memory) override;

  plat::HRSRC FindResourceExW(plat::HMODULE module, const plat::WCHAR* type,
                              const plat::WCHAR* name, WORD language) override;
  plat::HRSRC FindResourceW(plat::HMODULE module, const plat::WCHAR* name,
                            const plat::WCHAR* type) override;
  DWORD SizeofResource(plat::HMODULE module, plat::HRSRC resource) override;
  plat::HGLOBAL LoadResource(plat::HMODULE module, plat::HRSRC resource) override;
  const void* LockResource(plat::HGLOBAL loaded) override;

  int MessageBoxW(plat::HWND owner, const plat::WCHAR* text, const plat::WCHAR* caption,
                  plat::UINT type) override;

  DWORD GetTickCount() override;
  void GetLocalTime(plat::SYSTEMTIME* localTime) override;

  DWORD GetFileAttributesW(const plat::WCHAR* path) override;
  plat::BOOL PathFileExistsW(const plat::WCHAR* path) override;
  DWORD GetTempPathW(DWORD size, plat::WCHAR* buffer) override;
  DWORD GetShortPathNameW(const plat::WCHAR* longPath, plat::WCHAR* shortPath, DWORD size) override;
  int WideCharToMultiByte(plat::UINT codePage, DWORD flags, const plat::WCHAR* wide, int wideLength,
                          char* multi, int multiSize, const char* defaultChar,
                          plat::BOOL* usedDefault) override;
  int MultiByteToWideChar(plat::UINT codePage, DWORD flags, const char* multi, int multiLength,
                          plat::WCHAR* wide, int wideSize) override;
  plat::BOOL RemoveDirectoryW(const plat::WCHAR* path) override;
  const plat::WCHAR* PathFindFileNameW(const plat::WCHAR* path) override;
  int InvokeSHCreateDirectory(plat::FARPROC shCreateDirectory, plat::HWND owner,
                              const plat::WCHAR* path) override;
  plat::HMODULE LoadLibraryW(const plat::WCHAR* fileName) override;
  plat::BOOL FreeLibrary(plat::HMODULE module) override;
  DWORD GetFileVersionInfoSizeW(const plat::WCHAR* path, DWORD* handle) override;
  plat::BOOL GetFileVersionInfoW(const plat::WCHAR* path, DWORD handle, DWORD size,
                                 void* data) override;
  plat::BOOL VerQueryValueW(const void* block, const plat::WCHAR* subBlock, void** buffer,
                            plat::UINT* length) override;

  plat::HANDLE CreateFileW(const plat::WCHAR* path, DWORD desiredAccess, DWORD shareMode,
                           const void* securityAttributes, DWORD disposition,
                           DWORD flagsAndAttributes, plat::HANDLE templateFile) override;
  DWORD SetFilePointer(plat::HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) override;
  plat::BOOL SetEndOfFile(plat::HANDLE file) override;
  plat::BOOL WriteFile(plat::HANDLE file, const void* buffer, DWORD size, DWORD* written,
                       void* overlapped) override;
  plat::BOOL ReadFile(plat::HANDLE file, void* buffer, DWORD size, DWORD* read,
                      void* overlapped) override;
  plat::BOOL SetFileTime(plat::HANDLE file, const plat::FILETIME* creation,
                         const plat::FILETIME* lastAccess,
                         const plat::FILETIME* lastWrite) override;
  plat::BOOL GetFileTime(plat::HANDLE file, plat::FILETIME* creation, plat::FILETIME* lastAccess,
                         plat::FILETIME* lastWrite) override;
  plat::BOOL FlushFileBuffers(plat::HANDLE file) override;
  plat::BOOL InvokeGetFileInformationByHandleEx(plat::FARPROC function, plat::HANDLE file,
                                                int infoClass, void* info, DWORD size) override;
  plat::BOOL InvokeSetFileInformationByHandle(plat::FARPROC function, plat::HANDLE file,
                                              int infoClass, void* info, DWORD size) override;
  plat::BOOL CopyFileW(const plat::WCHAR* source, const plat::WCHAR* destination,
                       plat::BOOL failIfExists) override;
  plat::BOOL DeleteFileW(const plat::WCHAR* path) override;
  plat::BOOL MoveFileW(const plat::WCHAR* existingPath, const plat::WCHAR* newPath) override;
  plat::BOOL MoveFileExW(const plat::WCHAR* existingPath, const plat::WCHAR* newPath,
                         DWORD flags) override;
  plat::BOOL SetFileAttributesW(const plat::WCHAR* path, DWORD attributes) override;

  plat::BOOL SystemTimeToFileTime(const plat::SYSTEMTIME* systemTime,
                                  plat::FILETIME* fileTime) override;

  int LZOpenFileW(const plat::WCHAR* fileName, plat::OFSTRUCT* ofStruct, WORD style) override;
  LONG LZCopy(int source, int destination) override;
  void LZClose(int file) override;

  plat::BOOL InitCommonControlsEx(DWORD icc) override;
  plat::HWND CreateDialogIndirectParamW(plat::HINSTANCE instance, const void* dialogTemplate,
                                        plat::HWND parent, plat::DLGPROC dialogProc,
                                        plat::LPARAM initParam) override;
  plat::HANDLE LoadImageW(plat::HINSTANCE instance, const plat::WCHAR* name, plat::UINT type,
                          int cx, int cy, plat::UINT flags) override;
  plat::BOOL DestroyIcon(plat::HICON icon) override;
  int GetSystemMetrics(int index) override;
  plat::HWND GetDlgItem(plat::HWND dialog, int id) override;
  plat::LRESULT SendMessageW(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                             plat::LPARAM lParam) override;
  plat::BOOL PostMessageW(plat::HWND window, plat::UINT message, plat::WPARAM wParam,
                          plat::LPARAM lParam) override;
  plat::HMENU GetSystemMenu(plat::HWND window, plat::BOOL revert) override;
  plat::UINT EnableMenuItem(plat::HMENU menu, plat::UINT item, plat::UINT enable) override;
  plat::UINT GetMenuState(plat::HMENU menu, plat::UINT item, plat::UINT flags) override;
  plat::BOOL SetWindowTextW(plat::HWND window, const plat::WCHAR* text) override;
  int GetWindowTextW(plat::HWND window, plat::WCHAR* buffer, int size) override;
  plat::BOOL SetDlgItemTextW(plat::HWND dialog, int id, const plat::WCHAR* text) override;
  plat::BOOL GetWindowRect(plat::HWND window, plat::RECT* rect) override;
  plat::HMONITOR MonitorFromWindow(plat::HWND window, DWORD flags) override;
  plat::BOOL GetMonitorInfoW(plat::HMONITOR monitor, plat::MONITORINFO* info) override;
  plat::BOOL SetWindowPos(plat::HWND window, plat::HWND insertAfter, int x, int y, int cx, int cy,
                          plat::UINT flags) override;
  plat::BOOL IsWindow(plat::HWND window) override;
  plat::BOOL IsWindowVisible(plat::HWND window) override;
  plat::BOOL GetMessageW(plat::MSG* message, plat::HWND window, plat::UINT filterMin,
                         plat::UINT filterMax) override;
  plat::BOOL PeekMessageW(plat::MSG* message, plat::HWND window, plat::UINT filterMin,
                          plat::UINT filterMax, plat::UINT removeFlags) override;
  plat::BOOL TranslateMessage(const plat::MSG* message) override;
  plat::LRESULT DispatchMessageW(const plat::MSG* message) override;
  plat::BOOL DestroyWindow(plat::HWND window) override;

  plat::HANDLE CreateThread(const void* securityAttributes, plat::SIZE_T stackSize,
                            plat::LPTHREAD_START_ROUTINE startAddress, void* parameter,
                            DWORD creationFlags, DWORD* threadId) override;
  DWORD ResumeThread(plat::HANDLE thread) override;
  plat::BOOL TerminateThread(plat::HANDLE thread, DWORD exitCode) override;
  plat::BOOL GetExitCodeThread(plat::HANDLE thread, DWORD* exitCode) override;
  plat::HANDLE CreateEventW(const void* securityAttributes, plat::BOOL manualReset,
                            plat::BOOL initialState, const plat::WCHAR* name) override;
  plat::BOOL SetEvent(plat::HANDLE event) override;
  plat::BOOL ResetEvent(plat::HANDLE event) override;
  DWORD WaitForSingleObject(plat::HANDLE handle, DWORD milliseconds) override;
  DWORD GetCurrentThreadId() override;

  DWORD InvokeRmStartSession(plat::FARPROC rmStartSession, DWORD* sessionHandle, DWORD flags,
                             plat::WCHAR* sessionKey) override;
  DWORD InvokeRmRegisterResources(plat::FARPROC rmRegisterResources, DWORD sessionHandle,
                                  plat::UINT fileCount, const plat::WCHAR* const* fileNames,
                                  plat::UINT applicationCount, const void* applications,
                                  plat::UINT serviceCount,
                                  const plat::WCHAR* const* serviceNames) override;
  DWORD InvokeRmShutdown(plat::FARPROC rmShutdown, DWORD sessionHandle, DWORD actionFlags,
                         const void* statusCallback) override;
  DWORD InvokeRmRestart(plat::FARPROC rmRestart, DWORD sessionHandle, DWORD reserved,
                        const void* statusCallback) override;
  DWORD InvokeRmEndSession(plat::FARPROC rmEndSession, DWORD sessionHandle) override;

  // The machine's state, shared by its source files (state.h); not for tests.
  struct State;

 private:
  void AddSystemProcesses();
  void LoadProgramResources();
  plat::HRSRC FindProgramResource(const plat::WCHAR* type, const plat::WCHAR* name, WORD language);
  plat::FARPROC ExportAddress(const std::string& module, const std::string& procName) const;
  // Rstrtmgr.dll's side of LoadLibraryW, FreeLibrary and GetProcAddress (restart_manager.cpp);
  // called with the lock held.
  plat::HMODULE LoadRestartManager();
  plat::BOOL FreeRestartManager();
  plat::FARPROC RestartManagerExport(const char* procName);

  std::unique_ptr<State> state_;
  plat::Platform platform_;
};

}  // namespace sim
