// The baseline of scripts/bench-update: puts already expanded files into place with one
// CopyFileW each (overwriting), in the order of a list, and prints how long that took.
//
//   bench_copy_files LIST
//   bench_copy_files --desktop
//
// LIST is a UTF-8 file of lines "SOURCE<TAB>TARGET" (Windows paths). Prints "copied=N ms=T" (T
// the copying alone, in milliseconds with three decimals) and exits with 0, or names the first
// copy that failed with its Win32 error and exits with 1; 2 for bad use. --desktop only makes
// sure the prefix's desktop runs (Wine starts it for the first window a prefix sees), so that a
// measured program does not pay for it; user32 is loaded for that alone.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

struct Pair {
  std::wstring source;
  std::wstring target;
};

bool ReadList(const wchar_t* path, std::vector<Pair>& pairs) {
  FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return false;
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    pairs.push_back(Pair{Wide(line.substr(0, tab)), Wide(line.substr(tab + 1))});
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--desktop") {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    using GetDesktop = HWND(WINAPI*)();
    const auto getDesktop =
        user32 != nullptr ? reinterpret_cast<GetDesktop>(
                                reinterpret_cast<void*>(GetProcAddress(user32, "GetDesktopWindow")))
                          : nullptr;
    return getDesktop != nullptr && getDesktop() != nullptr ? 0 : 1;
  }
  std::vector<Pair> pairs;
  if (argc != 2 || !ReadList(argv[1], pairs)) {
    std::fputs("usage: bench_copy_files LIST (lines SOURCE<TAB>TARGET, UTF-8)\n", stderr);
    return 2;
  }
  LARGE_INTEGER frequency{};
  LARGE_INTEGER start{};
  LARGE_INTEGER end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (const Pair& pair : pairs) {
    if (!CopyFileW(pair.source.c_str(), pair.target.c_str(), FALSE)) {
      const DWORD error = GetLastError();
      std::fwprintf(stderr, L"bench_copy_files: copy to %ls failed: error %lu\n",
                    pair.target.c_str(), error);
      return 1;
    }
  }
  QueryPerformanceCounter(&end);
  const double ms = static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                    static_cast<double>(frequency.QuadPart);
  std::printf("copied=%zu ms=%.3f\n", pairs.size(), ms);
  return 0;
}
