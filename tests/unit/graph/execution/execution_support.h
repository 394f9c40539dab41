// Helpers shared by the execution tests: documents and operation contexts, a latch that
// gives up after a deadline, and a run of a whole operation with a fresh response context.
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

namespace execution_test {

using namespace std::chrono_literals;

// A deadline long enough for a loaded machine; reaching it means the test failed.
inline constexpr auto kDeadline = 10s;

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

// Counts arrivals; arriveAndWait() returns true once `count` have arrived, false when the
// deadline passes first.
class Latch {
 public:
  explicit Latch(int count) : remaining_(count) {}
  bool arriveAndWait(std::chrono::steady_clock::duration deadline = kDeadline) {
    std::unique_lock lock(mu_);
    if (--remaining_ <= 0) {
      cv_.notify_all();
      return true;
    }
    return cv_.wait_for(lock, deadline, [this] { return remaining_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int remaining_;
};

}  // namespace execution_test
