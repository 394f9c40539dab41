#include "transport/transport_choice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace transport {
namespace {

constexpr std::string_view kJsonType = "application/json";

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view takeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

void skipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A quoted-string with backslash escapes; false when it does not end.
bool takeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

TransportKind chooseTransport(const web::Request& request) {
  if (!request.headers.get("Upgrade").empty()) return TransportKind::kWebSocket;
  const std::string& method = request.method;
  if (method == "OPTIONS" || method == "HEAD") return TransportKind::kOptions;
  if (method == "GET") return TransportKind::kGet;
  if (method == "POST") {
    const std::string_view contentType = request.headers.get("Content-Type");
    if (contentType == kJsonType) return TransportKind::kPost;  // the usual case, without parsing
    std::optional<std::string> type = mediaTypeOf(contentType);
    if (type == kJsonType) return TransportKind::kPost;
    if (type == "multipart/form-data") return TransportKind::kMultipart;
  }
  return TransportKind::kNone;
}

std::optional<std::string> mediaTypeOf(std::string_view contentType) {
  std::string_view s = contentType;
  skipBlanks(s);
  std::string_view type = takeToken(s);
  if (type.empty() || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  std::string_view subtype = takeToken(s);
  if (subtype.empty()) return std::nullopt;
  std::vector<std::string> seen;
  for (;;) {
    skipBlanks(s);
    if (s.empty()) break;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    skipBlanks(s);
    if (s.empty()) break;  // a trailing ";"
    std::string_view name = takeToken(s);
    if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '"') {
      if (!takeQuoted(s)) return std::nullopt;
    } else if (takeToken(s).empty()) {
      return std::nullopt;
    }
    std::string key = lowerAscii(name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return std::nullopt;  // repeated parameter
    seen.push_back(std::move(key));
  }
  return lowerAscii(type) + "/" + lowerAscii(subtype);
}

}  // namespace transport
