// Any UTF-16 text as a version (little-endian pairs of bytes). Each part must be what the C
// library's strtoll reads from its piece of the text, clamped to 32 bits: major, minor and build
// the piece before the next ".", or the whole rest when no "." is left; the revision the whole
// rest. The comparisons must agree with the parse.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "versions/file_version.h"

namespace {

// strtoll over the same characters; units outside ASCII are neither digits, signs nor spaces.
std::int32_t Reference(const std::u16string& piece) {
  std::string narrow;
  for (char16_t unit : piece) narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : 'x');
  const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const glimra::ParsedVersion parsed = glimra::ParseVersionText(text);

  std::int32_t expected[4] = {};
  std::u16string rest = text;
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = rest.find(u'.');
    expected[part] = Reference(rest.substr(0, dot));
    if (dot != std::u16string::npos) rest.erase(0, dot + 1);
  }
  expected[3] = Reference(rest);
  FUZZ_CHECK(parsed.major == expected[0]);
  FUZZ_CHECK(parsed.minor == expected[1]);
  FUZZ_CHECK(parsed.build == expected[2]);
  FUZZ_CHECK(parsed.revision == expected[3]);

  FUZZ_CHECK(glimra::IsSameVersion(text, text) == !text.empty());
  const glimra::FileVersion bound{3, 3, 0, 10220};
  const bool atLeast = glimra::IsVersionAtLeast(text, bound);
  const bool atMost = glimra::IsVersionAtMost(text, bound);
  FUZZ_CHECK(text.empty() ? !atLeast && !atMost : atLeast || atMost);
  FUZZ_CHECK((atLeast && atMost) == (parsed == glimra::ParsedVersion{3, 3, 0, 10220}));
  return 0;
}
