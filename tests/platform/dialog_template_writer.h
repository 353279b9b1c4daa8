// Dialog templates built in memory for the window tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace test_dialogs {

// Builds an extended dialog template: header, font, then items on DWORD boundaries.
class TemplateWriter {
 public:
  TemplateWriter& Header(plat::DWORD style, short cx, short cy, std::u16string_view title,
                         std::uint16_t count) {
    Word(1);
    Word(0xFFFF);
    Dword(0);  // help id
    Dword(0);  // extended style
    Dword(style);
    Word(count);
    for (const short v : {short{0}, short{0}, cx, cy}) Word(static_cast<std::uint16_t>(v));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(title);
    if (style & plat::DS_SETFONT) {
      Word(8);
      Word(400);
      bytes_.push_back(0);
      bytes_.push_back(1);
      Text(u"MS Shell Dlg");
    }
    return *this;
  }
  // className: an ordinal (0x0082 static) when it holds one character below 0x100.
  TemplateWriter& Item(plat::DWORD id, std::u16string_view className, plat::DWORD style, short x,
                       short y, short cx, short cy, std::u16string_view text) {
    while (bytes_.size() % 4) bytes_.push_back(0);
    Dword(0);
    Dword(0);
    Dword(style);
    for (const short v : {x, y, cx, cy}) Word(static_cast<std::uint16_t>(v));
    Dword(id);
    if (className.size() == 1 && className[0] < 0x100) {
      Word(0xFFFF);
      Word(className[0]);
    } else {
      Text(className);
    }
    Text(text);
    Word(0);  // no creation data
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void Word(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void Dword(plat::DWORD v) {
    Word(static_cast<std::uint16_t>(v));
    Word(static_cast<std::uint16_t>(v >> 16));
  }
  void Text(std::u16string_view text) {
    for (const char16_t c : text) Word(c);
    Word(0);
  }
  std::vector<std::uint8_t> bytes_;
};

inline constexpr plat::DWORD kDialogStyle = 0x80C800C8;

// The progress dialog's layout with a text of its own.
inline std::vector<std::uint8_t> ProgressTemplate(std::u16string_view progressClass =
                                                      u"msctls_progress32") {
  return TemplateWriter()
      .Header(kDialogStyle, 250, 53, u"Dialog", 2)
      .Item(1100, std::u16string(1, u'\x82'), 0x50020001, 12, 6, 222, 24, u"Text")
      .Item(1101, progressClass, 0x50800009, 12, 36, 222, 9, u"")
      .bytes();
}

}  // namespace test_dialogs
