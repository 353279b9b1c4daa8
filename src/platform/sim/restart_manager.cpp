// The simulated Restart Manager: Rstrtmgr.dll as a library that is loaded, looked up and freed,
// and its sessions over the machine's process list and the files other processes hold.
#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string_view>

#include "platform/sim/machine.h"
#include "platform/sim/state.h"

namespace sim {

using plat::BOOL;
using plat::WCHAR;

namespace {

constexpr std::uintptr_t kRstrtmgrBase = 0x6E2C0000;
constexpr std::array<const char*, 5> kExports = {"RmStartSession", "RmRegisterResources",
                                                 "RmShutdown", "RmRestart", "RmEndSession"};
constexpr std::string_view kModule = "RSTRTMGR";

plat::FARPROC ExportAt(std::size_t index) {
  return reinterpret_cast<plat::FARPROC>(kRstrtmgrBase + 0x1000 + 0x10 * index);
}

// The export's index, or kExports.size().
std::size_t ExportIndex(std::string_view name) {
  return static_cast<std::size_t>(
      std::find_if(kExports.begin(), kExports.end(), [&](const char* e) { return name == e; }) -
      kExports.begin());
}

}  // namespace

bool IsRstrtmgr(std::uintptr_t base) {
  return base == kRstrtmgrBase;
}

bool IsRestartManagerExportName(std::string_view module, const std::string& procName) {
  return module == kModule && ExportIndex(procName) < kExports.size();
}

void Machine::SetRestartManagerInstalled(bool installed) {
  std::lock_guard guard(state_->lock);
  state_->restartManager.installed = installed;
}

int Machine::RestartManagerReferences() const {
  std::lock_guard guard(state_->lock);
  return state_->restartManager.references;
}

std::size_t Machine::OpenRestartManagerSessions() const {
  std::lock_guard guard(state_->lock);
  return state_->restartManager.sessions.size();
}

std::vector<std::u16string> Machine::RegisteredResources() const {
  std::lock_guard guard(state_->lock);
  std::vector<std::u16string> files;
  for (const auto& [handle, session] : state_->restartManager.sessions) {
    files.insert(files.end(), session.files.begin(), session.files.end());
  }
  return files;
}

plat::HMODULE Machine::LoadRestartManager() {
  RestartManagerState& rm = state_->restartManager;
  // The library came with Windows Vista (6.0).
  if (!rm.installed || state_->major < 6) {
    state_->SetThreadError(plat::ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++rm.references;
  return reinterpret_cast<plat::HMODULE>(kRstrtmgrBase);
}

BOOL Machine::FreeRestartManager() {
  RestartManagerState& rm = state_->restartManager;
  if (rm.references == 0) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return plat::FALSE;
  }
  --rm.references;
  return plat::TRUE;
}

plat::FARPROC Machine::RestartManagerExport(const char* procName) {
  if (state_->restartManager.references == 0) {
    state_->SetThreadError(plat::ERROR_MOD_NOT_FOUND);  // not loaded
    return nullptr;
  }
  if (!procName || plat::IsIntResource(reinterpret_cast<const WCHAR*>(procName))) {
    state_->SetThreadError(plat::ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const std::size_t index = ExportIndex(procName);
  const auto removed = state_->removedExports.find(std::string(kModule));
  if (index == kExports.size() ||
      (removed != state_->removedExports.end() && removed->second.contains(procName))) {
    state_->SetThreadError(plat::ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return ExportAt(index);
}

namespace {

// Anything but the export itself, or a call after the library was freed, would be a call into the
// void on Windows.
void CheckFunction(const Machine::State& state, plat::FARPROC function, const char* name) {
  if (state.restartManager.references == 0 || function != ExportAt(ExportIndex(name))) {
    throw std::logic_error(std::string("sim::Machine: call without a loaded rstrtmgr!") + name);
  }
}

}  // namespace

DWORD Machine::InvokeRmStartSession(plat::FARPROC rmStartSession, DWORD* sessionHandle,
                                    DWORD flags, WCHAR* sessionKey) {
  std::lock_guard guard(state_->lock);
  CheckFunction(*state_, rmStartSession, "RmStartSession");
  if (const auto fault = state_->TakeFault("RmStartSession")) return *fault;
  if (!sessionHandle || !sessionKey || flags != 0) return plat::ERROR_BAD_ARGUMENTS;
  RestartManagerState& rm = state_->restartManager;
  const DWORD handle = rm.nextSession++;
  char key[plat::CCH_RM_SESSION_KEY + 1];
  std::snprintf(key, sizeof key, "%08x%08x%08x%08x", 0x5e551011u, handle, 0x8c1d4e27u,
                handle * 0x9e3779b9u);
  RestartManagerSession session;
  session.key.assign(key, key + plat::CCH_RM_SESSION_KEY);
  std::copy(session.key.begin(), session.key.end(), sessionKey);
  sessionKey[plat::CCH_RM_SESSION_KEY] = u'\0';
  rm.sessions.emplace(handle, std::move(session));
  *sessionHandle = handle;
  return plat::ERROR_SUCCESS;
}

DWORD Machine::InvokeRmRegisterResources(plat::FARPROC rmRegisterResources, DWORD sessionHandle,
                                         plat::UINT fileCount, const WCHAR* const* fileNames,
                                         plat::UINT applicationCount, const void* applications,
                                         plat::UINT serviceCount,
                                         const WCHAR* const* serviceNames) {
  std::lock_guard guard(state_->lock);
  CheckFunction(*state_, rmRegisterResources, "RmRegisterResources");
  if (const auto fault = state_->TakeFault("RmRegisterResources")) return *fault;
  const auto session = state_->restartManager.sessions.find(sessionHandle);
  if (session == state_->restartManager.sessions.end()) return plat::ERROR_INVALID_HANDLE;
  if ((fileCount > 0 && !fileNames) || (applicationCount > 0 && !applications) ||
      (serviceCount > 0 && !serviceNames)) {
    return plat::ERROR_BAD_ARGUMENTS;
  }
  // Applications and services are not modelled: this program registers files only.
  if (applicationCount > 0 || serviceCount > 0) return plat::ERROR_CALL_NOT_IMPLEMENTED;
  for (plat::UINT i = 0; i < fileCount; ++i) {
    if (!fileNames[i]) return plat::ERROR_BAD_ARGUMENTS;
  }
  for (plat::UINT i = 0; i < fileCount; ++i) session->second.files.emplace_back(fileNames[i]);
  return plat::ERROR_SUCCESS;
}

DWORD Machine::InvokeRmShutdown(plat::FARPROC rmShutdown, DWORD sessionHandle,
                                DWORD /*actionFlags*/, const void* /*statusCallback*/) {
  std::lock_guard guard(state_->lock);
  CheckFunction(*state_, rmShutdown, "RmShutdown");
  if (const auto fault = state_->TakeFault("RmShutdown")) return *fault;
  const auto found = state_->restartManager.sessions.find(sessionHandle);
  if (found == state_->restartManager.sessions.end()) return plat::ERROR_INVALID_HANDLE;
  RestartManagerSession& session = found->second;
  // The registered files that exist now, with the path each was registered under.
  std::map<const FsNode*, std::u16string> registered;
  for (const std::u16string& path : session.files) {
    DWORD error = 0;
    const auto parsed = ParseFsPath(path, /*lengthLimit=*/false, &error);
    if (!parsed) continue;
    const FsLookup lookup = FindFsNode(state_->files, *parsed);
    if (lookup.node && !lookup.node->directory) registered.emplace(lookup.node, path);
  }
  // Every simulated program agrees to close, so the flags change nothing here.
  std::vector<DWORD> holders;
  for (const ProcessRecord& process : state_->processes) {
    for (const FileHold& hold : state_->files.holds) {
      if (hold.processId == process.id && registered.contains(hold.node)) {
        holders.push_back(process.id);
        break;
      }
    }
  }
  for (const DWORD id : holders) {
    const auto process = std::find_if(state_->processes.begin(), state_->processes.end(),
                                      [&](const ProcessRecord& p) { return p.id == id; });
    ClosedProgram closed{process->exeName, {}};
    for (const FileHold& hold : state_->files.holds) {
      if (hold.processId == id && hold.image && registered.contains(hold.node)) {
        closed.images.push_back(registered.at(hold.node));
      }
    }
    session.closed.push_back(std::move(closed));
    EndProcess(id);
  }
  session.shutDown = true;
  return plat::ERROR_SUCCESS;
}

DWORD Machine::InvokeRmRestart(plat::FARPROC rmRestart, DWORD sessionHandle, DWORD reserved,
                               const void* /*statusCallback*/) {
  std::lock_guard guard(state_->lock);
  CheckFunction(*state_, rmRestart, "RmRestart");
  if (const auto fault = state_->TakeFault("RmRestart")) return *fault;
  const auto found = state_->restartManager.sessions.find(sessionHandle);
  if (found == state_->restartManager.sessions.end()) return plat::ERROR_INVALID_HANDLE;
  if (reserved != 0) return plat::ERROR_BAD_ARGUMENTS;
  RestartManagerSession& session = found->second;
  if (!session.shutDown) return plat::ERROR_REQUEST_OUT_OF_SEQUENCE;
  std::vector<ClosedProgram> closed = std::move(session.closed);
  session.closed.clear();
  for (const ClosedProgram& program : closed) {
    const auto image =
        std::find_if(program.images.begin(), program.images.end(),
                     [&](const std::u16string& path) { return PathAttributes(path).has_value(); });
    if (image != program.images.end()) {
      StartProgramFromImage(*image);
    } else {
      StartProcess(program.exeName);
    }
  }
  return plat::ERROR_SUCCESS;
}

DWORD Machine::InvokeRmEndSession(plat::FARPROC rmEndSession, DWORD sessionHandle) {
  std::lock_guard guard(state_->lock);
  CheckFunction(*state_, rmEndSession, "RmEndSession");
  if (const auto fault = state_->TakeFault("RmEndSession")) return *fault;
  if (state_->restartManager.sessions.erase(sessionHandle) == 0) return plat::ERROR_INVALID_HANDLE;
  return plat::ERROR_SUCCESS;
}

}  // namespace sim
