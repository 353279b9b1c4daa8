// Putting a new file in place of a product file, or removing one, also while another program
// holds it open: the plain operation first, and only when the target is in use the old
// file moved aside to "<target>.tmp.<process id>-<tick count>" in its own folder and deleted at
// the next restart of Windows.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace glimra {

// Puts a copy of source in place of target (0 on success, else the Win32 error as an HRESULT;
// E_FAIL for a failed call that left no error), so that the target's name holds the complete old
// file or the complete new one at every moment but one (below). The copy is made beside the
// target as "<target>.tmp.new" (a copy left there by a run that stopped is overwritten), flushed
// to the disk, given the target's former attributes without FILE_ATTRIBUTE_ENCRYPTED (archive
// added) and its creation time, and renamed over the target with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH; the target's read-only and hidden bits are cleared just before that
// rename. Attributes are read and written by handle (GetFileInformationByHandleEx /
// SetFileInformationByHandle, looked up in kernel32 on every call) when both exist, else by path.
// A target whose rename is refused as in use (0x80070020) or access denied (held open, or a
// running image) is moved aside, and the copy renamed to its free name: between these two renames
// the name holds no file, and the copy's rename to it is recorded for the next start of Windows
// beforehand (it does nothing once the name holds a file again). The side file is scheduled for
// deletion at restart only once the new copy is in place; when that rename fails the old file is
// moved back, and if even that fails it stays under the side name, not scheduled, so that no
// restart deletes the only copy of the file. A target that cannot be moved aside gives the move's
// error and keeps its content. A new copy that is not used is deleted (at the next restart when
// it cannot be now).
plat::HRESULT ReplaceTargetFile(plat::Platform& platform, const std::u16string& target,
                                const std::u16string& source);

// Deletes target (0 on success; a missing one gives 0x80070002; a failed call that left no error
// gives E_FAIL). Its read-only and hidden bits are cleared first. A target another program holds
// with delete sharing is deleted all the same (0): the file goes when that program lets go, its
// name staying until then. A target in use is moved aside and its content deleted at the next
// restart: the name is free at once. A target that cannot be moved aside gives the move's error.
plat::HRESULT RemoveTargetFile(plat::Platform& platform, const std::u16string& target);

// The side name "%s.tmp.%d-%d" of target, process id and tick count, both printed signed (a tick
// count of 2^31 or more gives two hyphens in a row).
std::u16string MakeSideName(std::u16string_view target, plat::DWORD processId, plat::DWORD ticks);

}  // namespace glimra
