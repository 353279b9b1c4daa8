// Reads registry values for the checks after a run, one query per group of three arguments:
//   e2e_reg_query VIEW KEY NAME [VIEW KEY NAME]...
// VIEW is 32 or 64 (the registry view asked for explicitly), KEY a path under HKEY_LOCAL_MACHINE
// ("HKLM\" in front is allowed), NAME a value name, or "-" to ask only whether the key exists.
// One line per query, text escaped as the runner escapes it:
//   sz=TEXT             a REG_SZ value (its terminating NUL not shown)
//   multi_sz=A|B|...    a REG_MULTI_SZ value, its strings (empty ones too) joined by "|"
//   type=N              a value of another type
//   key                 the key exists (NAME "-")
//   no key | no value
#include <string>

#include "e2e_tool.h"

namespace {

std::wstring Query(const std::wstring& view, std::wstring key, const std::wstring& name) {
  if (key.rfind(L"HKLM\\", 0) == 0) key = key.substr(5);
  const REGSAM sam = KEY_READ | (view == L"32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, sam, &handle) != ERROR_SUCCESS)
    return L"no key";
  std::wstring line = L"key";
  if (name != L"-") {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      line = L"no value";
    } else {
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &size);
      data.resize(size / sizeof(wchar_t));
      if (type == REG_SZ) {
        if (!data.empty() && data.back() == L'\0') data.pop_back();
        line = L"sz=" + e2e::Escape(data);
      } else if (type == REG_MULTI_SZ) {
        // Every string, empty ones between others included (a rename to nothing is one).
        while (!data.empty() && data.back() == L'\0') data.pop_back();
        std::wstring items;
        size_t at = 0;
        for (;;) {
          const size_t end = data.find(L'\0', at);
          items += e2e::Escape(data.substr(at, end == std::wstring::npos ? end : end - at));
          if (end == std::wstring::npos) break;
          items += L"|";
          at = end + 1;
        }
        line = L"multi_sz=" + items;
      } else {
        line = L"type=" + std::to_wstring(type);
      }
    }
  }
  RegCloseKey(handle);
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    e2e::Err(L"usage: e2e_reg_query VIEW KEY NAME [VIEW KEY NAME]...\n");
    return 2;
  }
  std::wstring out;
  for (int i = 1; i + 2 < argc; i += 3) out += Query(argv[i], argv[i + 1], argv[i + 2]) + L"\n";
  e2e::Out(out);
  return 0;
}
