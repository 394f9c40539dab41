// Text from a client made safe to echo inside a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace transport {

// `text` with every byte that does not start a well-formed UTF-8 sequence (shortest form,
// no surrogate, at most U+10FFFF) replaced by U+FFFD; the bytes after it are looked at
// afresh.
std::string validUtf8(std::string_view text);

}  // namespace transport
