// The product's registration brought to the new version, and the help version marker.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "common/machine_fixture.h"
#include "common/product_constants.h"
#include "records/product_registration.h"

namespace glimra {
namespace {

using sim::View;

const std::u16string kLibFolder = uR"(C:\Program Files (x86)\Corvane\Glimra\RerIvor)";
const std::u16string kMarker = uR"(C:\Program Files (x86)\Corvane\Glimra\Help\VersionGLMHelp.txt)";

struct MarkerCase {
  const char16_t* installed;  // DisplayVersion before the update; null: none
  bool deleted;
};

TEST(DeleteHelpVersionFileTest, OnlyInstallationsFrom30To31LoseTheMarker) {
  const MarkerCase cases[] = {
      {u"3.0.0.0", true},  {u"3.0.10.5", true},  {u"3.1.0.0", true},  {u"3.1.00.05190", false},
      {u"3.1.0.1", false}, {u"3.2.0.0", false},  {u"3.3.0.0", false}, {u"2.9.9.9", false},
      {u"", false},        {nullptr, false},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.installed ? std::string(c.installed, c.installed + std::char_traits<char16_t>::length(c.installed))
                             : std::string("no DisplayVersion"));
    ResetOsVersionInfoForTesting();
    sim::Machine m;
    if (c.installed) m.SetString(View::k32, kUninstallKey, kDisplayVersionValue, c.installed);
    m.SetString(View::k32, kProductAppKey, u"VideoEditLibPath", kLibFolder);
    m.AddFile(kMarker, {'3'});
    DeleteHelpVersionFile(m.platform());
    EXPECT_EQ(m.PathAttributes(kMarker).has_value(), !c.deleted);
    EXPECT_EQ(m.OpenHandleCount(), 0u);
  }
}

struct FolderCase {
  const char* name;
  std::u16string videoEditLibPath;
  std::u16string marker;
};

TEST(DeleteHelpVersionFileTest, TheHelpFolderReplacesEveryRerIvorInExactCase) {
  const FolderCase cases[] = {
      {"last folder", uR"(D:\Glimra\RerIvor)", uR"(D:\Glimra\Help\VersionGLMHelp.txt)"},
      {"no RerIvor: as it is", uR"(D:\Glimra\Lib)", uR"(D:\Glimra\Lib\VersionGLMHelp.txt)"},
      {"other case: not replaced", uR"(D:\Glimra\rerivor)",
       uR"(D:\Glimra\rerivor\VersionGLMHelp.txt)"},
      {"every one", uR"(D:\RerIvor\RerIvor)", uR"(D:\Help\Help\VersionGLMHelp.txt)"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOsVersionInfoForTesting();
    sim::Machine m;
    m.SetString(View::k32, kUninstallKey, kDisplayVersionValue, u"3.0.0.0");
    m.SetString(View::k32, kProductAppKey, u"VideoEditLibPath", c.videoEditLibPath);
    m.AddFile(c.marker, {'3'});
    m.AddFile(uR"(D:\Glimra\Help\VersionGLMHelp.txt)", {'x'});
    DeleteHelpVersionFile(m.platform());
    EXPECT_FALSE(m.PathAttributes(c.marker));
    if (c.marker != uR"(D:\Glimra\Help\VersionGLMHelp.txt)") {
      EXPECT_TRUE(m.PathAttributes(uR"(D:\Glimra\Help\VersionGLMHelp.txt)")) << "not this one";
    }
  }
}

class RefreshProductRegistrationTest : public testing::MachineTest {
 protected:
  RefreshProductRegistrationTest() {
    machine.SetString(View::k32, kProductKey, u"Version", u"3.1.0.0");
    machine.SetString(View::k32, kUninstallKey, kDisplayVersionValue, u"3.1.0.0");
    machine.SetLocalTime(plat::SYSTEMTIME{2013, 10, 2, 22, 14, 5, 9, 0});
  }
  std::optional<std::u16string> Get(View view, const std::u16string& key, const char16_t* name) {
    return machine.GetString(view, key, name);
  }
};

TEST_F(RefreshProductRegistrationTest, NewVersionCopyrightYearAndInstallDateInThe32BitView) {
  RefreshProductRegistration(platform(), kTargetVersionText);
  EXPECT_EQ(Get(View::k32, kProductKey, u"Version"), u"3.3.00.10220");
  EXPECT_EQ(Get(View::k32, kProductKey, u"CopyrightYear"), u"2013");
  EXPECT_EQ(Get(View::k32, kUninstallKey, kDisplayVersionValue), u"3.3.00.10220");
  EXPECT_EQ(Get(View::k32, kUninstallKey, u"InstallDate"), u"20131022\n");
  const auto date = machine.GetValue(View::k32, kUninstallKey, u"InstallDate");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->type, plat::REG_SZ);
  EXPECT_EQ(date->data.size(), 20u) << "eight digits, the line feed and the NUL";
  EXPECT_FALSE(machine.KeyExists(View::k64, kProductKey));
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

TEST_F(RefreshProductRegistrationTest, MonthAndDayHaveTwoDigits) {
  machine.SetLocalTime(plat::SYSTEMTIME{2014, 1, 0, 5, 0, 0, 0, 0});
  RefreshProductRegistration(platform(), kTargetVersionText);
  EXPECT_EQ(Get(View::k32, kUninstallKey, u"InstallDate"), u"20140105\n");
}

struct RefreshCase {
  const char* name;
  std::function<void(sim::Machine&)> arrange;
  const char16_t* version;
  std::optional<std::u16string> productVersion, copyrightYear, displayVersion, installDate;
};

TEST_F(RefreshProductRegistrationTest, EachKeyAndValueFailsOnItsOwn) {
  const RefreshCase cases[] = {
      {"DisplayVersion denied: no InstallDate",
       [](sim::Machine& m) {
         m.FailOperation("RegSetValueExW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/2);
       },
       kTargetVersionText, u"3.3.00.10220", u"2013", u"3.1.0.0", std::nullopt},
      {"product key missing: the uninstall key all the same",
       [](sim::Machine& m) { m.DeleteKey(View::k32, kProductKey); }, kTargetVersionText,
       std::nullopt, std::nullopt, u"3.3.00.10220", u"20131022\n"},
      {"uninstall key not openable: the product key all the same",
       [](sim::Machine& m) {
         m.FailOperation("RegOpenKeyExW", plat::ERROR_ACCESS_DENIED, 1, /*skip=*/1);
       },
       kTargetVersionText, u"3.3.00.10220", u"2013", u"3.1.0.0", std::nullopt},
      {"an empty version: only CopyrightYear", [](sim::Machine&) {}, u"", u"3.1.0.0", u"2013",
       u"3.1.0.0", std::nullopt},
      {"keys only in the 64-bit view: nothing written",
       [](sim::Machine& m) {
         m.DeleteKey(View::k32, kProductKey);
         m.DeleteKey(View::k32, kUninstallKey);
         m.SetString(View::k64, kProductKey, u"Version", u"3.1.0.0");
         m.SetString(View::k64, kUninstallKey, kDisplayVersionValue, u"3.1.0.0");
       },
       kTargetVersionText, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOsVersionInfoForTesting();
    sim::Machine m;
    m.SetString(View::k32, kProductKey, u"Version", u"3.1.0.0");
    m.SetString(View::k32, kUninstallKey, kDisplayVersionValue, u"3.1.0.0");
    m.SetLocalTime(plat::SYSTEMTIME{2013, 10, 2, 22, 14, 5, 9, 0});
    c.arrange(m);
    RefreshProductRegistration(m.platform(), c.version);
    m.ClearFaults();
    EXPECT_EQ(m.GetString(View::k32, kProductKey, u"Version"), c.productVersion);
    EXPECT_EQ(m.GetString(View::k32, kProductKey, u"CopyrightYear"), c.copyrightYear);
    EXPECT_EQ(m.GetString(View::k32, kUninstallKey, kDisplayVersionValue), c.displayVersion);
    EXPECT_EQ(m.GetString(View::k32, kUninstallKey, u"InstallDate"), c.installDate);
    if (!m.KeyExists(View::k32, kProductKey)) {
      EXPECT_EQ(m.GetString(View::k64, kProductKey, u"Version").value_or(u"3.1.0.0"), u"3.1.0.0")
          << "no attempt in the 64-bit view";
    }
  }
}

TEST_F(RefreshProductRegistrationTest, On32BitWindowsTheOnlyViewIsWritten) {
  ResetOsVersionInfoForTesting();
  sim::Machine m;
  m.SetProcessorType(plat::PROCESSOR_INTEL_PENTIUM);
  m.SetString(View::k32, kProductKey, u"Version", u"3.1.0.0");
  m.SetString(View::k32, kUninstallKey, kDisplayVersionValue, u"3.1.0.0");
  RefreshProductRegistration(m.platform(), kTargetVersionText);
  EXPECT_EQ(m.GetString(View::k32, kProductKey, u"Version"), u"3.3.00.10220");
  EXPECT_EQ(m.GetString(View::k32, kUninstallKey, kDisplayVersionValue), u"3.3.00.10220");
}

}  // namespace
}  // namespace glimra
