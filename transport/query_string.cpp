#include "transport/query_string.h"

#include "pkg/log/log.h"

namespace transport {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One key or value of a query string: "+" is a blank, %XX a byte.
errors::Result<std::string> unescapeQueryPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return {std::string(), errors::New("invalid URL escape " + logging::quote(s.substr(i, 3)))};
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return {std::move(out), {}};
}

}  // namespace

errors::Result<QueryValues> parseQueryString(std::string_view rawQuery) {
  QueryValues out;
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      return {QueryValues(), errors::New("invalid semicolon separator in query")};
    }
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
