// The Authenticode signature of the shipped 32-bit program, checked with osslsigncode against the
// certificates the build signed with (build/win32/signing/trust.pem).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/host_files.h"
#include "platform/sim/pe_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kDirectorySecurity = 4;  // its "rva" is a file offset

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "glimra-signature-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// osslsigncode's exit status for `verify`, its output kept in `log`.
int Verify(const fs::path& program, const fs::path& log) {
  const std::string command = std::string(GLIMRA_OSSLSIGNCODE) + " verify -in '" +
                              program.string() + "' -CAfile '" + GLIMRA_WIN32_TRUST + "' > '" +
                              log.string() + "' 2>&1";
  return std::system(command.c_str());
}

std::string ReadLog(const fs::path& log) {
  const Bytes bytes = fixtures::ReadHostFile(log);
  return std::string(bytes.begin(), bytes.end());
}

class ProgramSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    bytes_ = fixtures::ReadHostFile(GLIMRA_WIN32_EXE);
    ASSERT_FALSE(bytes_.empty()) << "cannot read " << GLIMRA_WIN32_EXE
                                 << ": build the win32 preset first (or set GLIMRA_WIN32_EXE)";
    ASSERT_TRUE(fs::exists(GLIMRA_WIN32_TRUST)) << GLIMRA_WIN32_TRUST << " is missing";
    std::string error;
    image_ = sim::PeImage::Parse(bytes_, &error);
    ASSERT_TRUE(image_.has_value()) << error;
  }

  // The file offset of a byte in the middle of the named section's data.
  std::size_t MiddleOfSection(const std::string& name) const {
    for (const sim::PeSection& section : image_->sections()) {
      if (section.name == name) return section.rawOffset + section.rawSize / 2;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
  }

  TempDir dir_;
  Bytes bytes_;
  std::optional<sim::PeImage> image_;
};

TEST_F(ProgramSignature, VerifiesAgainstTheBuildsCertificate) {
  // The signature sits in the certificate table at the end of the file, after every section.
  const sim::PeDataDirectory table = image_->directory(kDirectorySecurity);
  ASSERT_NE(table.size, 0u) << "the program carries no signature";
  EXPECT_EQ(std::size_t{table.rva} + table.size, bytes_.size());
  for (const sim::PeSection& section : image_->sections()) {
    EXPECT_LE(std::size_t{section.rawOffset} + section.rawSize, table.rva) << section.name;
  }

  const fs::path log = dir_.path() / "verify.log";
  EXPECT_EQ(Verify(GLIMRA_WIN32_EXE, log), 0) << ReadLog(log);
}

TEST_F(ProgramSignature, OneChangedByteFailsTheCheck) {
  const sim::PeDataDirectory table = image_->directory(kDirectorySecurity);
  ASSERT_NE(table.size, 0u) << "the program carries no signature";
  const std::size_t peHeader = std::size_t{bytes_[0x3C]} | std::size_t{bytes_[0x3D]} << 8;
  const struct {
    const char* where;
    std::size_t offset;
  } cases[] = {
      {"code", MiddleOfSection(".text")},
      {"resources (the payloads)", MiddleOfSection(".rsrc")},
      {"file header's time stamp", peHeader + 8},
      {"signature itself", table.rva + table.size / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_LT(c.offset, bytes_.size());
    Bytes changed = bytes_;
    changed[c.offset] ^= 0x01;
    const fs::path program = dir_.path() / "changed.exe";
    fixtures::WriteHostFile(program, changed);
    const fs::path log = dir_.path() / "verify.log";
    EXPECT_NE(Verify(program, log), 0) << ReadLog(log);
  }
}

}  // namespace
