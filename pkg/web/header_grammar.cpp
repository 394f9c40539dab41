/*
 * Splits and decodes HTTP header text, keeping no state between calls. parseParameters() cuts a
 * value at its semicolons, then checks each piece with the token and quote helpers; a fault clears
 * wellFormed but parsing goes on, so the caller still gets what could be read. percentDecode()
 * instead gives up at the first bad escape. The returned head is a view into the caller's text and
 * must not outlive it, while parameters are copies.
 */
#include "pkg/web/header_grammar.h"

#include <algorithm>
#include <cstring>

namespace web {
namespace {

// A quoted string at the front of `s` taken off it; false when it does not end.
bool takeQuoted(std::string_view& s) {
  // Starts past the opening quote, which the caller has already checked.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// The items of `value` between semicolons outside quoted strings.
std::vector<std::string_view> splitAtSemicolons(std::string_view value, bool& unclosedQuote) {
  std::vector<std::string_view> items;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && quoted) {
      ++i;  // the escaped character, which may be the last one
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c != ';' || quoted) continue;
    items.push_back(value.substr(start, i - start));
    start = i + 1;
  }
  // The last item has no semicolon after it. An empty value thus still yields one empty item,
  // which parseParameters() relies on when it calls front().
  items.push_back(value.substr(std::min(start, value.size())));
  unclosedQuote = quoted;
  return items;
}

// The text between the outer quotes of `raw` with backslash escapes removed; a backslash just
// before the closing quote stays.
std::string unquoted(std::string_view raw) {
  std::string out;
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
    out.push_back(raw[i]);
  }
  return out;
}

bool isMediaTypeHead(std::string_view head) {
  const std::size_t slash = head.find('/');
  // A second slash fails here too, because "/" is not a token character.
  return slash != std::string_view::npos && isToken(head.substr(0, slash)) && isToken(head.substr(slash + 1));
}

}  // namespace

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr() also matches the terminating NUL, so that character is ruled out first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

ParameterizedValue parseParameters(std::string_view value) {
  ParameterizedValue out;
  bool unclosedQuote = false;
  const std::vector<std::string_view> items = splitAtSemicolons(value, unclosedQuote);
  out.wellFormed = !unclosedQuote;
  out.head = text::trimBlanks(items.front());
  // A head without a slash, such as "attachment", clears the flag, yet its parameters are still
  // read.
  if (!isMediaTypeHead(out.head)) out.wellFormed = false;
  for (std::size_t i = 1; i < items.size(); ++i) {
    std::string_view item = text::trimBlanks(items[i]);
    if (item.empty()) {
      if (i + 1 < items.size()) out.wellFormed = false;  // only a trailing ";" may be empty
      continue;
    }
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.wellFormed = false;
      continue;
    }
    const std::string_view name = text::trimBlanks(item.substr(0, eq));
    std::string_view raw = text::trimBlanks(item.substr(eq + 1));
    // The item is already trimmed, so a name shorter than `eq` means blanks before the "=": "a =b"
    // has eq 2 but a name of 1.
    if (!isToken(name) || name.size() != eq) out.wellFormed = false;  // no blank before "="
    HeaderParameter parameter{text::asciiLowered(name), {}};
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      std::string_view rest = raw;
      // An inner unescaped quote ends the string early: "a"b" with its outer quotes leaves b"
      // over, so it is not well formed.
      if (!takeQuoted(rest) || !rest.empty()) out.wellFormed = false;
      parameter.value = unquoted(raw);
    } else {
      if (!isToken(raw) || raw.size() != item.size() - eq - 1) out.wellFormed = false;
      parameter.value = std::string(raw);
    }
    out.parameters.push_back(std::move(parameter));
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view s, PlusIs plus, std::size_t* badEscape) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+' && plus == PlusIs::kBlank) {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      // An escape cut off by the end of the text counts as a bad digit.
      const int hi = i + 1 < s.size() ? text::hexDigitValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? text::hexDigitValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (badEscape != nullptr) *badEscape = i;
        return std::nullopt;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Decoded bytes are not looked at again, so "%2520" becomes "%20".
      i += 2;
    }
  }
  return out;
}

}  // namespace web
