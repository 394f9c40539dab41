/*
 * Keeps at most one answer text per operation of a parsed document, for find() to hand out without
 * a lock. Each slot goes from null to a string once and holds it until destruction; keep()
 * reserves the bytes from the budget before it publishes.
 */
#include "graph/runtime/fixed_answers.h"

#include <utility>

namespace graph::runtime {

FixedAnswers::FixedAnswers(const ast::Document& document, std::shared_ptr<FixedAnswerBudget> budget)
    : budget_(std::move(budget)) {
  for (const ast::Definition* d : document.definitions()) {
    if (const auto* op = d->as<ast::OperationDefinition>()) operations_.push_back(op);
  }
  slots_ = std::make_unique<std::atomic<const std::string*>[]>(operations_.size());
  for (std::size_t i = 0; i < operations_.size(); ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
}

FixedAnswers::~FixedAnswers() {
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    const std::string* kept = slots_[i].load(std::memory_order_acquire);
    if (kept == nullptr) continue;
    // A kept string implies a budget, since keep() stores nothing without one.
    budget_->bytesLeft.fetch_add(static_cast<std::int64_t>(kept->size()), std::memory_order_relaxed);
    delete kept;
  }
}

std::atomic<const std::string*>* FixedAnswers::slotOf(const ast::OperationDefinition& operation) const {
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    // Matched by node address, so an equal operation from another parse finds no slot.
    if (operations_[i] == &operation) return &slots_[i];
  }
  return nullptr;
}

const std::string* FixedAnswers::find(const ast::OperationDefinition& operation) const {
  std::atomic<const std::string*>* slot = slotOf(operation);
  // Acquire pairs with the exchange in keep(), making the string's contents visible with its
  // pointer.
  return slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
}

void FixedAnswers::keep(const ast::OperationDefinition& operation, std::string answer) const {
  std::atomic<const std::string*>* slot = slotOf(operation);
  if (slot == nullptr || budget_ == nullptr || answer.size() > budget_->largestAnswer) return;
  if (slot->load(std::memory_order_acquire) != nullptr) return;
  const auto size = static_cast<std::int64_t>(answer.size());
  std::int64_t left = budget_->bytesLeft.load(std::memory_order_relaxed);
  // A failed exchange reloads `left`, so the check repeats: with 100 bytes left and two answers of
  // 60, one leaves 40 and the other gives up.
  do {
    if (left < size) return;
  } while (!budget_->bytesLeft.compare_exchange_weak(left, left - size, std::memory_order_relaxed));
  auto* kept = new std::string(std::move(answer));
  const std::string* expected = nullptr;
  if (!slot->compare_exchange_strong(expected, kept, std::memory_order_acq_rel)) {
    // Another thread kept the same answer first.
    budget_->bytesLeft.fetch_add(size, std::memory_order_relaxed);
    delete kept;
  }
}

}  // namespace graph::runtime
