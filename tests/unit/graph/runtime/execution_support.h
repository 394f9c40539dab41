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
#include "graph/runtime/operation_context.h"
#include "graph/runtime/parser.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/values.h"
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
  ctx.rawQuery = std::string(query);
  return ctx;
}

using testing_support::Latch;

}  // namespace execution_test
