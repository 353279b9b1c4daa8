// The simulated machine's file system: volumes (drive letters and UNC shares), folders and files
// with attributes, Windows path rules and the temporary folder. Part of sim::Machine's state; the
// operations are sim::Machine's plat::Files members (file_system.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace sim {

struct FsNode {
  std::u16string name;  // as created
  bool directory = false;
  plat::DWORD attributes = 0;  // without FILE_ATTRIBUTE_DIRECTORY
  std::vector<std::uint8_t> data;
  std::map<std::u16string, std::unique_ptr<FsNode>> children;  // by folded name
  // FILETIME values.
  std::uint64_t creationTime = 0;
  std::uint64_t lastAccessTime = 0;
  std::uint64_t lastWriteTime = 0;
  // Deleted while handles that share delete access were open: the name stays, but nothing may
  // open, replace or rename it, until the last handle closes and the file goes with it.
  bool deletePending = false;
  // The generated 8.3 name ("PROGRA~1"); empty when the name is a valid 8.3 name itself or was
  // given where 8.3 names are turned off. Paths may name the node by either.
  std::u16string shortName;
};

// A file kept open by another process (set-up), with that open's access and sharing mode. A
// program's loaded image may in addition not be deleted (ERROR_ACCESS_DENIED), though renamed.
struct FileHold {
  plat::DWORD processId;
  FsNode* node;
  plat::DWORD access;
  plat::DWORD share;
  bool image = false;
};

// A path taken apart: its volume ("C:" or "\\SERVER\SHARE", folded) and its components.
struct FsPath {
  std::u16string volume;
  std::vector<std::u16string> parts;
  bool extended = false;
};

// Takes a path apart as the Win32 file functions do. Without "\\?\": '/' counts as '\', empty and
// "." components are dropped, ".." removes the one before it, trailing dots and spaces of a
// component are cut, and a path of MAX_PATH characters or more fails with
// ERROR_FILENAME_EXCED_RANGE unless lengthLimit is false. With "\\?\" (or "\\?\UNC\"): only '\'
// separates, and an empty (other than a final one), "." or ".." component is ERROR_INVALID_NAME.
// A relative path gives ERROR_BAD_PATHNAME, an empty one ERROR_PATH_NOT_FOUND.
std::optional<FsPath> ParseFsPath(std::u16string_view path, bool lengthLimit, plat::DWORD* error);

struct FileSystemState {
  FileSystemState();                                          // drive C: and the temporary folder
  std::map<std::u16string, std::unique_ptr<FsNode>> volumes;  // by folded volume
  std::u16string tempPath = uR"(C:\Users\user\AppData\Local\Temp\)";
  // Version blocks filled by GetFileVersionInfoW and the bytes copied into each, so VerQueryValueW
  // never reads past what it was given.
  std::map<const void*, std::size_t> versionBlocks;
  int shell32References = 0;

  // Handles of other processes (set-up), and files that lost their name while open.
  std::vector<FileHold> holds;
  std::vector<std::unique_ptr<FsNode>> orphans;
  // Bytes all volumes may hold together; none: no limit.
  std::optional<std::uint64_t> capacity;
  // The next WriteFile takes at most this many bytes and still succeeds (a fault for tests).
  std::optional<std::uint32_t> shortWrite;
  // The time new and written files get, as a FILETIME value: 2026-01-05 09:30 UTC.
  std::uint64_t now = 134120790000000000ull;
  // Volumes (folded) whose new files and folders get no 8.3 names.
  std::set<std::u16string> withoutShortNames;
  // The ANSI code page: 1252 (Western European) or 1251 (Cyrillic).
  plat::UINT ansiCodePage = 1252;
};

// Gives child, about to be put into folder on volume (folded), its 8.3 name as Windows' file
// systems do: none for a valid 8.3 name or where 8.3 names are off; otherwise the first six
// usable characters upper-cased with "~1" to "~4" and the first three of the extension
// ("Program Files" gives PROGRA~1); a name with characters a short name cannot hold (outside
// ASCII) or with four such names taken gives up to two characters, four hexadecimal digits of a
// checksum of the name and "~1" ("Пётр" gives a name like 3F2A~1; the digits differ from
// Windows'). Unique among the folder's names.
void GiveShortName(const FileSystemState& fs, const std::u16string& volume, const FsNode& folder,
                   FsNode& child);

// The child of folder named name, by its name or its 8.3 name (without regard to case); null.
FsNode* ChildNamed(FsNode& folder, std::u16string_view name);

// text in the code page (codePage 1252 or 1251), '?' for a character it lacks; and back.
std::string ToCodePage(plat::UINT codePage, std::u16string_view text, bool* lossy = nullptr);
std::u16string FromCodePage(plat::UINT codePage, std::string_view text);

// Where a parsed path leads: the node (null when missing), the folder holding it, and the error
// Windows gives for the first missing piece (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_BAD_NETPATH).
struct FsLookup {
  FsNode* node = nullptr;
  FsNode* parent = nullptr;
  plat::DWORD error = plat::ERROR_SUCCESS;
};
FsLookup FindFsNode(FileSystemState& fs, const FsPath& path);

// shell32 as LoadLibraryW hands it out, and its export SHCreateDirectory (ordinal 165).
inline constexpr std::uintptr_t kShell32Base = 0x7C800000;
bool IsShell32(std::uintptr_t base);
// The address GetProcAddress gives for shell32's export, or null.
plat::FARPROC Shell32Export(const char* procName);

}  // namespace sim
