#include "apply/restart_manager_session.h"

#include <new>

namespace glimra {

namespace {

// What a call reports when its function cannot be called.
constexpr plat::DWORD kNotCallable = 1;

}  // namespace

CRestartManagerSession::CRestartManagerSession(plat::Platform& platform) : platform_(platform) {
  plat::OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(plat::OSVERSIONINFOW);
  // The library came with Windows Vista (6.0).
  if (platform_.system.GetVersionExW(&version) &&
      version.dwPlatformId == plat::VER_PLATFORM_WIN32_NT && version.dwMajorVersion > 5) {
    library_ = platform_.files.LoadLibraryW(u"Rstrtmgr.dll");
  }
}

CRestartManagerSession::~CRestartManagerSession() {
  if (sessionHandle_ != 0) {
    if (const plat::FARPROC end = Function("RmEndSession")) {
      platform_.restartManager.InvokeRmEndSession(end, sessionHandle_);
    }
    sessionHandle_ = 0;
  }
  sessionKey_.fill(u'\0');
  registrationPending_ = true;
  if (library_ != nullptr) {
    platform_.files.FreeLibrary(library_);
    library_ = nullptr;
  }
  files_.clear();
}

plat::FARPROC CRestartManagerSession::Function(const char* name) {
  if (library_ == nullptr) return nullptr;
  return platform_.processes.GetProcAddress(library_, name);
}

int CRestartManagerSession::SetFiles(std::u16string_view paths) {
  files_.clear();
  registrationPending_ = true;
  std::size_t start = 0;
  while (start <= paths.size()) {
    std::size_t end = paths.find(u';', start);
    if (end == std::u16string_view::npos) end = paths.size();
    if (end > start) {
      std::u16string piece(paths.substr(start, end - start));
      if (platform_.files.PathFileExistsW(piece.c_str())) files_.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return static_cast<int>(files_.size());
}

plat::DWORD CRestartManagerSession::Register() {
  if (sessionHandle_ == 0) {
    const plat::FARPROC start = Function("RmStartSession");
    plat::DWORD handle = 0;
    const plat::DWORD error =
        start ? platform_.restartManager.InvokeRmStartSession(start, &handle, 0, sessionKey_.data())
              : kNotCallable;
    registrationPending_ = true;
    if (error != plat::ERROR_SUCCESS) {
      sessionKey_.fill(u'\0');
      return error;
    }
    sessionHandle_ = handle;
  }
  if (!registrationPending_) return plat::ERROR_SUCCESS;

  const plat::FARPROC registerResources = Function("RmRegisterResources");
  if (!registerResources) return kNotCallable;
  std::vector<const plat::WCHAR*> names;
  try {
    names.reserve(files_.size());
  } catch (const std::bad_alloc&) {
    // Nothing registered: report it, so that no program is shut down for nothing.
    return plat::ERROR_OUTOFMEMORY;
  }
  for (const std::u16string& file : files_) names.push_back(file.c_str());
  const plat::DWORD error = platform_.restartManager.InvokeRmRegisterResources(
      registerResources, sessionHandle_, static_cast<plat::UINT>(names.size()),
      names.empty() ? nullptr : names.data(), /*applicationCount=*/0, /*applications=*/nullptr,
      /*serviceCount=*/0, /*serviceNames=*/nullptr);
  if (error == plat::ERROR_SUCCESS) registrationPending_ = false;
  return error;
}

void CRestartManagerSession::ForceShutdown() {
  if (const plat::FARPROC shutdown = Function("RmShutdown")) {
    platform_.restartManager.InvokeRmShutdown(shutdown, sessionHandle_, plat::RmForceShutdown,
                                              /*statusCallback=*/nullptr);
  }
}

void CRestartManagerSession::Restart() {
  if (const plat::FARPROC restart = Function("RmRestart")) {
    platform_.restartManager.InvokeRmRestart(restart, sessionHandle_, /*reserved=*/0,
                                             /*statusCallback=*/nullptr);
  }
}

}  // namespace glimra
