#include "apply/payload_extraction.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "apply/temp_workspace.h"
#include "common/unique_handle.h"
#include "szdd/szdd.h"

namespace glimra {
namespace {

using plat::DWORD;
using plat::HRESULT;

// The last error as an HRESULT; a call that failed without setting one (LockResource never sets
// it) still fails, as a payload that cannot be expanded.
HRESULT FailureFromLastError(plat::Platform& platform) {
  const HRESULT result = plat::HRESULT_FROM_WIN32(platform.processes.GetLastError());
  return result < 0 ? result : kPayloadNotExpanded;
}

// The expanded length the container's header declares (bytes 10 to 13, little-endian); none when
// the resource is too short to hold a header.
std::optional<std::uint32_t> DeclaredLength(const void* resource, DWORD size) {
  if (size < szdd::kHeaderSize) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(resource);
  return static_cast<std::uint32_t>(bytes[10]) | static_cast<std::uint32_t>(bytes[11]) << 8 |
         static_cast<std::uint32_t>(bytes[12]) << 16 | static_cast<std::uint32_t>(bytes[13]) << 24;
}

const szdd::PayloadDigest* FindDigest(std::span<const szdd::PayloadDigest> digests,
                                      plat::WORD resourceId) {
  for (const szdd::PayloadDigest& digest : digests) {
    if (digest.resourceId == resourceId) return &digest;
  }
  return nullptr;
}

// Reads the open file from its start and compares it with the recorded length and hash.
bool MatchesRecord(plat::Platform& platform, plat::HANDLE file, const szdd::PayloadDigest& digest) {
  if (platform.files.SetFilePointer(file, 0, nullptr, plat::FILE_BEGIN) != 0) return false;
  szdd::Sha256 hash;
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!platform.files.ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got,
                                 nullptr)) {
      return false;
    }
    if (got == 0) break;
    total += got;
    if (total > digest.expandedLength) return false;
    hash.Update(std::span<const std::uint8_t>(chunk.data(), got));
  }
  return total == digest.expandedLength && hash.Final() == digest.sha256;
}

// Whether OpenFile, under LZOpenFileW, can take path: it must come back unchanged from the ANSI
// code page (a character the code page lacks arrives as '?' or a look-alike and names another
// file) and stay under OFS_MAXPATHNAME bytes there.
bool LzCanTake(plat::Files& files, const std::u16string& path) {
  const auto length = static_cast<int>(path.size());
  const int needed = files.WideCharToMultiByte(plat::CP_ACP, /*flags=*/0, path.c_str(), length,
                                               nullptr, 0, nullptr, nullptr);
  if (needed <= 0 || needed >= plat::OFS_MAXPATHNAME) return false;
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  if (files.WideCharToMultiByte(plat::CP_ACP, /*flags=*/0, path.c_str(), length, narrow.data(),
                                needed, nullptr, nullptr) != needed) {
    return false;
  }
  const int back =
      files.MultiByteToWideChar(plat::CP_ACP, /*flags=*/0, narrow.data(), needed, nullptr, 0);
  if (back <= 0) return false;
  std::u16string wide(static_cast<std::size_t>(back), u'\0');
  if (files.MultiByteToWideChar(plat::CP_ACP, /*flags=*/0, narrow.data(), needed, wide.data(),
                                back) != back) {
    return false;
  }
  return wide == path;
}

// The 8.3 form of an existing file or folder, without an extended-length prefix (short enough
// not to need one); empty when it cannot be had.
std::u16string ShortForm(plat::Files& files, const std::u16string& path) {
  const std::u16string asked = ToLongPath(path);
  const DWORD needed = files.GetShortPathNameW(asked.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::vector<plat::WCHAR> buffer(std::size_t{needed} + 1, u'\0');
  const DWORD length = files.GetShortPathNameW(asked.c_str(), buffer.data(), needed + 1);
  if (length == 0 || length > needed) return {};
  std::u16string result(buffer.data(), length);
  if (result.starts_with(uR"(\\?\UNC\)")) {
    result.replace(0, 8, uR"(\\)");
  } else if (result.starts_with(uR"(\\?\)")) {
    result.erase(0, 4);
  }
  return result;
}

// A path to <workspace><name> that LZOpenFileW can take: the plain one when it can; else the
// workspace's 8.3 form followed by the name; else the file's own 8.3 form, for which an output
// file is created first (created is then set). Empty when none serves (8.3 names turned off).
std::u16string LzPath(plat::Platform& platform, const std::u16string& workspace,
                      const std::u16string& name, bool output, bool& created) {
  plat::Files& files = platform.files;
  const std::u16string plain = workspace + name;
  if (LzCanTake(files, plain)) return plain;
  std::u16string viaFolder = ShortForm(files, workspace);
  if (!viaFolder.empty()) {
    if (viaFolder.back() != u'\\') viaFolder.push_back(u'\\');
    viaFolder += name;
    if (LzCanTake(files, viaFolder)) return viaFolder;
  }
  if (output) {
    FileHandle file(
        platform.processes,
        files.CreateFileW(ToLongPath(plain).c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                          /*shareMode=*/0, /*securityAttributes=*/nullptr, plat::CREATE_ALWAYS,
                          /*flagsAndAttributes=*/0, /*templateFile=*/nullptr));
    if (!file) return {};
    created = true;
  }
  std::u16string own = ShortForm(files, plain);
  if (own.empty() || !LzCanTake(files, own)) return {};
  return own;
}

// Expands the compressed copy into the expanded file; the LZ functions' count, or a negative
// value when an open or the copy failed.
plat::LONG Expand(plat::Platform& platform, const std::u16string& compressed,
                  const std::u16string& expanded) {
  plat::OFSTRUCT sourceRecord{};
  plat::OFSTRUCT destinationRecord{};
  sourceRecord.cBytes = sizeof sourceRecord;
  destinationRecord.cBytes = sizeof destinationRecord;
  const int source = platform.lz.LZOpenFileW(compressed.c_str(), &sourceRecord,
                                             plat::OF_READ | plat::OF_SHARE_EXCLUSIVE);
  const int destination =
      platform.lz.LZOpenFileW(expanded.c_str(), &destinationRecord,
                              plat::OF_CREATE | plat::OF_WRITE | plat::OF_SHARE_EXCLUSIVE);
  if (source < 0 || destination < 0) {
    if (source >= 0) platform.lz.LZClose(source);
    if (destination >= 0) platform.lz.LZClose(destination);
    return plat::LZERROR_BADINHANDLE;
  }
  const plat::LONG copied = platform.lz.LZCopy(source, destination);
  platform.lz.LZClose(source);
  platform.lz.LZClose(destination);
  return copied;
}

// Checks the expanded file against its record and stamps its times. Stamping failures are
// ignored; a file that cannot be checked or does not match fails.
HRESULT CheckAndStamp(plat::Platform& platform, const std::u16string& expanded,
                      const szdd::PayloadDigest& digest, const PatchTimestamp& stamp) {
  FileHandle file(
      platform.processes,
      platform.files.CreateFileW(expanded.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                 /*shareMode=*/0, /*securityAttributes=*/nullptr,
                                 plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL,
                                 /*templateFile=*/nullptr));
  if (!file) return FailureFromLastError(platform);
  if (!MatchesRecord(platform, file.get(), digest)) return kPayloadNotExpanded;
  const plat::SYSTEMTIME time{stamp.year, stamp.month,  /*wDayOfWeek=*/0, stamp.day,
                              stamp.hour, stamp.minute, stamp.second,     stamp.millisecond};
  plat::FILETIME fileTime{};
  if (platform.clock.SystemTimeToFileTime(&time, &fileTime)) {
    platform.files.SetFileTime(file.get(), &fileTime, &fileTime, &fileTime);
  }
  return plat::S_OK;
}

}  // namespace

HRESULT ExtractPayload(plat::Platform& platform, const std::u16string& workspace,
                       const PatchEntry& item, plat::HMODULE module, std::u16string& expandedPath,
                       std::span<const szdd::PayloadDigest> digests) {
  expandedPath.clear();
  const auto resourceId =
      static_cast<plat::WORD>(std::llabs(static_cast<long long>(item.resourceId)));
  plat::HRSRC resource =
      platform.resources.FindResourceW(module, plat::MakeIntResourceW(resourceId), u"PATCH");
  if (resource == nullptr) return FailureFromLastError(platform);

  const std::u16string fileName = platform.files.PathFindFileNameW(item.target.c_str());
  const DWORD size = platform.resources.SizeofResource(module, resource);
  plat::HGLOBAL loaded = platform.resources.LoadResource(module, resource);
  if (loaded == nullptr) return FailureFromLastError(platform);
  const void* bytes = platform.resources.LockResource(loaded);
  if (bytes == nullptr) return FailureFromLastError(platform);

  const std::u16string compressed = ToLongPath(workspace + fileName + u".tmp");
  const std::u16string expanded = ToLongPath(workspace + fileName);

  HRESULT result = plat::S_OK;
  {
    FileHandle copy(
        platform.processes,
        platform.files.CreateFileW(compressed.c_str(), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                   /*shareMode=*/0, /*securityAttributes=*/nullptr,
                                   plat::CREATE_ALWAYS, /*flagsAndAttributes=*/0,
                                   /*templateFile=*/nullptr));
    if (!copy) return FailureFromLastError(platform);
    platform.files.SetFilePointer(copy.get(), 0, nullptr, plat::FILE_BEGIN);
    platform.files.SetEndOfFile(copy.get());
    DWORD written = 0;
    if (!platform.files.WriteFile(copy.get(), bytes, size, &written, nullptr)) {
      result = FailureFromLastError(platform);
    } else if (written != size) {
      // A short copy would expand to a short file without any complaint.
      result = kPayloadNotExpanded;
    }
  }

  if (result >= 0) {
    const szdd::PayloadDigest* digest = FindDigest(digests, resourceId);
    const std::optional<std::uint32_t> declared = DeclaredLength(bytes, size);
    // OpenFile under the LZ functions takes ANSI paths of fewer than 128 bytes: a workspace in a
    // profile named outside the code page, or deep, is handed over in its 8.3 form.
    bool createdForShortName = false;
    bool unused = false;
    const std::u16string lzSource =
        LzPath(platform, workspace, fileName + u".tmp", /*output=*/false, unused);
    const std::u16string lzDestination =
        lzSource.empty()
            ? std::u16string()
            : LzPath(platform, workspace, fileName, /*output=*/true, createdForShortName);
    const plat::LONG copied = lzDestination.empty() ? plat::LZERROR_BADINHANDLE
                                                    : Expand(platform, lzSource, lzDestination);
    if (lzDestination.empty()) {
      result = kPayloadNotExpanded;
      if (createdForShortName) platform.files.DeleteFileW(expanded.c_str());
    } else if (copied < 0) {
      result = kPayloadNotExpanded;
    } else if (digest == nullptr || !declared ||
               static_cast<std::uint64_t>(copied) != digest->expandedLength ||
               static_cast<std::uint64_t>(copied) != *declared) {
      // LZCopy expands all the data whatever the header declares: a container whose header
      // disagrees with its data is damaged even when the data matches the record.
      result = kPayloadNotExpanded;
      platform.files.DeleteFileW(expanded.c_str());
    } else {
      result = CheckAndStamp(platform, expanded, *digest, item.timestamp);
      if (result < 0) platform.files.DeleteFileW(expanded.c_str());
    }
  }
  if (result >= 0) expandedPath = expanded;

  DeleteWorkspaceFile(platform, compressed);
  return result;
}

}  // namespace glimra
