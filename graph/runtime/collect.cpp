/*
 * Flattens the selection sets of one object into a list of merged fields and keeps each result in
 * a linked list hanging off the Selections. A lookup walks that list first; on a miss, a Collector
 * goes through the sets recursively, filtering by directives and type conditions, and the finished
 * entry is pushed at the head with a compare-and-swap. No lock is taken, so tasks may do the same
 * walk twice, but they end up sharing one entry. Sub-selections are only gathered here, each
 * merged field holding its own Selections with its own cache.
 */
#include "graph/runtime/collect.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "graph/runtime/operation_context.h"

namespace graph::runtime {

// One cached collection of a Selections: the names it was collected against, the result,
// and the next entry (another object type collecting the same selections).
struct Selections::Cached {
  // Only the views are stored, not the characters, so the caller's name strings must outlive the
  // entry.
  boost::container::small_vector<std::string_view, 2> names;
  CollectedFields fields;
  // Set before the entry is published and not changed afterwards, which lets readers follow the
  // list without a lock.
  Cached* next = nullptr;
};

namespace {

// `next` is read before the entry is deleted. Deleting an entry also destroys its fields, whose
// Selections free their own lists, so a whole tree of results goes at once.
void destroyCache(Selections::Cached* entry) {
  while (entry != nullptr) {
    Selections::Cached* next = entry->next;
    delete entry;
    entry = next;
  }
}

// Order matters: the same names in another order do not match and simply get an entry of their
// own.
bool sameNames(std::span<const std::string_view> a, Implementors b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Up to this many entries a linear search beats hashing.
constexpr std::size_t kLinearLimit = 16;

const ast::Value* argumentValue(const ast::Directive& directive, std::string_view name) {
  for (const ast::Argument* a : directive.arguments) {
    if (a->name.value == name) return a->value;
  }
  return nullptr;
}

// A Boolean argument given as a literal or a variable; none when not given (or a variable
// without a Boolean value).
std::optional<bool> boolArgument(const OperationContext& op, const ast::Directive& directive, std::string_view name) {
  const ast::Value* v = argumentValue(directive, name);
  if (v == nullptr) return std::nullopt;
  if (const auto* b = v->as<ast::BooleanValue>()) return b->value;
  if (const auto* var = v->as<ast::Variable>()) {
    const RawValue* value = op.variables.find(var->name.value);
    if (value != nullptr && value->isBoolean()) return value->boolValue();
  }
  return std::nullopt;
}

std::optional<std::string_view> stringArgument(const OperationContext& op, const ast::Directive& directive,
                                               std::string_view name) {
  const ast::Value* v = argumentValue(directive, name);
  if (v == nullptr) return std::nullopt;
  if (const auto* s = v->as<ast::StringValue>()) return s->value;
  if (const auto* var = v->as<ast::Variable>()) {
    const RawValue* value = op.variables.find(var->name.value);
    if (value != nullptr && value->isText()) return value->text();
  }
  return std::nullopt;
}

// The deferral a fragment's directives ask for: its label (possibly empty), or none when
// the fragment is not deferred.
std::optional<std::string_view> deferralOf(const OperationContext& op, ast::NodeList<ast::Directive> directives) {
  // The first @defer decides. None means not deferred, while an empty label still means deferred,
  // so a missing or non-text label must become an empty view rather than none.
  for (const ast::Directive* d : directives) {
    if (d->name.value != "defer") continue;
    if (std::optional<bool> on = boolArgument(op, *d, "if"); on && !*on) return std::nullopt;
    return stringArgument(op, *d, "label").value_or(std::string_view());
  }
  return std::nullopt;
}

}  // namespace

Selections& Selections::operator=(Selections&& other) noexcept {
  if (this != &other) {
    // The old list is freed before the other's is taken over, and the exchange leaves the other
    // with null, so each list keeps a single owner. Without the self-check, self-assignment would
    // throw the cache away.
    destroyCache(cache_.exchange(nullptr));
    sets_ = std::move(other.sets_);
    cache_.store(other.cache_.exchange(nullptr));
  }
  return *this;
}

Selections::~Selections() { destroyCache(cache_.load(std::memory_order_acquire)); }

void Selections::releaseCache() const noexcept { destroyCache(cache_.exchange(nullptr, std::memory_order_acq_rel)); }

bool shouldInclude(const OperationContext& op, ast::NodeList<ast::Directive> directives) {
  for (const ast::Directive* d : directives) {
    if (d->name.value == "skip") {
      // The defaults differ so that an `if` without a truth value lets the selection through in
      // both cases. Either directive alone is enough to exclude it.
      if (boolArgument(op, *d, "if").value_or(false)) return false;
    } else if (d->name.value == "include") {
      if (!boolArgument(op, *d, "if").value_or(true)) return false;
    }
  }
  return true;
}

// The walk over the selection sets of one object.
struct Collector {
  const OperationContext& op;
  Implementors satisfies;
  decltype(CollectedFields::fields_)& out;
  boost::container::small_vector<std::string_view, 8> visited;
  std::unordered_set<std::string_view> visitedSet;           // once `visited` is long
  // Maps to positions, not pointers, because `out` may reallocate as it grows.
  std::unordered_map<std::string_view, std::size_t> byKey;  // once `out` is long

  bool applies(const ast::NamedType* condition) const {
    if (condition == nullptr) return true;
    for (std::string_view name : satisfies) {
      if (name == condition->name.value) return true;
    }
    return false;
  }

  // Marks a fragment visited; false when it was already.
  bool visit(std::string_view name) {
    if (!visitedSet.empty()) return visitedSet.insert(name).second;
    for (std::string_view v : visited) {
      if (v == name) return false;
    }
    visited.push_back(name);
    // The 17th name copies all of them into the set. From then on the set is not empty, so later
    // calls use it alone and `visited` stops growing.
    if (visited.size() > kLinearLimit) visitedSet.insert(visited.begin(), visited.end());
    return true;
  }

  // The pointer is good only until the next add(), which may move the fields.
  CollectedField* find(std::string_view key) {
    if (!byKey.empty()) {
      auto it = byKey.find(key);
      return it == byKey.end() ? nullptr : &out[it->second];
    }
    for (CollectedField& f : out) {
      if (f.alias == key) return &f;
    }
    return nullptr;
  }

  // The key must not be in `out` yet; collect() calls find() first.
  void add(const ast::Field& field, std::optional<std::string_view> defer) {
    CollectedField& f = out.emplace_back();
    f.field = &field;
    f.name = field.name.value;
    f.alias = field.responseKey();
    f.selections.append(field.selectionSet);
    f.deferLabel = defer;
    if (!byKey.empty()) {
      byKey.emplace(f.alias, out.size() - 1);
    } else if (out.size() > kLinearLimit) {
      // Reached once, at the 17th field, to index everything so far; later fields add themselves
      // one by one above.
      byKey.reserve(out.size() * 2);
      for (std::size_t i = 0; i < out.size(); ++i) byKey.emplace(out[i].alias, i);
    }
  }

  void collect(const ast::SelectionSet& set, std::optional<std::string_view> defer) {
    for (const ast::Selection* selection : set.selections) {
      switch (selection->kind) {
        case ast::SelectionKind::Field: {
          const auto& field = *selection->as<ast::Field>();
          if (!shouldInclude(op, field.directives)) break;
          if (CollectedField* existing = find(field.responseKey())) {
            existing->selections.append(field.selectionSet);
            // A deferred appearance leaves the existing label alone, so of two deferred ones the
            // first label stays, and a field already not deferred remains so.
            if (!defer) existing->deferLabel.reset();
          } else {
            add(field, defer);
          }
          break;
        }
        case ast::SelectionKind::FragmentSpread: {
          const auto& spread = *selection->as<ast::FragmentSpread>();
          if (!shouldInclude(op, spread.directives)) break;
          // Marked before the fragment is expanded, so a fragment that spreads itself ends the
          // recursion. The directives are tested earlier, so a skipped spread does not use up the
          // name.
          if (!visit(spread.name.value)) break;
          const ast::FragmentDefinition* fragment = op.fragment(spread.name.value);
          if (fragment == nullptr || fragment->selectionSet == nullptr || !applies(fragment->typeCondition)) break;
          std::optional<std::string_view> inner = deferralOf(op, spread.directives);
          // An unlabelled inner @defer still replaces an outer label `A` with the empty one;
          // without an inner deferral, `A` is passed down.
          collect(*fragment->selectionSet, inner ? inner : defer);
          break;
        }
        case ast::SelectionKind::InlineFragment: {
          const auto& inlineFragment = *selection->as<ast::InlineFragment>();
          if (!shouldInclude(op, inlineFragment.directives)) break;
          if (inlineFragment.selectionSet == nullptr || !applies(inlineFragment.typeCondition)) break;
          std::optional<std::string_view> inner = deferralOf(op, inlineFragment.directives);
          collect(*inlineFragment.selectionSet, inner ? inner : defer);
          break;
        }
      }
    }
  }
};

namespace {

void collectInto(const OperationContext& op, std::span<const ast::SelectionSet* const> sets, Implementors satisfies,
                 decltype(Collector::out) out) {
  std::size_t estimate = 0;
  for (const ast::SelectionSet* set : sets) estimate += set->selections.size();
  // Only a guess: expanded fragments can need more room, merged fields less.
  out.reserve(estimate);
  // One collector serves all the sets, so merging and the visited fragments span them: for `a { x
  // ...F } a { ...F y }`, F is expanded once, between x and y.
  Collector collector{op, satisfies, out, {}, {}, {}};
  for (const ast::SelectionSet* set : sets) collector.collect(*set, std::nullopt);
}

}  // namespace

CollectedFields collectFieldsUncached(const OperationContext& op, std::span<const ast::SelectionSet* const> sets,
                                      Implementors satisfies) {
  CollectedFields result;
  collectInto(op, sets, satisfies, result.fields_);
  return result;
}

const CollectedFields& collectFields(const OperationContext& op, const Selections& selections, Implementors satisfies) {
  // The acquire pairs with the release in the exchange below, so an entry seen here is completely
  // filled.
  Selections::Cached* head = selections.cache_.load(std::memory_order_acquire);
  for (const Selections::Cached* c = head; c != nullptr; c = c->next) {
    if (sameNames(c->names, satisfies)) return c->fields;
  }
  std::unique_ptr<Selections::Cached> fresh(new Selections::Cached);  // not value-initialised: no memset
  fresh->names.assign(satisfies.begin(), satisfies.end());
  collectInto(op, selections.sets(), satisfies, fresh->fields.fields_);
  for (;;) {
    fresh->next = head;
    // On failure `head` is reloaded with the current head. The weak form may also fail with the
    // head unchanged; then the loop below has nothing to check and the push is retried.
    if (selections.cache_.compare_exchange_weak(head, fresh.get(), std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
      // Ownership passes to the list. Entries are not moved afterwards, so the returned reference
      // stays good until the list is freed.
      return fresh.release()->fields;
    }
    // Another task got in first: its entries are those between the new head and ours.
    for (const Selections::Cached* c = head; c != fresh->next; c = c->next) {
      // The other task's result is returned and `fresh` is deleted, so equal names do not get two
      // entries.
      if (sameNames(c->names, satisfies)) return c->fields;
    }
  }
}

}  // namespace graph::runtime
