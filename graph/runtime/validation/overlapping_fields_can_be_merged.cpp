// Fields that answer under the same response key can be merged: unless their parent
// types are different object types (so that at most one of them applies), they select
// the same field with the same arguments; in every case their types agree in shape (lists,
// non-null, the same leaf type), and their sub-selections can be merged in turn.
//
// How the work is kept in bounds:
//   - the fields of each selection set (the set's own fields and those of its inline
//     fragments, by response key, with the names of the fragments it spreads) are gathered
//     once and kept;
//   - each selection set is checked within itself; against the fragments it spreads, each
//     pair (set, fragment) is compared once; fragments spread together are compared in
//     pairs, each pair of fragments once;
//   - fields under one response key that are written identically (same parent type, name,
//     arguments and sub-selections) count as one, and are not compared with each other:
//     comparing copies of a field finds nothing that checking the copy's own selections
//     does not, so a thousand copies, or a thousand fragments holding the same fields, cost
//     little more than one;
//   - before any pair is compared, one pass over the document finds the response keys
//     under which every field of the document is written identically: such fields never
//     conflict, so a fragment whose fields (through every fragment it spreads) all have
//     such keys takes part in no comparison at all;
//   - fields that share a response key and would be compared pair by pair are first
//     checked together: when all select the same field with the same arguments and
//     compatible types, and the fields of all their sub-selections together pass the same
//     check key by key, no pair of them can conflict and no pair is compared. Only where
//     that check fails (a conflict, or fields that differ in ways only a pair's comparison
//     can settle) are pairs compared, so a document of thousands of fragments or aliases
//     under one response name is checked in time linear in its size;
//   - walks through spread fragments keep their own stacks, and comparing sub-selections
//     through fragments deeper than kMaxDepth levels stops with an error rather than
//     exhausting the stack;
//   - conflicts are reported as they are found, so that the validation's error limit ends
//     the work, and the sub-field conflicts of one pair are listed up to kMaxSubConflicts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/rules.h"

namespace graph::runtime::validation {
namespace {

// Sub-selections compared through more levels than this give up with an error.
constexpr int kMaxDepth = 512;

// The sub-field conflicts of one pair of fields are listed up to this many.
constexpr std::size_t kMaxSubConflicts = 100;

// Argument and field lists longer than this are compared through an index.
constexpr std::size_t kIndexFrom = 16;

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

uint64_t hashText(std::string_view s) { return std::hash<std::string_view>{}(s); }

// ---- Equality of values and arguments ---------------------------------------------------------

bool valuesEqual(const ast::Value& a, const ast::Value& b);

// Object fields in name order (stable, so repeated names keep their order).
std::vector<const ast::ObjectField*> sortedFields(const ast::ObjectValue& object) {
  std::vector<const ast::ObjectField*> fields(object.fields.begin(), object.fields.end());
  std::stable_sort(fields.begin(), fields.end(),
                   [](const ast::ObjectField* x, const ast::ObjectField* y) { return x->name.value < y->name.value; });
  return fields;
}

bool objectsEqual(const ast::ObjectValue& a, const ast::ObjectValue& b) {
  if (a.fields.size() != b.fields.size()) return false;
  bool sameOrder = true;
  for (std::size_t i = 0; i < a.fields.size() && sameOrder; ++i) {
    sameOrder = a.fields[i]->name.value == b.fields[i]->name.value;
  }
  if (sameOrder) {
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
      if (!valuesEqual(*a.fields[i]->value, *b.fields[i]->value)) return false;
    }
    return true;
  }
  auto x = sortedFields(a), y = sortedFields(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i]->name.value != y[i]->name.value || !valuesEqual(*x[i]->value, *y[i]->value)) return false;
  }
  return true;
}

// The same value as written, with the fields of object values in any order.
bool valuesEqual(const ast::Value& a, const ast::Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ast::ValueKind::Variable: return a.as<ast::Variable>()->name.value == b.as<ast::Variable>()->name.value;
    case ast::ValueKind::Int: return a.as<ast::IntValue>()->value == b.as<ast::IntValue>()->value;
    case ast::ValueKind::Float: return a.as<ast::FloatValue>()->value == b.as<ast::FloatValue>()->value;
    case ast::ValueKind::String: return a.as<ast::StringValue>()->value == b.as<ast::StringValue>()->value;
    case ast::ValueKind::Boolean: return a.as<ast::BooleanValue>()->value == b.as<ast::BooleanValue>()->value;
    case ast::ValueKind::Null: return true;
    case ast::ValueKind::Enum: return a.as<ast::EnumValue>()->value == b.as<ast::EnumValue>()->value;
    case ast::ValueKind::List: {
      const auto& x = a.as<ast::ListValue>()->values;
      const auto& y = b.as<ast::ListValue>()->values;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!valuesEqual(*x[i], *y[i])) return false;
      }
      return true;
    }
    case ast::ValueKind::Object: return objectsEqual(*a.as<ast::ObjectValue>(), *b.as<ast::ObjectValue>());
  }
  return false;
}

// Order-independent over object fields, like valuesEqual().
uint64_t hashValue(const ast::Value& v) {
  uint64_t h = static_cast<uint64_t>(v.kind) + 1;
  switch (v.kind) {
    case ast::ValueKind::Variable: return mix(h, hashText(v.as<ast::Variable>()->name.value));
    case ast::ValueKind::Int: return mix(h, hashText(v.as<ast::IntValue>()->value));
    case ast::ValueKind::Float: return mix(h, hashText(v.as<ast::FloatValue>()->value));
    case ast::ValueKind::String: return mix(h, hashText(v.as<ast::StringValue>()->value));
    case ast::ValueKind::Boolean: return mix(h, v.as<ast::BooleanValue>()->value ? 2 : 1);
    case ast::ValueKind::Null: return h;
    case ast::ValueKind::Enum: return mix(h, hashText(v.as<ast::EnumValue>()->value));
    case ast::ValueKind::List:
      for (const ast::Value* item : v.as<ast::ListValue>()->values) h = mix(h, hashValue(*item));
      return h;
    case ast::ValueKind::Object: {
      uint64_t sum = 0;
      for (const ast::ObjectField* f : v.as<ast::ObjectValue>()->fields) {
        sum += mix(hashText(f->name.value), hashValue(*f->value));
      }
      return mix(h, sum);
    }
  }
  return h;
}

// The argument of that name (the last one, when repeated).
const ast::Argument* findArgument(ast::NodeList<ast::Argument> args, std::string_view name) {
  const ast::Argument* found = nullptr;
  for (const ast::Argument* a : args) {
    if (a->name.value == name) found = a;
  }
  return found;
}

// The same arguments, in any order, with equal values.
bool sameArguments(const ast::Field& a, const ast::Field& b) {
  if (a.arguments.size() != b.arguments.size()) return false;
  if (a.arguments.empty()) return true;
  if (a.arguments.size() <= kIndexFrom) {
    for (const ast::Argument* arg : a.arguments) {
      const ast::Argument* other = findArgument(b.arguments, arg->name.value);
      if (other == nullptr || !valuesEqual(*arg->value, *other->value)) return false;
    }
    return true;
  }
  std::unordered_map<std::string_view, const ast::Argument*> byName;
  for (const ast::Argument* arg : b.arguments) byName[arg->name.value] = arg;
  for (const ast::Argument* arg : a.arguments) {
    auto it = byName.find(arg->name.value);
    if (it == byName.end() || !valuesEqual(*arg->value, *it->second->value)) return false;
  }
  return true;
}

// ---- Fields by response key ----------------------------------------------------------------

struct FieldAndDef {
  const NamedType* parentType;  // null when not known
  const ast::Field* node;
  const Field* def;  // null when not known
  // The hash of how the field is written (hashField()), once computed.
  mutable uint64_t hash = 0;
  mutable bool hashed = false;
};

// A fragment definition with its position among the document's fragments.
struct FragmentRef {
  const ast::FragmentDefinition* definition;
  uint32_t id;
};

struct Group {
  std::string_view responseName;
  std::vector<FieldAndDef> fields;
  // The first field of each set of identically written fields (indexes into fields),
  // computed when first needed.
  std::vector<uint32_t> representatives;
  bool partitioned = false;
};

struct FieldMap {
  uint32_t id = 0;  // in order of creation
  std::vector<Group> groups;  // by response key, in order of first appearance
  std::unordered_map<std::string_view, uint32_t> index;  // response key -> position in groups, once large
  // The known fragments spread directly or in inline fragments, each once, in order.
  std::vector<FragmentRef> fragments;

  const Group* find(std::string_view name) const {
    if (index.empty()) {
      for (const Group& g : groups) {
        if (g.responseName == name) return &g;
      }
      return nullptr;
    }
    auto it = index.find(name);
    return it == index.end() ? nullptr : &groups[it->second];
  }

  // The group of `name`, made when missing. Small maps are searched in place; the index is
  // built once they grow.
  Group& groupOf(std::string_view name) {
    if (index.empty()) {
      for (Group& g : groups) {
        if (g.responseName == name) return g;
      }
      if (groups.size() < kIndexFrom) {
        groups.push_back(Group{name, {}, {}, false});
        return groups.back();
      }
      for (uint32_t i = 0; i < groups.size(); ++i) index.emplace(groups[i].responseName, i);
    }
    auto [it, added] = index.try_emplace(name, static_cast<uint32_t>(groups.size()));
    if (added) groups.push_back(Group{name, {}, {}, false});
    return groups[it->second];
  }
};

// Why two fields conflict: a message, or the conflicts of their sub-fields.
struct Reason {
  std::string_view responseName;
  std::string message;
  std::vector<Reason> subReasons;
};

struct Conflict {
  Reason reason;
  std::vector<const ast::Field*> fields1;
  std::vector<const ast::Field*> fields2;
};

std::string reasonMessage(const Reason& reason) {
  if (reason.subReasons.empty()) return reason.message;
  std::string out;
  for (const Reason& sub : reason.subReasons) {
    if (!out.empty()) out += " and ";
    out += fmt::format("subfields \"{}\" conflict because {}", sub.responseName, reasonMessage(sub));
  }
  return out;
}

// Two types conflict when a value cannot be of both: lists and non-null wrappers must
// match, and leaf types must be the same; composite types are compared through their
// fields instead.
bool doTypesConflict(const Type& a, const Type& b) {
  if (a.isList()) return b.isList() ? doTypesConflict(*a.ofType(), *b.ofType()) : true;
  if (b.isList()) return true;
  if (a.isNonNull()) return b.isNonNull() ? doTypesConflict(*a.ofType(), *b.ofType()) : true;
  if (b.isNonNull()) return true;
  const NamedType& x = *a.asNamed();
  const NamedType& y = *b.asNamed();
  if (x.isLeaf() || y.isLeaf()) return &x != &y;
  return false;
}

// A set of pairs of ids (packed into 64 bits) with a flag: a pair recorded as mutually
// exclusive answers only for mutually exclusive questions; one recorded as not exclusive
// answers both. Open addressing: the sets grow to many entries for documents with many
// fragments, and are probed often.
class FlaggedPairSet {
 public:
  static uint64_t key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

  bool has(uint64_t key, bool mutuallyExclusive) const {
    if (slots_.empty()) return false;
    for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.state == kEmpty) return false;
      if (s.key == key) return mutuallyExclusive ? true : s.state == kNotExclusive;
    }
  }

  void add(uint64_t key, bool mutuallyExclusive) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const uint8_t state = mutuallyExclusive ? kExclusive : kNotExclusive;
    for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.state == kEmpty) {
        s = Slot{key, state};
        ++count_;
        return;
      }
      if (s.key == key) {
        s.state = state;
        return;
      }
    }
  }

 private:
  static constexpr uint8_t kEmpty = 0, kNotExclusive = 1, kExclusive = 2;
  struct Slot {
    uint64_t key = 0;
    uint8_t state = kEmpty;
  };

  std::size_t slot(uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 20) & mask_;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& s : old) {
      if (s.state != kEmpty) add(s.key, s.state == kExclusive);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

class OverlappingFieldsCanBeMerged final : public Rule {
 public:
  explicit OverlappingFieldsCanBeMerged(ValidationContext& ctx) : ctx_(ctx) {
    for (const ast::Definition* definition : ctx.document().definitions()) {
      if (const auto* fragment = definition->as<ast::FragmentDefinition>()) {
        fragmentIds_.emplace(fragment, static_cast<uint32_t>(fragmentMaps_.size()));
        fragmentMaps_.push_back(nullptr);
      }
    }
    spreadStamps_.assign(fragmentMaps_.size(), 0);
  }

  void enterSelectionSet(ValidationContext& ctx, const ast::SelectionSet& set) override {
    if (abandoned_) return;
    const FieldMap& fields = fieldsOf(ctx.parentType(), set);
    std::vector<FragmentRef> fragments;
    if (large(fields) || fragmentMaps_.size() > kIndexFrom) {
      // Fragments whose fields are written alike wherever they appear find nothing.
      for (FragmentRef fragment : fields.fragments) {
        if (!inertFragment(fragment)) fragments.push_back(fragment);
      }
      if (cannotConflict(fields, fragments)) return;
    } else {
      fragments = fields.fragments;  // a small document: pair by pair at once
    }
    // Conflicts found at this level are reported as they are found (see add()), so that
    // the validation's error limit also limits the work.
    std::vector<Conflict> top;
    top_ = &top;
    collectConflictsWithin(top, fields);
    for (std::size_t i = 0; i < fragments.size() && !tooDeep_; ++i) {
      collectConflictsBetweenFieldsAndFragment(top, false, fields, fragments[i]);
      for (std::size_t j = i + 1; j < fragments.size() && !tooDeep_; ++j) {
        collectConflictsBetweenFragments(top, false, fragments[i], fragments[j]);
      }
    }
    top_ = nullptr;
    if (tooDeep_) {
      abandoned_ = true;
      ctx.report(fmt::format("Fields are nested through fragments more than {} levels deep; they cannot be checked "
                             "for conflicts.",
                             kMaxDepth),
                 {set.loc});
    }
  }

 private:
  // ---- Reporting ----

  // Records a conflict found while comparing into `out`: reported at once at the top
  // level, kept for the enclosing conflict below it.
  void add(std::vector<Conflict>& out, Conflict&& conflict) {
    if (&out != top_) {
      out.push_back(std::move(conflict));
      return;
    }
    std::vector<ast::Location> locations;
    locations.reserve(conflict.fields1.size() + conflict.fields2.size());
    for (const ast::Field* f : conflict.fields1) locations.push_back(f->loc);
    for (const ast::Field* f : conflict.fields2) locations.push_back(f->loc);
    ctx_.report(fmt::format("Fields \"{}\" conflict because {}. Use different aliases on the fields to fetch both if "
                            "this was intentional.",
                            conflict.reason.responseName, reasonMessage(conflict.reason)),
                std::span<const ast::Location>(locations.data(), locations.size()));
  }

  // True when no more conflicts are to be collected into `out`.
  bool done(const std::vector<Conflict>& out) const {
    return tooDeep_ || (&out != top_ && out.size() >= kMaxSubConflicts);
  }

  // ---- Gathering fields ----

  const FieldMap& fieldsOf(const NamedType* parentType, const ast::SelectionSet& set) {
    auto [it, inserted] = fieldMaps_.try_emplace(&set);
    if (inserted) {
      it->second = std::make_unique<FieldMap>();
      FieldMap& map = *it->second;
      map.id = nextMapId_++;
      const uint32_t stamp = ++spreadStamp_;
      gather(map, stamp, parentType, set);
    }
    return *it->second;
  }

  // Fragments are listed once per map: `stamp` marks those already listed.
  void gather(FieldMap& map, uint32_t stamp,
              const NamedType* parentType,
              const ast::SelectionSet& set) {
    for (const ast::Selection* selection : set.selections) {
      switch (selection->kind) {
        case ast::SelectionKind::Field: {
          const auto& field = *static_cast<const ast::Field*>(selection);
          const Field* def = nullptr;
          if (parentType != nullptr && (parentType->isObject() || parentType->isInterface())) {
            def = parentType->field(field.name.value);
          }
          std::string_view key = field.responseKey();
          map.groupOf(key).fields.push_back(FieldAndDef{parentType, &field, def});
          break;
        }
        case ast::SelectionKind::FragmentSpread: {
          // Spreads of unknown fragments are left to their own rule.
          const ast::FragmentDefinition* fragment =
              ctx_.fragment(static_cast<const ast::FragmentSpread*>(selection)->name.value);
          if (fragment != nullptr) {
            const uint32_t id = fragmentIds_.at(fragment);
            if (spreadStamps_[id] != stamp) {
              spreadStamps_[id] = stamp;
              map.fragments.push_back(FragmentRef{fragment, id});
            }
          }
          break;
        }
        case ast::SelectionKind::InlineFragment: {
          const auto& inline_ = *static_cast<const ast::InlineFragment*>(selection);
          const NamedType* type =
              inline_.typeCondition != nullptr ? ctx_.schema().type(inline_.typeCondition->name.value) : parentType;
          gather(map, stamp, type, *inline_.selectionSet);
          break;
        }
      }
    }
  }

  const FieldMap& fragmentFields(FragmentRef fragment) {
    const FieldMap*& cached = fragmentMaps_[fragment.id];
    if (cached == nullptr) {
      const ast::FragmentDefinition& definition = *fragment.definition;
      cached = &fieldsOf(ctx_.schema().type(definition.typeCondition->name.value), *definition.selectionSet);
    }
    return *cached;
  }

  // ---- Identically written fields ----

  uint64_t hashSelections(const ast::SelectionSet* set) {
    if (set == nullptr) return 0;
    uint64_t h = 0x51;
    for (const ast::Selection* s : set->selections) {
      switch (s->kind) {
        case ast::SelectionKind::Field: {
          const auto& f = *static_cast<const ast::Field*>(s);
          h = mix(h, mix(hashText(f.responseKey()), hashField(f)));
          break;
        }
        case ast::SelectionKind::FragmentSpread:
          h = mix(h, mix(3, hashText(static_cast<const ast::FragmentSpread*>(s)->name.value)));
          break;
        case ast::SelectionKind::InlineFragment: {
          const auto& i = *static_cast<const ast::InlineFragment*>(s);
          h = mix(h, mix(i.typeCondition ? hashText(i.typeCondition->name.value) : 5, hashSelections(i.selectionSet)));
          break;
        }
      }
    }
    return h;
  }

  uint64_t hashField(const ast::Field& f) {
    auto it = fieldHashes_.find(&f);
    if (it != fieldHashes_.end()) return it->second;
    uint64_t args = 0;
    for (const ast::Argument* a : f.arguments) args += mix(hashText(a->name.value), hashValue(*a->value));
    uint64_t h = mix(mix(hashText(f.name.value), args), hashSelections(f.selectionSet));
    fieldHashes_.emplace(&f, h);
    return h;
  }

  uint64_t hashOf(const FieldAndDef& f) {
    if (!f.hashed) {
      f.hash = mix(std::hash<const void*>{}(f.parentType), hashField(*f.node));
      f.hashed = true;
    }
    return f.hash;
  }

  static bool sameSelections(const ast::SelectionSet* a, const ast::SelectionSet* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a == b) return true;
    if (a->selections.size() != b->selections.size()) return false;
    for (std::size_t i = 0; i < a->selections.size(); ++i) {
      const ast::Selection* x = a->selections[i];
      const ast::Selection* y = b->selections[i];
      if (x->kind != y->kind) return false;
      switch (x->kind) {
        case ast::SelectionKind::Field: {
          const auto& f = *static_cast<const ast::Field*>(x);
          const auto& g = *static_cast<const ast::Field*>(y);
          if (f.responseKey() != g.responseKey() || !sameField(f, g)) return false;
          break;
        }
        case ast::SelectionKind::FragmentSpread:
          if (static_cast<const ast::FragmentSpread*>(x)->name.value !=
              static_cast<const ast::FragmentSpread*>(y)->name.value) {
            return false;
          }
          break;
        case ast::SelectionKind::InlineFragment: {
          const auto& i = *static_cast<const ast::InlineFragment*>(x);
          const auto& j = *static_cast<const ast::InlineFragment*>(y);
          std::string_view ci = i.typeCondition ? i.typeCondition->name.value : std::string_view();
          std::string_view cj = j.typeCondition ? j.typeCondition->name.value : std::string_view();
          if (ci != cj || !sameSelections(i.selectionSet, j.selectionSet)) return false;
          break;
        }
      }
    }
    return true;
  }

  // Written identically: name, arguments and sub-selections (directives aside, which do
  // not matter here).
  static bool sameField(const ast::Field& f, const ast::Field& g) {
    return &f == &g ||
           (f.name.value == g.name.value && sameArguments(f, g) && sameSelections(f.selectionSet, g.selectionSet));
  }

  const std::vector<uint32_t>& representatives(const Group& constGroup) {
    Group& group = const_cast<Group&>(constGroup);  // the partition is a cache of the group
    if (group.partitioned) return group.representatives;
    group.partitioned = true;
    if (group.fields.size() == 1) {
      group.representatives.push_back(0);
      return group.representatives;
    }
    std::unordered_multimap<uint64_t, uint32_t> byHash;
    for (uint32_t i = 0; i < group.fields.size(); ++i) {
      const FieldAndDef& f = group.fields[i];
      uint64_t h = hashOf(f);
      bool found = false;
      auto [from, to] = byHash.equal_range(h);
      for (auto it = from; it != to && !found; ++it) {
        const FieldAndDef& r = group.fields[it->second];
        found = r.parentType == f.parentType && sameField(*r.node, *f.node);
      }
      if (!found) {
        byHash.emplace(h, i);
        group.representatives.push_back(i);
      }
    }
    return group.representatives;
  }

  // ---- Fields that cannot conflict ----

  // A selection set with enough fragments, or enough fields under one key, that comparing
  // pair by pair could cost more than checking them together first. (So is every set of a
  // document of many fragments, where a set's fragments may spread many more.)
  static bool large(const FieldMap& map) {
    if (map.fragments.size() > kIndexFrom) return true;
    for (const Group& group : map.groups) {
      if (group.fields.size() > kIndexFrom) return true;
    }
    return false;
  }

  // Every field of the document by response key: whether all of them are written alike
  // (same parent type, name, arguments and sub-selections). Each selection set once.
  void survey() {
    surveyed_ = true;
    fragmentStamps_.assign(fragmentMaps_.size(), 0);
    inert_.assign(fragmentMaps_.size(), Inertness::Unknown);
    std::vector<const FieldMap*> pending;
    std::unordered_map<const FieldMap*, bool> seen;
    auto visit = [&](const FieldMap& map) {
      if (seen.try_emplace(&map, true).second) pending.push_back(&map);
    };
    for (const ast::Definition* definition : ctx_.document().definitions()) {
      if (const auto* op = definition->as<ast::OperationDefinition>()) {
        if (op->selectionSet != nullptr) visit(fieldsOf(ctx_.schema().rootType(op->operation), *op->selectionSet));
      } else if (const auto* fragment = definition->as<ast::FragmentDefinition>()) {
        visit(fragmentFields(FragmentRef{fragment, fragmentIds_.at(fragment)}));
      }
    }
    while (!pending.empty()) {
      const FieldMap& map = *pending.back();
      pending.pop_back();
      for (const Group& group : map.groups) {
        for (const FieldAndDef& field : group.fields) {
          auto [it, added] = keyShapes_.try_emplace(group.responseName, KeyShape{&field, false});
          KeyShape& shape = it->second;
          if (!added && !shape.varied) {
            const FieldAndDef& first = *shape.first;
            shape.varied = first.parentType != field.parentType || hashOf(first) != hashOf(field) ||
                           !sameField(*first.node, *field.node);
          }
          if (field.node->selectionSet != nullptr) visit(subFields(field));
        }
      }
    }
  }

  // The fields of `field`'s sub-selection, under the type it returns.
  const FieldMap& subFields(const FieldAndDef& field) {
    const NamedType* type = field.def != nullptr ? &field.def->type().namedType() : nullptr;
    return fieldsOf(type, *field.node->selectionSet);
  }

  // True when every field of the document under `key` is written alike.
  bool uniform(std::string_view key) {
    if (!surveyed_) survey();
    auto it = keyShapes_.find(key);
    return it != keyShapes_.end() && !it->second.varied;
  }

  // A fragment whose fields, and those of every fragment it spreads, all have uniform
  // keys: comparing it with anything compares only fields written alike.
  bool inertFragment(FragmentRef fragment) {
    if (!surveyed_) survey();
    Inertness& state = inert_[fragment.id];
    if (state == Inertness::Visiting) return false;  // a cycle: left to its own rule
    if (state != Inertness::Unknown) return state == Inertness::Yes;
    state = Inertness::Visiting;
    const FieldMap& map = fragmentFields(fragment);
    bool inert = true;
    for (const Group& group : map.groups) {
      if (!uniform(group.responseName)) {
        inert = false;
        break;
      }
    }
    for (std::size_t i = 0; inert && i < map.fragments.size(); ++i) inert = inertFragment(map.fragments[i]);
    inert_[fragment.id] = inert ? Inertness::Yes : Inertness::No;
    return inert;
  }

  // Fields by response key, in order of first appearance.
  struct Gathered {
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, std::vector<const FieldAndDef*>> fields;

    void add(const Group& group) {
      auto [it, added] = fields.try_emplace(group.responseName);
      if (added) keys.push_back(group.responseName);
      for (const FieldAndDef& f : group.fields) it->second.push_back(&f);
    }
  };

  // Adds the fields of `map` and of the fragments it spreads (each once per `stamp`) that
  // are not inert; inert ones have only uniform keys and cannot conflict.
  void gatherClosure(const FieldMap& map, std::span<const FragmentRef> fragments, uint32_t stamp, Gathered& out) {
    if (!surveyed_) survey();
    for (const Group& group : map.groups) {
      if (!uniform(group.responseName)) out.add(group);
    }
    std::vector<FragmentRef> pending(fragments.rbegin(), fragments.rend());
    while (!pending.empty()) {
      FragmentRef fragment = pending.back();
      pending.pop_back();
      if (fragmentStamps_[fragment.id] == stamp || inertFragment(fragment)) continue;
      fragmentStamps_[fragment.id] = stamp;
      const FieldMap& other = fragmentFields(fragment);
      for (const Group& group : other.groups) {
        if (!uniform(group.responseName)) out.add(group);
      }
      for (auto it = other.fragments.rbegin(); it != other.fragments.rend(); ++it) pending.push_back(*it);
    }
  }

  // True when no two fields of a selection set (its own fields, and those of `fragments`
  // and the fragments they spread) can conflict: every comparison of the set would find
  // nothing.
  bool cannotConflict(const FieldMap& map, std::span<const FragmentRef> fragments) {
    Gathered gathered;
    gatherClosure(map, fragments, ++stamp_, gathered);
    for (std::string_view key : gathered.keys) {
      if (!cannotConflict(gathered.fields[key], 1)) return false;
    }
    return true;
  }

  // True when no two of `fields` (all under one response key) can conflict, whatever
  // their parents: they select the same field with the same arguments, their types agree,
  // and the fields of their sub-selections, all together, pass the same check key by key.
  // (Sameness of name and arguments and agreement of types are transitive, so checking each
  // against the first settles every pair.) False says only that pairs must be compared.
  bool cannotConflict(const std::vector<const FieldAndDef*>& fields, int depth) {
    if (fields.size() < 2) return true;
    if (depth > kMaxDepth) return false;
    if (uniform(fields.front()->node->responseKey())) return true;
    const FieldAndDef& first = *fields.front();
    const Type* typed = nullptr;  // the type of the first field whose definition is known
    for (const FieldAndDef* f : fields) {
      if (f != &first && (f->node->name.value != first.node->name.value || !sameArguments(*f->node, *first.node))) {
        return false;
      }
      if (f->def == nullptr) continue;
      if (typed == nullptr) {
        typed = &f->def->type();
      } else if (doTypesConflict(*typed, f->def->type())) {
        return false;
      }
    }
    Gathered sub;
    const uint32_t stamp = ++stamp_;
    for (const FieldAndDef* f : fields) {
      if (f->node->selectionSet == nullptr) continue;
      const FieldMap& map = subFields(*f);
      gatherClosure(map, map.fragments, stamp, sub);
    }
    for (std::string_view key : sub.keys) {
      if (!cannotConflict(sub.fields[key], depth + 1)) return false;
    }
    return true;
  }

  // The fields of a group that cannot conflict with each other, or with those of `other`.
  bool groupsCannotConflict(const Group& group, const Group* other) {
    std::vector<const FieldAndDef*> fields;
    for (const FieldAndDef& f : group.fields) fields.push_back(&f);
    if (other != nullptr) {
      for (const FieldAndDef& f : other->fields) fields.push_back(&f);
    }
    return cannotConflict(fields, 1);
  }

  // ---- Comparing ----

  void collectConflictsWithin(std::vector<Conflict>& conflicts, const FieldMap& map) {
    for (const Group& group : map.groups) {
      if (group.fields.size() < 2) continue;
      const auto& reps = representatives(group);
      if (reps.size() > kIndexFrom && groupsCannotConflict(group, nullptr)) continue;
      for (std::size_t i = 0; i < reps.size(); ++i) {
        for (std::size_t j = i + 1; j < reps.size(); ++j) {
          if (auto c = findConflict(false, group.responseName, group.fields[reps[i]], group.fields[reps[j]])) {
            add(conflicts, std::move(*c));
          }
          if (done(conflicts)) return;
        }
      }
    }
  }

  void collectConflictsBetween(std::vector<Conflict>& conflicts, bool mutuallyExclusive, const FieldMap& map1,
                               const FieldMap& map2) {
    for (const Group& group1 : map1.groups) {
      const Group* group2 = map2.find(group1.responseName);
      if (group2 == nullptr) continue;
      const auto& reps1 = representatives(group1);
      const auto& reps2 = representatives(*group2);
      if (reps1.size() * reps2.size() > kIndexFrom && groupsCannotConflict(group1, group2)) continue;
      for (uint32_t a : reps1) {
        for (uint32_t b : reps2) {
          const FieldAndDef& f1 = group1.fields[a];
          const FieldAndDef& f2 = group2->fields[b];
          // The same field written the same way on both sides (a fragment spread beside a
          // copy of its fields, say) has nothing to conflict with.
          if (f1.parentType == f2.parentType && hashOf(f1) == hashOf(f2) && sameField(*f1.node, *f2.node)) {
            continue;
          }
          if (auto c = findConflict(mutuallyExclusive, group1.responseName, f1, f2)) {
            add(conflicts, std::move(*c));
          }
          if (done(conflicts)) return;
        }
      }
    }
  }

  // The fields of a selection set against a fragment and, through it, every fragment it
  // spreads; each (set, fragment) pair once.
  void collectConflictsBetweenFieldsAndFragment(std::vector<Conflict>& conflicts, bool mutuallyExclusive,
                                                const FieldMap& map, FragmentRef fragment) {
    std::vector<FragmentRef> pending{fragment};
    while (!pending.empty() && !done(conflicts)) {
      FragmentRef current = pending.back();
      pending.pop_back();
      const uint64_t key = FlaggedPairSet::key(map.id, current.id);
      if (comparedFieldsAndFragments_.has(key, mutuallyExclusive)) continue;
      comparedFieldsAndFragments_.add(key, mutuallyExclusive);
      const FieldMap& other = fragmentFields(current);
      if (&other == &map) continue;
      collectConflictsBetween(conflicts, mutuallyExclusive, map, other);
      for (auto it = other.fragments.rbegin(); it != other.fragments.rend(); ++it) pending.push_back(*it);
    }
  }

  // Two fragments and, through them, the fragments each spreads; each pair of names once.
  void collectConflictsBetweenFragments(std::vector<Conflict>& conflicts, bool mutuallyExclusive, FragmentRef first,
                                        FragmentRef second) {
    std::vector<std::pair<FragmentRef, FragmentRef>> pending{{first, second}};
    while (!pending.empty() && !done(conflicts)) {
      auto [fragment1, fragment2] = pending.back();
      pending.pop_back();
      if (fragment1.id == fragment2.id) continue;
      const uint64_t key = FlaggedPairSet::key(std::min(fragment1.id, fragment2.id), std::max(fragment1.id, fragment2.id));
      if (comparedFragments_.has(key, mutuallyExclusive)) continue;
      comparedFragments_.add(key, mutuallyExclusive);
      const FieldMap& map1 = fragmentFields(fragment1);
      const FieldMap& map2 = fragmentFields(fragment2);
      collectConflictsBetween(conflicts, mutuallyExclusive, map1, map2);
      // Next the first fragment against those the second spreads, then those the first
      // spreads against the second.
      for (auto it = map1.fragments.rbegin(); it != map1.fragments.rend(); ++it) pending.emplace_back(*it, fragment2);
      for (auto it = map2.fragments.rbegin(); it != map2.fragments.rend(); ++it) pending.emplace_back(fragment1, *it);
    }
  }

  std::vector<Conflict> findConflictsBetweenSubSelectionSets(bool mutuallyExclusive, const NamedType* parent1,
                                                             const ast::SelectionSet& set1, const NamedType* parent2,
                                                             const ast::SelectionSet& set2) {
    std::vector<Conflict> conflicts;
    const FieldMap& map1 = fieldsOf(parent1, set1);
    const FieldMap& map2 = fieldsOf(parent2, set2);
    collectConflictsBetween(conflicts, mutuallyExclusive, map1, map2);
    std::vector<FragmentRef> fragments1 = map1.fragments, fragments2 = map2.fragments;
    if (fragments1.size() * fragments2.size() > kIndexFrom) {
      // Fragments whose fields are written alike wherever they appear find nothing.
      std::erase_if(fragments1, [this](FragmentRef f) { return inertFragment(f); });
      std::erase_if(fragments2, [this](FragmentRef f) { return inertFragment(f); });
    }
    for (FragmentRef fragment : fragments2) {
      if (done(conflicts)) return conflicts;
      collectConflictsBetweenFieldsAndFragment(conflicts, mutuallyExclusive, map1, fragment);
    }
    for (FragmentRef fragment : fragments1) {
      if (done(conflicts)) return conflicts;
      collectConflictsBetweenFieldsAndFragment(conflicts, mutuallyExclusive, map2, fragment);
    }
    for (FragmentRef fragment1 : fragments1) {
      for (FragmentRef fragment2 : fragments2) {
        if (done(conflicts)) return conflicts;
        collectConflictsBetweenFragments(conflicts, mutuallyExclusive, fragment1, fragment2);
      }
    }
    return conflicts;
  }

  std::optional<Conflict> findConflict(bool parentsMutuallyExclusive, std::string_view responseName,
                                       const FieldAndDef& field1, const FieldAndDef& field2) {
    if (tooDeep_) return std::nullopt;
    struct DepthGuard {
      int& depth;
      explicit DepthGuard(int& d) : depth(d) { ++depth; }
      ~DepthGuard() { --depth; }
    } guard(depth_);
    if (depth_ > kMaxDepth) {
      tooDeep_ = true;
      return std::nullopt;
    }

    const ast::Field& node1 = *field1.node;
    const ast::Field& node2 = *field2.node;
    // Fields of two different object types never apply together: they may differ in name
    // and arguments, though not in the shape of their types.
    const bool mutuallyExclusive =
        parentsMutuallyExclusive || (field1.parentType != field2.parentType && field1.parentType != nullptr &&
                                     field2.parentType != nullptr && field1.parentType->isObject() &&
                                     field2.parentType->isObject());
    auto conflict = [&](std::string message) {
      return Conflict{Reason{responseName, std::move(message), {}}, {&node1}, {&node2}};
    };
    if (!mutuallyExclusive) {
      if (node1.name.value != node2.name.value) {
        return conflict(fmt::format("\"{}\" and \"{}\" are different fields", node1.name.value, node2.name.value));
      }
      if (!sameArguments(node1, node2)) return conflict("they have differing arguments");
    }
    const Type* type1 = field1.def != nullptr ? &field1.def->type() : nullptr;
    const Type* type2 = field2.def != nullptr ? &field2.def->type() : nullptr;
    if (type1 != nullptr && type2 != nullptr && doTypesConflict(*type1, *type2)) {
      return conflict(
          fmt::format("they return conflicting types \"{}\" and \"{}\"", type1->toString(), type2->toString()));
    }
    if (node1.selectionSet != nullptr && node2.selectionSet != nullptr) {
      std::vector<Conflict> sub = findConflictsBetweenSubSelectionSets(
          mutuallyExclusive, type1 != nullptr ? &type1->namedType() : nullptr, *node1.selectionSet,
          type2 != nullptr ? &type2->namedType() : nullptr, *node2.selectionSet);
      if (!sub.empty()) {
        Conflict out{Reason{responseName, {}, {}}, {&node1}, {&node2}};
        for (Conflict& c : sub) {
          out.reason.subReasons.push_back(std::move(c.reason));
          out.fields1.insert(out.fields1.end(), c.fields1.begin(), c.fields1.end());
          out.fields2.insert(out.fields2.end(), c.fields2.begin(), c.fields2.end());
        }
        return out;
      }
    }
    return std::nullopt;
  }

  ValidationContext& ctx_;
  std::unordered_map<const ast::SelectionSet*, std::unique_ptr<FieldMap>> fieldMaps_;
  std::unordered_map<const ast::Field*, uint64_t> fieldHashes_;
  std::unordered_map<const ast::FragmentDefinition*, uint32_t> fragmentIds_;
  std::vector<const FieldMap*> fragmentMaps_;  // by fragment id, once gathered
  uint32_t nextMapId_ = 0;
  FlaggedPairSet comparedFragments_;         // pairs of fragment ids, the smaller first
  FlaggedPairSet comparedFieldsAndFragments_;  // (field map id, fragment id)
  std::vector<Conflict>* top_ = nullptr;  // the conflicts of the selection set being checked
  // The survey (survey()): by response key, the first field and whether any other differs.
  struct KeyShape {
    const FieldAndDef* first;
    bool varied;
  };
  enum class Inertness : uint8_t { Unknown, Visiting, Yes, No };
  std::unordered_map<std::string_view, KeyShape> keyShapes_;
  std::vector<Inertness> inert_;            // by fragment id
  std::vector<uint32_t> fragmentStamps_;    // by fragment id: the last gathering that took it
  uint32_t stamp_ = 0;
  std::vector<uint32_t> spreadStamps_;  // by fragment id: the last map that listed it
  uint32_t spreadStamp_ = 0;
  bool surveyed_ = false;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool abandoned_ = false;
};

}  // namespace

RuleEntry overlappingFieldsCanBeMergedRule() {
  return makeRuleEntry<OverlappingFieldsCanBeMerged>("OverlappingFieldsCanBeMerged");
}

}  // namespace graph::runtime::validation
