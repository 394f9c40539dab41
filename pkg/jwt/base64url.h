// The base64url encoding of token segments (the URL- and file-name-safe alphabet,
// "-" and "_" in place of "+" and "/").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jwt {

// Encodes `data` without "=" padding.
std::string base64UrlEncode(std::string_view data);

// Decodes a segment. Missing "=" padding is restored first, so both the unpadded and
// the padded form are accepted. Returns nothing when the text holds a byte outside the
// alphabet, misplaced padding, a length that no padding can complete (4n+1), or
// non-zero bits after the last full byte, so that each byte sequence has exactly one
// accepted unpadded form.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace jwt
