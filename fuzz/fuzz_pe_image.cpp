// Any bytes as a PE image: the headers, the resource tree, the imported DLLs and every version
// resource read to a result or a clean failure, and every resource's data lies inside the image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "platform/sim/pe_image.h"

namespace {

constexpr std::uint16_t kRtVersion = 16;

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  if (part.empty()) return true;
  const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto first = reinterpret_cast<std::uintptr_t>(part.data());
  return first >= begin && first - begin <= whole.size() &&
         part.size() <= whole.size() - (first - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto image = sim::PeImage::Parse(bytes);
  if (!image) return 0;
  for (const sim::PeSection& section : image->sections()) {
    if (const auto at = image->BytesAt(section.virtualAddress, 1)) FUZZ_CHECK(Inside(*at, bytes));
  }
  image->ImportedDlls();
  const auto resources = image->Resources();
  if (!resources) return 0;
  for (const sim::PeResource& resource : *resources) {
    FUZZ_CHECK(Inside(resource.data, bytes));
    if (resource.type == sim::PeResourceKey::Id(kRtVersion)) sim::ParseVersionInfo(resource.data);
  }
  return 0;
}
