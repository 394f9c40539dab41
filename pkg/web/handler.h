// Handlers and the middleware that wraps them.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "pkg/web/request.h"
#include "pkg/web/response_writer.h"

namespace web {

// Serves one request. Runs on an I/O thread; blocking work is handed to a worker pool.
using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;

// Wraps a handler in another.
using Middleware = std::function<Handler(Handler next)>;

}  // namespace web
