// Thin calls of the Restart Manager's functions through the addresses the caller looked up. The
// functions use the WINAPI convention, which differs from the default one in the 32-bit build.
#include "platform/win32/win32_restart_manager.h"

#include <windows.h>

namespace win32 {
namespace {

static_assert(plat::CCH_RM_SESSION_KEY == 32);

// The signatures of Rstrtmgr.dll; the application list (RM_UNIQUE_PROCESS[]) and the status
// callback are passed as the untyped pointers this program hands in (null).
using RmStartSessionFn = ::DWORD(WINAPI*)(::DWORD* sessionHandle, ::DWORD flags,
                                          WCHAR* sessionKey);
using RmRegisterResourcesFn = ::DWORD(WINAPI*)(::DWORD sessionHandle, ::UINT fileCount,
                                               LPCWSTR* fileNames, ::UINT applicationCount,
                                               void* applications, ::UINT serviceCount,
                                               LPCWSTR* serviceNames);
using RmShutdownFn = ::DWORD(WINAPI*)(::DWORD sessionHandle, ::ULONG actionFlags,
                                      void* statusCallback);
using RmRestartFn = ::DWORD(WINAPI*)(::DWORD sessionHandle, ::DWORD reserved,
                                     void* statusCallback);
using RmEndSessionFn = ::DWORD(WINAPI*)(::DWORD sessionHandle);

template <typename Fn>
Fn As(plat::FARPROC function) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(function));
}

class Win32RestartManager final : public plat::RestartManager {
 public:
  plat::DWORD InvokeRmStartSession(plat::FARPROC rmStartSession, plat::DWORD* sessionHandle,
                                   plat::DWORD flags, plat::WCHAR* sessionKey) override {
    ::DWORD handle = sessionHandle ? *sessionHandle : 0;
    const ::DWORD error = As<RmStartSessionFn>(rmStartSession)(
        sessionHandle ? &handle : nullptr, flags, reinterpret_cast<WCHAR*>(sessionKey));
    if (sessionHandle) *sessionHandle = handle;
    return error;
  }

  plat::DWORD InvokeRmRegisterResources(plat::FARPROC rmRegisterResources,
                                        plat::DWORD sessionHandle, plat::UINT fileCount,
                                        const plat::WCHAR* const* fileNames,
                                        plat::UINT applicationCount, const void* applications,
                                        plat::UINT serviceCount,
                                        const plat::WCHAR* const* serviceNames) override {
    // The function does not write through these arrays; its declaration only lacks the const.
    return As<RmRegisterResourcesFn>(rmRegisterResources)(
        sessionHandle, fileCount,
        const_cast<LPCWSTR*>(reinterpret_cast<const LPCWSTR*>(fileNames)), applicationCount,
        const_cast<void*>(applications), serviceCount,
        const_cast<LPCWSTR*>(reinterpret_cast<const LPCWSTR*>(serviceNames)));
  }

  plat::DWORD InvokeRmShutdown(plat::FARPROC rmShutdown, plat::DWORD sessionHandle,
                               plat::DWORD actionFlags, const void* statusCallback) override {
    return As<RmShutdownFn>(rmShutdown)(sessionHandle, actionFlags,
                                        const_cast<void*>(statusCallback));
  }

  plat::DWORD InvokeRmRestart(plat::FARPROC rmRestart, plat::DWORD sessionHandle,
                              plat::DWORD reserved, const void* statusCallback) override {
    return As<RmRestartFn>(rmRestart)(sessionHandle, reserved, const_cast<void*>(statusCallback));
  }

  plat::DWORD InvokeRmEndSession(plat::FARPROC rmEndSession, plat::DWORD sessionHandle) override {
    return As<RmEndSessionFn>(rmEndSession)(sessionHandle);
  }
};

}  // namespace

plat::RestartManager& SystemRestartManager() {
  static Win32RestartManager restartManager;
  return restartManager;
}

}  // namespace win32
