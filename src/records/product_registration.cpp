#include "records/product_registration.h"

#include <cstdint>
#include <string>

#include "common/product_constants.h"
#include "common/wide_string.h"
#include "plan/plan_builder.h"
#include "system/os_checks.h"
#include "system/reg_key.h"
#include "versions/file_version.h"
#include "versions/installed_product.h"

namespace glimra {

namespace {

// The installations from before the help marker's time.
constexpr FileVersion kLowestWithHelpMarker{3, 0, 0, 0};
constexpr FileVersion kHighestWithHelpMarker{3, 1, 0, 0};

}  // namespace

void DeleteHelpVersionFile(plat::Platform& platform) {
  const std::u16string installed = ReadInstalledVersion(platform);
  if (!IsVersionAtLeast(installed, kLowestWithHelpMarker) ||
      !IsVersionAtMost(installed, kHighestWithHelpMarker)) {
    return;
  }
  CRegKeyEx app(platform.registry);
  if (OpenForRead(platform.system, app, kProductAppKey) != plat::ERROR_SUCCESS) return;
  std::u16string libraryPath;
  if (app.QueryStringValue(u"VideoEditLibPath", libraryPath) == plat::ERROR_SUCCESS) {
    const std::u16string marker = MakeHelpFolderPath(libraryPath) + u"\\VersionGLMHelp.txt";
    platform.files.DeleteFileW(marker.c_str());  // a missing marker is no error
  }
  app.Close();
}

void RefreshProductRegistration(plat::Platform& platform, std::u16string_view version) {
  const plat::REGSAM sam =
      plat::KEY_WRITE | (IsNative64BitSystem(platform.system) ? plat::KEY_WOW64_32KEY : 0);
  plat::SYSTEMTIME now{};
  platform.clock.GetLocalTime(&now);
  const std::u16string installDate =
      FormatWide(u"%d%02d%02d\n", {std::int32_t{now.wYear}, std::int32_t{now.wMonth},
                                   std::int32_t{now.wDay}});
  const std::u16string versionText(version);

  CRegKeyEx product(platform.registry);
  if (product.Open(kProductKey, sam) == plat::ERROR_SUCCESS) {
    if (!versionText.empty()) product.SetStringValue(u"Version", versionText.c_str());
    product.SetStringValue(u"CopyrightYear", kCopyrightYear);
    product.Close();
  }

  CRegKeyEx uninstall(platform.registry);
  if (uninstall.Open(kUninstallKey, sam) == plat::ERROR_SUCCESS) {
    if (!versionText.empty() &&
        uninstall.SetStringValue(kDisplayVersionValue, versionText.c_str()) ==
            plat::ERROR_SUCCESS) {
      uninstall.SetStringValue(u"InstallDate", installDate.c_str());
    }
    uninstall.Close();
  }
}

}  // namespace glimra
