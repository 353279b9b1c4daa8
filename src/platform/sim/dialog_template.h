// Reading an in-memory dialog template, standard or extended, as CreateDialogIndirectParamW
// reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace sim {

// A class, menu or text field: absent, an ordinal (0xFFFF then a WORD) or a string.
using NameOrOrdinal = std::variant<std::monostate, plat::WORD, std::u16string>;

struct DialogItem {
  plat::DWORD helpId = 0;
  plat::DWORD exStyle = 0;
  plat::DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  plat::DWORD id = 0;  // a WORD in the standard form
  NameOrOrdinal windowClass;
  NameOrOrdinal title;
  std::vector<std::uint8_t> creationData;
};

struct DialogTemplate {
  bool extended = false;
  plat::DWORD helpId = 0;
  plat::DWORD exStyle = 0;
  plat::DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal menu;
  NameOrOrdinal windowClass;
  std::u16string title;
  // With DS_SETFONT.
  plat::WORD pointSize = 0;
  plat::WORD weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t charset = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

// Parses the template at bytes. size bounds the reading when the template's extent is known (a
// loaded resource); std::nullopt reads as far as the template says. Nothing when the template is
// malformed: an extended header whose version is not 1, or fields running past the bounds.
std::optional<DialogTemplate> ParseDialogTemplate(const void* bytes,
                                                  std::optional<std::size_t> size);

// The class name of a predefined control class ordinal (0x0080 Button ... 0x0085 ComboBox), or
// empty for any other ordinal.
std::u16string PredefinedClassName(plat::WORD ordinal);

}  // namespace sim
