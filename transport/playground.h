// The playground page: an HTML page that runs the GraphiQL IDE in the browser against
// the GraphQL endpoint. The IDE and React come from a public CDN, each file pinned by its
// SHA-256 integrity digest.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "pkg/web/handler.h"

namespace transport {

// Version of the GraphiQL IDE the page loads.
extern const std::string_view kGraphiqlVersion;

// Subresource-integrity values ("sha256-" and the base64 digest) of the CDN files.
extern const std::string_view kReactSri;     // react@18.2.0 umd/react.production.min.js
extern const std::string_view kReactDomSri;  // react-dom@18.2.0 umd/react-dom.production.min.js
extern const std::string_view kGraphiqlCssSri;  // graphiql graphiql.min.css
extern const std::string_view kGraphiqlJsSri;   // graphiql graphiql.min.js

// One file the page loads from the CDN. The URLs have the form
// https://cdn.jsdelivr.net/npm/<package>@<version>/<file in the package>.
struct CdnFile {
  std::string_view url;
  std::string_view integrity;
  bool stylesheet;  // a <link rel="stylesheet">; otherwise a <script>
};

// The CDN files in the order the page loads them: React, ReactDOM, the IDE's stylesheet,
// the IDE's script.
std::span<const CdnFile> playgroundCdnFiles();

// The variables the page is rendered from.
struct PlaygroundPage {
  std::string title;
  std::string endpoint;
  bool endpointIsAbsolute = false;
  std::string subscriptionEndpoint;
  std::map<std::string, std::string> fetcherHeaders;  // sent by the IDE with every request
  std::map<std::string, std::string> uiHeaders;       // initial text of the header editor
};

// The variables for `title` and `endpoint`, with no headers.
PlaygroundPage playgroundPage(std::string title, std::string endpoint);

// Whether `endpoint` is a URL with a scheme ("https://api.example/q", not "/query").
bool endpointIsAbsolute(std::string_view endpoint);

// `endpoint` with its scheme replaced by "wss" when it was "https" and by "ws" otherwise
// (a relative reference gains the scheme); "" when `endpoint` is not a URL reference.
std::string subscriptionEndpoint(std::string_view endpoint);

// The whole HTML document.
std::string renderPlayground(const PlaygroundPage& page);

// Serves the page rendered once from `title` and `endpoint`, for any method, path and
// body: status 200, "Content-Type" "text/html; charset=UTF-8".
web::Handler playgroundHandler(std::string title, std::string endpoint);

// `text` escaped for HTML text and attribute values: & < > " ' become character
// references; NUL and bytes that are not UTF-8 become U+FFFD.
std::string escapeHtml(std::string_view text);

// `text` as a double-quoted string literal that is safe inside a <script> element and is
// valid JSON as well: backslash, quotes, "<", ">", "&", control characters, U+2028 and
// U+2029 are written as escapes, so "</script>" or "<!--" cannot end or bend the script;
// bytes that are not UTF-8 become U+FFFD.
std::string scriptStringLiteral(std::string_view text);

}  // namespace transport
