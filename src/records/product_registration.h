// The product's own registration brought to the new version, and the help version marker.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace glimra {

// The year written as the product's CopyrightYear: the year of this release, which is the year of
// the time stamp the catalogue gives the replaced files.
inline constexpr const plat::WCHAR* kCopyrightYear = u"2013";

// Deletes <help folder>\VersionGLMHelp.txt, the help folder being VideoEditLibPath with every
// "RerIvor" replaced by "Help", when the installed version (still the one before this update)
// lies from 3.0.0.0 to 3.1.0.0, both included. Every failure is silent.
void DeleteHelpVersionFile(plat::Platform& platform);

// In the 32-bit view on 64-bit Windows (no attempt in the other): the product key gets Version
// (when version is not empty) and CopyrightYear; the uninstall key gets DisplayVersion (when
// version is not empty) and, only once that was written, InstallDate, the local date as
// "%d%02d%02d\n" (its line feed stored with it). One key failing does not stop the other.
void RefreshProductRegistration(plat::Platform& platform, std::u16string_view version);

}  // namespace glimra
