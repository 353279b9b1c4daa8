// The machine itself: construction, handles, the last error, faults, message boxes and the clock.
#include "platform/sim/machine.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "platform/sim/state.h"

namespace sim {

char16_t FoldChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (auto& c : folded) c = FoldChar(c);
  return folded;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return FoldChar(x) == FoldChar(y); });
}

std::u16string_view ViewOf(const plat::WCHAR* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

plat::HANDLE Machine::State::AddHandle(HandleObject object) {
  const std::uintptr_t value = nextHandle;
  nextHandle += 4;  // kernel handles are multiples of 4
  handles.emplace(value, std::move(object));
  return reinterpret_cast<plat::HANDLE>(value);
}

void Machine::State::ReleaseHandle(std::uintptr_t value) {
  const auto it = handles.find(value);
  if (it == handles.end()) return;
  if (const auto* mutex = std::get_if<MutexHandle>(&it->second);
      mutex && !mutex->objectName.empty()) {
    if (--namedObjects[mutex->objectName] == 0) namedObjects.erase(mutex->objectName);
  }
  if (const auto* event = std::get_if<EventHandle>(&it->second);
      event && !event->objectName.empty()) {
    if (--namedObjects[event->objectName] == 0) {
      namedObjects.erase(event->objectName);
      namedEvents.erase(event->objectName);
    }
  }
  FsNode* file = nullptr;
  if (const auto* handle = std::get_if<FileHandle>(&it->second)) file = handle->node;
  handles.erase(it);
  if (file) FinishPendingDeletion(*this, file);
}

namespace {

// Operations that can be made to fail, and whether each may change the disk or the registry (a
// power cut is swept over those); the rest (GetLastError, GetNativeSystemInfo, ...) cannot fail on
// Windows either.
struct FallibleOperation {
  std::string_view name;
  bool changes;
};
constexpr FallibleOperation kFallibleOperations[] = {
    {"RegOpenKeyExW", false},
    {"RegCreateKeyExW", true},
    {"RegQueryValueExW", false},
    {"RegSetValueExW", true},
    {"RegCloseKey", false},
    {"CloseHandle", false},
    {"CreateMutexW", false},
    {"GetModuleFileNameW", false},
    {"GetModuleHandleW", false},
    {"GetProcAddress", false},
    {"CreateToolhelp32Snapshot", false},
    {"Process32FirstW", false},
    {"Process32NextW", false},
    {"GetVersionExW", false},
    {"InvokeIsWow64Process", false},
    {"OpenProcessToken", false},
    {"GetTokenInformation", false},
    {"AllocateAndInitializeSid", false},
    {"EqualSid", false},
    {"FreeSid", false},
    {"GlobalAlloc", false},
    {"GlobalLock", false},
    {"GlobalUnlock", false},
    {"GlobalFree", false},
    {"FindResourceExW", false},
    {"FindResourceW", false},
    {"SizeofResource", false},
    {"LoadResource", false},
    {"LockResource", false},
    {"MessageBoxW", false},
    {"GetFileAttributesW", false},
    {"GetTempPathW", false},
    {"GetShortPathNameW", false},
    {"WideCharToMultiByte", false},
    {"MultiByteToWideChar", false},
    {"RemoveDirectoryW", true},
    {"InvokeSHCreateDirectory", true},
    {"LoadLibraryW", false},
    {"FreeLibrary", false},
    {"PathFileExistsW", false},
    {"RmStartSession", false},
    {"RmRegisterResources", false},
    {"RmShutdown", false},
    {"RmRestart", false},
    {"RmEndSession", false},
    {"GetFileVersionInfoSizeW", false},
    {"GetFileVersionInfoW", false},
    {"VerQueryValueW", false},
    {"CreateFileW", true},
    {"SetFilePointer", false},
    {"SetEndOfFile", true},
    {"WriteFile", true},
    {"ReadFile", false},
    {"SetFileTime", true},
    {"GetFileTime", false},
    {"FlushFileBuffers", false},
    {"InvokeGetFileInformationByHandleEx", false},
    {"InvokeSetFileInformationByHandle", true},
    {"CopyFileW", true},
    {"DeleteFileW", true},
    {"MoveFileW", true},
    {"MoveFileExW", true},
    {"SetFileAttributesW", true},
    {"SystemTimeToFileTime", false},
    {"LZOpenFileW", true},
    {"LZCopy", true},
    {"CreateThread", false},
    {"ResumeThread", false},
    {"TerminateThread", false},
    {"GetExitCodeThread", false},
    {"CreateEventW", false},
    {"SetEvent", false},
    {"ResetEvent", false},
    {"WaitForSingleObject", false},
    {"InitCommonControlsEx", false},
    {"CreateDialogIndirectParamW", false},
    {"LoadImageW", false},
    {"DestroyIcon", false},
    {"GetSystemMetrics", false},
    {"GetDlgItem", false},
    {"SendMessageW", false},
    {"PostMessageW", false},
    {"GetSystemMenu", false},
    {"EnableMenuItem", false},
    {"GetMenuState", false},
    {"SetWindowTextW", false},
    {"GetWindowTextW", false},
    {"SetDlgItemTextW", false},
    {"GetWindowRect", false},
    {"MonitorFromWindow", false},
    {"GetMonitorInfoW", false},
    {"SetWindowPos", false},
    {"GetMessageW", false},
    {"PeekMessageW", false},
    {"DispatchMessageW", false},
    {"DestroyWindow", false},
};

const FallibleOperation* FindFallible(std::string_view name) {
  const auto* it = std::find_if(std::begin(kFallibleOperations), std::end(kFallibleOperations),
                                [&](const FallibleOperation& op) { return op.name == name; });
  return it == std::end(kFallibleOperations) ? nullptr : it;
}

// The calls whose data a power cut can catch half written.
bool Tearable(std::string_view operation) {
  return operation == "WriteFile" || operation == "CopyFileW" || operation == "LZCopy";
}

}  // namespace

std::optional<DWORD> Machine::State::TakeFault(const char* operation) {
  // A call that was to tear but wrote nothing stopped the machine all the same.
  if (power.tearing) EndTear();
  if (power.off) return kPowerOffError;
  const FallibleOperation* fallible = FindFallible(operation);
  const bool changes = fallible != nullptr && fallible->changes;
  int& count = power.callCounts[operation];
  if (power.recording) power.calls.push_back(CallRecord{operation, count, changes});
  ++count;
  if (changes && power.changes++ == power.cutAt) {
    power.cutAt.reset();
    if (power.tear && Tearable(operation)) {
      power.tearing = true;
    } else {
      PowerOff();
      return kPowerOffError;
    }
  }
  const auto it = faults.find(operation);
  if (it == faults.end()) return std::nullopt;
  Fault& fault = it->second;
  if (fault.skip > 0) {
    --fault.skip;
    return std::nullopt;
  }
  const DWORD error = fault.error;
  if (fault.times > 0 && --fault.times == 0) faults.erase(it);
  return error;
}

Machine::Machine()
    : state_(std::make_unique<State>()),
      platform_{*this, *this, *this, *this, *this, *this, *this, *this, *this, *this} {
  // Keys every Windows has below HKEY_LOCAL_MACHINE.
  CreateKey(View::k64, u"SOFTWARE");
  CreateKey(View::k64, u"SYSTEM");
  CreateKey(View::k64, u"HARDWARE");
  SetTokenGroups(DefaultAdministratorGroups());
  AddSystemProcesses();
  LoadProgramResources();
}

Machine::~Machine() {
  // A thread still suspended never runs; waits end with WAIT_FAILED and message retrievals with
  // -1, so every thread gets to the end of its routine and can be joined.
  std::vector<std::shared_ptr<SimThread>> threads;
  {
    std::lock_guard guard(state_->lock);
    state_->shuttingDown = true;
    threads = state_->threads;
  }
  state_->changed.notify_all();
  for (const auto& thread : threads) {
    if (thread->thread.joinable()) thread->thread.join();
  }
}

void Machine::FailOperation(const std::string& operation, DWORD error, int times, int skip) {
  if (FindFallible(operation) == nullptr) {
    throw std::invalid_argument("sim::Machine: no fallible operation named " + operation);
  }
  if (times < 0 || skip < 0) throw std::invalid_argument("sim::Machine: negative fault count");
  std::lock_guard guard(state_->lock);
  state_->faults[operation] = Fault{error, times, skip};
}

void Machine::ClearFaults() {
  std::lock_guard guard(state_->lock);
  state_->faults.clear();
}

std::size_t Machine::OpenHandleCount() const {
  std::lock_guard guard(state_->lock);
  return state_->handles.size() + state_->memory.size() + state_->sids.size();
}

DWORD Machine::GetLastError() {
  std::lock_guard guard(state_->lock);
  const auto it = state_->lastErrors.find(std::this_thread::get_id());
  return it == state_->lastErrors.end() ? 0 : it->second;
}

void Machine::SetLastError(DWORD error) {
  std::lock_guard guard(state_->lock);
  state_->SetThreadError(error);
}

// --- User interface and clock ----------------------------------------------------------------

const std::vector<MessageBoxRecord>& Machine::MessageBoxes() const {
  return state_->boxes;
}

int Machine::MessageBoxW(plat::HWND owner, const plat::WCHAR* text, const plat::WCHAR* caption,
                         plat::UINT type) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("MessageBoxW")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  state_->boxes.push_back(
      MessageBoxRecord{std::u16string(ViewOf(text)), std::u16string(ViewOf(caption)), type, owner});
  return plat::IDOK;
}

void Machine::SetTickCount(DWORD ticks) {
  std::lock_guard guard(state_->lock);
  state_->ticks = ticks;
}

DWORD Machine::GetTickCount() {
  std::lock_guard guard(state_->lock);
  return state_->ticks;
}

void Machine::SetLocalTime(const plat::SYSTEMTIME& localTime) {
  std::lock_guard guard(state_->lock);
  state_->localTime = localTime;
}

void Machine::GetLocalTime(plat::SYSTEMTIME* localTime) {
  std::lock_guard guard(state_->lock);
  *localTime = state_->localTime;
}


}  // namespace sim
