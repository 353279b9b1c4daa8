// version.txt in the application folder: the product's plain-text history of its updates.
//
// One byte per character (U+0000 to U+00FF, no byte-order mark), lines ending in CR LF. Reading
// takes a line to end at LF (a CR just before it is dropped) and the text to end at byte 0x1A.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace glimra {

// Rewrites <ApplicationDir>\version.txt for this update: ReadHistoryLines, then
// WriteHistoryFile. When ApplicationDir cannot be read or is empty nothing is read or written:
// the path would otherwise name "\version.txt" in the root of the current drive.
void UpdateHistoryFile(plat::Platform& platform, std::u16string_view version,
                       std::u16string_view productName);

// The file's non-empty lines without their line ends, read with read and write sharing. Empty
// when the file cannot be opened; a read that fails ends the text where it stands.
std::vector<std::u16string> ReadHistoryLines(plat::Platform& platform, const std::u16string& path);

// Writes the new history: the version line, the old lines with every line starting
// "UpdateCount=" (exact case) raised by one ("UpdateCount=1" added when there is none), then the
// date (local time), product name, version and product code lines of entry N, N being one more
// than the last counter's number. The text goes to a temporary file in the same folder first and
// replaces the old file only once all of it is written and flushed; on any failure the old file
// stays as it was and the temporary file is removed. A program holding the file open without
// delete sharing makes the replacement fail. True when the new file is in place.
bool WriteHistoryFile(plat::Platform& platform, const std::u16string& path,
                      const std::vector<std::u16string>& lines, std::u16string_view productName,
                      std::u16string_view version);

}  // namespace glimra
