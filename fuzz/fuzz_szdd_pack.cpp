// Any bytes packed: the first byte picks the options (longest match, use of the ring's initial
// spaces, the missing character), the rest is the data. The container must stay within the
// packer's size bound and expand, by our decoder and by libmspack's, to exactly the data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "szdd/mspack_memory.h"
#include "szdd/szdd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  szdd::PackOptions options;
  options.maxMatch = szdd::kMinMatch + (data[0] & 0x0F);  // 3..18
  options.useInitialSpaces = (data[0] & 0x10) != 0;
  options.missingChar = static_cast<std::uint8_t>((data[0] & 0xE0) ? 'A' + (data[0] >> 5) : 0);
  const std::span<const std::uint8_t> input(data + 1, size - 1);

  const std::vector<std::uint8_t> packed = szdd::Pack(input, options);
  FUZZ_CHECK(packed.size() <= szdd::kHeaderSize + (9 * input.size() + 7) / 8);

  const szdd::ExpandResult ours = szdd::Expand(packed);
  FUZZ_CHECK(ours.status == szdd::ExpandStatus::kComplete);
  FUZZ_CHECK(ours.header.missingChar == options.missingChar);
  FUZZ_CHECK(ours.header.expandedLength == input.size());
  FUZZ_CHECK(std::vector<std::uint8_t>(input.begin(), input.end()) == ours.data);

  static szdd_test::MspackExpander mspack;
  FUZZ_CHECK(mspack.ready());
  std::vector<std::uint8_t> theirs;
  FUZZ_CHECK(mspack.Expand(packed, theirs));
  FUZZ_CHECK(theirs == ours.data);
  return 0;
}
