/*
 * Renders a GraphiQL page as one HTML string and serves it. playgroundHandler runs the whole path
 * when the handler is made: playgroundPage derives the variables, renderPlayground writes them
 * between fixed pieces of markup, and servePage then sends the shared result for each request.
 * Title, endpoint and headers reach the page through one of two escapers, escapeHtml for markup
 * and scriptStringLiteral for the inline script. Both read their input through nextCodePoint,
 * which keeps malformed UTF-8 out of the output.
 */
#include "transport/playground.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url.hpp>

namespace transport {

const std::string_view kGraphiqlVersion = "3.0.6";

// SHA-256 of the files as published on npm (the CDN serves the package files unchanged);
// tests/unit/transport/playground recomputes them from the installed packages.
const std::string_view kReactSri = "sha256-S0lp+k7zWUMk2ixteM6HZvu8L9Eh//OVrt+ZfbCpmgY=";
// A digest belongs to the exact bytes at its URL in kCdnFiles. A version change has to replace
// both together, since a browser refuses a file whose digest differs.
const std::string_view kReactDomSri = "sha256-IXWO0ITNDjfnNXIu5POVfqlgYoop36bDzhodR6LW5Pc=";
const std::string_view kGraphiqlCssSri = "sha256-wTzfn13a+pLMB5rMeysPPR1hO7x0SwSeQI+cnw7VdbE=";
const std::string_view kGraphiqlJsSri = "sha256-eNxH+Ah7Z9up9aJYTQycgyNuy953zYZwE9Rqf5rH+r4=";

namespace {

// The URLs spell out the versions; kGraphiqlVersion must match the two graphiql ones.
const std::array<CdnFile, 4> kCdnFiles{{
    {"https://cdn.jsdelivr.net/npm/react@18.2.0/umd/react.production.min.js", kReactSri, false},
    {"https://cdn.jsdelivr.net/npm/react-dom@18.2.0/umd/react-dom.production.min.js", kReactDomSri,
     false},
    {"https://cdn.jsdelivr.net/npm/graphiql@3.0.6/graphiql.min.css", kGraphiqlCssSri, true},
    {"https://cdn.jsdelivr.net/npm/graphiql@3.0.6/graphiql.min.js", kGraphiqlJsSri, false},
}};

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `s[i]` and advances `i` past it. A byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF included)
// gives U+FFFD and is skipped alone.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t length;
  char32_t cp;
  char32_t min;
  // The lead byte gives the length and the first payload bits; min is the smallest value that
  // needs that length. 0xC0 and 0xC1 could start only overlong forms, and 0xF5 upwards only values
  // beyond U+10FFFF, so they fall to the last branch.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The text ends inside the sequence. Only the lead byte is skipped, so the next call judges the
  // following byte on its own.
  if (i + length > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Six more bits per continuation byte: E2 82 AC starts with cp = 0x2, becomes 0x82, then
    // 0x20AC, the euro sign.
    cp = (cp << 6) | (c & 0x3F);
  }
  // The byte patterns alone let some bad forms through: E0 80 80 gives 0, below min 0x800; ED A0
  // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void appendUnicodeEscape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// The header map as the JSON text of an object, two-space indented, one member a line.
std::string headersJson(const std::map<std::string, std::string>& headers) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : headers) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += scriptStringLiteral(name);
    out += ": ";
    out += scriptStringLiteral(value);
  }
  out += "\n}";
  return out;
}

// The header map as a script object literal.
std::string headersObjectLiteral(const std::map<std::string, std::string>& headers) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : headers) {
    out += first ? " " : ", ";
    first = false;
    out += scriptStringLiteral(name);
    out += ": ";
    out += scriptStringLiteral(value);
  }
  out += " }";
  return out;
}

// Browsers can check the integrity of a file from another origin only if it is fetched with CORS,
// which the crossorigin attribute asks for. Without it they would block the file.
void appendCdnTag(std::string& out, const CdnFile& file) {
  if (file.stylesheet) {
    out += "    <link rel=\"stylesheet\" href=\"";
    out += escapeHtml(file.url);
    out += "\" integrity=\"";
    out += escapeHtml(file.integrity);
    out += "\" crossorigin=\"anonymous\" />\n";
  } else {
    out += "    <script src=\"";
    out += escapeHtml(file.url);
    out += "\" integrity=\"";
    out += escapeHtml(file.integrity);
    out += "\" crossorigin=\"anonymous\"></script>\n";
  }
}

// page is taken by value so that the coroutine frame owns a share of the text while the write is
// suspended. w is only a reference and must outlive the awaitable.
boost::asio::awaitable<void> servePage(std::shared_ptr<const std::string> page,
                                       web::ResponseWriter& w) {
  w.header().set("Content-Type", "text/html; charset=UTF-8");
  w.writeHeader(200);
  // A client that went away abandons the request; there is nothing more to do.
  (void)co_await w.write(*page);
}

}  // namespace

std::span<const CdnFile> playgroundCdnFiles() { return kCdnFiles; }

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = nextCodePoint(text, i);
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // HTML has no valid way to carry NUL, raw or as a character reference.
      case 0: appendUtf8(out, kReplacement); break;
      default: appendUtf8(out, cp); break;
    }
  }
  return out;
}

std::string scriptStringLiteral(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = nextCodePoint(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<':
      case '>':
      case '&':
      case '\'':
      case 0x7F:
      case 0x2028:
      case 0x2029: appendUnicodeEscape(out, cp); break;
      default:
        if (cp < 0x20) {
          appendUnicodeEscape(out, cp);
        } else {
          appendUtf8(out, cp);
        }
        break;
    }
  }
  out += '"';
  return out;
}

bool endpointIsAbsolute(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  return parsed.has_value() && parsed->has_scheme();
}

std::string subscriptionEndpoint(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  if (!parsed) return "";
  boost::urls::url u(*parsed);
  // A relative "/query" has no scheme and so takes ws. The page's script uses this value only for
  // an absolute endpoint and builds the other case from its own location.
  u.set_scheme_id(u.scheme_id() == boost::urls::scheme::https ? boost::urls::scheme::wss
                                                                : boost::urls::scheme::ws);
  return std::string(u.buffer());
}

PlaygroundPage playgroundPage(std::string title, std::string endpoint) {
  PlaygroundPage page;
  // Both values are derived before endpoint is moved from; after the move its content is
  // unspecified.
  page.endpointIsAbsolute = endpointIsAbsolute(endpoint);
  page.subscriptionEndpoint = subscriptionEndpoint(endpoint);
  page.title = std::move(title);
  page.endpoint = std::move(endpoint);
  return page;
}

std::string renderPlayground(const PlaygroundPage& page) {
  std::string out;
  out.reserve(4096);
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "  <head>\n"
      "    <meta charset=\"utf-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
      "    <title>";
  // The title sits in HTML text, where character references are decoded. The values further down
  // sit in a script element, where they are not, hence the other escaper.
  out += escapeHtml(page.title);
  out +=
      "</title>\n"
      "    <style>\n"
      "      body { height: 100%; margin: 0; width: 100%; overflow: hidden; }\n"
      "      #graphiql { height: 100vh; }\n"
      "    </style>\n";
  // React first: the IDE's script expects React and ReactDOM as globals.
  for (const CdnFile& file : kCdnFiles) appendCdnTag(out, file);
  out +=
      "  </head>\n"
      "  <body>\n"
      "    <div id=\"graphiql\">Loading...</div>\n"
      "    <script>\n"
      "      (function () {\n"
      "        const endpointIsAbsolute = ";
  out += page.endpointIsAbsolute ? "true" : "false";
  out += ";\n        const endpoint = ";
  out += scriptStringLiteral(page.endpoint);
  out += ";\n        const subscriptionEndpoint = ";
  out += scriptStringLiteral(page.subscriptionEndpoint);
  out +=
      ";\n"
      "        const url = endpointIsAbsolute\n"
      "          ? endpoint\n"
      "          : location.protocol + '//' + location.host + endpoint;\n"
      "        const subscriptionUrl = endpointIsAbsolute\n"
      "          ? subscriptionEndpoint\n"
      "          : (location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + endpoint;\n"
      "        const fetcher = GraphiQL.createFetcher({ url: url, subscriptionUrl: subscriptionUrl";
  if (!page.fetcherHeaders.empty()) {
    out += ", headers: ";
    out += headersObjectLiteral(page.fetcherHeaders);
  }
  out +=
      " });\n"
      "        const props = { fetcher: fetcher, isHeadersEditorEnabled: true, shouldPersistHeaders: true };\n";
  // Without UI headers the prop stays unset, so that headers kept in the browser come back.
  if (!page.uiHeaders.empty()) {
    out += "        props.headers = ";
    // Quoted twice: headersJson makes the JSON text, and the outer call turns that text into a
    // script string, because this prop holds text and not an object. The JSON's own quotes become
    // \" and its line breaks \n.
    out += scriptStringLiteral(headersJson(page.uiHeaders));
    out += ";\n";
  }
  out +=
      "        ReactDOM.createRoot(document.getElementById('graphiql'))\n"
      "          .render(React.createElement(GraphiQL, props));\n"
      "      })();\n"
      "    </script>\n"
      "  </body>\n"
      "</html>\n";
  return out;
}

web::Handler playgroundHandler(std::string title, std::string endpoint) {
  auto page = std::make_shared<const std::string>(
      renderPlayground(playgroundPage(std::move(title), std::move(endpoint))));
  // The lambda is not a coroutine itself: it copies page into servePage's parameter, so a write in
  // progress does not depend on the closure still existing.
  return [page](web::ResponseWriter& w, web::Request&) { return servePage(page, w); };
}

}  // namespace transport
