// One Restart Manager session per patch run: the target files registered, the programs holding
// them closed before the work list and started again after it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace glimra {

class CRestartManagerSession {
 public:
  // Loads Rstrtmgr.dll when GetVersionExW reports the NT platform at major version 6 or later;
  // otherwise (or when loading fails) every Restart Manager call is skipped.
  explicit CRestartManagerSession(plat::Platform& platform);
  // Ends the session if one was started and releases the library.
  ~CRestartManagerSession();
  CRestartManagerSession(const CRestartManagerSession&) = delete;
  CRestartManagerSession& operator=(const CRestartManagerSession&) = delete;

  // Replaces the files with the pieces of paths between ";" that exist now (empty pieces are
  // skipped, none is trimmed) and marks them for registration. Returns how many were kept.
  int SetFiles(std::u16string_view paths);

  // Starts the session if none is open, then registers the files with one RmRegisterResources
  // call. Returns the Windows error of the failing call, 1 when a function cannot be called (no
  // library, or the function is missing), 0 when the files are registered (also when they were
  // already). A failed start leaves no session; a failed registration leaves the session open.
  plat::DWORD Register();

  // RmShutdown with RmForceShutdown, and RmRestart, on the session; skipped when the function
  // cannot be called. Their results tell nothing the run can act on and are not returned.
  void ForceShutdown();
  void Restart();

  const std::vector<std::u16string>& files() const { return files_; }
  bool registrationPending() const { return registrationPending_; }
  std::u16string_view sessionKey() const { return sessionKey_.data(); }
  // 0 while no session is open.
  plat::DWORD sessionHandle() const { return sessionHandle_; }
  // Null when the Restart Manager is not available.
  plat::HMODULE library() const { return library_; }

 private:
  // The function's address, or null when the library or the function is missing.
  plat::FARPROC Function(const char* name);

  plat::Platform& platform_;
  std::vector<std::u16string> files_;
  bool registrationPending_ = true;
  std::array<plat::WCHAR, plat::CCH_RM_SESSION_KEY + 1> sessionKey_{};
  plat::DWORD sessionHandle_ = 0;
  plat::HMODULE library_ = nullptr;
};

}  // namespace glimra
