// The route table and its dispatch.
//
// Patterns match the whole path. "{name}" captures the characters up to the next "/" or
// the end of the path; a parameter followed by "/" may capture nothing, the last one
// must capture at least one character. Unrecognised methods get 405 before any matching,
// a path with a route but not for the method 405, a path without a route 404.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/web/handler.h"

namespace server {

// CONNECT, DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT, TRACE, compared case-sensitively.
bool isRecognisedMethod(std::string_view method);

// The standard escaping of a decoded path: what a client that escapes only what it
// must would send.
std::string escapePath(std::string_view decoded);

// The path the router matches: the raw, still-escaped path when the client escaped
// differently from the standard escaping of the decoded path, else the decoded path.
std::string_view routingPath(const web::Request& request);

class Router {
 public:
  // Adds a middleware; the first added is the outermost. Only before the first route.
  void use(web::Middleware middleware);

  // Registers `handler` for `pattern` and the given methods (all nine when empty).
  void handle(std::string_view pattern, std::vector<std::string> methods, web::Handler handler);

  // The whole chain: a fresh routing context, the middleware, then dispatch. The router
  // must outlive the handler.
  web::Handler handler() const;

  struct Match {
    std::size_t route;  // index in registration order
    std::vector<web::RouteParam> params;
  };
  // The first route whose pattern matches `path`.
  std::optional<Match> match(std::string_view path) const;

 private:
  struct Segment {
    bool parameter;
    std::string text;  // literal text, or the parameter's name
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<std::string> methods;
    web::Handler handler;
  };

  static bool matchSegments(const std::vector<Segment>& segments, std::string_view path,
                            std::vector<web::RouteParam>& params);
  boost::asio::awaitable<void> dispatch(web::ResponseWriter& w, web::Request& r) const;

  std::vector<Route> routes_;
  std::vector<web::Middleware> middlewares_;
};

}  // namespace server
