// ExtractPayload on the simulated machine: the expanded file, its time stamp, the compressed copy
// always gone, and every way the payload can fail to reach the workspace whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apply/payload_extraction.h"
#include "platform/sim/machine.h"
#include "szdd/szdd.h"

namespace glimra {
namespace {

using plat::DWORD;
using Bytes = std::vector<std::uint8_t>;

const std::u16string kWorkspace = uR"(C:\Users\user\AppData\Local\Temp\Update.exe.tmp\)";
const std::u16string kTarget = uR"(C:\Program Files\Corvane\Glimra\GlmStudio.exe)";
constexpr plat::LANGID kChinese = 2052;
// 2013-10-22 02:00:00.000 UTC as a FILETIME value.
constexpr std::uint64_t kStampTime = 130268808000000000ull;

Bytes CodeLike(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (i % 50 < 30) ? static_cast<std::uint8_t>("PUSH EBP; MOV EBP, ESP; "[i % 24])
                             : static_cast<std::uint8_t>(x >> 24);
  }
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

PatchEntry Item(std::int32_t resourceId, std::u16string target = kTarget) {
  PatchEntry item;
  item.forX86 = item.forX64 = 1;
  item.checkFileVersion = 1;
  item.folderId = 1;
  item.resourceId = resourceId;
  item.target = std::move(target);
  item.timestamp = PatchTimestamp{2013, 10, 22, 2, 0, 0, 0};
  return item;
}

szdd::PayloadDigest DigestOf(plat::WORD id, const Bytes& bytes) {
  return szdd::PayloadDigest{id, static_cast<std::uint32_t>(bytes.size()),
                             szdd::ComputeSha256(bytes)};
}

class ExtractPayloadTest : public ::testing::Test {
 protected:
  ExtractPayloadTest() : payload(CodeLike(30000, 1)), packed(szdd::Pack(payload)) {
    machine.AddDirectory(kWorkspace);
    machine.SetResource(u"PATCH", 403, kChinese, packed);
    digests.push_back(DigestOf(403, payload));
  }
  plat::HRESULT Extract(const PatchEntry& item, std::u16string& path) {
    return ExtractPayload(machine.platform(), kWorkspace, item, machine.ProgramModule(), path,
                          digests);
  }

 public:
  sim::Machine machine;
  Bytes payload;
  Bytes packed;
  std::vector<szdd::PayloadDigest> digests;
};

TEST_F(ExtractPayloadTest, ExpandsTheResourceStampsItAsUtcAndLeavesOnlyTheExpandedFile) {
  for (const std::int32_t id : {403, -403}) {
    SCOPED_TRACE(id);
    std::u16string path = u"stale";
    ASSERT_EQ(Extract(Item(id), path), 0);
    EXPECT_EQ(path, kWorkspace + u"GlmStudio.exe");
    EXPECT_EQ(machine.FileBytes(path), payload);
    const auto times = machine.PathTimes(path);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->creation, kStampTime);
    EXPECT_EQ(times->lastAccess, kStampTime);
    EXPECT_EQ(times->lastWrite, kStampTime);
    EXPECT_EQ(machine.FolderEntries(kWorkspace), std::vector<std::u16string>{u"GlmStudio.exe"});
    EXPECT_EQ(machine.OpenHandleCount(), 0u);
  }
}

TEST_F(ExtractPayloadTest, TwoItemsWithOneFileNameFollowEachOther) {
  const Bytes chs = CodeLike(9000, 2), cht = CodeLike(7000, 3);
  machine.SetResource(u"PATCH", 409, kChinese, szdd::Pack(chs));
  machine.SetResource(u"PATCH", 410, kChinese, szdd::Pack(cht));
  digests = {DigestOf(409, chs), DigestOf(410, cht)};
  std::u16string path;
  ASSERT_EQ(Extract(Item(409, uR"(D:\Help\CHS\glm.chm)"), path), 0);
  EXPECT_EQ(machine.FileBytes(path), chs);
  ASSERT_EQ(Extract(Item(410, uR"(D:\Help\CHT\glm.chm)"), path), 0);
  EXPECT_EQ(path, kWorkspace + u"glm.chm");
  EXPECT_EQ(machine.FileBytes(path), cht) << "the second expansion truncates the first";
}

// The LZ functions take ANSI paths of fewer than 128 bytes (OpenFile's limit). A workspace they
// cannot take (a user folder outside the ANSI code page, a deep folder) is handed over in its 8.3
// form; where 8.3 names are turned off the item fails cleanly, with nothing left behind.
struct LzPathCase {
  const char* name;
  std::u16string workspace;
  std::u16string target = kTarget;
  plat::UINT codePage = 1252;
  bool shortNames = true;
  bool shortFormsFail = false;  // GetShortPathNameW fails: the plain path must serve
  std::uint32_t result = 0;
};

class ExtractPayloadLzPaths : public ExtractPayloadTest,
                              public ::testing::WithParamInterface<LzPathCase> {};

TEST_P(ExtractPayloadLzPaths, UsesAPathTheLzFunctionsTakeOrFailsLeavingNothing) {
  const LzPathCase& c = GetParam();
  machine.SetAnsiCodePage(c.codePage);
  machine.SetShortNames(u"C:", c.shortNames);
  machine.AddDirectory(c.workspace);
  if (c.shortFormsFail) machine.FailOperation("GetShortPathNameW", plat::ERROR_ACCESS_DENIED);
  std::u16string path = u"stale";
  EXPECT_EQ(static_cast<std::uint32_t>(ExtractPayload(machine.platform(), c.workspace,
                                                      Item(403, c.target), machine.ProgramModule(),
                                                      path, digests)),
            c.result);
  const std::u16string fileName = c.target.substr(c.target.rfind(u'\\') + 1);
  if (c.result == 0) {
    EXPECT_EQ(path, c.workspace.size() + fileName.size() < plat::MAX_PATH
                        ? c.workspace + fileName
                        : uR"(\\?\)" + c.workspace + fileName);
    EXPECT_EQ(machine.FileBytes(c.workspace + fileName), payload);
    EXPECT_EQ(machine.FolderEntries(c.workspace), std::vector<std::u16string>{fileName});
  } else {
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(machine.FolderEntries(c.workspace), std::vector<std::u16string>{})
        << "neither the compressed copy nor an output made for its short name stays";
  }
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

const std::u16string kPetrTemp = uR"(C:\Users\Пётр\AppData\Local\Temp\Update.exe.tmp\)";
const std::u16string kDeep = uR"(C:\)" + std::u16string(110, u'w') + uR"(\)";
const std::u16string kDeeper = uR"(C:\)" + std::u16string(250, u'w') + uR"(\)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractPayloadLzPaths,
    ::testing::Values(
        LzPathCase{.name = "cyrillic_user_folder", .workspace = kPetrTemp},
        LzPathCase{.name = "chinese_user_folder",
                   .workspace = uR"(C:\Users\王伟\AppData\Local\Temp\Update.exe.tmp\)"},
        LzPathCase{.name = "cyrillic_user_folder_without_8dot3_names",
                   .workspace = kPetrTemp,
                   .shortNames = false,
                   .result = 0x8007006Eu},
        // In its own code page the plain path serves; so does a name 1252 holds.
        LzPathCase{.name = "cyrillic_user_folder_in_code_page_1251",
                   .workspace = kPetrTemp,
                   .codePage = 1251,
                   .shortFormsFail = true},
        LzPathCase{.name = "latin_user_folder",
                   .workspace = uR"(C:\Users\Café\AppData\Local\Temp\Update.exe.tmp\)",
                   .shortFormsFail = true},
        // From 128 characters on; from 260 the paths are in their extended-length form.
        LzPathCase{.name = "deep_workspace", .workspace = kDeep},
        LzPathCase{.name = "deeper_workspace_past_max_path", .workspace = kDeeper},
        LzPathCase{.name = "deep_workspace_without_8dot3_names",
                   .workspace = kDeep,
                   .shortNames = false,
                   .result = 0x8007006Eu},
        // A file name outside the code page: the files' own short names, the output created
        // first to have one.
        LzPathCase{.name = "file_name_outside_the_code_page",
                   .workspace = uR"(C:\Temp\Update.exe.tmp\)",
                   .target = uR"(C:\Program Files\Corvane\Glimra\Студия.exe)"},
        LzPathCase{.name = "file_name_outside_the_code_page_without_8dot3_names",
                   .workspace = uR"(C:\Temp\Update.exe.tmp\)",
                   .target = uR"(C:\Program Files\Corvane\Glimra\Студия.exe)",
                   .shortNames = false,
                   .result = 0x8007006Eu}),
    [](const ::testing::TestParamInfo<LzPathCase>& param) {
      return std::string(param.param.name);
    });

// The container with another expanded length in its header (bytes 10 to 13).
Bytes Declaring(Bytes container, std::uint32_t length) {
  for (unsigned i = 0; i < 4; ++i) container[10 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return container;
}

// A step whose platform call fails without setting a last error.
std::function<void(ExtractPayloadTest&)> FailsSilently(const char* operation, int skip = 0) {
  return [operation, skip](ExtractPayloadTest& t) {
    t.machine.FailOperation(operation, plat::ERROR_SUCCESS, 1, skip);
  };
}

struct FailureCase {
  const char* name;
  std::function<void(ExtractPayloadTest&)> arrange;
  std::int32_t resourceId;
  std::uint32_t result;
  std::vector<std::u16string> workspaceAfter;  // what stays in the workspace
};

class ExtractPayloadFailure : public ExtractPayloadTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExtractPayloadFailure, FailsWithItsCodeAnEmptyPathAndNoCompressedCopy) {
  const FailureCase& c = GetParam();
  if (c.arrange) c.arrange(*this);
  std::u16string path = u"stale";
  EXPECT_EQ(static_cast<std::uint32_t>(Extract(Item(c.resourceId), path)), c.result);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(machine.FolderEntries(kWorkspace), c.workspaceAfter);
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

const std::vector<FailureCase>& FailureCases() {
  static const std::vector<FailureCase> cases = {
      {"missing_resource", nullptr, 499, 0x80070716u, {}},
      {"missing_workspace",
       [](ExtractPayloadTest& t) { t.machine.RemoveDirectoryW(kWorkspace.c_str()); },
       403,
       0x80070003u,
       {}},
      {"corrupt_container_of_another_mode",
       [](ExtractPayloadTest& t) {
         Bytes bad = t.packed;
         bad[8] = 'B';
         t.machine.SetResource(u"PATCH", 403, kChinese, bad);
       },
       403,
       0x8007006Eu,
       {u"GlmStudio.exe"}},
      {"truncated_container_expands_short",
       [](ExtractPayloadTest& t) {
         t.machine.SetResource(u"PATCH", 403, kChinese,
                               Bytes(t.packed.begin(), t.packed.begin() + 2000));
       },
       403,
       0x8007006Eu,
       {}},
      {"same_length_other_bytes_fail_the_digest",
       [](ExtractPayloadTest& t) {
         Bytes other = t.payload;
         other[12345] ^= 0x40;
         t.machine.SetResource(u"PATCH", 403, kChinese, szdd::Pack(other));
       },
       403,
       0x8007006Eu,
       {}},
      {"payload_without_a_record",
       [](ExtractPayloadTest& t) { t.digests.clear(); },
       403,
       0x8007006Eu,
       {}},
      {"compressed_copy_written_short",
       [](ExtractPayloadTest& t) { t.machine.ShortenNextWrite(100); },
       403,
       0x8007006Eu,
       {}},
      {"disk_full_writing_the_compressed_copy",
       [](ExtractPayloadTest& t) { t.machine.SetDiskFreeSpace(t.packed.size() - 1); },
       403,
       0x80070070u,
       {}},
      {"disk_full_writing_the_expanded_file",
       [](ExtractPayloadTest& t) { t.machine.SetDiskFreeSpace(t.packed.size() + 100); },
       403,
       0x8007006Eu,
       {u"GlmStudio.exe"}},
      {"expanded_file_cannot_be_opened",
       [](ExtractPayloadTest& t) {
         t.machine.FailOperation("LZOpenFileW", plat::ERROR_ACCESS_DENIED, 1, 1);
       },
       403,
       0x8007006Eu,
       {}},
      {"write_error",
       [](ExtractPayloadTest& t) { t.machine.FailOperation("WriteFile", plat::ERROR_DISK_FULL); },
       403,
       0x80070070u,
       {}},
      // The data matches the record, but the header does not: LZCopy expands all the data.
      {"header_declares_less_than_the_data",
       [](ExtractPayloadTest& t) {
         t.machine.SetResource(u"PATCH", 403, kChinese, Declaring(t.packed, 4000));
       },
       403,
       0x8007006Eu,
       {}},
      {"header_declares_more_than_the_data",
       [](ExtractPayloadTest& t) {
         t.machine.SetResource(u"PATCH", 403, kChinese, Declaring(t.packed, 40000));
       },
       403,
       0x8007006Eu,
       {}},
      {"resource_shorter_than_a_header",
       [](ExtractPayloadTest& t) {
         t.machine.SetResource(u"PATCH", 403, kChinese,
                               Bytes(t.packed.begin(), t.packed.begin() + 13));
       },
       403,
       0x8007006Eu,
       {}},
      // Failures that leave no last error still fail.
      {"find_fails_without_an_error", FailsSilently("FindResourceW"), 403, 0x8007006Eu, {}},
      {"load_fails_without_an_error", FailsSilently("LoadResource"), 403, 0x8007006Eu, {}},
      {"lock_fails_without_an_error", FailsSilently("LockResource"), 403, 0x8007006Eu, {}},
      {"create_fails_without_an_error", FailsSilently("CreateFileW"), 403, 0x8007006Eu, {}},
      {"write_fails_without_an_error", FailsSilently("WriteFile"), 403, 0x8007006Eu, {}},
      {"check_open_fails_without_an_error",
       FailsSilently("CreateFileW", /*skip=*/1),
       403,
       0x8007006Eu,
       {}},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractPayloadFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace glimra
