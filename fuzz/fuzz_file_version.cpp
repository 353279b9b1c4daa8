// Any bytes as a product file on the simulated machine, read by the plan builder's version
// reader (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW). A version it reports
// must be the file version of a VS_FIXEDFILEINFO found in the file: its signature followed by
// the structure version and the two file-version words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "plan/plan_builder.h"
#include "platform/sim/machine.h"

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool FileHoldsFixedInfoWith(const std::vector<std::uint8_t>& file,
                            const glimra::FileVersion& version) {
  const std::uint32_t ms = std::uint32_t{version.major} << 16 | version.minor;
  const std::uint32_t ls = std::uint32_t{version.build} << 16 | version.revision;
  for (std::size_t i = 0; i + 16 <= file.size(); ++i) {
    if (ReadU32(&file[i]) == 0xFEEF04BD && ReadU32(&file[i + 8]) == ms &&
        ReadU32(&file[i + 12]) == ls) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string path = uR"(C:\Program Files\Corvane\Glimra\GlmCore.dll)";
  std::vector<std::uint8_t> file(data, data + size);
  sim::Machine machine;
  machine.AddFile(path, file);
  glimra::FileVersion version{};
  if (glimra::ReadFixedFileVersion(machine.platform().files, path, version)) {
    FUZZ_CHECK(FileHoldsFixedInfoWith(file, version));
  }
  FUZZ_CHECK(machine.OpenHandleCount() == 0);
  return 0;
}
