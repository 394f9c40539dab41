// The small pieces of HTTP's text grammar that the server, the transports and the routes
// share: tokens, comma-separated lists, parameters after a ";", and percent-decoding. ASCII
// case and blanks are pkg/text's.
//
//   web::forEachListElement("a, b,,c", fn)        -> fn("a"), fn("b"), fn(""), fn("c")
//   web::parseParameters("text/plain; charset=\"utf-8\"")
//       -> {head "text/plain", parameters {{"charset", "utf-8"}}, wellFormed true}
//   web::percentDecode("a%20b+c", web::PlusIs::kBlank)  -> "a b c"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/text/ascii.h"

namespace web {

// A character of an RFC 9110 token (header names, media types, parameter names, codings).
bool isTokenChar(char c);
bool isToken(std::string_view s);

// Calls `fn` with each element of a comma-separated list, blanks trimmed; empty elements
// included (blanks are spaces and tabs: RFC 9110's optional whitespace). `fn` returns true to stop; the result says whether it did.
template <class F>
bool forEachListElement(std::string_view list, F&& fn) {
  for (;;) {
    const std::size_t comma = list.find(',');
    if (fn(text::trimBlanks(list.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// A header value of the form `head *( ";" name "=" value )`, such as a media type or a
// content disposition. Semicolons inside quoted strings do not split. Names come
// lower-cased and blanks trimmed, values trimmed and, when they begin and end with a double
// quote, unquoted (backslash escapes removed), in the order written.
struct HeaderParameter {
  std::string name;
  std::string value;
};
struct ParameterizedValue {
  std::string_view head;  // blanks trimmed
  std::vector<HeaderParameter> parameters;
  // Every piece follows the grammar strictly: the head is `token "/" token`, each
  // parameter is `token "=" ( token / quoted-string )` with nothing else between the
  // semicolons but blanks, and no quoted string is left open. Items that are not
  // `name=value` at all are left out of `parameters` either way.
  bool wellFormed = true;
};
ParameterizedValue parseParameters(std::string_view value);

// Percent-decoding: "%XX" is the byte XX; with PlusIs::kBlank (query strings and forms) "+"
// is a blank. None when an escape is not "%" and two hexadecimal digits; `badEscape` then
// gets its offset.
enum class PlusIs { kPlus, kBlank };
std::optional<std::string> percentDecode(std::string_view s, PlusIs plus, std::size_t* badEscape = nullptr);

}  // namespace web
