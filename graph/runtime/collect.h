// Field collection: the fields an object's selection sets ask for, in response order.
//
// Collecting the selection sets of one object (the operation's for a root object, those of
// the field whose value the object is otherwise) against the names the object's type
// satisfies (its own name, the interfaces it implements, the unions it belongs to):
// - fragment spreads and inline fragments are expanded when their type condition is one of
//   those names (or absent); each named fragment at most once per object;
// - a selection whose @skip(if:) is true, or whose @include(if:) is false, is left out;
//   `if` may be a literal or a variable of the operation (one without a truth value, which
//   validation rules out, neither skips nor drops);
// - fields with the same response key (alias, or else name) are merged into one, at the
//   place of the first appearance; their sub-selections are kept side by side in document
//   order, for the object of the field's value to collect in turn;
// - a field reached only through fragments marked @defer (without `if: false`) carries the
//   deferral label of the innermost such fragment (possibly empty); one appearance outside
//   deferred fragments makes the field not deferred.
//
// Results are cached: collecting the same Selections against the same names again (every
// element of a list does) returns the first result. A cached result lives as long as the
// Selections it was collected from, and so as long as the operation context that the root
// Selections belong to; CollectedField pointers and references stay valid until then.
//
//   const CollectedFields& fields = collectFields(op, op.selections(), kStaffImplementors);
//   for (const CollectedField& f : fields)
//     f.alias;        // the response key
//     f.name;         // the field's name in the schema
//     f.selections;   // what to collect for the field's value
//
// Safe for concurrent use: tasks of one operation may collect the same Selections at the
// same time. No heap allocation per field: one block per (Selections, names) per operation,
// two for objects of more than four fields.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "graph/runtime/ast.h"

namespace graph::runtime {

class OperationContext;
class CollectedFields;

// The names an object satisfies, for type conditions. The names must stay alive as long
// as the operation (they are static tables in practice).
using Implementors = std::span<const std::string_view>;

// The selection sets that contribute to one object: one set for a root object, one per
// appearance of the field for an object that is a field's value. Also the cache of what
// was collected from them.
class Selections {
 public:
  Selections() noexcept = default;
  explicit Selections(const ast::SelectionSet* set) {
    if (set != nullptr) sets_.push_back(set);
  }
  // Moving is allowed only while no collection from either object is running (when a
  // result or an operation context is being built). Results already cached stay valid.
  Selections(Selections&& other) noexcept : sets_(std::move(other.sets_)), cache_(other.cache_.exchange(nullptr)) {}
  Selections& operator=(Selections&& other) noexcept;
  Selections(const Selections&) = delete;
  Selections& operator=(const Selections&) = delete;
  ~Selections();

  std::span<const ast::SelectionSet* const> sets() const { return {sets_.data(), sets_.size()}; }
  // A leaf field has none.
  bool empty() const { return sets_.empty(); }

  void append(const ast::SelectionSet* set) {
    if (set != nullptr) sets_.push_back(set);
  }

  // Frees what was collected from these selections, and with it everything collected below
  // them. Only once nothing of the operation uses those results any more: a root field
  // that has been written does this, so that a document of thousands of root fields holds
  // the collections of the few in flight, not of all that ran before. Collecting again
  // afterwards collects afresh.
  void releaseCache() const noexcept;
  // Whether anything collected from these selections is kept.
  bool hasCachedCollection() const noexcept { return cache_.load(std::memory_order_acquire) != nullptr; }

  // A cached collection (opaque; see collect.cpp).
  struct Cached;

 private:
  friend const CollectedFields& collectFields(const OperationContext&, const Selections&, Implementors);
  boost::container::small_vector<const ast::SelectionSet*, 1> sets_;
  mutable std::atomic<Cached*> cache_{nullptr};
};

// One field of the response.
struct CollectedField {
  // The first appearance: its arguments, directives and location are the field's.
  const ast::Field* field = nullptr;
  // The name of the field in the schema.
  std::string_view name;
  // The response key: the alias, or the name when there is none.
  std::string_view alias;
  // The sub-selections of every appearance, in document order; empty for a leaf.
  Selections selections;
  // Set when the field is deferred; the label is empty when @defer gave none.
  std::optional<std::string_view> deferLabel;

  std::string_view responseKey() const { return alias; }
};

// The collected fields of one object, in response order. Immutable once collected.
class CollectedFields {
 public:
  CollectedFields() = default;
  CollectedFields(CollectedFields&&) noexcept = default;
  CollectedFields& operator=(CollectedFields&&) noexcept = default;

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const CollectedField& operator[](std::size_t i) const { return fields_[i]; }
  const CollectedField* begin() const { return fields_.data(); }
  const CollectedField* end() const { return fields_.data() + fields_.size(); }

 private:
  friend struct Collector;
  friend const CollectedFields& collectFields(const OperationContext&, const Selections&, Implementors);
  friend CollectedFields collectFieldsUncached(const OperationContext&, std::span<const ast::SelectionSet* const>,
                                               Implementors);
  // Small objects need no block of their own.
  boost::container::small_vector<CollectedField, 4> fields_;
};

// The fields of `selections` for an object satisfying `satisfies`, cached in `selections`.
const CollectedFields& collectFields(const OperationContext& op, const Selections& selections, Implementors satisfies);

// The same collection without the cache, for callers that keep the result themselves.
CollectedFields collectFieldsUncached(const OperationContext& op, std::span<const ast::SelectionSet* const> sets,
                                      Implementors satisfies);

// Whether @skip and @include let `directives` through, given the operation's variables.
bool shouldInclude(const OperationContext& op, ast::NodeList<ast::Directive> directives);

}  // namespace graph::runtime
