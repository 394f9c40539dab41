// The cross-origin layer: answers preflight requests itself and adds the allowing
// headers to actual requests. Any origin and any request header are allowed, the
// methods GET, POST and HEAD (OPTIONS is always accepted as a requested method), with
// credentials. The origin is never echoed: the literal "*" goes out.
#pragma once

#include "pkg/web/handler.h"

namespace server {

web::Middleware corsMiddleware();

}  // namespace server
