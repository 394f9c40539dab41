/*
 * Builds the record an operation runs with and passes it along in request contexts. The
 * constructor gathers the document's fragments into a vector sorted by name, which fragment() then
 * searches by bisection. A context stores a plain pointer to the record under a private key, so a
 * lookup returns the same object, not a copy.
 */
#include "graph/runtime/operation_context.h"

#include <algorithm>

namespace graph::runtime {
namespace {

// The key the record is stored under; only its address matters.
constexpr char kOperationContextKey = 0;

}  // namespace

OperationContext::OperationContext(std::shared_ptr<const ast::Document> document,
                                   const ast::OperationDefinition& operation)
    : document_(std::move(document)),
      operation_(&operation),
      root_(operation.selectionSet),
      answerBudget_(std::make_unique<AnswerBudget>()) {
  // The parameter has been moved from by now, so the member is read.
  for (const ast::Definition* d : document_->definitions()) {
    if (const auto* fragment = d->as<ast::FragmentDefinition>()) fragments_.push_back(fragment);
  }
  // Stable, so that the first of two fragments of the same name (an invalid document) wins.
  std::stable_sort(fragments_.begin(), fragments_.end(),
                   [](const ast::FragmentDefinition* a, const ast::FragmentDefinition* b) {
                     return a->name.value < b->name.value;
                   });
}

OperationContext::~OperationContext() = default;

const ast::FragmentDefinition* OperationContext::fragment(std::string_view name) const {
  // This finds the first name not less than `name`, which may be a different one; hence the
  // equality test below.
  auto it = std::lower_bound(fragments_.begin(), fragments_.end(), name,
                             [](const ast::FragmentDefinition* f, std::string_view n) { return f->name.value < n; });
  return it != fragments_.end() && (*it)->name.value == name ? *it : nullptr;
}

context::Context withOperationContext(const context::Context& parent, const OperationContext& op) {
  return context::Context(parent, &kOperationContextKey, &op);
}

const OperationContext* findOperationContext(const context::Context& ctx) noexcept {
  // The stored value is itself a pointer, so value() gives a pointer to a pointer.
  const auto* found = ctx.value<const OperationContext*>(&kOperationContextKey);
  return found != nullptr ? *found : nullptr;
}

const OperationContext& getOperationContext(const context::Context& ctx) {
  const OperationContext* op = findOperationContext(ctx);
  if (op == nullptr) throw Fault("missing operation context");
  return *op;
}

}  // namespace graph::runtime
