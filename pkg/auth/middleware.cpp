#include "pkg/auth/middleware.h"

#include <memory>
#include <string_view>
#include <utility>

#include "pkg/log/log.h"

namespace auth {
namespace {

const contextKey kUserKey{"user"};

// The token text of an "Authorization" value: split at every single blank, it must be
// exactly two parts, the first exactly "Bearer". Anything else gives the empty text, so
// "Bearer  x" (two blanks), "bearer x", "Bearer" and "Basic x" all do.
std::string_view bearerToken(std::string_view header) {
  const std::size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return {};
  if (header.find(' ', blank + 1) != std::string_view::npos) return {};
  if (header.substr(0, blank) != "Bearer") return {};
  return header.substr(blank + 1);
}

AuthRequest authenticate(const web::Request& request, const jwt::Environment& env) {
  AuthRequest record;
  const std::string_view header = request.headers.get("Authorization");
  if (header.empty()) return record;
  // Verified even when the token text is empty: that, too, leaves its log lines.
  errors::Result<jwt::TokenIdentity> identity = jwt::ParseToken(bearerToken(header), env);
  if (identity.err) {
    logging::printf("ParseToken: {}\n", identity.err.text());
    return record;
  }
  record.staff.Email = std::move(identity.value.email);
  record.staff.IDGoogleSignIn = std::move(identity.value.idGoogleSignIn);
  return record;
}

// Points request.ctx at a child context for the duration of one call of the next
// handler, and back at the parent afterwards, also when the call ends in an exception.
//
// The child lives on this coroutine's frame, so the request itself is not copied (a copy
// would duplicate every header and routing field of every request); the next handler
// sees the same request object with only its context changed. Handlers get the request
// by reference and cannot keep it beyond their call, so no one sees the child after it
// is gone.
class ContextScope {
 public:
  ContextScope(web::Request& request, const context::Context& child)
      : request_(request), parent_(request.ctx) {
    request_.ctx = &child;
  }
  ~ContextScope() { request_.ctx = parent_; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  web::Request& request_;
  const context::Context* parent_;
};

// The shared state of one installed wrapper. Each call holds a reference, so the next
// handler and the environment stay alive while any request is inside.
struct Chain {
  web::Handler next;
  jwt::Environment env;
};

boost::asio::awaitable<void> serve(std::shared_ptr<const Chain> chain, web::ResponseWriter& w,
                                   web::Request& request) {
  const context::Context child(*request.ctx, userCtxKey, authenticate(request, chain->env));
  ContextScope scope(request, child);
  co_await chain->next(w, request);
}

}  // namespace

const contextKey* const userCtxKey = &kUserKey;

web::Middleware Middleware() { return Middleware(jwt::defaultEnvironment()); }

web::Middleware Middleware(jwt::Environment env) {
  return [env = std::move(env)](web::Handler next) -> web::Handler {
    auto chain = std::make_shared<const Chain>(Chain{std::move(next), env});
    return [chain](web::ResponseWriter& w, web::Request& request) {
      return serve(chain, w, request);
    };
  };
}

const AuthRequest* fromContext(const context::Context& ctx) {
  return ctx.value<AuthRequest>(userCtxKey);
}

}  // namespace auth
