/*
 * Splits a raw query string at "&" and at the first "=" of each pair, decodes the parts and
 * returns them in order, or an empty list with the first error.
 */
#include "transport/query_string.h"

#include "pkg/log/log.h"
#include "pkg/web/header_grammar.h"

namespace transport {
namespace {

// One key or value of a query string: "+" is a blank, %XX a byte.
errors::Result<std::string> unescapeQueryPart(std::string_view s) {
  std::size_t bad = 0;
  std::optional<std::string> decoded = web::percentDecode(s, web::PlusIs::kBlank, &bad);
  // Three characters from the failing position show the escape, such as "%zz"; substr gives fewer
  // near the end of the text.
  if (!decoded) return {std::string(), errors::New("invalid URL escape " + logging::quote(s.substr(bad, 3)))};
  return {std::move(*decoded), {}};
}

}  // namespace

errors::Result<QueryValues> parseQueryString(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    // Tested before decoding, so a semicolon written as %3B is accepted. An encoded %26 or %3D
    // likewise stays data and splits nothing.
    if (pair.find(';') != std::string_view::npos) {
      return {QueryValues(), errors::New("invalid semicolon separator in query")};
    }
    // "a=b=c" gives key "a" and value "b=c"; "a" alone gives an empty value.
    std::size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    errors::Result<std::string> key = unescapeQueryPart(rawKey);
    if (key.err) return {QueryValues(), key.err};
    errors::Result<std::string> value = unescapeQueryPart(rawValue);
    if (value.err) return {QueryValues(), value.err};
    out.emplace_back(std::move(key.value), std::move(value.value));
  }
  return {std::move(out), {}};
}

}  // namespace transport
