// Any bytes as an SZDD container. The strict expansion and the expansion of all the data must
// agree with each other (the strict one a prefix of the other, and equal unless it stopped at
// the declared length), and the expansion of all the data must give what libmspack's decoder
// gives, which also reads to the end of the data whatever the header declares.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "szdd/mspack_memory.h"
#include "szdd/szdd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> container(data, size);
  const szdd::ExpandResult strict = szdd::Expand(container);
  const szdd::ExpandResult all = szdd::ExpandAllData(container);

  const bool headerRead = strict.status == szdd::ExpandStatus::kComplete ||
                          strict.status == szdd::ExpandStatus::kShortData ||
                          strict.status == szdd::ExpandStatus::kTrailingData;
  FUZZ_CHECK(headerRead == all.ok());
  if (!headerRead) {
    FUZZ_CHECK(all.status == strict.status);
    FUZZ_CHECK(strict.data.empty() && all.data.empty());
    return 0;
  }
  FUZZ_CHECK(strict.data.size() <= strict.header.expandedLength);
  FUZZ_CHECK(strict.data.size() <= all.data.size());
  FUZZ_CHECK(std::equal(strict.data.begin(), strict.data.end(), all.data.begin()));
  if (strict.status != szdd::ExpandStatus::kTrailingData) FUZZ_CHECK(strict.data == all.data);
  // Trailing data may hold no item (a last flags byte), so only these follow from the status.
  const std::size_t declared = strict.header.expandedLength;
  if (strict.status == szdd::ExpandStatus::kComplete) FUZZ_CHECK(all.data.size() == declared);
  if (strict.status == szdd::ExpandStatus::kShortData) FUZZ_CHECK(all.data.size() < declared);
  if (all.data.size() > declared) FUZZ_CHECK(strict.status == szdd::ExpandStatus::kTrailingData);

  static szdd_test::MspackExpander mspack;
  FUZZ_CHECK(mspack.ready());
  std::vector<std::uint8_t> theirs;
  FUZZ_CHECK(mspack.Expand(container, theirs));
  FUZZ_CHECK(theirs == all.data);
  return 0;
}
