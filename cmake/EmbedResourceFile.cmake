# Writes INPUT, a compiled resource file (.res), into OUTPUT as the C++ definition of
# glimra::resources::ProgramUiResources() (resources/string_tables.h).
file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include \"resources/string_tables.h\"

namespace glimra::resources {
namespace {
const std::uint8_t kBytes[] = {
${_bytes}};
}  // namespace

std::span<const std::uint8_t> ProgramUiResources() {
  return kBytes;
}

}  // namespace glimra::resources
")
