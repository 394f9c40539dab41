// Answers kept for the operations of one cached document whose answer the document alone
// fixes (ExecutionPolicy::kFixedAnswer: introspection and __typename without variables).
//
// One slot per operation of the document, written at most once and read without a lock,
// so that a request for such an operation is answered from the query cache's entry. The
// bytes kept count against a budget shared by every document of one cache and are given
// back when the document leaves the cache; an answer larger than the single-answer limit,
// or one the budget cannot take, is simply not kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/runtime/ast.h"

namespace graph::runtime {

// The room left for kept answers, in bytes, shared by the documents of one cache.
struct FixedAnswerBudget {
  FixedAnswerBudget(std::size_t total, std::size_t largest)
      : bytesLeft(static_cast<std::int64_t>(total)), largestAnswer(largest) {}
  std::atomic<std::int64_t> bytesLeft;
  const std::size_t largestAnswer;
};

class FixedAnswers {
 public:
  // `budget` null: nothing is ever kept.
  FixedAnswers(const ast::Document& document, std::shared_ptr<FixedAnswerBudget> budget);
  ~FixedAnswers();
  FixedAnswers(const FixedAnswers&) = delete;
  FixedAnswers& operator=(const FixedAnswers&) = delete;

  // The answer kept for `operation` (one of the document's), or null.
  const std::string* find(const ast::OperationDefinition& operation) const;

  // Keeps `answer` for `operation` unless one is kept already, it is too large or the
  // budget cannot take it. Any thread may call it.
  void keep(const ast::OperationDefinition& operation, std::string answer) const;

 private:
  std::atomic<const std::string*>* slotOf(const ast::OperationDefinition& operation) const;

  std::vector<const ast::OperationDefinition*> operations_;
  std::unique_ptr<std::atomic<const std::string*>[]> slots_;
  std::shared_ptr<FixedAnswerBudget> budget_;
};

}  // namespace graph::runtime
