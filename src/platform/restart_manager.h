// The Restart Manager ("Rstrtmgr.dll"): closing the programs that hold files and starting them
// again.
//
// The library is never bound at load time. The caller loads it with Files::LoadLibraryW (it exists
// from Windows Vista on), looks each function up with Processes::GetProcAddress and hands the
// address to the Invoke operation of the same name, which calls it with the platform's calling
// convention. Every operation returns a Win32 error code (ERROR_SUCCESS on success); none sets the
// last error.
#pragma once

#include "platform/types.h"

namespace plat {

// Characters of a session key, without its NUL.
inline constexpr DWORD CCH_RM_SESSION_KEY = 32;
// RmShutdown: close the programs even when they do not agree to it.
inline constexpr DWORD RmForceShutdown = 0x1;

// A null pointer or a 0 where a value is needed, or flags that must be 0.
inline constexpr DWORD ERROR_BAD_ARGUMENTS = 160;
inline constexpr DWORD ERROR_FAIL_SHUTDOWN = 351;
inline constexpr DWORD ERROR_REQUEST_OUT_OF_SEQUENCE = 776;

class RestartManager {
 public:
  virtual ~RestartManager() = default;

  // Opens a session: *sessionHandle gets its handle and sessionKey (CCH_RM_SESSION_KEY + 1
  // characters) its key as a NUL-terminated text. flags must be 0.
  virtual DWORD InvokeRmStartSession(FARPROC rmStartSession, DWORD* sessionHandle, DWORD flags,
                                     WCHAR* sessionKey) = 0;
  // Adds files (full paths), applications and services to the session's resources; this program
  // registers files only (the other lists empty and null). ERROR_INVALID_HANDLE for a session that
  // is not open.
  virtual DWORD InvokeRmRegisterResources(FARPROC rmRegisterResources, DWORD sessionHandle,
                                          UINT fileCount, const WCHAR* const* fileNames,
                                          UINT applicationCount, const void* applications,
                                          UINT serviceCount, const WCHAR* const* serviceNames) = 0;
  // Closes the programs that hold a registered resource, with RmForceShutdown even those that do
  // not agree. statusCallback must be null here.
  virtual DWORD InvokeRmShutdown(FARPROC rmShutdown, DWORD sessionHandle, DWORD actionFlags,
                                 const void* statusCallback) = 0;
  // Starts again the programs the session's RmShutdown closed; ERROR_REQUEST_OUT_OF_SEQUENCE
  // without an RmShutdown before it. reserved must be 0, statusCallback null here.
  virtual DWORD InvokeRmRestart(FARPROC rmRestart, DWORD sessionHandle, DWORD reserved,
                                const void* statusCallback) = 0;
  // Closes the session; its handle is invalid afterwards.
  virtual DWORD InvokeRmEndSession(FARPROC rmEndSession, DWORD sessionHandle) = 0;
};

}  // namespace plat
