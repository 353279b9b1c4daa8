// ReplaceTargetFile and RemoveTargetFile on the simulated machine: attributes kept, files in use
// moved aside, and the old content never scheduled for deletion unless the new copy is in place.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apply/file_replacement.h"
#include "platform/sim/machine.h"

namespace glimra {
namespace {

using plat::DWORD;
using Bytes = std::vector<std::uint8_t>;

constexpr DWORD kRO = plat::FILE_ATTRIBUTE_READONLY;
constexpr DWORD kHidden = plat::FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kArchive = plat::FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kEncrypted = plat::FILE_ATTRIBUTE_ENCRYPTED;
constexpr DWORD kProgramId = 3412;  // the sim's program

const std::u16string kTarget = uR"(C:\Program Files\Corvane\Glimra\GlmStudio.exe)";
const std::u16string kSource = uR"(C:\Users\user\AppData\Local\Temp\Update.exe.tmp\GlmStudio.exe)";
const std::u16string kNewCopy = kTarget + u".tmp.new";
const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew = {'n', 'e', 'w', '!'};

enum class Op { kReplace, kRemove };

struct Case {
  const char* name;
  Op op;
  std::optional<DWORD> targetAttributes;  // none: no target
  std::function<void(sim::Machine&)> arrange;
  plat::HRESULT result;
  std::optional<Bytes> targetAfter;      // none: the name holds no file
  std::optional<DWORD> attributesAfter;  // of the target, when it exists
  std::optional<Bytes> sideFile;         // content under the side name, none: no side file
  bool sideScheduled = false;
  // Deleted, but its name kept until the holder lets go (Windows 7 and 8, and Wine).
  bool pendingWhileHeld = false;
};

std::u16string SideName(DWORD ticks) {
  return MakeSideName(kTarget, kProgramId, ticks);
}

constexpr DWORD kTicks = 93;

void HoldMovable(sim::Machine& m) {
  const DWORD id = m.StartProcess(u"GlmStudio.exe");
  m.HoldFile(id, kTarget, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_DELETE);
}

// Held without delete sharing: neither written nor renamed.
void HoldUnmovable(sim::Machine& m) {
  const DWORD id = m.StartProcess(u"GlmStudio.exe");
  m.HoldFile(id, kTarget, plat::GENERIC_READ, plat::FILE_SHARE_READ);
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"replace: plain copy", Op::kReplace, kArchive, nullptr, 0, kNew, kArchive, {}},
      {"replace: read-only hidden target stays so",
       Op::kReplace,
       kRO | kHidden | kArchive,
       nullptr,
       0,
       kNew,
       kRO | kHidden | kArchive,
       {}},
      {"replace: encryption is not passed on",
       Op::kReplace,
       kEncrypted | kHidden,
       nullptr,
       0,
       kNew,
       kHidden | kArchive,
       {}},
      {"replace: path-based way when kernel32 lacks the handle functions",
       Op::kReplace,
       kRO | kHidden | kArchive,
       [](sim::Machine& m) { m.RemoveExport("kernel32", "SetFileInformationByHandle"); },
       0,
       kNew,
       kRO | kHidden | kArchive,
       {}},
      {"replace: missing target is created",
       Op::kReplace,
       std::nullopt,
       nullptr,
       0,
       kNew,
       kArchive,
       {}},
      {"replace: in use but movable: side file deleted at restart", Op::kReplace, kArchive,
       HoldMovable, 0, kNew, kArchive, kOld, true},
      {"replace: held without delete sharing: neither written nor moved",
       Op::kReplace,
       kRO | kHidden | kArchive,
       HoldUnmovable,
       static_cast<plat::HRESULT>(0x80070020),
       kOld,
       kArchive,
       {}},
      // A running image may be renamed though not written, so it is moved aside.
      {"replace: running image: moved aside", Op::kReplace, kArchive,
       [](sim::Machine& m) { m.StartProgramFromImage(kTarget); }, 0, kNew, kArchive, kOld, true},
      // The new copy is made before anything is moved, so a full disk leaves all in place.
      {"replace: in use and the disk full: nothing moved",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);
         m.SetDiskFreeSpace(0);
       },
       static_cast<plat::HRESULT>(0x80070070),
       kOld,
       kArchive,
       {}},
      // MoveFileExW: the rename over the target (refused: in use), the rename recorded for the
      // next start of Windows, then the rename into the freed name.
      {"replace: new copy cannot take the freed name: old file back, nothing scheduled",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);
         m.FailOperation("MoveFileExW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/2);
       },
       static_cast<plat::HRESULT>(0x80070005),
       kOld,
       kArchive,
       {}},
      {"replace: new copy cannot take the freed name, old file cannot go back: kept aside",
       Op::kReplace, kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);
         m.FailOperation("MoveFileExW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/2);
         m.FailOperation("MoveFileW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/1);
       },
       static_cast<plat::HRESULT>(0x80070005), std::nullopt, std::nullopt, kOld, false},
      // Data that cannot be made durable is not put in place.
      {"replace: new copy cannot be flushed: target untouched",
       Op::kReplace,
       kRO | kArchive,
       [](sim::Machine& m) { m.FailOperation("FlushFileBuffers", plat::ERROR_DISK_FULL, 1); },
       static_cast<plat::HRESULT>(0x80070070),
       kOld,
       kRO | kArchive,
       {}},
      {"replace: rename over the target refused otherwise: error returned, nothing moved",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) { m.FailOperation("MoveFileExW", plat::ERROR_DISK_FULL, 1); },
       static_cast<plat::HRESULT>(0x80070070),
       kOld,
       kArchive,
       {}},
      // A run that stopped before its rename left a read-only copy; the next run reuses the name.
      {"replace: read-only new copy left by an earlier run is overwritten",
       Op::kReplace,
       kRO | kArchive,
       [](sim::Machine& m) {
         m.AddFile(kTarget + u".tmp.new", {'t', 'o', 'r'}, kRO);
       },
       0,
       kNew,
       kRO | kArchive,
       {}},
      {"replace: another copy error is returned at once",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) { m.SetDiskFreeSpace(0); },
       static_cast<plat::HRESULT>(0x80070070),
       kOld,
       kArchive,
       {}},
      {"remove: plain delete of a read-only hidden file",
       Op::kRemove,
       kRO | kHidden,
       nullptr,
       0,
       std::nullopt,
       std::nullopt,
       {}},
      {"remove: path-based way",
       Op::kRemove,
       kRO | kHidden,
       [](sim::Machine& m) { m.RemoveExport("kernel32", "GetFileInformationByHandleEx"); },
       0,
       std::nullopt,
       std::nullopt,
       {}},
      {"remove: missing target",
       Op::kRemove,
       std::nullopt,
       nullptr,
       static_cast<plat::HRESULT>(0x80070002),
       std::nullopt,
       std::nullopt,
       {}},
      // The deletion succeeds at once; the name goes with the holder's last handle.
      {"remove: held with delete sharing: deleted once the holder lets go",
       Op::kRemove,
       kArchive,
       HoldMovable,
       0,
       std::nullopt,
       std::nullopt,
       {},
       false,
       /*pendingWhileHeld=*/true},
      // A delete refused as in use while the file may still be renamed.
      {"remove: in use but movable: name free, content deleted at restart", Op::kRemove, kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);
         m.FailOperation("DeleteFileW", plat::ERROR_SHARING_VIOLATION, 1);
       },
       0, std::nullopt, std::nullopt, kOld, true},
      {"remove: only read-only and hidden: cleared by handle all the same",
       Op::kRemove,
       kRO | kHidden,
       nullptr,
       0,
       std::nullopt,
       std::nullopt,
       {}},
      {"remove: held without delete sharing",
       Op::kRemove,
       kRO | kArchive,
       HoldUnmovable,
       static_cast<plat::HRESULT>(0x80070020),
       kOld,
       kArchive,
       {}},
      // Deleting a running image is refused as access denied, not as a sharing conflict: it is
      // not moved aside and stays as it was, apart from its cleared read-only bit.
      {"remove: running image: refused as access denied",
       Op::kRemove,
       kRO | kArchive,
       [](sim::Machine& m) { m.StartProgramFromImage(kTarget); },
       static_cast<plat::HRESULT>(0x80070005),
       kOld,
       kArchive,
       {}},
      // Deleted by another program while it still holds it: Windows refuses the copy onto the
      // delete-pending name as access denied, which is no sharing conflict, so it is not moved
      // aside (Wine refuses it with 32 and renames it away). The name goes with the holder.
      {"replace: target delete-pending: refused as access denied",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);
         m.platform().files.DeleteFileW(kTarget.c_str());
       },
       static_cast<plat::HRESULT>(0x80070005),
       std::nullopt,
       std::nullopt,
       {}},
      // Failures that leave no last error still fail, with E_FAIL.
      {"replace: copy fails without an error",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) { m.FailOperation("CopyFileW", plat::ERROR_SUCCESS); },
       plat::E_FAIL,
       kOld,
       kArchive,
       {}},
      {"replace: move aside fails without an error",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);
         m.FailOperation("MoveFileW", plat::ERROR_SUCCESS, 1);
       },
       plat::E_FAIL,
       kOld,
       kArchive,
       {}},
      {"replace: new copy takes the freed name without an error: old file back",
       Op::kReplace,
       kArchive,
       [](sim::Machine& m) {
         HoldMovable(m);  // the rename over the target meets the holder
         m.FailOperation("MoveFileExW", plat::ERROR_SUCCESS, 1, /*skip=*/2);
       },
       plat::E_FAIL,
       kOld,
       kArchive,
       {}},
      {"remove: delete fails without an error",
       Op::kRemove,
       kArchive,
       [](sim::Machine& m) { m.FailOperation("DeleteFileW", plat::ERROR_SUCCESS); },
       plat::E_FAIL,
       kOld,
       kArchive,
       {}},
      {"remove: move aside fails without an error",
       Op::kRemove,
       kArchive,
       [](sim::Machine& m) {
         HoldUnmovable(m);  // the delete meets the holder
         m.FailOperation("MoveFileW", plat::ERROR_SUCCESS, 1);
       },
       plat::E_FAIL,
       kOld,
       kArchive,
       {}},
  };
  return cases;
}

// Ends the programs holding the target (all of them run under its name).
void EndHolders(sim::Machine& machine) {
  plat::Processes& processes = machine.platform().processes;
  plat::HANDLE snapshot = processes.CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0);
  std::vector<DWORD> holders;
  plat::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more = processes.Process32FirstW(snapshot, &entry); more;
       more = processes.Process32NextW(snapshot, &entry)) {
    if (std::u16string(entry.szExeFile) == u"GlmStudio.exe") holders.push_back(entry.th32ProcessID);
  }
  processes.CloseHandle(snapshot);
  for (const DWORD id : holders) machine.EndProcess(id);
}

class FileReplacementTable : public ::testing::TestWithParam<Case> {};

TEST_P(FileReplacementTable, LeavesTargetSideFileAndScheduleAsExpected) {
  const Case& c = GetParam();
  sim::Machine machine;
  machine.SetTickCount(kTicks);
  machine.AddFile(kSource, kNew, kArchive);
  machine.AddDirectory(uR"(C:\Program Files\Corvane\Glimra)");
  if (c.targetAttributes) machine.AddFile(kTarget, kOld, *c.targetAttributes);
  if (c.arrange) c.arrange(machine);

  const plat::HRESULT result = c.op == Op::kReplace
                                   ? ReplaceTargetFile(machine.platform(), kTarget, kSource)
                                   : RemoveTargetFile(machine.platform(), kTarget);

  EXPECT_EQ(static_cast<std::uint32_t>(result), static_cast<std::uint32_t>(c.result));
  if (c.pendingWhileHeld) {
    EXPECT_EQ(machine.FileBytes(kTarget), kOld) << "the name stays while the holder holds it";
    EXPECT_EQ(machine.platform().files.GetFileAttributesW(kTarget.c_str()),
              plat::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(machine.platform().processes.GetLastError(), plat::ERROR_ACCESS_DENIED)
        << "delete-pending, not missing";
  }
  // As the Wine test does, the target is judged once its holders have let go.
  EndHolders(machine);
  EXPECT_EQ(machine.FileBytes(kTarget), c.targetAfter);
  if (c.attributesAfter) {
    EXPECT_EQ(machine.PathAttributes(kTarget), c.attributesAfter);
  }
  EXPECT_EQ(machine.FileBytes(SideName(kTicks)), c.sideFile);
  const std::vector<std::u16string> pending = machine.PendingDeletions();
  EXPECT_EQ(pending, c.sideScheduled ? std::vector<std::u16string>{SideName(kTicks)}
                                     : std::vector<std::u16string>{});
  EXPECT_EQ(machine.FileBytes(kSource), kNew) << "the source stays for the caller to delete";
  EXPECT_EQ(machine.PathAttributes(kSource), kArchive) << "and can be deleted";
  EXPECT_EQ(machine.FileBytes(kNewCopy), std::nullopt) << "no new copy is left beside the target";
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacementTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(SideName, PrintsProcessIdAndTickCountSigned) {
  EXPECT_EQ(MakeSideName(uR"(C:\a\GlmStudio.exe)", 812, 93), uR"(C:\a\GlmStudio.exe.tmp.812-93)");
  EXPECT_EQ(MakeSideName(u"x", 812, 0x80000000u), u"x.tmp.812--2147483648");
  EXPECT_EQ(MakeSideName(u"x", 812, 0xFFFFFFFFu), u"x.tmp.812--1");
}

TEST(FileReplacement, TickCountOfTwoToTheThirtyFirstGivesAUsableSideName) {
  sim::Machine machine;
  machine.SetTickCount(0x80000005u);
  machine.AddFile(kSource, kNew);
  machine.AddFile(kTarget, kOld);
  HoldMovable(machine);
  EXPECT_EQ(ReplaceTargetFile(machine.platform(), kTarget, kSource), 0);
  const std::u16string side = kTarget + u".tmp.3412--2147483643";
  EXPECT_EQ(machine.FileBytes(side), kOld);
  EXPECT_EQ(machine.PendingDeletions(), std::vector<std::u16string>{side});
  EXPECT_EQ(machine.FileBytes(kTarget), kNew);
}

// What a copy over the target would have left: the target's creation time, the source's last
// write; also when the old file had to be moved aside first.
TEST(FileReplacement, NewFileKeepsTheTargetsCreationTimeAndTheSourcesLastWrite) {
  constexpr std::uint64_t kCreated = 130000000000000000ull;
  constexpr std::uint64_t kStamped = 131000000000000000ull;
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "in use" : "not in use");
    sim::Machine machine;
    machine.AddFile(kSource, kNew);
    machine.SetFileTimes(kSource, kStamped, kStamped, kStamped);
    machine.AddFile(kTarget, kOld, kRO | kArchive);
    machine.SetFileTimes(kTarget, kCreated, kCreated, kCreated);
    if (inUse) machine.StartProgramFromImage(kTarget);
    ASSERT_EQ(ReplaceTargetFile(machine.platform(), kTarget, kSource), 0);
    const auto times = machine.PathTimes(kTarget);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->creation, kCreated);
    EXPECT_EQ(times->lastWrite, kStamped);
    EXPECT_EQ(machine.PathAttributes(kTarget), kRO | kArchive);
  }
}

// The new copy's name is made long-path safe, so a target just below MAX_PATH is replaced.
TEST(FileReplacement, TargetJustBelowMaxPathIsReplaced) {
  const std::u16string folder = uR"(C:\Program Files\Corvane\Glimra\)";
  const std::u16string target = folder + std::u16string(255 - folder.size(), u'a') + u".dll";
  ASSERT_EQ(target.size(), 259u);
  sim::Machine machine;
  machine.AddFile(kSource, kNew);
  machine.AddFile(target, kOld);
  EXPECT_EQ(ReplaceTargetFile(machine.platform(), target, kSource), 0);
  EXPECT_EQ(machine.FileBytes(target), kNew);
}

// A new copy that cannot be deleted after a failure is left for the next restart to remove.
TEST(FileReplacement, UndeletableNewCopyIsScheduledForDeletion) {
  sim::Machine machine;
  machine.AddFile(kSource, kNew);
  machine.AddFile(kTarget, kOld);
  machine.FailOperation("MoveFileExW", plat::ERROR_DISK_FULL, 1);
  machine.FailOperation("DeleteFileW", plat::ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(ReplaceTargetFile(machine.platform(), kTarget, kSource)),
            0x80070070u);
  EXPECT_EQ(machine.FileBytes(kTarget), kOld);
  EXPECT_EQ(machine.FileBytes(kNewCopy), kNew);
  EXPECT_EQ(machine.PendingDeletions(), std::vector<std::u16string>{kNewCopy});
}

}  // namespace
}  // namespace glimra
