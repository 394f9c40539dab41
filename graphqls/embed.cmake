# Writes OUTPUT: a C++ file with the bytes of each file of FILES (in SOURCE_DIR) and
# graphqls::sources() returning them as ("../graphqls/<file>", text) pairs, in order.
# Bytes are written as numbers, so no content can break the generated code.
set(body "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ ${SOURCE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "('[^']*','[^']*','[^']*','[^']*','[^']*','[^']*','[^']*','[^']*','[^']*','[^']*','[^']*','[^']*',)" "\\1\n    " bytes "${bytes}")
  string(APPEND body "constexpr char kText${index}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND entries "    {\"../graphqls/${file}\", std::string_view(kText${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the files in graphqls/ by embed.cmake; do not edit.
#include \"graphqls/sources.h\"

#include <array>

namespace graphqls {
namespace {

${body}
constexpr std::array<std::pair<std::string_view, std::string_view>, ${index}> kSources = {{
${entries}}};

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> sources() { return kSources; }

}  // namespace graphqls
")
file(WRITE ${OUTPUT}.tmp "${content}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
