// version.txt rewritten after an update: the bytes before and after, and what a failure leaves.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/machine_fixture.h"
#include "common/product_constants.h"
#include "records/history_file.h"

namespace glimra {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::u16string kFolder = uR"(C:\Program Files (x86)\Corvane\Glimra)";
const std::u16string kHistory = kFolder + uR"(\version.txt)";
const std::string kEntry1 =
    "Updated_1_Date=2013/10/22 14:05:09\r\n"
    "Updated_1_ProductName=Glimra\r\n"
    "Updated_1_Version=3.3.00.10220\r\n"
    "Updated_1_ProductGUID={8C1D4E27-5B9A-4F3E-B6D2-1A7E93C04F65}\r\n";

Bytes B(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Entry n's four lines at the default time of these tests.
std::string Entry(int n) {
  const std::string number = std::to_string(n);
  std::string text = kEntry1;
  for (std::size_t at = text.find("_1_"); at != std::string::npos; at = text.find("_1_", at + 1)) {
    text.replace(at + 1, 1, number);
  }
  return text;
}

class HistoryFileTest : public testing::MachineTest {
 protected:
  HistoryFileTest() {
    machine.AddDirectory(kFolder);
    machine.SetString(sim::View::k32, kProductAppKey, u"ApplicationDir", kFolder);
    machine.SetLocalTime(plat::SYSTEMTIME{2013, 10, 2, 22, 14, 5, 9, 0});
  }
  void Update() { UpdateHistoryFile(platform(), kTargetVersionText, kProductName); }
  std::optional<Bytes> History() { return machine.FileBytes(kHistory); }
  // Nothing besides version.txt (if there) was left in the folder.
  void ExpectNoTemporaryFile() {
    for (const std::u16string& name : machine.FolderEntries(kFolder)) {
      EXPECT_EQ(name, u"version.txt");
    }
  }
};

struct RewriteCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  std::string after;
};

TEST_F(HistoryFileTest, RewritesTheHistoryWithTheNewVersionOnTopAndTheEntryAtTheEnd) {
  const RewriteCase cases[] = {
      {"no file yet", std::nullopt, "3.3.00.10220\r\nUpdateCount=1\r\n" + Entry(1)},
      {"an empty file", "", "3.3.00.10220\r\nUpdateCount=1\r\n" + Entry(1)},
      {"the counter raised in its place",
       "3.2.0.0\r\nUpdateCount=7\r\nUpdated_7_Version=3.2.0.0\r\n",
       "3.3.00.10220\r\n3.2.0.0\r\nUpdateCount=8\r\nUpdated_7_Version=3.2.0.0\r\n" + Entry(8)},
      {"every counter line raised; the last one numbers the entry",
       "UpdateCount=2\r\nx\r\nUpdateCount=5\r\n",
       "3.3.00.10220\r\nUpdateCount=3\r\nx\r\nUpdateCount=6\r\n" + Entry(6)},
      {"another case is no counter", "updatecount=3\r\n",
       "3.3.00.10220\r\nupdatecount=3\r\nUpdateCount=1\r\n" + Entry(1)},
      {"blank lines dropped", "\r\na\r\n\r\n\n\r\nb\r\n\r\n",
       "3.3.00.10220\r\na\r\nb\r\nUpdateCount=1\r\n" + Entry(1)},
      {"a single line without a line end", "3.1.0.0",
       "3.3.00.10220\r\n3.1.0.0\r\nUpdateCount=1\r\n" + Entry(1)},
      {"bytes 0x80 to 0xFF copied as they are", "caf\xE9 \x80\xFF\r\n",
       "3.3.00.10220\r\ncaf\xE9 \x80\xFF\r\nUpdateCount=1\r\n" + Entry(1)},
      {"LF alone ends a line; a CR elsewhere stays", "a\nb\rc\r\nd\r",
       "3.3.00.10220\r\na\r\nb\rc\r\nd\r\r\nUpdateCount=1\r\n" + Entry(1)},
      {"0x1A ends the text", "a\r\n\x1A" "UpdateCount=9\r\n",
       "3.3.00.10220\r\na\r\nUpdateCount=1\r\n" + Entry(1)},
      {"a counter without digits reads as 0, and no second counter is added", "UpdateCount=\r\n",
       "3.3.00.10220\r\nUpdateCount=1\r\n" + Entry(1)},
      {"the number read as strtol reads it", "UpdateCount= +41x\r\n",
       "3.3.00.10220\r\nUpdateCount=42\r\n" + Entry(42)},
      {"the counter stops at the top of the 32-bit range", "UpdateCount=99999999999\r\n",
       "3.3.00.10220\r\nUpdateCount=2147483647\r\n" + Entry(2147483647)},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    machine.DeleteFileW(kHistory.c_str());
    if (c.before) machine.AddFile(kHistory, B(*c.before));
    Update();
    EXPECT_EQ(History(), B(c.after));
    ExpectNoTemporaryFile();
  }
}

TEST_F(HistoryFileTest, DateHasNoLeadingZerosButTwoDigitTimes) {
  machine.SetLocalTime(plat::SYSTEMTIME{2013, 1, 6, 5, 9, 5, 0, 0});
  Update();
  const Bytes bytes = History().value_or(Bytes{});
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\r\nUpdated_1_Date=2013/1/5 09:05:00\r\n"), std::string::npos) << text;
}

TEST_F(HistoryFileTest, ASecondUpdateRaisesTheCounterAgain) {
  Update();
  Update();
  EXPECT_EQ(History(), B("3.3.00.10220\r\n3.3.00.10220\r\nUpdateCount=2\r\n" + Entry(1) +
                         Entry(2)));
}

struct FailureCase {
  const char* name;
  std::function<void(sim::Machine&)> arrange;
};

// Whatever goes wrong after the old file was read, it stays byte for byte and no temporary file
// is left beside it.
TEST_F(HistoryFileTest, AFailedRewriteLeavesTheOldFileAndNoTemporaryFile) {
  const Bytes old = B("3.2.0.0\r\nUpdateCount=4\r\n" + Entry(4));
  const FailureCase cases[] = {
      {"a write fails part way",
       [](sim::Machine& m) {
         m.ShortenNextWrite(20);
         m.FailOperation("WriteFile", plat::ERROR_DISK_FULL, 1, /*skip=*/1);
       }},
      {"the disk is full", [](sim::Machine& m) { m.SetDiskFreeSpace(16); }},
      {"the flush fails",
       [](sim::Machine& m) { m.FailOperation("FlushFileBuffers", plat::ERROR_DISK_FULL); }},
      {"the temporary file cannot be made",
       [](sim::Machine& m) {
         m.FailOperation("CreateFileW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/1);
       }},
      {"the replacing rename fails",
       [](sim::Machine& m) { m.FailOperation("MoveFileExW", plat::ERROR_ACCESS_DENIED); }},
      {"a program holds the file without sharing",
       [](sim::Machine& m) { m.HoldFile(m.StartProcess(u"notepad.exe"), kHistory, plat::GENERIC_READ, 0); }},
      {"a program holds the file sharing read and write",
       [](sim::Machine& m) {
         m.HoldFile(m.StartProcess(u"notepad.exe"), kHistory, plat::GENERIC_READ,
                    plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE);
       }},
      {"the file is read-only",
       [](sim::Machine& m) {
         m.SetFileAttributesW(kHistory.c_str(), plat::FILE_ATTRIBUTE_READONLY);
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine m;
    m.AddDirectory(kFolder);
    m.AddFile(kHistory, old);
    c.arrange(m);
    EXPECT_FALSE(WriteHistoryFile(m.platform(), kHistory,
                                  ReadHistoryLines(m.platform(), kHistory), kProductName,
                                  kTargetVersionText));
    m.ClearFaults();
    EXPECT_EQ(m.FileBytes(kHistory), old);
    EXPECT_EQ(m.FolderEntries(kFolder), std::vector<std::u16string>{u"version.txt"});
  }
}

TEST_F(HistoryFileTest, WithoutApplicationDirNothingIsReadOrWritten) {
  machine.DeleteValue(sim::View::k32, kProductAppKey, u"ApplicationDir");
  machine.AddFile(uR"(C:\version.txt)", B("keep\r\n"));
  machine.RecordCalls();
  Update();
  EXPECT_EQ(machine.FileBytes(uR"(C:\version.txt)"), B("keep\r\n"));
  for (const sim::CallRecord& call : machine.RecordedCalls()) {
    EXPECT_NE(call.operation, "CreateFileW");
  }

  machine.SetString(sim::View::k32, kProductAppKey, u"ApplicationDir", u"");
  Update();
  EXPECT_EQ(machine.FileBytes(uR"(C:\version.txt)"), B("keep\r\n")) << "an empty folder text";
}

TEST_F(HistoryFileTest, ApplicationDirFromThe64BitViewWhenThe32BitOneHasNoKey) {
  machine.DeleteKey(sim::View::k32, kProductAppKey);
  machine.SetString(sim::View::k64, kProductAppKey, u"ApplicationDir", kFolder);
  Update();
  EXPECT_EQ(History(), B("3.3.00.10220\r\nUpdateCount=1\r\n" + Entry(1)));
}

TEST_F(HistoryFileTest, AReaderSharingWriteAccessDoesNotStopTheRead) {
  machine.AddFile(kHistory, B("a\r\nb\r\n"));
  machine.HoldFile(machine.StartProcess(u"editor.exe"), kHistory,
                   plat::GENERIC_READ | plat::GENERIC_WRITE,
                   plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE);
  EXPECT_EQ(ReadHistoryLines(platform(), kHistory), (std::vector<std::u16string>{u"a", u"b"}));
}

}  // namespace
}  // namespace glimra
