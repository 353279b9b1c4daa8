// Threads and the synchronisation objects the patch run uses.
//
// Operations that fail set the thread's last error (through Processes::GetLastError); successful
// ones leave it alone unless stated. Handles are kernel handles, closed with
// Processes::CloseHandle.
#pragma once

#include "platform/types.h"

namespace plat {

using LPTHREAD_START_ROUTINE = DWORD(PLAT_WINAPI*)(void* parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 0x00000103;

class Threads {
 public:
  virtual ~Threads() = default;

  // Starts startAddress(parameter) on a new thread; with CREATE_SUSPENDED it does not run until
  // ResumeThread. Null when no thread can be made (ERROR_NOT_ENOUGH_MEMORY when out of memory).
  // *threadId (when given) receives the thread's id.
  virtual HANDLE CreateThread(const void* securityAttributes, SIZE_T stackSize,
                              LPTHREAD_START_ROUTINE startAddress, void* parameter,
                              DWORD creationFlags, DWORD* threadId) = 0;
  // The thread's previous suspend count; (DWORD)-1 on failure.
  virtual DWORD ResumeThread(HANDLE thread) = 0;
  // Ends the thread where it is, with exitCode. Its stack is not unwound.
  virtual BOOL TerminateThread(HANDLE thread, DWORD exitCode) = 0;
  // STILL_ACTIVE while the thread runs.
  virtual BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) = 0;
  // Null name: an unnamed event.
  virtual HANDLE CreateEventW(const void* securityAttributes, BOOL manualReset,
                              BOOL initialState, const WCHAR* name) = 0;
  virtual BOOL SetEvent(HANDLE event) = 0;
  virtual BOOL ResetEvent(HANDLE event) = 0;
  // A thread is signalled when it has ended; an event while it is set (an auto-reset event is
  // reset by the wait that sees it). WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the reason
  // as the last error.
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
  virtual DWORD GetCurrentThreadId() = 0;
};

}  // namespace plat
