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

// What running an operation waits on, from which the endpoint decides where it runs.
enum class ExecutionPolicy {
  // Pure in-memory work (__typename, introspection) whose answer depends on nothing but
  // the document, the operation's name and the schema: no resolver, no variable, nothing
  // of the request. It runs on the event loop, and the endpoint may keep the answer and
  // give it again for the same document and operation.
  kFixedAnswer,
  // Pure in-memory work whose answer may differ between requests: the event loop.
  kInMemory,
  // Waits on nothing but database statements: a fiber of the event loop
  // (concurrency/fiber.h), where the database client does not hold the thread meanwhile.
  kDatabaseOnly,
  // Blocks otherwise (file writes, key files, turns of other requests): the worker pool.
  kBlocking,
};

class ExecutableSchema {
 public:
  virtual ~ExecutableSchema() = default;

  // The schema served.
  virtual const Schema& schema() const = 0;

  // The response handler for the operation of the OperationContext in `ctx`.
  virtual ResponseHandler exec(const context::Context& ctx) const = 0;

  // Where the endpoint runs the operation of the OperationContext in `ctx` (below).
  virtual ExecutionPolicy executionPolicy(const context::Context& ctx) const = 0;
};

}  // namespace graph::runtime
