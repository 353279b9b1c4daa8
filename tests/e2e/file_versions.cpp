// Prints the file version of each file named on the command line, one line each, in order:
//   A.B.C.D    the fixed file version of its version resource
//   -          a file without version information
//   missing    nothing there
// The scripts use it to show what a run changed.
#include <string>
#include <vector>

#include "e2e_tool.h"

namespace {

std::wstring VersionOf(const wchar_t* path) {
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return L"missing";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return L"-";
  std::vector<BYTE> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO))
    return L"-";
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(info->dwFileVersionLS));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring out;
  for (int i = 1; i < argc; ++i) out += VersionOf(argv[i]) + L"\n";
  e2e::Out(out);
  return 0;
}
