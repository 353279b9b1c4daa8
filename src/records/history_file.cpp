#include "records/history_file.h"

#include <cstdint>
#include <limits>

#include "common/product_constants.h"
#include "common/unique_handle.h"
#include "common/wide_string.h"
#include "system/reg_key.h"

namespace glimra {

namespace {

constexpr std::u16string_view kCounterPrefix = u"UpdateCount=";
constexpr char kEndOfText = 0x1A;

// The number after a counter line's prefix, read as strtol reads a 32-bit long: white space
// skipped, an optional sign, the digits up to the first other character (none: 0), clamped to
// the 32-bit range.
std::int32_t ReadCounter(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// A line of the file: one byte per character and CR LF. A character above U+00FF (only a
// caller's text could hold one) becomes '?'.
void AppendLine(std::string& bytes, std::u16string_view line) {
  for (const char16_t c : line) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  bytes += "\r\n";
}

using FileHandle = UniqueHandle<FileHandleTraits>;

}  // namespace

void UpdateHistoryFile(plat::Platform& platform, std::u16string_view version,
                       std::u16string_view productName) {
  std::u16string folder;
  {
    CRegKeyEx app(platform.registry);
    if (OpenForRead(platform.system, app, kProductAppKey) != plat::ERROR_SUCCESS ||
        app.QueryStringValue(u"ApplicationDir", folder) != plat::ERROR_SUCCESS) {
      folder.clear();
    }
  }
  if (folder.empty()) return;
  const std::u16string path = folder + u"\\version.txt";
  const std::vector<std::u16string> lines = ReadHistoryLines(platform, path);
  WriteHistoryFile(platform, path, lines, productName, version);
}

std::vector<std::u16string> ReadHistoryLines(plat::Platform& platform, const std::u16string& path) {
  std::vector<std::u16string> lines;
  FileHandle file(platform.processes,
                  platform.files.CreateFileW(path.c_str(), plat::GENERIC_READ,
                                             plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                             /*securityAttributes=*/nullptr, plat::OPEN_EXISTING,
                                             plat::FILE_ATTRIBUTE_NORMAL,
                                             /*templateFile=*/nullptr));
  if (!file) return lines;

  std::u16string line;
  auto endLine = [&] {
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  char buffer[4096];
  bool ended = false;
  while (!ended) {
    plat::DWORD read = 0;
    if (!platform.files.ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) || read == 0) {
      break;
    }
    for (plat::DWORD i = 0; i < read; ++i) {
      const char byte = buffer[i];
      if (byte == kEndOfText) {
        ended = true;
        break;
      }
      if (byte == '\n') {
        endLine();
      } else {
        line.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
      }
    }
  }
  // A last line without a line end counts like the others; a CR ends it only before an LF.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool WriteHistoryFile(plat::Platform& platform, const std::u16string& path,
                      const std::vector<std::u16string>& lines, std::u16string_view productName,
                      std::u16string_view version) {
  std::string bytes;
  AppendLine(bytes, version);
  std::int32_t entry = 1;
  bool counted = false;
  for (const std::u16string& line : lines) {
    if (std::u16string_view(line).starts_with(kCounterPrefix)) {
      const std::int32_t last = ReadCounter(std::u16string_view(line).substr(kCounterPrefix.size()));
      // No wrap to a negative number at the top of the range.
      entry = last < std::numeric_limits<std::int32_t>::max() ? last + 1 : last;
      counted = true;
      AppendLine(bytes, FormatWide(u"%s%d", {kCounterPrefix, entry}));
    } else {
      AppendLine(bytes, line);
    }
  }
  if (!counted) AppendLine(bytes, FormatWide(u"%s%d", {kCounterPrefix, std::int32_t{1}}));

  plat::SYSTEMTIME now{};
  platform.clock.GetLocalTime(&now);
  AppendLine(bytes, FormatWide(u"Updated_%d_Date=%d/%d/%d %02d:%02d:%02d",
                               {entry, std::int32_t{now.wYear}, std::int32_t{now.wMonth},
                                std::int32_t{now.wDay}, std::int32_t{now.wHour},
                                std::int32_t{now.wMinute}, std::int32_t{now.wSecond}}));
  AppendLine(bytes, FormatWide(u"Updated_%d_ProductName=%s", {entry, productName}));
  AppendLine(bytes, FormatWide(u"Updated_%d_Version=%s", {entry, version}));
  AppendLine(bytes, FormatWide(u"Updated_%d_ProductGUID=%s", {entry, kProductCode}));

  // The old file is replaced only by a complete new one.
  const std::u16string temporary = path + u".tmp";
  bool complete = false;
  {
    FileHandle file(platform.processes,
                    platform.files.CreateFileW(temporary.c_str(), plat::GENERIC_WRITE,
                                               /*shareMode=*/0, /*securityAttributes=*/nullptr,
                                               plat::CREATE_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL,
                                               /*templateFile=*/nullptr));
    if (!file) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      plat::DWORD written = 0;
      if (!platform.files.WriteFile(file.get(), bytes.data() + done,
                                    static_cast<plat::DWORD>(bytes.size() - done), &written,
                                    nullptr) ||
          written == 0) {
        break;
      }
      done += written;
    }
    complete = done == bytes.size() && platform.files.FlushFileBuffers(file.get());
    // A close that fails may have lost buffered data.
    complete = platform.processes.CloseHandle(file.release()) && complete;
  }
  if (complete &&
      platform.files.MoveFileExW(temporary.c_str(), path.c_str(),
                                 plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  platform.files.DeleteFileW(temporary.c_str());
  return false;
}

}  // namespace glimra
