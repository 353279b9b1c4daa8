// The debugger's side of the Wine test helpers that run the program as a debuggee: its command
// line, the threads it creates held until they are let go, and the answer to each debug event.
// These are test tools: they use the Win32 API directly.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

// Quotes one argument for a Windows command line.
inline std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// The threads a debugged program creates, held suspended until they are let go.
class ThreadHold {
 public:
  ~ThreadHold() { Release(); }
  void Hold(HANDLE thread) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return;
    if (SuspendThread(own) == static_cast<DWORD>(-1)) {
      CloseHandle(own);
      return;
    }
    if (threads_.empty()) since_ = GetTickCount64();
    threads_.push_back(own);
  }
  // Whether threads have been held for longer than limitMs.
  bool Expired(ULONGLONG limitMs) const {
    return !threads_.empty() && GetTickCount64() - since_ > limitMs;
  }
  void Release() {
    for (HANDLE thread : threads_) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
    threads_.clear();
  }

 private:
  std::vector<HANDLE> threads_;
  ULONGLONG since_ = 0;
};

// Answers one debug event of the program (new threads held when holdThreads); false once the
// program has exited.
inline bool AnswerDebugEvent(const DEBUG_EVENT& event, bool holdThreads, ThreadHold& hold) {
  DWORD status = DBG_CONTINUE;
  switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT:
      if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
      break;
    case LOAD_DLL_DEBUG_EVENT:
      if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
      break;
    case CREATE_THREAD_DEBUG_EVENT:
      if (holdThreads) hold.Hold(event.u.CreateThread.hThread);
      break;
    case EXCEPTION_DEBUG_EVENT: {
      // The loader's breakpoint is the debugger's to answer; everything else is the program's.
      const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
      if (code != EXCEPTION_BREAKPOINT && code != 0x4000001F /* STATUS_WX86_BREAKPOINT */)
        status = DBG_EXCEPTION_NOT_HANDLED;
      break;
    }
    default:
      break;
  }
  ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  return event.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT;
}

}  // namespace e2e
