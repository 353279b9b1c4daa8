// The update's record in the maker's shared application database in the registry.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace glimra {

// Under the existing product key "Software\Corvane Corporation\Shared Info\AppDB\<patchName>"
// (opened, never created; in the 32-bit view when a 32-bit process runs on 64-bit Windows), creates
// or opens "PatchList\<patchId>" and sets patchid, patchname and version (the target version), in
// that order, stopping at the first failure; the values set before it stay. True when all three
// were set.
bool WritePatchRecord(plat::Platform& platform, std::u16string_view patchId,
                      std::u16string_view patchName);

}  // namespace glimra
