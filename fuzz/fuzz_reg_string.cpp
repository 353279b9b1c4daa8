// Any registry value read as a string: the first byte picks the value's type, the rest is its
// data. The read must follow its contract exactly: a REG_SZ or REG_EXPAND_SZ of whole UTF-16
// units ending in NUL (or empty) gives the units before the first NUL; anything else
// ERROR_INVALID_DATA with the text untouched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/sim/machine.h"
#include "system/reg_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr plat::DWORD kTypes[] = {plat::REG_NONE,   plat::REG_SZ,       plat::REG_EXPAND_SZ,
                                    plat::REG_BINARY, plat::REG_DWORD,    plat::REG_MULTI_SZ};
  const plat::DWORD type = kTypes[data[0] % std::size(kTypes)];
  std::vector<std::uint8_t> value(data + 1, data + size);

  const std::u16string keyPath = uR"(Software\Corvane Corporation\Glimra)";
  sim::Machine machine;
  machine.CreateKey(sim::View::k32, keyPath);
  machine.SetValue(sim::View::k32, keyPath, u"DisplayVersion", {type, value});

  std::u16string text = u"before";
  plat::LONG result = 0;
  {
    glimra::CRegKeyEx key(machine.platform().registry);
    FUZZ_CHECK(key.Open(keyPath.c_str(), plat::KEY_READ) == 0);
    result = key.QueryStringValue(u"DisplayVersion", text);
  }
  FUZZ_CHECK(machine.OpenHandleCount() == 0);

  const bool stringType = type == plat::REG_SZ || type == plat::REG_EXPAND_SZ;
  const bool wholeUnits = value.size() % 2 == 0;
  const bool endsInNul =
      value.empty() || (value.size() >= 2 && value[value.size() - 2] == 0 && value.back() == 0);
  if (stringType && wholeUnits && endsInNul) {
    FUZZ_CHECK(result == 0);
    std::u16string expected;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const char16_t unit = static_cast<char16_t>(value[i] | value[i + 1] << 8);
      if (unit == u'\0') break;
      expected.push_back(unit);
    }
    FUZZ_CHECK(text == expected);
  } else {
    FUZZ_CHECK(result == plat::ERROR_INVALID_DATA);
    FUZZ_CHECK(text == u"before");
  }
  return 0;
}
