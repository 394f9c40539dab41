/*
 * Wraps a handler with cross-origin headers. A preflight, meaning OPTIONS with
 * Access-Control-Request-Method, ends here with 204 and does not reach the wrapped handler. Other
 * requests get their headers first and are then passed on, whether or not they qualified for the
 * allowing ones.
 */
#include "server/cors.h"

#include <string>
#include <string_view>

#include "pkg/web/header_grammar.h"

namespace server {
namespace {

constexpr std::string_view kPreflightVary =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

bool isAllowedMethod(std::string_view method) {
  return method == "GET" || method == "POST" || method == "HEAD" || method == "OPTIONS";
}

// "content-type, x-token" -> "Content-Type, X-Token"
std::string canonicalHeaderList(std::string_view list) {
  std::string out;
  web::forEachListElement(list, [&](std::string_view item) {
    if (!item.empty()) {
      if (!out.empty()) out += ", ";
      out += web::canonicalHeaderKey(item);
    }
    return false;
  });
  return out;
}

void answerPreflight(web::ResponseWriter& w, const web::Request& r) {
  web::Headers& h = w.header();
  // Added ahead of the checks, so that a cache also keeps refused preflights apart by these
  // request headers.
  h.add("Vary", kPreflightVary);
  if (r.headers.get("Origin").empty()) return;
  std::string_view method = r.headers.get("Access-Control-Request-Method");
  if (!isAllowedMethod(method)) return;
  h.set("Access-Control-Allow-Origin", "*");
  h.set("Access-Control-Allow-Methods", method);
  std::string allowHeaders = canonicalHeaderList(r.headers.get("Access-Control-Request-Headers"));
  if (!allowHeaders.empty()) h.set("Access-Control-Allow-Headers", allowHeaders);
  h.set("Access-Control-Allow-Credentials", "true");
}

}  // namespace

web::Middleware corsMiddleware() {
  return [](web::Handler next) -> web::Handler {
    // The captured handler lives in this closure, not in the coroutine frame, so the closure must
    // outlive every call still in progress.
    return [next = std::move(next)](web::ResponseWriter& w,
                                    web::Request& r) -> boost::asio::awaitable<void> {
      if (r.method == "OPTIONS" && !r.headers.get("Access-Control-Request-Method").empty()) {
        answerPreflight(w, r);
        w.writeHeader(204);
        co_return;
      }
      // Sent even without an Origin, because the answer would differ if one were present.
      w.header().add("Vary", "Origin");
      if (!r.headers.get("Origin").empty() && isAllowedMethod(r.method)) {
        w.header().set("Access-Control-Allow-Origin", "*");
        w.header().set("Access-Control-Allow-Credentials", "true");
      }
      co_await next(w, r);
    };
  };
}

}  // namespace server
