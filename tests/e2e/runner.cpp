// Runs a program, answers its message boxes and reports what they showed and how it exited.
//
//   e2e_runner [--timeout SECONDS] [--again] [--progress [--no-hold]]
//              [--with HELPER[=ARGUMENT]]... PROGRAM [ARGUMENT]...
//
// Each helper is started first and must report ready (see e2e_tool.h) before the program starts;
// all are told to stop once the program has exited. A message box of the program is a visible
// top-level dialog (class "#32770") of its process with a text child (id 0xFFFF) and an OK
// button; each one seen is read and closed with IDOK. Printed as UTF-8, one item per line, text
// escaped so that a shell can compare it exactly ("\\", "\r", "\n", "\xNN"):
//   boxes=N            then for each box in order:  title=...  text=...  icon=KIND
//                      (KIND: error, warning, other or no; see IconKind)
//   exit=0x%08x        the program's full 32-bit exit code, or exit=timeout
// With --again, the program is started a second time while its first box is still open; that
// run's report follows on a line "again:" (or "again:" and "not started" without a box).
// With --progress, the (first) run's report starts with what its progress dialog showed, a
// visible "#32770" window of the program with the controls 1100 and 1101:
//   progress title=...  progress text=... (of 1100)  progress bar=CLASS[ marquee] (1101)
//   progress close=STATE     the close command of its system menu (see ReadCloseCommand)
//   progress centred=yes|no (at X,Y instead of X,Y)   on the primary monitor (see Centred)
//   progress closed=yes|no   whether the dialog was gone when the first box appeared
// or "progress=none" when no such dialog was seen. The run is quick, so the runner starts the
// program as a debuggee and keeps each thread the program creates suspended (the worker that
// would end the dialog) until the dialog has been read, or for at most 20 s. With --no-hold it
// only looks for the dialog while the program runs: Wine 8's WoW64 mode cannot debug a 32-bit
// program (it dies on its first exception with "nested exception on signal stack"); the close
// command is then reported "unread (not held)".
// The runner's own status is 0 when the program ran, 2 for bad use or a helper that failed, 3 when
// the program had to be killed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "e2e_debuggee.h"
#include "e2e_tool.h"

#include <commctrl.h>
#include <psapi.h>

namespace {

using e2e::AnswerDebugEvent;
using e2e::Quote;
using e2e::ThreadHold;

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x440;
constexpr DWORD kPollMs = 50;
constexpr DWORD kHelperStartMs = 30000;
constexpr int kIconAttempts = 60;  // 3 s: a loaded machine may paint late.
constexpr int kProgressTextId = 1100;
constexpr int kProgressBarId = 1101;
constexpr DWORD kHoldThreadsMs = 20000;
constexpr DWORD kCallMs = 10000;

struct Box {
  HWND hwnd;
  std::wstring title;
  std::wstring text;
  std::wstring icon;
};

// What the progress dialog showed.
struct Progress {
  HWND hwnd = nullptr;
  std::wstring title;
  std::wstring text;
  std::wstring bar;
  std::wstring close;
  std::wstring centred;
  bool closedAtBox = false;
  bool boxSeen = false;
};

struct Scan {
  DWORD processId;
  std::vector<Box>* boxes;
  Progress* progress;  // null: not looked for
};

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

bool IsClass(HWND hwnd, const wchar_t* name) {
  wchar_t cls[64];
  return GetClassNameW(hwnd, cls, ARRAYSIZE(cls)) > 0 && _wcsicmp(cls, name) == 0;
}

bool IsMessageBox(HWND hwnd) {
  if (!IsClass(hwnd, L"#32770") || !IsWindowVisible(hwnd)) return false;
  HWND text = GetDlgItem(hwnd, kTextId);
  HWND ok = GetDlgItem(hwnd, IDOK);
  // A dialog of the program's own (the progress dialog) may have a 0xFFFF static as well, but no
  // OK button and a progress bar.
  return text != nullptr && ok != nullptr && IsClass(ok, L"Button") &&
         FindWindowExW(hwnd, nullptr, L"msctls_progress32", nullptr) == nullptr;
}

// What the box's icon looks like on the screen, for the handle of another process's icon cannot be
// read: "error" (mostly red), "warning" (mostly yellow), "other" for any other icon, "no" for
// none. Wine's stock icons are a red disc, a yellow triangle and blue ones for the rest.
std::wstring IconKind(HWND box) {
  HWND icon = GetDlgItem(box, kIconId);
  DWORD_PTR handle = 0;
  if (icon == nullptr || !IsWindowVisible(icon) ||
      !SendMessageTimeoutW(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &handle) || handle == 0)
    return L"no";
  RECT rect{};
  GetWindowRect(icon, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return L"other";
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::wstring kind = L"other";
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The box may not have painted yet when it is first seen.
    for (int attempt = 0; attempt < kIconAttempts && kind == L"other"; ++attempt) {
      if (attempt > 0) Sleep(kPollMs);
      BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
      const auto* pixel = static_cast<const unsigned char*>(bits);
      int red = 0;
      int yellow = 0;
      for (int i = 0; i < width * height; ++i, pixel += 4) {
        const int b = pixel[0], g = pixel[1], r = pixel[2];
        if (r >= 160 && g <= 90 && b <= 90) ++red;
        if (r >= 180 && g >= 150 && b <= 100) ++yellow;
      }
      const int enough = width * height / 10;
      if (red >= enough && red > yellow) kind = L"error";
      if (yellow >= enough && yellow > red) kind = L"warning";
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return kind;
}

bool IsProgressDialog(HWND hwnd) {
  return IsClass(hwnd, L"#32770") && IsWindowVisible(hwnd) &&
         GetDlgItem(hwnd, kProgressTextId) != nullptr &&
         GetDlgItem(hwnd, kProgressBarId) != nullptr;
}

// "yes" when the window's top left corner is where centring it on the primary monitor's full
// rectangle puts it (each half truncated), else where it is and where that would be.
std::wstring Centred(HWND hwnd) {
  RECT window{};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!GetWindowRect(hwnd, &window) || monitor == nullptr || !GetMonitorInfoW(monitor, &info))
    return L"unknown";
  const RECT& screen = info.rcMonitor;
  const LONG x =
      screen.left + ((screen.right - screen.left) / 2 - (window.right - window.left) / 2);
  const LONG y = screen.top + ((screen.bottom - screen.top) / 2 - (window.bottom - window.top) / 2);
  if (window.left == x && window.top == y) return L"yes";
  wchar_t line[96];
  std::swprintf(line, ARRAYSIZE(line), L"no (at %ld,%ld instead of %ld,%ld)", window.left,
                window.top, x, y);
  return line;
}

void ReadProgressDialog(HWND hwnd, Progress& progress) {
  progress.hwnd = hwnd;
  progress.title = WindowText(hwnd);
  progress.text = WindowText(GetDlgItem(hwnd, kProgressTextId));
  HWND bar = GetDlgItem(hwnd, kProgressBarId);
  wchar_t cls[64] = L"";
  GetClassNameW(bar, cls, ARRAYSIZE(cls));
  progress.bar = cls;
  if ((GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0) progress.bar += L" marquee";
  progress.centred = Centred(hwnd);
}

BOOL CALLBACK ScanWindow(HWND hwnd, LPARAM param) {
  auto* scan = reinterpret_cast<Scan*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != scan->processId) return TRUE;
  if (scan->progress != nullptr && scan->progress->hwnd == nullptr && IsProgressDialog(hwnd)) {
    ReadProgressDialog(hwnd, *scan->progress);
    return TRUE;
  }
  if (!IsMessageBox(hwnd)) return TRUE;
  for (const Box& seen : *scan->boxes) {
    if (seen.hwnd == hwnd) return TRUE;  // Already answered; it has not gone yet.
  }
  scan->boxes->push_back(
      Box{hwnd, WindowText(hwnd), WindowText(GetDlgItem(hwnd, kTextId)), IconKind(hwnd)});
  return TRUE;
}

bool Start(const std::wstring& commandLine, PROCESS_INFORMATION& info, DWORD flags = 0) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::wstring buffer = commandLine;
  return CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &info) != FALSE;
}

struct Helper {
  PROCESS_INFORMATION info{};
};

// One run of the program: its boxes in the order seen and how it ended.
struct Run {
  bool started = false;
  bool timedOut = false;
  bool watchProgress = false;
  DWORD exitCode = 0;
  Progress progress;
  std::vector<Box> boxes;
  std::wstring Report() const;
};

std::wstring Run::Report() const {
  std::wstring report;
  if (watchProgress) {
    if (progress.hwnd == nullptr) {
      report += L"progress=none\n";
    } else {
      report += L"progress title=" + e2e::Escape(progress.title) + L"\n";
      report += L"progress text=" + e2e::Escape(progress.text) + L"\n";
      report += L"progress bar=" + e2e::Escape(progress.bar) + L"\n";
      report += L"progress close=" + progress.close + L"\n";
      report += L"progress centred=" + progress.centred + L"\n";
      if (progress.boxSeen)
        report +=
            std::wstring(L"progress closed=") + (progress.closedAtBox ? L"yes" : L"no") + L"\n";
    }
  }
  report += L"boxes=" + std::to_wstring(boxes.size()) + L"\n";
  for (const Box& box : boxes) {
    report += L"title=" + e2e::Escape(box.title) + L"\n";
    report += L"text=" + e2e::Escape(box.text) + L"\n";
    report += L"icon=" + box.icon + L"\n";
  }
  wchar_t line[32];
  std::swprintf(line, ARRAYSIZE(line), L"exit=0x%08x\n", static_cast<unsigned>(exitCode));
  return report + (timedOut ? L"exit=timeout\n" : line);
}

// Runs start(argument) on a new thread of the debugged program and answers the program's debug
// events until that thread has ended; the program's own new threads stay held. False when the
// thread could not be made, did not end within kCallMs or the program exited meanwhile (`running`
// turns false).
bool CallInProgram(HANDLE process, uintptr_t start, const void* argument, ThreadHold& hold,
                   bool& running, DWORD& result) {
  DWORD id = 0;
  HANDLE thread =
      CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start),
                         const_cast<void*>(argument), 0, &id);
  if (thread == nullptr) return false;
  const ULONGLONG deadline = GetTickCount64() + kCallMs;
  while (running && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, kPollMs)) continue;
    const bool ours = event.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT && event.dwThreadId == id;
    running = AnswerDebugEvent(event, !ours, hold);
  }
  const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0 &&
                     GetExitCodeThread(thread, &result) != FALSE;
  CloseHandle(thread);
  return ended;
}

// Where the module `name` is loaded in `process`, or null.
HMODULE ModuleIn(HANDLE process, const wchar_t* name) {
  HMODULE modules[512];
  DWORD needed = 0;
  if (!EnumProcessModules(process, modules, sizeof(modules), &needed)) return nullptr;
  const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), ARRAYSIZE(modules));
  for (DWORD i = 0; i < count; ++i) {
    wchar_t base[MAX_PATH];
    if (GetModuleBaseNameW(process, modules[i], base, MAX_PATH) > 0 && _wcsicmp(base, name) == 0)
      return modules[i];
  }
  return nullptr;
}

// The address of `function` of the local module `local` in the same module loaded at `remote`.
uintptr_t Rebase(FARPROC function, HMODULE local, HMODULE remote) {
  return reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(local) +
         reinterpret_cast<uintptr_t>(remote);
}

// The state of the close command of the dialog's system menu: "grayed", "disabled", "enabled",
// "absent" (no such command), "no menu", or "unread (why)". Wine gives another process no
// system menu (GetSystemMenu returns null), so the runner loads e2e_menu_probe.dll, which lies
// beside it, into the program and asks there, on a thread of its own; the library is unloaded
// again.
std::wstring ReadCloseCommand(HANDLE process, HWND dialog, ThreadHold& hold, bool& running) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"e2e_menu_probe.dll";
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  HMODULE probe = LoadLibraryW(path.c_str());
  FARPROC state = probe == nullptr ? nullptr : GetProcAddress(probe, "e2e_CloseCommandState");
  if (kernel == nullptr || state == nullptr) {
    if (probe != nullptr) FreeLibrary(probe);
    return L"unread (no " + path + L")";
  }
  std::wstring why;
  DWORD result = 0;
  const size_t bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remotePath =
      VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  HMODULE remoteKernel = ModuleIn(process, L"kernel32.dll");
  HMODULE remoteProbe = nullptr;
  // LoadLibraryW's thread exit code holds only part of a 64-bit module handle: the library is
  // looked up among the program's modules instead.
  bool pathInUse = false;
  if (remotePath == nullptr || remoteKernel == nullptr ||
      !WriteProcessMemory(process, remotePath, path.c_str(), bytes, nullptr)) {
    why = L"unread (cannot reach the program)";
  } else if (!CallInProgram(process,
                            Rebase(GetProcAddress(kernel, "LoadLibraryW"), kernel, remoteKernel),
                            remotePath, hold, running, result)) {
    why = L"unread (the program did not load the probe)";
    pathInUse = running;  // A load still under way may read it yet.
  } else if (remoteProbe = ModuleIn(process, L"e2e_menu_probe.dll"); remoteProbe == nullptr) {
    why = L"unread (the probe is not loaded)";
  } else if (!CallInProgram(process, Rebase(state, probe, remoteProbe), dialog, hold, running,
                            result)) {
    why = L"unread (the probe did not answer)";
  } else {
    DWORD unloaded = 0;
    CallInProgram(process, Rebase(GetProcAddress(kernel, "FreeLibrary"), kernel, remoteKernel),
                  remoteProbe, hold, running, unloaded);
  }
  if (remotePath != nullptr && !pathInUse) VirtualFreeEx(process, remotePath, 0, MEM_RELEASE);
  FreeLibrary(probe);
  if (!why.empty()) return why;
  if (result == 0xFFFFFFFE) return L"no menu";
  if (result == 0xFFFFFFFF) return L"absent";
  if ((result & MF_GRAYED) != 0) return L"grayed";
  return (result & MF_DISABLED) != 0 ? L"disabled" : L"enabled";
}

// Runs the program to its end, closing each box it shows. With `again`, the first box stays open
// while the same command line runs once more, into `again`, to its end. With `watchProgress`
// the program runs as a debuggee whose new threads are held until its progress dialog is read.
Run RunProgram(const std::wstring& commandLine, DWORD timeoutMs, Run* again, bool watchProgress,
               bool holdThreads) {
  Run run;
  run.watchProgress = watchProgress;
  PROCESS_INFORMATION program{};
  const bool debug = watchProgress && holdThreads;
  if (!Start(commandLine, program, debug ? DEBUG_ONLY_THIS_PROCESS : 0)) {
    e2e::Err(L"e2e_runner: cannot start " + commandLine + L"\n");
    return run;
  }
  run.started = true;
  Scan scan{program.dwProcessId, &run.boxes, watchProgress ? &run.progress : nullptr};
  ThreadHold hold;
  bool debugging = debug;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (debugging) {
      DEBUG_EVENT event{};
      if (WaitForDebugEvent(&event, kPollMs)) {
        debugging = AnswerDebugEvent(event, run.progress.hwnd == nullptr, hold);
        continue;  // Answer every pending event before looking at windows.
      }
    } else if (WaitForSingleObject(program.hProcess, kPollMs) != WAIT_TIMEOUT) {
      break;
    }
    if (GetTickCount64() > deadline) {
      hold.Release();
      TerminateProcess(program.hProcess, 0xDEAD);
      if (debugging) {
        DEBUG_EVENT event{};
        while (WaitForDebugEvent(&event, 5000) && AnswerDebugEvent(event, false, hold)) {
        }
      }
      WaitForSingleObject(program.hProcess, 5000);
      run.timedOut = true;
      break;
    }
    const size_t seen = run.boxes.size();
    const bool dialogRead = run.progress.hwnd != nullptr;
    EnumWindows(ScanWindow, reinterpret_cast<LPARAM>(&scan));
    if (!dialogRead && run.progress.hwnd != nullptr) {
      // Only a debugger can be sure the dialog stays while it asks.
      run.progress.close =
          debugging ? ReadCloseCommand(program.hProcess, run.progress.hwnd, hold, debugging)
                    : (debug ? L"unread (the program has exited)" : L"unread (not held)");
    }
    if (run.progress.hwnd != nullptr || hold.Expired(kHoldThreadsMs)) hold.Release();
    if (seen == 0 && !run.boxes.empty() && run.progress.hwnd != nullptr) {
      run.progress.boxSeen = true;
      run.progress.closedAtBox = !IsWindow(run.progress.hwnd);
    }
    for (size_t i = seen; i < run.boxes.size(); ++i) {
      if (i == 0 && again != nullptr) {
        *again = RunProgram(commandLine, timeoutMs, nullptr, false, false);
      }
      PostMessageW(run.boxes[i].hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
  }
  hold.Release();
  WaitForSingleObject(program.hProcess, 5000);
  GetExitCodeProcess(program.hProcess, &run.exitCode);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  return run;
}

int Usage() {
  e2e::Err(
      L"usage: e2e_runner [--timeout SECONDS] [--again] [--progress [--no-hold]] "
      L"[--with HELPER[=ARG]]... "
      L"PROGRAM "
      L"[ARG]...\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD timeoutMs = 60000;
  bool startAgain = false;
  bool watchProgress = false;
  bool holdThreads = true;
  std::vector<std::wstring> helperCommands;
  int first = 1;
  for (; first < argc; ++first) {
    const std::wstring arg = argv[first];
    if (arg == L"--timeout" && first + 1 < argc) {
      timeoutMs = static_cast<DWORD>(std::wcstoul(argv[++first], nullptr, 10)) * 1000;
    } else if (arg == L"--again") {
      startAgain = true;
    } else if (arg == L"--progress") {
      watchProgress = true;
    } else if (arg == L"--no-hold") {
      holdThreads = false;
    } else if (arg == L"--with" && first + 1 < argc) {
      const std::wstring spec = argv[++first];
      const size_t eq = spec.find(L'=');
      helperCommands.push_back(eq == std::wstring::npos
                                   ? Quote(spec)
                                   : Quote(spec.substr(0, eq)) + L" " + Quote(spec.substr(eq + 1)));
    } else {
      break;
    }
  }
  if (first >= argc) return Usage();

  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  const std::wstring stopName = L"Local\\e2e-stop-" + tag;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
  if (stop == nullptr) return Usage();

  std::vector<Helper> helpers;
  bool helpersReady = true;
  for (size_t i = 0; i < helperCommands.size() && helpersReady; ++i) {
    const std::wstring readyName = L"Local\\e2e-ready-" + tag + L"-" + std::to_wstring(i);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    SetEnvironmentVariableW(e2e::kReadyEventVar, readyName.c_str());
    SetEnvironmentVariableW(e2e::kStopEventVar, stopName.c_str());
    Helper helper;
    if (ready == nullptr || !Start(helperCommands[i], helper.info)) {
      e2e::Err(L"e2e_runner: cannot start " + helperCommands[i] + L"\n");
      helpersReady = false;
    } else {
      helpers.push_back(helper);
      HANDLE waits[2] = {ready, helper.info.hProcess};
      if (WaitForMultipleObjects(2, waits, FALSE, kHelperStartMs) != WAIT_OBJECT_0) {
        e2e::Err(L"e2e_runner: helper did not get ready: " + helperCommands[i] + L"\n");
        helpersReady = false;
      }
    }
    if (ready != nullptr) CloseHandle(ready);
  }
  SetEnvironmentVariableW(e2e::kReadyEventVar, nullptr);
  SetEnvironmentVariableW(e2e::kStopEventVar, nullptr);

  Run run;
  Run again;
  if (helpersReady) {
    std::wstring commandLine;
    for (int i = first; i < argc; ++i) commandLine += (i > first ? L" " : L"") + Quote(argv[i]);
    run = RunProgram(commandLine, timeoutMs, startAgain ? &again : nullptr, watchProgress,
                     holdThreads);
  }

  SetEvent(stop);
  for (Helper& helper : helpers) {
    if (WaitForSingleObject(helper.info.hProcess, 10000) != WAIT_OBJECT_0)
      TerminateProcess(helper.info.hProcess, 1);
    CloseHandle(helper.info.hThread);
    CloseHandle(helper.info.hProcess);
  }
  CloseHandle(stop);

  if (!run.started) return 2;
  std::wstring report = run.Report();
  if (startAgain) {
    // Started again only when the first run showed a box.
    report += L"again:\n" + (again.started ? again.Report() : L"not started\n");
  }
  e2e::Out(report);
  return run.timedOut || again.timedOut ? 3 : 0;
}
