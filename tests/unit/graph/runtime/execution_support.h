// Helpers shared by the execution tests: documents and operation contexts, the latch of
// tests/support, and a run of a whole operation with a fresh response context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "graph/runtime/ast.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/values.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/context/context.h"
#include "support/latch.h"

namespace execution_test {

using namespace std::chrono_literals;

using testing_support::kDeadline;

inline std::shared_ptr<const graph::runtime::ast::Document> parseDocument(std::string_view text) {
  graph::runtime::ParseResult r = graph::runtime::parse(text);
  if (!r.ok()) throw std::runtime_error("test document does not parse: " + r.error->message);
  return r.document;
}

inline const graph::runtime::ast::OperationDefinition& firstOperation(const graph::runtime::ast::Document& doc) {
  for (const auto* d : doc.definitions()) {
    if (const auto* op = d->as<graph::runtime::ast::OperationDefinition>()) return *op;
  }
  throw std::runtime_error("test document has no operation");
}

// An operation context over the first operation of `query`.
inline graph::runtime::OperationContext operationFor(std::string_view query) {
  auto doc = parseDocument(query);
  const auto& op = firstOperation(*doc);
  graph::runtime::OperationContext ctx(doc, op);
  ctx.rawQuery = doc->source().body();
  return ctx;
}

// An operation of `query` on objects of type "T" with its operation and response contexts and
// the root field's context; `pool`, when given, runs its concurrent fields.
class OperationHarness {
 public:
  explicit OperationHarness(std::string_view query, concurrency::WorkerPool* pool = nullptr)
      : op_(operationFor(query)),
        withOp_(graph::runtime::withOperationContext(context::background(), op_)),
        ctx_(graph::runtime::withResponseContext(withOp_, response_)),
        root_(graph::runtime::FieldContext::forRequest(ctx_)) {
    op_.pool = pool;
  }
  graph::runtime::OperationContext& op() { return op_; }
  graph::runtime::ResponseContext& response() { return response_; }
  const graph::runtime::FieldContext& root() const { return root_; }
  const graph::runtime::CollectedFields& fields() {
    static constexpr std::string_view kT[] = {"T"};
    return graph::runtime::collectFields(op_, op_.selections(), kT);
  }

 private:
  graph::runtime::OperationContext op_;
  graph::runtime::ResponseContext response_;
  context::Context withOp_;
  context::Context ctx_;
  graph::runtime::FieldContext root_;
};

using testing_support::Latch;

}  // namespace execution_test
