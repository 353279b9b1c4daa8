// Runs a program and saves pictures of its progress dialog and of its first message box, as they
// are on the screen, for the documentation (scripts/screenshots).
//
//   dialog_shots [--hold FILE] PREFIX PROGRAM [ARGUMENT]...
//
// Writes PREFIX-progress.bmp and PREFIX-box.bmp (24-bit, the window's whole rectangle), closes the
// box with OK and prints "progress=yes|no", "box=yes|no" and "exit=0x%08x". The progress dialog
// (a visible "#32770" window with the controls 1100 and 1101) shows only while the update runs,
// which is quick: the program is started as a debuggee and each thread it creates is kept
// suspended (the worker that would end the dialog) until the dialog has been on the screen for
// a moment and been saved. With --hold, FILE is kept open for reading, shared for reading only,
// while the program runs: it can be neither replaced nor moved aside, and the update fails there.
// Exit status 0 when both pictures were saved, 1 otherwise, 2 for bad use.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_debuggee.h"

namespace {

constexpr DWORD kPollMs = 50;
constexpr ULONGLONG kSettleMs = 1500;    // painted, and the marquee under way
constexpr ULONGLONG kTimeoutMs = 90000;  // a loaded machine is slow, but not this slow
constexpr int kProgressTextId = 1100;
constexpr int kProgressBarId = 1101;
constexpr int kBoxTextId = 0xFFFF;

bool IsClass(HWND hwnd, const wchar_t* name) {
  wchar_t cls[64];
  return GetClassNameW(hwnd, cls, ARRAYSIZE(cls)) > 0 && _wcsicmp(cls, name) == 0;
}

bool IsDialog(HWND hwnd) {
  return IsClass(hwnd, L"#32770") && IsWindowVisible(hwnd);
}

bool IsProgressDialog(HWND hwnd) {
  return IsDialog(hwnd) && GetDlgItem(hwnd, kProgressTextId) != nullptr &&
         GetDlgItem(hwnd, kProgressBarId) != nullptr;
}

bool IsMessageBox(HWND hwnd) {
  return IsDialog(hwnd) && !IsProgressDialog(hwnd) && GetDlgItem(hwnd, kBoxTextId) != nullptr &&
         GetDlgItem(hwnd, IDOK) != nullptr;
}

struct Found {
  DWORD processId = 0;
  HWND progress = nullptr;
  HWND box = nullptr;
};

BOOL CALLBACK FindWindows(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != found->processId) return TRUE;
  if (found->progress == nullptr && IsProgressDialog(hwnd)) found->progress = hwnd;
  if (found->box == nullptr && IsMessageBox(hwnd)) found->box = hwnd;
  return TRUE;
}

// Saves the window's rectangle as the screen shows it into a bottom-up 24-bit BMP file.
bool SaveWindow(HWND hwnd, const std::wstring& path) {
  RECT rect{};
  if (!GetWindowRect(hwnd, &rect)) return false;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  info.bmiHeader.biSizeImage = imageSize;
  bool saved = false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY)) {
      GdiFlush();
      BITMAPFILEHEADER header{};
      header.bfType = 0x4D42;  // "BM"
      header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
      header.bfSize = header.bfOffBits + imageSize;
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        saved = WriteFile(file, &header, sizeof header, &written, nullptr) &&
                WriteFile(file, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
                WriteFile(file, bits, imageSize, &written, nullptr) && written == imageSize;
        CloseHandle(file);
      }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  HANDLE heldFile = INVALID_HANDLE_VALUE;
  if (argc > 2 && std::wstring(argv[1]) == L"--hold") {
    heldFile = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (heldFile == INVALID_HANDLE_VALUE) {
      std::fwprintf(stderr, L"dialog_shots: cannot open %ls (error %lu)\n", argv[2],
                    GetLastError());
      return 2;
    }
    first = 3;
  }
  if (argc - first < 2) {
    std::fputs("usage: dialog_shots [--hold FILE] PREFIX PROGRAM [ARGUMENT]...\n", stderr);
    return 2;
  }
  const std::wstring prefix = argv[first];
  std::wstring commandLine;
  for (int i = first + 1; i < argc; ++i)
    commandLine += (i > first + 1 ? L" " : L"") + e2e::Quote(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION program{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &program)) {
    std::fwprintf(stderr, L"dialog_shots: cannot start %ls (error %lu)\n", commandLine.c_str(),
                  GetLastError());
    return 2;
  }
  e2e::ThreadHold held;
  bool holding = true;
  bool running = true;
  bool progressSaved = false;
  bool boxSaved = false;
  HWND progress = nullptr;
  HWND box = nullptr;
  ULONGLONG progressSeen = 0;
  ULONGLONG boxSeen = 0;
  const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
  while (running) {
    DEBUG_EVENT event{};
    if (WaitForDebugEvent(&event, kPollMs)) {
      running = e2e::AnswerDebugEvent(event, holding, held);
      continue;  // every pending event first
    }
    const ULONGLONG now = GetTickCount64();
    if (now > deadline) {
      std::fputs("dialog_shots: the program took too long; ended\n", stderr);
      held.Release();
      TerminateProcess(program.hProcess, 0xDEAD);
      holding = false;
      while (WaitForDebugEvent(&event, 5000) && e2e::AnswerDebugEvent(event, false, held)) {
      }
      break;
    }
    Found found{program.dwProcessId};
    EnumWindows(FindWindows, reinterpret_cast<LPARAM>(&found));
    if (holding && found.progress != nullptr) {
      if (progress != found.progress) {
        progress = found.progress;
        progressSeen = now;
      } else if (now - progressSeen >= kSettleMs) {
        progressSaved = SaveWindow(progress, prefix + L"-progress.bmp");
        holding = false;
        held.Release();
      }
    }
    if (found.box != nullptr) {
      // A box before the dialog was saved means no dialog will come.
      if (holding) {
        holding = false;
        held.Release();
      }
      if (box != found.box) {
        box = found.box;
        boxSeen = now;
      } else if (!boxSaved && now - boxSeen >= kSettleMs) {
        boxSaved = SaveWindow(box, prefix + L"-box.bmp");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
    }
  }
  held.Release();
  WaitForSingleObject(program.hProcess, 5000);
  DWORD exitCode = 0;
  GetExitCodeProcess(program.hProcess, &exitCode);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  if (heldFile != INVALID_HANDLE_VALUE) CloseHandle(heldFile);
  std::printf("progress=%s\nbox=%s\nexit=0x%08lx\n", progressSaved ? "yes" : "no",
              boxSaved ? "yes" : "no", exitCode);
  return progressSaved && boxSaved ? 0 : 1;
}
