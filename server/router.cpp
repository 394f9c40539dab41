/*
 * Matches request paths against registered patterns and runs the handler found, behind a chain of
 * middleware. Patterns are cut into literal and parameter segments once, at registration; for a
 * request, the spelling of the path is chosen, the routes are tried in order, the method is
 * checked and the captures are stored in the request. Middleware wraps the whole dispatch, so it
 * also runs for requests that end in 404 or 405.
 */
#include "server/router.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace server {
namespace {

constexpr std::array<std::string_view, 9> kMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// Characters a path may carry unescaped: unreserved ones and the sub-delimiters that
// keep their meaning inside a path segment.
bool keepsInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isRecognisedMethod(std::string_view method) {
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

std::string escapePath(std::string_view decoded) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  // Unsigned, so that the shift below gives an index from 0 to 15 for bytes of 0x80 and more too:
  // 0xE9 becomes "%E9".
  for (unsigned char c : decoded) {
    if (keepsInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string_view routingPath(const web::Request& request) {
  const std::string& raw = request.rawPath;
  bool plain = std::all_of(raw.begin(), raw.end(),
                           [](char c) { return keepsInPath(static_cast<unsigned char>(c)); });
  if (plain) return request.path;  // nothing escaped, nothing to escape: both are the same
  // A raw "/img/a%2Fb" decodes to "/img/a/b", which escapes differently, so the raw form is
  // matched and the escaped slash stays inside one parameter. A raw "/a%20b" agrees with the
  // standard escaping, and its decoded form is matched. Either view points into the request, which
  // must outlive it.
  return escapePath(request.path) == raw ? std::string_view(request.path) : std::string_view(raw);
}

void Router::use(web::Middleware middleware) {
  if (!routes_.empty()) throw std::logic_error("middleware must be added before any route");
  middlewares_.push_back(std::move(middleware));
}

void Router::handle(std::string_view pattern, std::vector<std::string> methods,
                    web::Handler handler) {
  Route route;
  route.pattern = std::string(pattern);
  // "/img/{a}/{b}" becomes literal "/img/", parameter a, literal "/", parameter b.
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '{') {
      auto close = pattern.find('}', i);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed parameter");
      route.segments.push_back({true, std::string(pattern.substr(i + 1, close - i - 1))});
      i = close + 1;
    } else {
      auto open = pattern.find('{', i);
      auto end = open == std::string_view::npos ? pattern.size() : open;
      route.segments.push_back({false, std::string(pattern.substr(i, end - i))});
      i = end;
    }
  }
  if (methods.empty()) methods.assign(kMethods.begin(), kMethods.end());
  route.methods = std::move(methods);
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

bool Router::matchSegments(const std::vector<Segment>& segments, std::string_view path,
                           std::vector<web::RouteParam>& params) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (!s.parameter) {
      // pos never passes the end of the path, so substr cannot throw; a path that is too short
      // gives a shorter piece and compares unequal.
      if (path.substr(pos, s.text.size()) != s.text) return false;
      pos += s.text.size();
      continue;
    }
    auto slash = path.find('/', pos);
    auto end = slash == std::string_view::npos ? path.size() : slash;
    bool last = i + 1 == segments.size();
    // For "/a/{x}", this refuses "/a/", where nothing is left to capture, and "/a/b/c", where a
    // slash follows the capture.
    if (last && (end == pos || end != path.size())) return false;
    params.push_back({s.text, std::string(path.substr(pos, end - pos))});
    pos = end;
  }
  // A pattern that ends in a literal can finish before the path does: "/query" stops at 6 of the 8
  // characters of "/query/x".
  return pos == path.size();
}

std::optional<Router::Match> Router::match(std::string_view path) const {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    // Fresh for each route, because a failed match may leave captures behind.
    std::vector<web::RouteParam> params;
    if (matchSegments(routes_[i].segments, path, params)) return Match{i, std::move(params)};
  }
  return std::nullopt;
}

boost::asio::awaitable<void> Router::dispatch(web::ResponseWriter& w, web::Request& r) const {
  if (!isRecognisedMethod(r.method)) {
    w.writeHeader(405);
    co_return;
  }
  auto found = match(routingPath(r));
  if (!found) {
    co_await web::writeError(w, "404 page not found", 404);
    co_return;
  }
  const Route& route = routes_[found->route];
  // Only the first route that matches the path is asked, so a later route with the same pattern is
  // not reached for another method; one handle() call must list them together.
  if (std::find(route.methods.begin(), route.methods.end(), r.method) == route.methods.end()) {
    w.writeHeader(405);
    co_return;
  }
  r.routePattern = route.pattern;
  r.routeParams = std::move(found->params);
  co_await route.handler(w, r);
}

web::Handler Router::handler() const {
  web::Handler chain = [this](web::ResponseWriter& w, web::Request& r) { return dispatch(w, r); };
  // Wrapping from last to first puts the first added outside: A then B gives A(B(dispatch)).
  for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) chain = (*it)(chain);
  // The coroutine reads chain from this closure, so the handler object must stay alive until the
  // awaitable has finished.
  return [chain](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    r.routePattern.clear();
    r.routeParams.clear();
    co_await chain(w, r);
  };
}

}  // namespace server
