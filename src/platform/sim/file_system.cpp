// The simulated machine's files: path rules, folders and files, the temporary folder, shell32's
// SHCreateDirectory and the version information of PE files.
#include "platform/sim/file_system.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/sim/machine.h"
#include "platform/sim/pe_image.h"
#include "platform/sim/state.h"

namespace sim {
namespace {

using plat::BOOL;
using plat::WCHAR;

constexpr std::uintptr_t kShCreateDirectoryAddress = kShell32Base + 0x1650;
constexpr WORD kShCreateDirectoryOrdinal = 165;
constexpr WORD kVersionResourceName = 1;  // VS_VERSION_INFO

bool IsSeparator(char16_t c, bool extended) {
  return c == u'\\' || (!extended && c == u'/');
}

bool IsDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::optional<FsPath> Fail(plat::DWORD* error, plat::DWORD code) {
  if (error) *error = code;
  return std::nullopt;
}

// Splits rest into components by the rules of the path's form.
bool SplitComponents(std::u16string_view rest, bool extended, std::vector<std::u16string>& parts) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end], extended)) ++end;
    std::u16string part(rest.substr(start, end - start));
    const bool last = end >= rest.size();
    if (extended) {
      if (part.empty()) {
        if (!last) return false;  // "a\\b" names an empty component
      } else if (part == u"." || part == u"..") {
        return false;
      } else {
        parts.push_back(std::move(part));
      }
    } else {
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
        if (part == u"." || part == u"..") break;
        part.pop_back();
      }
      if (part == u"..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != u".") {
        parts.push_back(std::move(part));
      }
    }
    start = end + 1;
  }
  return true;
}

std::u16string Narrowed(std::u16string_view text) {
  return std::u16string(text);
}

// The upper halves of the two code pages the sim knows (0x80 to 0xFF).
constexpr char16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

char16_t HighChar(plat::UINT codePage, unsigned char byte) {
  if (codePage == 1251) {
    return byte >= 0xC0 ? static_cast<char16_t>(0x0410 + (byte - 0xC0)) : kCp1251High[byte - 0x80];
  }
  return kCp1252High[byte - 0x80];
}

// Characters an 8.3 name holds as they are (letters upper-cased).
bool IsShortNameChar(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
    return true;
  }
  return c < 0x80 && std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

bool IsValidShortName(std::u16string_view name) {
  const std::size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view ext =
      dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::u16string_view::npos && ext.empty()) return false;
  return std::all_of(base.begin(), base.end(), IsShortNameChar) &&
         std::all_of(ext.begin(), ext.end(), IsShortNameChar);
}

// The characters of part an 8.3 name may carry, upper-cased: spaces and dots dropped, +,;=[]
// as '_', anything else dropped with lossy set.
std::u16string ShortNameChars(std::u16string_view part, bool& lossy) {
  std::u16string kept;
  for (const char16_t c : part) {
    if (c == u' ' || c == u'.') continue;
    if (std::u16string_view(u"+,;=[]").find(c) != std::u16string_view::npos) {
      kept += u'_';
    } else if (IsShortNameChar(c)) {
      kept += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    } else {
      lossy = true;
    }
  }
  return kept;
}

std::u16string Decimal(int value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

std::string ToCodePage(plat::UINT codePage, std::u16string_view text, bool* lossy) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t c : text) {
    char out = '?';
    bool found = c < 0x80;
    if (found) {
      out = static_cast<char>(c);
    } else {
      for (unsigned byte = 0x80; byte <= 0xFF && !found; ++byte) {
        if (HighChar(codePage, static_cast<unsigned char>(byte)) == c) {
          out = static_cast<char>(byte);
          found = true;
        }
      }
    }
    if (!found && lossy) *lossy = true;
    bytes += out;
  }
  return bytes;
}

std::u16string FromCodePage(plat::UINT codePage, std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    wide += byte < 0x80 ? static_cast<char16_t>(byte) : HighChar(codePage, byte);
  }
  return wide;
}

void GiveShortName(const FileSystemState& fs, const std::u16string& volume, const FsNode& folder,
                   FsNode& child) {
  child.shortName.clear();
  if (fs.withoutShortNames.contains(volume) || IsValidShortName(child.name)) return;
  const std::u16string_view name = child.name;
  std::size_t dot = name.rfind(u'.');
  if (dot == 0) dot = std::u16string_view::npos;  // ".config": all base, no extension
  bool lossy = false;
  const std::u16string base = ShortNameChars(name.substr(0, dot), lossy);
  std::u16string ext;
  if (dot != std::u16string_view::npos) {
    ext = ShortNameChars(name.substr(dot + 1), lossy).substr(0, 3);
  }
  auto taken = [&](const std::u16string& candidate) {
    const std::u16string folded = Fold(candidate);
    for (const auto& [key, sibling] : folder.children) {
      if (!sibling || sibling.get() == &child) continue;
      if (key == folded || Fold(sibling->shortName) == folded) return true;
    }
    return false;
  };
  std::uint16_t checksum = 0;
  for (const char16_t c : name) checksum = static_cast<std::uint16_t>(checksum * 37u + c);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string hashed = base.substr(0, 2);
  for (int shift = 12; shift >= 0; shift -= 4) hashed += kHex[(checksum >> shift) & 0xF];
  for (int n = 1;; ++n) {
    const bool plain = !lossy && !base.empty() && n <= 4;
    const std::u16string tail = u"~" + Decimal(plain ? n : (lossy || base.empty() ? n : n - 4));
    const std::u16string stem =
        plain ? base.substr(0, 8 - tail.size()) : hashed.substr(0, 8 - tail.size());
    const std::u16string candidate = stem + tail + (ext.empty() ? u"" : u"." + ext);
    if (!taken(candidate)) {
      child.shortName = candidate;
      return;
    }
  }
}

std::optional<FsPath> ParseFsPath(std::u16string_view path, bool lengthLimit, plat::DWORD* error) {
  if (path.empty()) return Fail(error, plat::ERROR_PATH_NOT_FOUND);
  FsPath parsed;
  std::u16string_view rest;
  if (path.starts_with(uR"(\\?\)")) {
    parsed.extended = true;
    const std::u16string_view body = path.substr(4);
    if (body.size() >= 4 && EqualNoCase(body.substr(0, 4), uR"(UNC\)")) {
      const std::u16string_view unc = body.substr(4);
      const std::size_t serverEnd = unc.find(u'\\');
      if (serverEnd == 0 || serverEnd == std::u16string_view::npos) {
        return Fail(error, plat::ERROR_INVALID_NAME);
      }
      const std::size_t shareEnd = std::min(unc.find(u'\\', serverEnd + 1), unc.size());
      if (shareEnd == serverEnd + 1) return Fail(error, plat::ERROR_INVALID_NAME);
      parsed.volume = Fold(uR"(\\)" + Narrowed(unc.substr(0, shareEnd)));
      rest = shareEnd < unc.size() ? unc.substr(shareEnd + 1) : std::u16string_view();
    } else if (body.size() >= 2 && IsDriveLetter(body[0]) && body[1] == u':' &&
               (body.size() == 2 || body[2] == u'\\')) {
      parsed.volume = Fold(body.substr(0, 2));
      rest = body.size() > 3 ? body.substr(3) : std::u16string_view();
    } else {
      return Fail(error, plat::ERROR_INVALID_NAME);
    }
  } else {
    if (lengthLimit && path.size() >= plat::MAX_PATH) {
      return Fail(error, plat::ERROR_FILENAME_EXCED_RANGE);
    }
    if (path.size() >= 2 && IsSeparator(path[0], false) && IsSeparator(path[1], false)) {
      const std::u16string_view unc = path.substr(2);
      std::size_t serverEnd = 0;
      while (serverEnd < unc.size() && !IsSeparator(unc[serverEnd], false)) ++serverEnd;
      std::size_t shareEnd = serverEnd + 1;
      while (shareEnd < unc.size() && !IsSeparator(unc[shareEnd], false)) ++shareEnd;
      if (serverEnd == 0 || serverEnd >= unc.size() || shareEnd == serverEnd + 1) {
        return Fail(error, plat::ERROR_BAD_PATHNAME);
      }
      std::u16string volume = uR"(\\)" + Narrowed(unc.substr(0, shareEnd));
      std::replace(volume.begin(), volume.end(), u'/', u'\\');
      parsed.volume = Fold(volume);
      rest = shareEnd < unc.size() ? unc.substr(shareEnd + 1) : std::u16string_view();
    } else if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' &&
               IsSeparator(path[2], false)) {
      parsed.volume = Fold(path.substr(0, 2));
      rest = path.substr(3);
    } else {
      // Relative to the current folder or drive: the program never means one.
      return Fail(error, plat::ERROR_BAD_PATHNAME);
    }
  }
  if (!SplitComponents(rest, parsed.extended, parsed.parts)) {
    return Fail(error, plat::ERROR_INVALID_NAME);
  }
  return parsed;
}

bool IsShell32(std::uintptr_t base) {
  return base == kShell32Base;
}

plat::FARPROC Shell32Export(const char* procName) {
  if (plat::IsIntResource(reinterpret_cast<const WCHAR*>(procName)) &&
      plat::IntResourceId(reinterpret_cast<const WCHAR*>(procName)) == kShCreateDirectoryOrdinal) {
    return reinterpret_cast<plat::FARPROC>(kShCreateDirectoryAddress);
  }
  return nullptr;
}

FsNode* ChildNamed(FsNode& folder, std::u16string_view name) {
  const std::u16string folded = Fold(name);
  const auto byName = folder.children.find(folded);
  if (byName != folder.children.end()) return byName->second.get();
  for (const auto& [key, child] : folder.children) {
    if (child && !child->shortName.empty() && Fold(child->shortName) == folded) return child.get();
  }
  return nullptr;
}

namespace {

// Where a path leads: the node, or the error Windows gives for the first missing piece.
struct Lookup {
  FsNode* node = nullptr;
  FsNode* parent = nullptr;  // the folder holding node (null for a volume's root)
  plat::DWORD error = plat::ERROR_SUCCESS;
};

Lookup Find(FileSystemState& fs, const FsPath& path) {
  Lookup result;
  const auto volume = fs.volumes.find(path.volume);
  if (volume == fs.volumes.end()) {
    result.error =
        path.volume.starts_with(u"\\\\") ? plat::ERROR_BAD_NETPATH : plat::ERROR_PATH_NOT_FOUND;
    return result;
  }
  FsNode* node = volume->second.get();
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const bool last = i + 1 == path.parts.size();
    if (!node->directory) {
      result.error = plat::ERROR_PATH_NOT_FOUND;
      return result;
    }
    FsNode* child = ChildNamed(*node, path.parts[i]);
    if (!child) {
      result.error = last ? plat::ERROR_FILE_NOT_FOUND : plat::ERROR_PATH_NOT_FOUND;
      return result;
    }
    result.parent = node;
    node = child;
  }
  result.node = node;
  return result;
}

FsNode& Volume(FileSystemState& fs, const FsPath& path) {
  auto& volume = fs.volumes[path.volume];
  if (!volume) {
    volume = std::make_unique<FsNode>();
    volume->name = path.volume;
    volume->directory = true;
  }
  return *volume;
}

// Set-up: makes the folders of path (all of them when includeLast), replacing nothing.
FsNode& MakeFolders(FileSystemState& fs, const FsPath& path, bool includeLast) {
  FsNode* node = &Volume(fs, path);
  const std::size_t count = includeLast ? path.parts.size() : path.parts.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const auto existing = node->children.find(Fold(path.parts[i]));
    if (existing == node->children.end()) {
      auto created = std::make_unique<FsNode>();
      created->name = path.parts[i];
      created->directory = true;
      GiveShortName(fs, path.volume, *node, *created);
      FsNode* raw = created.get();
      node->children[Fold(path.parts[i])] = std::move(created);
      node = raw;
    } else if (!existing->second->directory) {
      throw std::invalid_argument("sim::Machine: a file stands where a folder is wanted");
    } else {
      node = existing->second.get();
    }
  }
  return *node;
}

FsPath SetupPath(const std::u16string& path) {
  plat::DWORD error = 0;
  auto parsed = ParseFsPath(path, /*lengthLimit=*/false, &error);
  if (!parsed) throw std::invalid_argument("sim::Machine: not a full Windows path");
  return *parsed;
}

// The version resource of an image: RT_VERSION, name 1, its first language.
struct VersionResource {
  std::vector<std::uint8_t> bytes;
  plat::DWORD error = plat::ERROR_SUCCESS;
};

VersionResource ReadVersionResource(const FsNode& file) {
  VersionResource result;
  const auto image = PeImage::Parse(file.data);
  if (!image) {
    result.error = plat::ERROR_BAD_EXE_FORMAT;
    return result;
  }
  const auto resources = image->Resources();
  if (!resources) {
    result.error = plat::ERROR_RESOURCE_DATA_NOT_FOUND;
    return result;
  }
  bool typeSeen = false;
  for (const PeResource& resource : *resources) {
    if (!(resource.type == PeResourceKey::Id(plat::RT_VERSION))) continue;
    typeSeen = true;
    if (!(resource.name == PeResourceKey::Id(kVersionResourceName))) continue;
    if (resource.data.empty()) break;
    result.bytes.assign(resource.data.begin(), resource.data.end());
    return result;
  }
  result.error =
      typeSeen ? plat::ERROR_RESOURCE_NAME_NOT_FOUND : plat::ERROR_RESOURCE_TYPE_NOT_FOUND;
  return result;
}

std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

FileSystemState::FileSystemState() {
  plat::DWORD error = 0;
  const auto temp = ParseFsPath(tempPath, /*lengthLimit=*/false, &error);
  MakeFolders(*this, *temp, /*includeLast=*/true);
}

// --- Set-up and observation ------------------------------------------------------------------

void Machine::AddDirectory(const std::u16string& path, DWORD attributes) {
  std::lock_guard guard(state_->lock);
  FsNode& folder = MakeFolders(state_->files, SetupPath(path), /*includeLast=*/true);
  folder.attributes = attributes & ~plat::FILE_ATTRIBUTE_DIRECTORY;
}

void Machine::AddFile(const std::u16string& path, std::vector<std::uint8_t> bytes,
                      DWORD attributes) {
  std::lock_guard guard(state_->lock);
  const FsPath parsed = SetupPath(path);
  if (parsed.parts.empty()) throw std::invalid_argument("sim::Machine: a file needs a name");
  FsNode& folder = MakeFolders(state_->files, parsed, /*includeLast=*/false);
  auto& file = folder.children[Fold(parsed.parts.back())];
  if (file && file->directory) throw std::invalid_argument("sim::Machine: a folder has that name");
  if (!file) {
    file = std::make_unique<FsNode>();
    file->creationTime = state_->files.now;
  }
  file->lastAccessTime = file->lastWriteTime = state_->files.now;
  file->name = parsed.parts.back();
  GiveShortName(state_->files, parsed.volume, folder, *file);
  file->attributes = attributes & ~plat::FILE_ATTRIBUTE_DIRECTORY;
  file->data = std::move(bytes);
}

void Machine::SetTempPath(std::u16string path) {
  std::lock_guard guard(state_->lock);
  state_->files.tempPath = std::move(path);
}

std::optional<DWORD> Machine::PathAttributes(const std::u16string& path) const {
  std::lock_guard guard(state_->lock);
  const Lookup found = Find(state_->files, SetupPath(path));
  if (!found.node) return std::nullopt;
  return found.node->directory ? (found.node->attributes | plat::FILE_ATTRIBUTE_DIRECTORY)
                               : found.node->attributes;
}

std::optional<std::vector<std::uint8_t>> Machine::FileBytes(const std::u16string& path) const {
  std::lock_guard guard(state_->lock);
  const Lookup found = Find(state_->files, SetupPath(path));
  if (!found.node || found.node->directory) return std::nullopt;
  return found.node->data;
}

int Machine::Shell32References() const {
  std::lock_guard guard(state_->lock);
  return state_->files.shell32References;
}

// --- plat::Files -----------------------------------------------------------------------------

BOOL Machine::PathFileExistsW(const WCHAR* path) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("PathFileExistsW")) {
    state_->SetThreadError(*fault);
    return plat::FALSE;
  }
  DWORD error = 0;
  const auto parsed = ParseFsPath(ViewOf(path), /*lengthLimit=*/true, &error);
  if (!parsed) return plat::FALSE;
  // The shell asks for the attributes, which a delete-pending file refuses.
  const Lookup found = Find(state_->files, *parsed);
  return found.node && !found.node->deletePending ? plat::TRUE : plat::FALSE;
}

DWORD Machine::GetFileAttributesW(const WCHAR* path) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetFileAttributesW")) {
    state_->SetThreadError(*fault);
    return plat::INVALID_FILE_ATTRIBUTES;
  }
  DWORD error = 0;
  const auto parsed = ParseFsPath(ViewOf(path), /*lengthLimit=*/true, &error);
  if (!parsed) {
    state_->SetThreadError(error == plat::ERROR_BAD_PATHNAME ? plat::ERROR_FILE_NOT_FOUND : error);
    return plat::INVALID_FILE_ATTRIBUTES;
  }
  const Lookup found = Find(state_->files, *parsed);
  if (!found.node) {
    state_->SetThreadError(found.error);
    return plat::INVALID_FILE_ATTRIBUTES;
  }
  // The query opens the file, which a pending deletion refuses: the name is taken, but its
  // attributes cannot be read (Wine reads them).
  if (found.node->deletePending) {
    state_->SetThreadError(plat::ERROR_ACCESS_DENIED);
    return plat::INVALID_FILE_ATTRIBUTES;
  }
  if (found.node->directory) return found.node->attributes | plat::FILE_ATTRIBUTE_DIRECTORY;
  return found.node->attributes != 0 ? found.node->attributes : plat::FILE_ATTRIBUTE_NORMAL;
}

DWORD Machine::GetShortPathNameW(const WCHAR* longPath, WCHAR* shortPath, DWORD size) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetShortPathNameW")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  const std::u16string_view text = ViewOf(longPath);
  DWORD error = 0;
  const auto parsed = ParseFsPath(text, /*lengthLimit=*/true, &error);
  if (!parsed) {
    state_->SetThreadError(error == plat::ERROR_BAD_PATHNAME ? plat::ERROR_FILE_NOT_FOUND : error);
    return 0;
  }
  // The volume as written: "C:", "\\?\C:", "\\srv\share" or "\\?\UNC\srv\share".
  std::size_t head = parsed->extended ? std::size_t{4} : std::size_t{0};
  if (parsed->volume.starts_with(u"\\\\")) {
    head += parsed->extended ? std::size_t{4} : std::size_t{2};  // "UNC\" or "\\"
    for (int separators = 0; head < text.size(); ++head) {
      if ((text[head] == u'\\' || text[head] == u'/') && ++separators == 2) break;
    }
  } else {
    head += 2;
  }
  std::u16string result(text.substr(0, head));
  const auto volume = state_->files.volumes.find(parsed->volume);
  if (volume == state_->files.volumes.end()) {
    state_->SetThreadError(plat::ERROR_PATH_NOT_FOUND);
    return 0;
  }
  FsNode* node = volume->second.get();
  for (std::size_t i = 0; i < parsed->parts.size(); ++i) {
    FsNode* child = node->directory ? ChildNamed(*node, parsed->parts[i]) : nullptr;
    if (!child) {
      const bool last = i + 1 == parsed->parts.size();
      state_->SetThreadError(last ? plat::ERROR_FILE_NOT_FOUND : plat::ERROR_PATH_NOT_FOUND);
      return 0;
    }
    result += u'\\';
    result += child->shortName.empty() ? parsed->parts[i] : child->shortName;
    node = child;
  }
  if (parsed->parts.empty() || text.back() == u'\\' || text.back() == u'/') result += u'\\';
  const auto length = static_cast<DWORD>(result.size());
  if (shortPath == nullptr || size <= length) return length + 1;
  std::copy(result.begin(), result.end(), shortPath);
  shortPath[length] = u'\0';
  return length;
}

namespace {

// The code page a conversion names; none for one the sim does not know.
std::optional<plat::UINT> KnownCodePage(plat::UINT codePage, plat::UINT ansi) {
  if (codePage == plat::CP_ACP) return ansi;
  if (codePage == 1252 || codePage == 1251) return codePage;
  return std::nullopt;
}

}  // namespace

int Machine::WideCharToMultiByte(plat::UINT codePage, DWORD /*flags*/, const WCHAR* wide,
                                 int wideLength, char* multi, int multiSize,
                                 const char* defaultChar, BOOL* usedDefault) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("WideCharToMultiByte")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  const auto page = KnownCodePage(codePage, state_->files.ansiCodePage);
  if (!page || wide == nullptr || wideLength < -1 || multiSize < 0) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view text =
      wideLength == -1 ? std::u16string_view(wide, ViewOf(wide).size() + 1)
                       : std::u16string_view(wide, static_cast<std::size_t>(wideLength));
  std::string bytes;
  bool lossy = false;
  for (const char16_t c : text) {
    bool missing = false;
    const std::string one = ToCodePage(*page, std::u16string_view(&c, 1), &missing);
    bytes += missing && defaultChar ? std::string(1, *defaultChar) : one;
    lossy = lossy || missing;
  }
  if (usedDefault) *usedDefault = lossy ? plat::TRUE : plat::FALSE;
  const auto count = static_cast<int>(bytes.size());
  if (multiSize == 0) return count;
  if (multi == nullptr || multiSize < count) {
    state_->SetThreadError(plat::ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(bytes.begin(), bytes.end(), multi);
  return count;
}

int Machine::MultiByteToWideChar(plat::UINT codePage, DWORD /*flags*/, const char* multi,
                                 int multiLength, WCHAR* wide, int wideSize) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("MultiByteToWideChar")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  const auto page = KnownCodePage(codePage, state_->files.ansiCodePage);
  if (!page || multi == nullptr || multiLength < -1 || wideSize < 0) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string_view bytes =
      multiLength == -1 ? std::string_view(multi, std::strlen(multi) + 1)
                        : std::string_view(multi, static_cast<std::size_t>(multiLength));
  const std::u16string text = FromCodePage(*page, bytes);
  const auto count = static_cast<int>(text.size());
  if (wideSize == 0) return count;
  if (wide == nullptr || wideSize < count) {
    state_->SetThreadError(plat::ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), wide);
  return count;
}

void Machine::SetAnsiCodePage(plat::UINT codePage) {
  if (codePage != 1252 && codePage != 1251) {
    throw std::invalid_argument("sim::Machine: only code pages 1252 and 1251 are modelled");
  }
  std::lock_guard guard(state_->lock);
  state_->files.ansiCodePage = codePage;
}

void Machine::SetShortNames(const std::u16string& volume, bool enabled) {
  std::lock_guard guard(state_->lock);
  const FsPath parsed = SetupPath(volume + u"\\");
  if (enabled) {
    state_->files.withoutShortNames.erase(parsed.volume);
  } else {
    state_->files.withoutShortNames.insert(parsed.volume);
  }
}

DWORD Machine::GetTempPathW(DWORD size, WCHAR* buffer) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetTempPathW")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  const std::u16string& temp = state_->files.tempPath;
  if (temp.empty()) {
    state_->SetThreadError(plat::ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const auto length = static_cast<DWORD>(temp.size());
  if (buffer == nullptr || size <= length) return length + 1;
  std::copy(temp.begin(), temp.end(), buffer);
  buffer[length] = u'\0';
  return length;
}

BOOL Machine::RemoveDirectoryW(const WCHAR* path) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("RemoveDirectoryW")) {
    state_->SetThreadError(*fault);
    return plat::FALSE;
  }
  DWORD error = 0;
  const auto parsed = ParseFsPath(ViewOf(path), /*lengthLimit=*/true, &error);
  if (!parsed) {
    state_->SetThreadError(error == plat::ERROR_BAD_PATHNAME ? plat::ERROR_FILE_NOT_FOUND : error);
    return plat::FALSE;
  }
  const Lookup found = Find(state_->files, *parsed);
  DWORD failure = found.error;
  if (found.node && !found.node->directory) failure = plat::ERROR_DIRECTORY;
  if (found.node && found.node->directory && !found.node->children.empty()) {
    failure = plat::ERROR_DIR_NOT_EMPTY;
  }
  if (found.node && found.parent == nullptr) failure = plat::ERROR_ACCESS_DENIED;  // a volume root
  if (failure != plat::ERROR_SUCCESS) {
    state_->SetThreadError(failure);
    return plat::FALSE;
  }
  found.parent->children.erase(Fold(parsed->parts.back()));
  return plat::TRUE;
}

const WCHAR* Machine::PathFindFileNameW(const WCHAR* path) {
  if (path == nullptr) return nullptr;
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p != u'\0'; ++p) {
    const bool separator = *p == u'\\' || *p == u'/' || *p == u':';
    if (separator && p[1] != u'\0' && p[1] != u'\\' && p[1] != u'/') name = p + 1;
  }
  return name;
}

int Machine::InvokeSHCreateDirectory(plat::FARPROC shCreateDirectory, plat::HWND /*owner*/,
                                     const WCHAR* path) {
  std::lock_guard guard(state_->lock);
  if (reinterpret_cast<std::uintptr_t>(shCreateDirectory) != kShCreateDirectoryAddress) {
    throw std::logic_error("sim::Machine: SHCreateDirectory called through a foreign address");
  }
  auto fail = [&](DWORD error) {
    state_->SetThreadError(error);
    return static_cast<int>(error);
  };
  if (const auto fault = state_->TakeFault("InvokeSHCreateDirectory")) return fail(*fault);
  DWORD error = 0;
  const auto parsed = ParseFsPath(ViewOf(path), /*lengthLimit=*/true, &error);
  if (!parsed) return fail(error);
  const auto volume = state_->files.volumes.find(parsed->volume);
  if (volume == state_->files.volumes.end()) {
    return fail(parsed->volume.starts_with(u"\\\\") ? plat::ERROR_BAD_NETPATH
                                                    : plat::ERROR_PATH_NOT_FOUND);
  }
  FsNode* node = volume->second.get();
  bool created = false;
  for (const auto& part : parsed->parts) {
    if (!node->directory) return fail(plat::ERROR_PATH_NOT_FOUND);
    FsNode* child = ChildNamed(*node, part);
    if (!child) {
      auto made = std::make_unique<FsNode>();
      made->name = part;
      made->directory = true;
      GiveShortName(state_->files, parsed->volume, *node, *made);
      child = made.get();
      node->children[Fold(part)] = std::move(made);
      created = true;
    }
    node = child;
  }
  if (!created) return fail(node->directory ? plat::ERROR_ALREADY_EXISTS : plat::ERROR_FILE_EXISTS);
  state_->SetThreadError(plat::ERROR_SUCCESS);
  return static_cast<int>(plat::ERROR_SUCCESS);
}

plat::HMODULE Machine::LoadLibraryW(const WCHAR* fileName) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("LoadLibraryW")) {
    state_->SetThreadError(*fault);
    return nullptr;
  }
  std::u16string_view name = ViewOf(fileName);
  name = name.substr(
      name.find_last_of(u'\\') == std::u16string_view::npos ? 0 : name.find_last_of(u'\\') + 1);
  if (EqualNoCase(name, u"rstrtmgr.dll") || EqualNoCase(name, u"rstrtmgr")) {
    return LoadRestartManager();  // restart_manager.cpp
  }
  if (!EqualNoCase(name, u"shell32.dll") && !EqualNoCase(name, u"shell32")) {
    state_->SetThreadError(plat::ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++state_->files.shell32References;
  return reinterpret_cast<plat::HMODULE>(kShell32Base);
}

BOOL Machine::FreeLibrary(plat::HMODULE module) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("FreeLibrary")) {
    state_->SetThreadError(*fault);
    return plat::FALSE;
  }
  if (IsRstrtmgr(reinterpret_cast<std::uintptr_t>(module))) return FreeRestartManager();
  if (reinterpret_cast<std::uintptr_t>(module) != kShell32Base ||
      state_->files.shell32References == 0) {
    state_->SetThreadError(plat::ERROR_INVALID_HANDLE);
    return plat::FALSE;
  }
  --state_->files.shell32References;
  return plat::TRUE;
}

namespace {

// The file a version function reads, or the error to report.
const FsNode* VersionSource(FileSystemState& fs, const WCHAR* path, DWORD* error) {
  const auto parsed = ParseFsPath(ViewOf(path), /*lengthLimit=*/true, error);
  if (!parsed) {
    if (*error == plat::ERROR_BAD_PATHNAME) *error = plat::ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const Lookup found = Find(fs, *parsed);
  if (!found.node) {
    *error = found.error;
    return nullptr;
  }
  if (found.node->directory) {
    *error = plat::ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return found.node;
}

}  // namespace

DWORD Machine::GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle) {
  std::lock_guard guard(state_->lock);
  if (handle) *handle = 0;
  if (const auto fault = state_->TakeFault("GetFileVersionInfoSizeW")) {
    state_->SetThreadError(*fault);
    return 0;
  }
  DWORD error = 0;
  const FsNode* file = VersionSource(state_->files, path, &error);
  if (!file) {
    state_->SetThreadError(error);
    return 0;
  }
  const VersionResource resource = ReadVersionResource(*file);
  if (resource.bytes.empty()) {
    state_->SetThreadError(resource.error);
    return 0;
  }
  return static_cast<DWORD>(resource.bytes.size());
}

BOOL Machine::GetFileVersionInfoW(const WCHAR* path, DWORD /*handle*/, DWORD size, void* data) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("GetFileVersionInfoW")) {
    state_->SetThreadError(*fault);
    return plat::FALSE;
  }
  if (data == nullptr) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return plat::FALSE;
  }
  DWORD error = 0;
  const FsNode* file = VersionSource(state_->files, path, &error);
  if (!file) {
    state_->SetThreadError(error);
    return plat::FALSE;
  }
  const VersionResource resource = ReadVersionResource(*file);
  if (resource.bytes.empty()) {
    state_->SetThreadError(resource.error);
    return plat::FALSE;
  }
  const std::size_t copied = std::min<std::size_t>(size, resource.bytes.size());
  std::memcpy(data, resource.bytes.data(), copied);
  state_->files.versionBlocks[data] = copied;
  return plat::TRUE;
}

BOOL Machine::VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer,
                             plat::UINT* length) {
  std::lock_guard guard(state_->lock);
  if (const auto fault = state_->TakeFault("VerQueryValueW")) {
    state_->SetThreadError(*fault);
    return plat::FALSE;
  }
  const auto known = state_->files.versionBlocks.find(block);
  if (known == state_->files.versionBlocks.end() || buffer == nullptr || length == nullptr) {
    state_->SetThreadError(plat::ERROR_INVALID_PARAMETER);
    return plat::FALSE;
  }
  // Only the root ("\": the VS_FIXEDFILEINFO) is looked up by the program.
  if (ViewOf(subBlock) != u"\\") {
    state_->SetThreadError(plat::ERROR_RESOURCE_TYPE_NOT_FOUND);
    return plat::FALSE;
  }
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding, the value.
  constexpr std::u16string_view kKey = u"VS_VERSION_INFO";
  constexpr std::size_t kValueOffset = 40;  // 6 + 32 bytes of key and NUL, aligned to 4
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  std::size_t available = known->second;
  bool valid = available >= kValueOffset;
  if (valid) {
    available = std::min<std::size_t>(available, ReadU16(bytes));
    for (std::size_t i = 0; valid && i <= kKey.size(); ++i) {
      const char16_t expected = i < kKey.size() ? kKey[i] : u'\0';
      valid = ReadU16(bytes + 6 + 2 * i) == expected;
    }
  }
  const std::size_t valueLength = valid ? ReadU16(bytes + 2) : 0;
  if (!valid || valueLength == 0 || kValueOffset + valueLength > available) {
    state_->SetThreadError(plat::ERROR_RESOURCE_TYPE_NOT_FOUND);
    return plat::FALSE;
  }
  *buffer = const_cast<std::uint8_t*>(bytes + kValueOffset);
  *length = static_cast<plat::UINT>(valueLength);
  return plat::TRUE;
}

}  // namespace sim

namespace sim {

FsLookup FindFsNode(FileSystemState& fs, const FsPath& path) {
  const Lookup found = Find(fs, path);
  return FsLookup{found.node, found.parent, found.error};
}

}  // namespace sim
