// Keeps a file open until the runner says stop, as a program that uses the file would:
//   e2e_hold_file read-delete:PATH   open for reading, sharing read and delete (it may be renamed)
//   e2e_hold_file read:PATH          open for reading, sharing read only (it may not be renamed)
// One argument, so that the runner can pass it as the helper's argument.
#include <string>

#include "e2e_tool.h"

int wmain(int argc, wchar_t** argv) {
  const std::wstring arg = argc == 2 ? argv[1] : L"";
  const size_t colon = arg.find(L':');
  const std::wstring mode = arg.substr(0, colon);
  DWORD share = 0;
  if (mode == L"read-delete") {
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  } else if (mode == L"read") {
    share = FILE_SHARE_READ;
  } else {
    e2e::Err(L"usage: e2e_hold_file read-delete:PATH | read:PATH\n");
    return 2;
  }
  const std::wstring path = arg.substr(colon + 1);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    e2e::Err(L"e2e_hold_file: cannot open " + path + L": error " + std::to_wstring(GetLastError()) +
             L"\n");
    return 1;
  }
  e2e::SignalReadyAndWait();
  CloseHandle(file);
  return 0;
}
