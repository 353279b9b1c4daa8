// The simulated machine's state, shared by the source files of sim::Machine (one per service).
// Not part of the set-up API.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/sim/file_system.h"
#include "platform/sim/machine.h"
#include "platform/sim/restart_manager_state.h"

namespace sim {

// Case folding as the registry, module names and resource types use it: ASCII and Latin-1
// letters. Enough for every name this program and its tests use.
char16_t FoldChar(char16_t c);
std::u16string Fold(std::u16string_view text);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// Null-safe length of a NUL-terminated UTF-16 string.
std::u16string_view ViewOf(const plat::WCHAR* text);

// --- Registry ------------------------------------------------------------------------------
struct StoredValue {
  std::u16string name;  // as first written
  RegistryValue value;
};

struct KeyNode {
  std::u16string name;                                         // as first created
  std::map<std::u16string, std::unique_ptr<KeyNode>> subKeys;  // by folded name
  std::map<std::u16string, StoredValue> values;                // by folded name
};

// --- Handles ---------------------------------------------------------------------------------
struct KeyHandle {
  View view;
  std::vector<std::u16string> path;  // components below HKEY_LOCAL_MACHINE
  plat::REGSAM access;
};
struct MutexHandle {
  std::u16string objectName;  // namespaced name, or empty for an unnamed mutex
};
struct ProcessRecord {
  DWORD id;
  DWORD parentId;
  DWORD threads;
  std::u16string exeName;
};
struct SnapshotHandle {
  std::vector<ProcessRecord> processes;
  std::size_t next = 0;
};
struct TokenHandle {
  DWORD access;
};
// An open file (file_handles.cpp). The node outlives its name: a file deleted or replaced while
// open is kept in FileSystemState::orphans.
struct FileHandle {
  FsNode* node;
  DWORD access;
  DWORD share;
  std::uint64_t position = 0;
};
// A thread (threads.cpp): a host thread running the routine, owned by the machine's thread list
// so that closing its handles does not end it.
struct SimThread {
  DWORD id = 0;
  plat::LPTHREAD_START_ROUTINE start = nullptr;
  void* parameter = nullptr;
  DWORD suspendCount = 0;
  bool running = false;  // its routine has started and not yet returned
  bool ended = false;    // signalled: returned or terminated
  bool terminated = false;
  DWORD exitCode = plat::STILL_ACTIVE;
  std::thread thread;
};
struct ThreadHandle {
  std::shared_ptr<SimThread> thread;
};
struct SimEvent {
  bool manualReset = false;
  bool signalled = false;
};
struct EventHandle {
  std::shared_ptr<SimEvent> event;
  std::u16string objectName;  // namespaced name, or empty for an unnamed event
};
using HandleObject = std::variant<KeyHandle, MutexHandle, SnapshotHandle, TokenHandle, FileHandle,
                                  ThreadHandle, EventHandle>;

// --- Windows (windows.cpp) -------------------------------------------------------------------
struct MenuItem {
  plat::UINT command;
  plat::UINT state;  // MF_GRAYED, MF_DISABLED, MF_DEFAULT
};
struct WindowRecord {
  DWORD threadId = 0;
  std::uintptr_t parent = 0;
  std::vector<std::uintptr_t> children;
  std::u16string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::u16string text;
  plat::RECT rect{};                   // screen coordinates
  plat::DLGPROC dialogProc = nullptr;  // dialogs only
  plat::HICON bigIcon = nullptr, smallIcon = nullptr;
  Machine::ProgressState progress;
  std::uintptr_t systemMenu = 0;  // handle once GetSystemMenu made it
  std::vector<MenuItem> systemMenuItems;
};
struct ThreadQueue {
  std::deque<plat::MSG> posted;
  std::optional<int> quit;  // exit code of a pending WM_QUIT
};
struct IconRecord {
  int cx = 0, cy = 0;
};

struct MemoryBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  bool moveable = false;
  int locks = 0;
};

// --- Resources -------------------------------------------------------------------------------
// A resource type or name: an integer id or a folded string.
using ResourceKey = std::variant<WORD, std::u16string>;
struct ResourceRecord {
  std::vector<std::uint8_t> data;
  bool removed = false;
};
struct ResourceEntry {
  // By language; the records are never freed while the machine lives, so an HRSRC handed out
  // stays a valid pointer.
  std::map<LANGID, ResourceRecord*> languages;
};

struct Fault {
  DWORD error;
  int times;  // 0: forever
  int skip;
};

struct PowerState {
  bool off = false;
  std::optional<long> cutAt;  // the changing call the power fails at
  bool tear = false;
  bool tearing = false;  // the current call writes half its data, then the power fails
  long changes = 0;      // changing calls so far
  std::map<std::string, int> callCounts;
  bool recording = false;
  std::vector<CallRecord> calls;
};

struct Machine::State {
  std::recursive_mutex lock;

  // Machine.
  DWORD processorType = plat::PROCESSOR_AMD_X8664;
  DWORD major = 6, minor = 1, build = 7601, platformId = plat::VER_PLATFORM_WIN32_NT;
  bool program32 = true;
  LANGID uiLanguage = 1033;
  std::u16string programPath = uR"(C:\Users\user\Downloads\GlimraUpdate.exe)";
  DWORD programId = 3412;
  std::vector<ProcessRecord> processes;  // besides the program
  DWORD nextProcessId = 5000;
  std::vector<TokenGroup> groups;
  std::map<std::string, std::set<std::string>> removedExports;  // folded module -> names
  DWORD ticks = 1'000'000;
  plat::SYSTEMTIME localTime{2026, 1, 1, 5, 10, 30, 0, 0};
  std::vector<MessageBoxRecord> boxes;

  // Last error per thread.
  std::map<std::thread::id, DWORD> lastErrors;

  // Registry: hklm is HKEY_LOCAL_MACHINE as the 64-bit view (and the only view on 32-bit
  // Windows) sees it; software32 is SOFTWARE as the 32-bit view on 64-bit Windows sees it.
  KeyNode hklm;
  KeyNode software32;

  // Handles and kernel objects.
  std::map<std::uintptr_t, HandleObject> handles;
  std::uintptr_t nextHandle = 0x104;
  std::map<std::u16string, int> namedObjects;  // namespaced name -> open handles
  std::set<std::u16string> heldElsewhere;      // objects another process keeps open
  std::map<const void*, MemoryBlock> memory;   // by HGLOBAL
  std::uintptr_t nextMovable = 0x10008;
  std::set<const void*> sids;
  std::vector<std::unique_ptr<std::uint8_t[]>> sidStorage;

  // Resources of the program's module.
  std::map<std::pair<ResourceKey, ResourceKey>, ResourceEntry> resources;
  std::vector<std::unique_ptr<ResourceRecord>> resourceRecords;

  std::map<std::string, Fault> faults;
  PowerState power;
  RestartManagerState restartManager;

  // Threads and events (threads.cpp). Every wait, and every change a wait may be waiting for,
  // goes through `changed`; shuttingDown ends all waits when the machine is destroyed.
  std::condition_variable_any changed;
  bool shuttingDown = false;
  std::vector<std::shared_ptr<SimThread>> threads;
  std::map<std::thread::id, DWORD> threadIds;
  DWORD nextThreadId = 0x0A14;
  int terminatedThreads = 0;
  std::map<std::u16string, std::weak_ptr<SimEvent>> namedEvents;
  DWORD CurrentThreadId();

  // Windows, menus, icons, message queues (windows.cpp).
  std::map<std::uintptr_t, WindowRecord> windows;
  std::vector<std::uintptr_t> topLevel;  // creation order
  std::uintptr_t nextWindow = 0x0001008E;
  std::map<std::uintptr_t, std::uintptr_t> menus;  // HMENU -> window
  std::uintptr_t nextMenu = 0x000200A4;
  std::map<std::uintptr_t, IconRecord> icons;
  std::uintptr_t nextIcon = 0x00030062;
  std::set<std::u16string> registeredClasses;  // folded; the predefined ones are always there
  std::map<DWORD, ThreadQueue> queues;         // by thread id
  LONG monitorWidth = 1024, monitorHeight = 768;

  // Files and folders (file_system.cpp).
  FileSystemState files;

  bool Is64BitWindows() const {
    return processorType == plat::PROCESSOR_AMD_X8664 ||
           processorType == plat::PROCESSOR_INTEL_IA64;
  }
  bool ProgramIs32Bit() const { return !Is64BitWindows() || program32; }

  plat::HANDLE AddHandle(HandleObject object);
  template <typename T>
  T* Find(const void* handle) {
    const auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles.end()) return nullptr;
    return std::get_if<T>(&it->second);
  }
  void ReleaseHandle(std::uintptr_t value);

  // The key a view sees at a path, or null; with create, missing keys are made (created counts
  // the keys that had to be made).
  KeyNode* ResolveKey(View view, const std::vector<std::u16string>& path, bool create,
                      int* created = nullptr);
  void SetThreadError(DWORD error) { lastErrors[std::this_thread::get_id()] = error; }

  // The fault to apply to this call of the operation, if any (ERROR_NOT_READY while the power is
  // off). Every fallible operation calls it first, before it looks at anything.
  std::optional<DWORD> TakeFault(const char* operation);
  // For a write or copy: how many of size bytes it writes (half while the power fails during it).
  // After writing them it calls EndTear: the power is off then.
  std::size_t BytesBeforeCut(std::size_t size) const { return power.tearing ? size / 2 : size; }
  bool EndTear() {
    if (!power.tearing) return false;
    power.tearing = false;
    PowerOff();
    SetThreadError(kPowerOffError);
    return true;
  }
  // Nothing runs any more: every wait ends, failing, so the threads reach their ends.
  void PowerOff() {
    power.off = true;
    shuttingDown = true;
    changed.notify_all();
  }
  static constexpr DWORD kPowerOffError = 21;  // ERROR_NOT_READY
};

std::vector<std::u16string> SplitKeyPath(std::u16string_view path);

// The namespace a kernel object's name lives in (processes.cpp).
std::u16string NamespacedName(std::u16string_view name);

// Removes a delete-pending file from its folder once no handle or hold refers to it any more
// (file_handles.cpp); called whenever one is let go.
void FinishPendingDeletion(Machine::State& state, FsNode* node);

// Rstrtmgr.dll as LoadLibraryW hands it out (restart_manager.cpp).
bool IsRstrtmgr(std::uintptr_t base);
// Whether procName is one of its exports; module is the folded module name ("RSTRTMGR").
bool IsRestartManagerExportName(std::string_view module, const std::string& procName);

}  // namespace sim
