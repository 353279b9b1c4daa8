// The simulated machine's record of calls, its power cuts (before a change, or half-way through a
// write or copy) and the start of Windows after one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace {

using plat::DWORD;
using Bytes = std::vector<std::uint8_t>;

const std::u16string kFolder = uR"(C:\Program Files\Corvane\Glimra\)";
const std::u16string kSource = kFolder + u"new.bin";
const std::u16string kTarget = kFolder + u"GlmStudio.exe";
const Bytes kOld = {'o', 'l', 'd', '!'};
const Bytes kNew = {'n', 'e', 'w', ' ', 'd', 'a', 't', 'a'};
constexpr DWORD kNotReady = 21;

class SimPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.AddFile(kSource, kNew);
    m.AddFile(kTarget, kOld);
  }
  plat::Files& files() { return m.platform().files; }
  DWORD LastError() { return m.platform().processes.GetLastError(); }
  plat::HANDLE OpenForWriting(const std::u16string& path) {
    return files().CreateFileW(path.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                               plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  sim::Machine m;
};

TEST_F(SimPowerTest, RecordNamesEachCallWithItsIndexAndWhetherItMayChangeTheDisk) {
  m.RecordCalls();
  files().GetFileAttributesW(kTarget.c_str());
  files().CopyFileW(kSource.c_str(), kTarget.c_str(), plat::FALSE);
  files().GetFileAttributesW(kTarget.c_str());
  m.platform().processes.GetLastError();  // cannot fail: not recorded
  plat::HKEY key = nullptr;
  m.RegCreateKeyExW(plat::HkeyLocalMachine(), uR"(SOFTWARE\A)", 0, nullptr, 0, plat::KEY_WRITE,
                    nullptr, &key, nullptr);
  m.RegCloseKey(key);
  const std::vector<sim::CallRecord> expected = {
      {"GetFileAttributesW", 0, false}, {"CopyFileW", 0, true},    {"GetFileAttributesW", 1, false},
      {"RegCreateKeyExW", 0, true},     {"RegCloseKey", 0, false},
  };
  EXPECT_EQ(m.RecordedCalls(), expected);
  EXPECT_EQ(m.ChangingCalls(), 2);
}

TEST_F(SimPowerTest, CutStopsTheMachineBeforeTheChosenChangeAndEverythingAfter) {
  m.CutPowerAt(1);
  EXPECT_TRUE(files().SetFileAttributesW(kTarget.c_str(), plat::FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(files().DeleteFileW(kSource.c_str()));
  EXPECT_EQ(LastError(), kNotReady);
  EXPECT_TRUE(m.PowerIsOff());
  EXPECT_EQ(files().GetFileAttributesW(kTarget.c_str()), plat::INVALID_FILE_ATTRIBUTES)
      << "reads fail too";
  plat::HKEY key = nullptr;
  EXPECT_EQ(m.RegCreateKeyExW(plat::HkeyLocalMachine(), uR"(SOFTWARE\A)", 0, nullptr, 0,
                              plat::KEY_WRITE, nullptr, &key, nullptr),
            static_cast<plat::LONG>(kNotReady));
  EXPECT_EQ(m.FileBytes(kSource), kNew);
  EXPECT_FALSE(m.KeyExists(sim::View::k64, uR"(SOFTWARE\A)"));
  EXPECT_EQ(m.PathAttributes(kTarget), plat::FILE_ATTRIBUTE_READONLY) << "the first change holds";
}

void TearNext(sim::Machine& m) {
  m.CutPowerAt(m.ChangingCalls(), /*tear=*/true);
}

struct TearCase {
  const char* name;
  // Sets up, cuts the power at the next change with TearNext and makes that call; its result.
  bool (*call)(sim::Machine&, plat::HANDLE writer);
  Bytes expected;  // in the target afterwards
};

class SimTearTest : public SimPowerTest, public ::testing::WithParamInterface<TearCase> {};

TEST_P(SimTearTest, CutDuringAWriteOrCopyLeavesHalfTheData) {
  const TearCase& c = GetParam();
  plat::HANDLE writer = OpenForWriting(kTarget);
  ASSERT_NE(writer, plat::InvalidHandleValue());
  EXPECT_FALSE(c.call(m, writer));
  EXPECT_TRUE(m.PowerIsOff());
  EXPECT_EQ(m.FileBytes(kTarget), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SimTearTest,
    ::testing::Values(TearCase{"WriteFile",
                               [](sim::Machine& m, plat::HANDLE writer) {
                                 DWORD written = 0;
                                 TearNext(m);
                                 return m.WriteFile(writer, kNew.data(), 8, &written, nullptr) != 0;
                               },
                               Bytes(kNew.begin(), kNew.begin() + 4)},
                      TearCase{"CopyFileW",
                               [](sim::Machine& m, plat::HANDLE writer) {
                                 m.CloseHandle(writer);
                                 TearNext(m);
                                 return m.CopyFileW(kSource.c_str(), kTarget.c_str(),
                                                    plat::FALSE) != 0;
                               },
                               Bytes(kNew.begin(), kNew.begin() + 4)},
                      TearCase{"LZCopy of a plain file",
                               [](sim::Machine& m, plat::HANDLE writer) {
                                 m.CloseHandle(writer);
                                 plat::OFSTRUCT of{};
                                 const int from =
                                     m.LZOpenFileW(kSource.c_str(), &of, plat::OF_READ);
                                 const int to = m.LZOpenFileW(kTarget.c_str(), &of,
                                                              plat::OF_CREATE | plat::OF_WRITE);
                                 TearNext(m);
                                 return m.LZCopy(from, to) > 0;
                               },
                               // Opening with OF_CREATE empties it; the copy writes half.
                               Bytes(kNew.begin(), kNew.begin() + 4)},
                      // Calls that write no data stop before they take effect.
                      TearCase{"MoveFileW",
                               [](sim::Machine& m, plat::HANDLE writer) {
                                 m.CloseHandle(writer);
                                 TearNext(m);
                                 return m.MoveFileW(kSource.c_str(), kTarget.c_str()) != 0;
                               },
                               Bytes{}}),
    [](const ::testing::TestParamInfo<TearCase>& param) {
      std::string name;
      for (const char* p = param.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

TEST_F(SimPowerTest, RestartEndsProcessesAndHandlesAndCarriesOutPendingOperations) {
  const std::u16string side = kTarget + u".tmp.3412-93";
  const std::u16string moved = kFolder + u"moved.bin";
  const std::u16string replaced = kFolder + u"replaced.bin";
  const std::u16string pendingDelete = kFolder + u"held.bin";
  m.AddFile(moved + u".src", {'m'});
  m.AddFile(replaced, {'o'});
  m.AddFile(replaced + u".src", {'r'});
  m.AddFile(pendingDelete, {'h'});
  const DWORD image = m.StartProgramFromImage(kTarget);
  m.HoldFile(image, pendingDelete, plat::GENERIC_READ,
             plat::FILE_SHARE_READ | plat::FILE_SHARE_DELETE);
  ASSERT_TRUE(files().DeleteFileW(pendingDelete.c_str()));  // delete-pending while held
  ASSERT_TRUE(files().MoveFileW(kTarget.c_str(), side.c_str()));
  ASSERT_TRUE(files().MoveFileExW(side.c_str(), nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(files().MoveFileExW((moved + u".src").c_str(), moved.c_str(),
                                  plat::MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(
      files().MoveFileExW((replaced + u".src").c_str(), replaced.c_str(),
                          plat::MOVEFILE_DELAY_UNTIL_REBOOT | plat::MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(m.CreateMutexW(nullptr, plat::FALSE, u"Global\\x"));
  ASSERT_NE(OpenForWriting(kFolder + u"open.bin"), plat::InvalidHandleValue());
  m.CutPowerAt(m.ChangingCalls());
  files().DeleteFileW(kSource.c_str());
  ASSERT_TRUE(m.PowerIsOff());

  m.Restart();
  EXPECT_FALSE(m.PowerIsOff());
  EXPECT_EQ(m.OpenHandleCount(), 0u);
  EXPECT_FALSE(m.NamedObjectExists(u"Global\\x"));
  EXPECT_EQ(m.FileBytes(side), std::nullopt) << "deleted at the start";
  EXPECT_EQ(m.FileBytes(moved), Bytes{'m'});
  EXPECT_EQ(m.FileBytes(replaced), Bytes{'r'});
  EXPECT_EQ(m.FileBytes(pendingDelete), std::nullopt) << "its holder is gone";
  EXPECT_EQ(m.PendingDeletions(), std::vector<std::u16string>{});
  EXPECT_EQ(m.FileBytes(kSource), kNew) << "the cut call never happened";
  EXPECT_TRUE(files().DeleteFileW(kSource.c_str())) << "the machine works again";
  EXPECT_EQ(m.ChangingCalls(), 1);
}

}  // namespace
