// ReplaceTargetFile with the power cut at each of its changes to the disk, before the change or
// half-way through a write or copy, then Windows started again and the replacement run once more:
// the target's name never holds a torn file, and the second run completes the replacement.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "apply/file_replacement.h"
#include "platform/sim/machine.h"

namespace glimra {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::u16string kFolder = uR"(C:\Program Files\Corvane\Glimra)";
const std::u16string kTarget = kFolder + uR"(\GlmStudio.exe)";
const std::u16string kSource = uR"(C:\Users\user\AppData\Local\Temp\Update.exe.tmp\GlmStudio.exe)";
const Bytes kOld = {'o', 'l', 'd', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm'};
const Bytes kNew = {'n', 'e', 'w', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', '!', '!'};

struct Setting {
  const char* name;
  plat::DWORD attributes;
  bool runningImage;  // must be moved aside before the new file can take its name
};

void Arrange(sim::Machine& m, const Setting& setting) {
  m.AddFile(kSource, kNew);
  m.AddFile(kTarget, kOld, setting.attributes);
  if (setting.runningImage) m.StartProgramFromImage(kTarget);
}

class ReplacementPowerCut : public ::testing::TestWithParam<Setting> {};

TEST_P(ReplacementPowerCut, NameNeverHoldsATornFileAndASecondRunCompletes) {
  const Setting& setting = GetParam();
  long changes = 0;
  {
    sim::Machine m;
    Arrange(m, setting);
    const long before = m.ChangingCalls();
    ASSERT_EQ(ReplaceTargetFile(m.platform(), kTarget, kSource), 0);
    changes = m.ChangingCalls() - before;
  }
  int points = 0, torn = 0, emptyName = 0, bitsLost = 0;
  for (const bool tear : {false, true}) {
    for (long n = 0; n < changes; ++n) {
      SCOPED_TRACE((tear ? "torn at change " : "cut at change ") + std::to_string(n));
      sim::Machine m;
      Arrange(m, setting);
      m.CutPowerAt(m.ChangingCalls() + n, tear);
      ReplaceTargetFile(m.platform(), kTarget, kSource);
      ASSERT_TRUE(m.PowerIsOff());
      ++points;
      const std::optional<Bytes> left = m.FileBytes(kTarget);
      if (!left) {
        // Only the moment between moving a running image aside and renaming the new file to
        // its name; the old file is whole under its side name.
        EXPECT_TRUE(setting.runningImage);
        ++emptyName;
      } else {
        if (*left != kOld && *left != kNew) ++torn;
      }

      m.Restart();
      if (!left) {
        EXPECT_EQ(m.FileBytes(kTarget), kNew) << "the start of Windows renamed the new copy";
      }

      EXPECT_EQ(ReplaceTargetFile(m.platform(), kTarget, kSource), 0);
      EXPECT_EQ(m.FileBytes(kTarget), kNew);
      // The one step between clearing a read-only target's bits and the rename that brings
      // them back with the new file loses them.
      if (m.PathAttributes(kTarget) != (setting.attributes | plat::FILE_ATTRIBUTE_ARCHIVE)) {
        ++bitsLost;
      }
      EXPECT_EQ(m.FileBytes(kTarget + u".tmp.new"), std::nullopt) << "the new copy was reused";
      if (!setting.runningImage) {
        EXPECT_EQ(m.FolderEntries(kFolder), std::vector<std::u16string>{u"GlmStudio.exe"});
      }
    }
  }
  EXPECT_EQ(torn, 0) << "cuts that left the name holding a torn file";
  EXPECT_LE(bitsLost, 2) << "one step, cut before it or torn";
  std::cout << "[ power    ] " << setting.name << ": " << points << " cuts, " << torn << " torn, "
            << emptyName << " left the name empty, " << bitsLost << " lost read-only and hidden\n";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReplacementPowerCut,
    ::testing::Values(Setting{"plain", plat::FILE_ATTRIBUTE_ARCHIVE, false},
                      Setting{"readOnlyHidden",
                              plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN, false},
                      Setting{"runningImage", 0, true}),
    [](const ::testing::TestParamInfo<Setting>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace glimra
