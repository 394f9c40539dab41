// Decoding of the standard base64 alphabet (RFC 4648, section 4), as selfies arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace transabsensi {

// The error for a bad byte at `offset`: "illegal base64 data at input byte <offset>".
errors::Error illegalBase64At(std::size_t offset);

// Decodes `text` written with "A"-"Z", "a"-"z", "0"-"9", "+" and "/". Line feeds and
// carriage returns are skipped wherever they stand; nothing else is.
//
// The input must consist of whole four-character groups, the last one padded with "="
// when it carries one or two bytes. Unused low bits of a padded group are ignored. The
// error names an offset into `text` (line breaks counted):
// - a byte outside the alphabet, or "=" as the first or second character of a group:
//   that byte's offset;
// - after "=" as a group's third character, a byte other than "=": that byte's offset;
// - any character after the padding: its offset;
// - text that ends inside a group (characters or padding missing): the text's length,
//   where the missing byte would have been.
// Empty text decodes to no bytes.
errors::Result<std::string> decodeBase64(std::string_view text);

}  // namespace transabsensi
