#include "records/patch_record.h"

#include <string>

#include "common/product_constants.h"
#include "system/os_checks.h"
#include "system/reg_key.h"

namespace glimra {

bool WritePatchRecord(plat::Platform& platform, std::u16string_view patchId,
                      std::u16string_view patchName) {
  // A 32-bit process on 64-bit Windows names the 32-bit view itself; a 64-bit process writes
  // where its unflagged calls land. No second attempt in the other view.
  const plat::REGSAM view =
      IsNative64BitSystem(platform.system) && IsRunningUnderWow64(platform) ? plat::KEY_WOW64_32KEY
                                                                             : 0;
  const std::u16string productKeyPath =
      uR"(Software\Corvane Corporation\Shared Info\AppDB\)" + std::u16string(patchName);
  CRegKeyEx productKey(platform.registry);
  if (productKey.Open(productKeyPath.c_str(), plat::KEY_READ | plat::KEY_WRITE | view) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  const std::u16string recordPath = u"PatchList\\" + std::u16string(patchId);
  CRegKeyEx record(platform.registry);
  bool written = false;
  if (record.Create(productKey.key(), recordPath.c_str()) == plat::ERROR_SUCCESS) {
    const std::u16string id(patchId);
    const std::u16string name(patchName);
    written = record.SetStringValue(u"patchid", id.c_str()) == plat::ERROR_SUCCESS &&
              record.SetStringValue(u"patchname", name.c_str()) == plat::ERROR_SUCCESS &&
              record.SetStringValue(u"version", kTargetVersionText) == plat::ERROR_SUCCESS;
  }
  record.Close();
  productKey.Close();
  return written;
}

}  // namespace glimra
