// What the GraphQL endpoint needs of a schema's executable layer.
//
// The endpoint prepares an operation (parse, validate, choose, coerce: prepare.h), puts its
// OperationContext into the request context and asks exec() for the operation's response
// handler. It then calls the handler with a request context that carries a fresh
// ResponseContext each time: once on the plain HTTP transports, and until it answers
// nothing on a streaming transport. The errors recorded during a call belong to that
// call's response.
#pragma once

#include <functional>
#include <optional>

#include "graph/runtime/response.h"
#include "graph/runtime/schema.h"
#include "pkg/context/context.h"

namespace graph::runtime {

// Gives the next response of an operation, or nothing when the operation has no more.
using ResponseHandler = std::function<std::optional<Response>(const context::Context& ctx)>;

class ExecutableSchema {
 public:
  virtual ~ExecutableSchema() = default;

  // The schema served.
  virtual const Schema& schema() const = 0;

  // The response handler for the operation of the OperationContext in `ctx`.
  virtual ResponseHandler exec(const context::Context& ctx) const = 0;

  // True when running the operation may block (it reaches a resolver that does I/O), so
  // that the endpoint runs it on the worker pool; false when it is pure in-memory work
  // (__typename, introspection) that stays on the I/O thread.
  virtual bool mayBlock(const context::Context& ctx) const = 0;

  // True when the operation's answer depends on nothing but its document, its name and the
  // schema: no resolver, no variable, nothing of the request. The endpoint may then keep
  // the answer and give it again for the same document and operation.
  virtual bool answerIsFixed(const context::Context&) const { return false; }

  // True when an operation that may block waits on nothing but database statements: the
  // endpoint may then run it on a fiber of the I/O thread (concurrency/fiber.h), where
  // the database client does not hold the thread while it waits.
  virtual bool waitsOnlyOnDatabase(const context::Context&) const { return false; }
};

}  // namespace graph::runtime
