// Dialog templates. Both forms are a header, the menu, class and title fields, the font when
// DS_SETFONT is set, then the items, each starting on a DWORD boundary.
#include "platform/sim/dialog_template.h"

#include <cstring>
#include <limits>

#include "platform/ui.h"

namespace sim {
namespace {

class Reader {
 public:
  Reader(const std::uint8_t* base, std::optional<std::size_t> size) : base_(base), size_(size) {}

  bool ok() const { return ok_; }
  std::size_t offset() const { return offset_; }

  template <typename T>
  T Read() {
    T value{};
    if (!Fits(sizeof(T))) return value;
    std::memcpy(&value, base_ + offset_, sizeof(T));
    offset_ += sizeof(T);
    return value;
  }

  std::u16string ReadString() {
    std::u16string text;
    for (;;) {
      const auto c = Read<char16_t>();
      if (!ok_ || c == u'\0') return text;
      text.push_back(c);
    }
  }

  NameOrOrdinal ReadNameOrOrdinal() {
    if (!Fits(2)) return {};
    plat::WORD first = 0;
    std::memcpy(&first, base_ + offset_, 2);
    if (first == 0) {
      offset_ += 2;
      return {};
    }
    if (first == 0xFFFF) {
      offset_ += 2;
      return Read<plat::WORD>();
    }
    return ReadString();
  }

  void AlignTo(std::size_t boundary) {
    const std::size_t padding = (boundary - offset_ % boundary) % boundary;
    if (Fits(padding)) offset_ += padding;
  }

  std::vector<std::uint8_t> ReadBytes(std::size_t count) {
    if (!Fits(count)) return {};
    std::vector<std::uint8_t> bytes(base_ + offset_, base_ + offset_ + count);
    offset_ += count;
    return bytes;
  }

 private:
  bool Fits(std::size_t count) {
    if (size_ && (offset_ > *size_ || *size_ - offset_ < count)) ok_ = false;
    return ok_;
  }

  const std::uint8_t* base_;
  std::optional<std::size_t> size_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace

std::u16string PredefinedClassName(plat::WORD ordinal) {
  switch (ordinal) {
    case 0x0080: return u"Button";
    case 0x0081: return u"Edit";
    case 0x0082: return u"Static";
    case 0x0083: return u"ListBox";
    case 0x0084: return u"ScrollBar";
    case 0x0085: return u"ComboBox";
    default: return {};
  }
}

std::optional<DialogTemplate> ParseDialogTemplate(const void* bytes,
                                                  std::optional<std::size_t> size) {
  if (!bytes) return std::nullopt;
  Reader in(static_cast<const std::uint8_t*>(bytes), size);
  DialogTemplate dialog;
  const auto version = in.Read<plat::WORD>();
  const auto signature = in.Read<plat::WORD>();
  if (!in.ok()) return std::nullopt;
  dialog.extended = signature == 0xFFFF;
  plat::WORD count = 0;
  if (dialog.extended) {
    if (version != 1) return std::nullopt;
    dialog.helpId = in.Read<plat::DWORD>();
    dialog.exStyle = in.Read<plat::DWORD>();
    dialog.style = in.Read<plat::DWORD>();
  } else {
    dialog.style = static_cast<plat::DWORD>(version) | (static_cast<plat::DWORD>(signature) << 16);
    dialog.exStyle = in.Read<plat::DWORD>();
  }
  count = in.Read<plat::WORD>();
  dialog.x = in.Read<short>();
  dialog.y = in.Read<short>();
  dialog.cx = in.Read<short>();
  dialog.cy = in.Read<short>();
  dialog.menu = in.ReadNameOrOrdinal();
  dialog.windowClass = in.ReadNameOrOrdinal();
  dialog.title = in.ReadString();
  if (dialog.style & plat::DS_SETFONT) {
    dialog.pointSize = in.Read<plat::WORD>();
    if (dialog.extended) {
      dialog.weight = in.Read<plat::WORD>();
      dialog.italic = in.Read<std::uint8_t>();
      dialog.charset = in.Read<std::uint8_t>();
    }
    dialog.typeface = in.ReadString();
  }
  if (!in.ok()) return std::nullopt;

  for (plat::WORD i = 0; i < count; ++i) {
    in.AlignTo(4);
    DialogItem item;
    if (dialog.extended) {
      item.helpId = in.Read<plat::DWORD>();
      item.exStyle = in.Read<plat::DWORD>();
      item.style = in.Read<plat::DWORD>();
    } else {
      item.style = in.Read<plat::DWORD>();
      item.exStyle = in.Read<plat::DWORD>();
    }
    item.x = in.Read<short>();
    item.y = in.Read<short>();
    item.cx = in.Read<short>();
    item.cy = in.Read<short>();
    item.id = dialog.extended ? in.Read<plat::DWORD>() : in.Read<plat::WORD>();
    item.windowClass = in.ReadNameOrOrdinal();
    item.title = in.ReadNameOrOrdinal();
    const auto extra = in.Read<plat::WORD>();
    // The standard form counts the size field itself in the creation data's size.
    std::size_t dataSize = extra;
    if (!dialog.extended && dataSize >= 2) dataSize -= 2;
    item.creationData = in.ReadBytes(dataSize);
    if (!in.ok()) return std::nullopt;
    if (std::holds_alternative<std::monostate>(item.windowClass)) return std::nullopt;
    dialog.items.push_back(std::move(item));
  }
  return dialog;
}

}  // namespace sim
