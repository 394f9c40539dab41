// Request authentication: the outermost layer of the middleware chain.
//
// It reads a bearer token from the "Authorization" header, verifies it and attaches an
// `AuthRequest` to the request context under `userCtxKey`. It never rejects a request
// and never writes to the response; a token that fails verification only leaves the log
// line "ParseToken: <error>" and an empty record.
#pragma once

#include <string>

#include "model/models.h"
#include "pkg/context/context.h"
#include "pkg/jwt/jwt.h"
#include "pkg/web/handler.h"

namespace auth {

// The record attached to every request.
struct AuthRequest {
  // Left false on every path, also after a valid token.
  bool isAuthenticated = false;
  // After a valid token: Email and IDGoogleSignIn from the token, everything else empty
  // or absent. Otherwise every field is empty or absent.
  model::Staff staff;
};

// The type of context keys of this package. Keys match by identity, not by name.
struct contextKey {
  std::string name;
};

// The one key under which the record is attached (its name is "user"). Only holders of
// this pointer can find the record.
extern const contextKey* const userCtxKey;

// The wrapper to install first in the chain. Tokens are verified against the
// process-wide configuration and the system clock.
web::Middleware Middleware();

// The same wrapper verifying tokens in `env` (its settings and clock), for callers that
// bring their own.
web::Middleware Middleware(jwt::Environment env);

// The record the middleware attached to `ctx` or one of its ancestors; null when the
// request did not pass the middleware.
const AuthRequest* fromContext(const context::Context& ctx);

}  // namespace auth
