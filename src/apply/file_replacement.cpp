#include "apply/file_replacement.h"

#include <cstdint>
#include <optional>

#include "apply/temp_workspace.h"
#include "common/unique_handle.h"
#include "common/wide_string.h"

namespace glimra {
namespace {

using plat::DWORD;
using plat::HRESULT;

constexpr DWORD kProtective = plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN;
constexpr HRESULT kInUse = plat::HRESULT_FROM_WIN32(plat::ERROR_SHARING_VIOLATION);
constexpr HRESULT kAccessDenied = plat::HRESULT_FROM_WIN32(plat::ERROR_ACCESS_DENIED);
constexpr DWORD kReplaceFlags = plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH;

// The last error as an HRESULT; a call that failed without setting one still fails, with E_FAIL.
HRESULT FailureFromLastError(plat::Platform& platform) {
  const HRESULT result = plat::HRESULT_FROM_WIN32(platform.processes.GetLastError());
  return result < 0 ? result : plat::E_FAIL;
}

// In FILE_BASIC_INFO, attributes of 0 mean "leave them as they are": no attributes at all must be
// written as FILE_ATTRIBUTE_NORMAL, or a file that was only read-only and hidden would stay so.
DWORD NonZero(DWORD attributes) {
  return attributes != 0 ? attributes : plat::FILE_ATTRIBUTE_NORMAL;
}

// The handle-based attribute functions, when kernel32 exports both.
struct BasicInfoFunctions {
  plat::FARPROC get = nullptr;
  plat::FARPROC set = nullptr;
  bool available() const { return get != nullptr && set != nullptr; }
};

BasicInfoFunctions LookUpBasicInfoFunctions(plat::Platform& platform) {
  BasicInfoFunctions functions;
  // No reference is taken: nothing to release.
  plat::HMODULE kernel32 = platform.processes.GetModuleHandleW(u"kernel32.dll");
  if (kernel32 == nullptr) return functions;
  functions.get = platform.processes.GetProcAddress(kernel32, "GetFileInformationByHandleEx");
  functions.set = platform.processes.GetProcAddress(kernel32, "SetFileInformationByHandle");
  return functions;
}

FileHandle OpenForAttributes(plat::Platform& platform, const std::u16string& path) {
  return FileHandle(
      platform.processes,
      platform.files.CreateFileW(path.c_str(), plat::GENERIC_READ | plat::FILE_WRITE_ATTRIBUTES,
                                 plat::FILE_SHARE_READ, /*securityAttributes=*/nullptr,
                                 plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL,
                                 /*templateFile=*/nullptr));
}

// What the new file takes over from the target it replaces.
struct FormerTarget {
  DWORD attributes = 0;
  std::int64_t creationTime = 0;  // 0: unknown, the new file keeps its own
};

// The target's attributes and creation time, read by handle; with clear, its protective bits are
// cleared too. Nothing when it cannot be opened or read.
std::optional<FormerTarget> ReadByHandle(plat::Platform& platform,
                                         const BasicInfoFunctions& functions,
                                         const std::u16string& target, bool clear) {
  FileHandle file = OpenForAttributes(platform, target);
  if (!file) return std::nullopt;
  plat::FILE_BASIC_INFO info{};
  if (!platform.files.InvokeGetFileInformationByHandleEx(functions.get, file.get(),
                                                         plat::FileBasicInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  const DWORD attributes = info.FileAttributes;
  if (clear && (attributes & kProtective)) {
    info.FileAttributes = NonZero(attributes & ~kProtective);
    platform.files.InvokeSetFileInformationByHandle(functions.set, file.get(), plat::FileBasicInfo,
                                                    &info, sizeof info);
  }
  return FormerTarget{attributes, info.CreationTime};
}

// What the target is now, by handle or by path; with clear, its protective bits are cleared, so
// that it can be replaced or deleted. Outcomes are ignored.
std::optional<FormerTarget> ReadTarget(plat::Platform& platform,
                                       const BasicInfoFunctions& functions,
                                       const std::u16string& target, bool clear) {
  if (functions.available()) return ReadByHandle(platform, functions, target, clear);
  const DWORD former = platform.files.GetFileAttributesW(target.c_str());
  if (former == plat::INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (clear && (former & kProtective)) {
    platform.files.SetFileAttributesW(target.c_str(), former & ~kProtective);
  }
  return FormerTarget{former, 0};
}

// The attributes the replaced target ends with: its former ones but encryption, and archive, as
// a copy over it would have given it.
DWORD AttributesAfter(const FormerTarget& former) {
  return (former.attributes & ~plat::FILE_ATTRIBUTE_ENCRYPTED) | plat::FILE_ATTRIBUTE_ARCHIVE;
}

// Writes the new copy's data to the disk and gives it the target's former attributes and
// creation time, so that renaming it over the target leaves a file such as a copy over the target
// would have. Fails only when the data cannot be flushed; attributes and times are best effort.
HRESULT SealNewCopy(plat::Platform& platform, const BasicInfoFunctions& functions,
                    const std::u16string& copy, const std::optional<FormerTarget>& former) {
  FileHandle file(platform.processes,
                  platform.files.CreateFileW(copy.c_str(), plat::GENERIC_WRITE | plat::GENERIC_READ,
                                             /*shareMode=*/0, /*securityAttributes=*/nullptr,
                                             plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL,
                                             /*templateFile=*/nullptr));
  if (!file) return FailureFromLastError(platform);
  if (!platform.files.FlushFileBuffers(file.get())) return FailureFromLastError(platform);
  if (!former) return plat::S_OK;
  if (functions.available()) {
    plat::FILE_BASIC_INFO info{};
    if (platform.files.InvokeGetFileInformationByHandleEx(
            functions.get, file.get(), plat::FileBasicInfo, &info, sizeof info)) {
      info.FileAttributes = AttributesAfter(*former);
      if (former->creationTime > 0) info.CreationTime = former->creationTime;
      platform.files.InvokeSetFileInformationByHandle(functions.set, file.get(),
                                                      plat::FileBasicInfo, &info, sizeof info);
    }
    return plat::S_OK;
  }
  file.reset();
  platform.files.SetFileAttributesW(copy.c_str(), AttributesAfter(*former));
  return plat::S_OK;
}

std::u16string SideNameNow(plat::Platform& platform, const std::u16string& target) {
  return MakeSideName(target, platform.processes.GetCurrentProcessId(),
                      platform.clock.GetTickCount());
}

void ScheduleDeletion(plat::Platform& platform, const std::u16string& path) {
  platform.files.MoveFileExW(path.c_str(), /*newPath=*/nullptr, plat::MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Where the new file is made before it takes the target's name: one fixed name per target, so a
// run that stopped before the rename leaves nothing the next run does not reuse.
std::u16string NewCopyName(const std::u16string& target) {
  return ToLongPath(target + u".tmp.new");
}

// Removes a new copy that will not be used; one that cannot go now goes at the next restart.
void DiscardNewCopy(plat::Platform& platform, const std::u16string& copy) {
  platform.files.SetFileAttributesW(copy.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
  if (platform.files.DeleteFileW(copy.c_str())) return;
  const DWORD error = platform.processes.GetLastError();
  if (error != plat::ERROR_FILE_NOT_FOUND && error != plat::ERROR_PATH_NOT_FOUND) {
    ScheduleDeletion(platform, copy);
  }
}

}  // namespace

std::u16string MakeSideName(std::u16string_view target, DWORD processId, DWORD ticks) {
  return FormatWide(u"%s.tmp.%d-%d", {target, static_cast<std::int32_t>(processId),
                                      static_cast<std::int32_t>(ticks)});
}

HRESULT ReplaceTargetFile(plat::Platform& platform, const std::u16string& target,
                          const std::u16string& source) {
  const BasicInfoFunctions functions = LookUpBasicInfoFunctions(platform);
  const std::optional<FormerTarget> former =
      ReadTarget(platform, functions, target, /*clear=*/false);

  // The new file is made complete beside the target and then renamed over it, so that the name
  // holds the whole old file or the whole new one whenever the run stops.
  const std::u16string copy = NewCopyName(target);
  // A copy left by a run that stopped may be read-only, which a copy over it would meet.
  if (platform.files.GetFileAttributesW(copy.c_str()) != plat::INVALID_FILE_ATTRIBUTES) {
    platform.files.SetFileAttributesW(copy.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
  }
  if (!platform.files.CopyFileW(source.c_str(), copy.c_str(), /*failIfExists=*/plat::FALSE)) {
    const HRESULT copyError = FailureFromLastError(platform);
    DiscardNewCopy(platform, copy);
    return copyError;
  }
  if (const HRESULT sealed = SealNewCopy(platform, functions, copy, former); sealed < 0) {
    DiscardNewCopy(platform, copy);
    return sealed;
  }
  // A read-only target refuses the rename. Its bits are cleared only now, so that a stop before
  // the rename loses them in as few steps as possible: the new copy carries them.
  if (former && (former->attributes & kProtective)) {
    ReadTarget(platform, functions, target, /*clear=*/true);
  }
  if (platform.files.MoveFileExW(copy.c_str(), target.c_str(), kReplaceFlags)) return plat::S_OK;
  const HRESULT replaceError = FailureFromLastError(platform);
  // An open target refuses the rename: as a sharing conflict when its holder does not share
  // deletion, as access denied when it does or maps it as a running image. Either may still let
  // it be moved aside.
  if (replaceError != kInUse && replaceError != kAccessDenied) {
    DiscardNewCopy(platform, copy);
    return replaceError;
  }

  // Should the run stop while the name is free, the next start of Windows gives it the new copy;
  // once the name holds a file again, that rename finds it taken and does nothing.
  platform.files.MoveFileExW(copy.c_str(), target.c_str(), plat::MOVEFILE_DELAY_UNTIL_REBOOT);
  const std::u16string side = SideNameNow(platform, target);
  if (!platform.files.MoveFileW(target.c_str(), side.c_str())) {
    const HRESULT moveError = FailureFromLastError(platform);
    DiscardNewCopy(platform, copy);
    return moveError;
  }
  // Until this rename the target's name holds no file; the old one lies under the side name.
  if (platform.files.MoveFileExW(copy.c_str(), target.c_str(), plat::MOVEFILE_WRITE_THROUGH)) {
    // Only now may the old content go: the new copy holds the name.
    ScheduleDeletion(platform, side);
    return plat::S_OK;
  }
  const HRESULT secondError = FailureFromLastError(platform);
  // Back under its name if possible; either way nothing is scheduled, so no restart deletes the
  // only copy of the file.
  platform.files.MoveFileW(side.c_str(), target.c_str());
  DiscardNewCopy(platform, copy);
  return secondError;
}

HRESULT RemoveTargetFile(plat::Platform& platform, const std::u16string& target) {
  const BasicInfoFunctions functions = LookUpBasicInfoFunctions(platform);
  ReadTarget(platform, functions, target, /*clear=*/true);
  if (platform.files.DeleteFileW(target.c_str())) return plat::S_OK;
  const HRESULT deleteError = FailureFromLastError(platform);
  if (deleteError != kInUse) return deleteError;

  const std::u16string side = SideNameNow(platform, target);
  if (!platform.files.MoveFileW(target.c_str(), side.c_str()))
    return FailureFromLastError(platform);
  ScheduleDeletion(platform, side);
  return plat::S_OK;
}

}  // namespace glimra
