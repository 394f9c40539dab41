// Writing objects from tables: an object type's fields, each with the small function that
// executes it, bound once to the schema's definitions of the type, and the loop every
// object shares (collect the fields, write each in the calling task in collected order,
// null propagation for non-null fields).
//
//   Written Staff_name(const Env&, const BoundField& field, const FieldContext& ctx,
//                      const CollectedField& f, const Staff& obj, JsonWriter& w);
//   constexpr ObjectField<Env, Staff> kStaffFields[] = {{"name", Staff_name}, ...};
//   ObjectTable<Env, Staff> staff(*schema.type("Staff"), kStaffFields);   // once
//   staff.write(env, ctx, selections, record, w);                         // per object
//
// Binding gives each row its field's definition, type and nullability: the executor learns
// what to write and whether null is allowed, the table whether a null makes the whole
// object null. Rows are found by a collected field's name in one probe of a small index
// built with the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graph/runtime/collect.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/field_set.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/schema.h"

namespace graph::runtime {

// The field every object has: the name of its type.
inline constexpr std::string_view kTypename = "__typename";

// The fault for a field name that validation should have refused.
[[noreturn]] void unknownField(std::string_view name);

// Positions of distinct names, found by one probe of an open-addressed table (at most half
// full) and, nearly always, one comparison.
class FieldIndex {
 public:
  FieldIndex() : slots_(1), mask_(0) {}
  explicit FieldIndex(std::span<const std::string_view> names);

  // The position of `name` in the names given, or -1.
  int find(std::string_view name) const {
    if (name.empty()) return -1;
    for (std::size_t s = slotOf(name) & mask_;; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.at < 0) return -1;
      if (slot.name == name) return slot.at;
    }
  }

 private:
  struct Slot {
    std::string_view name;
    std::int32_t at = -1;  // -1: empty
  };
  static std::size_t slotOf(std::string_view name) {
    const auto c = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
    return name.size() * 131 + c(0) * 31 + c(name.size() / 2) * 7 + c(name.size() - 1);
  }
  std::vector<Slot> slots_;
  std::size_t mask_;
};

// How a list of two or more elements is written: one task per element when a field
// middleware is installed, since it can then watch the elements being computed; otherwise
// in the calling task, where tasks would be unobservable and only cost (elements are read
// from records in memory).
inline ListMode listModeFor(const FieldContext& ctx) {
  return ctx.operation().fieldMiddleware ? ListMode::Concurrent : ListMode::Inline;
}

// The steps of a field executor once its context `fc` is pushed: fault protection,
// `resolve` through the field middleware, and `marshal` writing the value under the
// context the middleware passed on. `resolve` gives the value, never an error: a Value
// (kept here) or a reference to one that outlives the call (a record's member, not copied).
// Without a value a non-null field records "must not be null" and a nullable one is null.
template <class Value, class Resolve, class Marshal>
Written executeField(FieldContext& fc, bool nonNull, JsonWriter& w, Resolve&& resolve, Marshal&& marshal) {
  return protect(fc, w, [&](JsonWriter& out) -> Written {
    std::optional<Value> kept;
    const Value* value = nullptr;
    FieldContext under = fc;
    Resolved r = resolveField(fc, [&](const FieldContext& c) {
      under = c;
      if constexpr (std::is_lvalue_reference_v<decltype(resolve())>) {
        value = &resolve();
      } else {
        value = &kept.emplace(resolve());
      }
      return Resolved(ResultRef::of(*value));
    });
    if (recordErrors(fc, r)) return writeNull(out);
    if (!r.value.hasValue() || value == nullptr) return nonNull ? nullInNonNull(fc, out) : writeNull(out);
    fc.result = r.value;
    under.result = r.value;
    return marshal(under, *value, out);
  });
}

// A field of an object type as its executor needs it, worked out once when the table is
// bound.
struct BoundField {
  const Field* definition;
  const Type* type;         // definition->type()
  std::string_view object;  // the name of the type the field belongs to
  bool nonNull;             // type->isNonNull()
};

// One row of an object's table: the field's name and its executor.
template <class Env, class Record>
struct ObjectField {
  using Execute = Written (*)(const Env& env, const BoundField& field, const FieldContext& ctx,
                              const CollectedField& f, const Record& obj, JsonWriter& w);
  std::string_view name;
  Execute execute;
};

// An object type's rows bound to the schema's definitions of its fields.
template <class Env, class Record>
class ObjectTable {
 public:
  // Unbound: the schema has no such type; writing an object is then a fault.
  ObjectTable() = default;

  // Rows whose field `type` lacks are left out (see unexecuted() for the other direction).
  ObjectTable(const NamedType& type, std::span<const ObjectField<Env, Record>> rows) : typeName_(type.name()) {
    std::vector<std::string_view> names;
    for (const ObjectField<Env, Record>& row : rows) {
      const Field* definition = type.field(row.name);
      if (definition == nullptr) continue;
      bound_.push_back(
          Bound{BoundField{definition, &definition->type(), type.name(), definition->type().isNonNull()}, row.execute});
      names.push_back(definition->name());
    }
    for (const Field& field : type.fields()) {
      bool found = false;
      for (const Bound& b : bound_) found |= b.field.definition == &field;
      if (!found) unexecuted_.push_back(field.name());
    }
    index_ = FieldIndex(names);
  }

  ObjectTable(ObjectTable&&) noexcept = default;
  ObjectTable& operator=(ObjectTable&&) noexcept = default;

  std::string_view typeName() const { return typeName_; }
  // The fields of the type that no row executes.
  std::span<const std::string_view> unexecuted() const { return unexecuted_; }
  // A row bound to its field's definition.
  struct Bound {
    BoundField field;
    typename ObjectField<Env, Record>::Execute execute;
  };
  // The row of the field `name`, or null.
  const Bound* find(std::string_view name) const {
    const int at = index_.find(name);
    return at < 0 ? nullptr : &bound_[static_cast<std::size_t>(at)];
  }

  // Writes `obj` for the selection sets `sel`: `__typename` as the type's name, every other
  // field by its row's executor in the calling task; a name without a row is a fault. A
  // non-null field that comes out null makes the whole object null.
  Written write(const Env& env, const FieldContext& ctx, const Selections& sel, const Record& obj,
                JsonWriter& w) const {
    if (typeName_.empty()) throw Fault("the schema has no object type for this record");
    const OperationContext& op = ctx.operation();
    const CollectedFields& fields = collectFields(op, sel, Implementors(&typeName_, 1));
    FieldSet out(w, fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const CollectedField& f = fields[i];
      if (f.name == kTypename) {
        marshalString(out.at(i), typeName_);
        continue;
      }
      const Bound* row = find(f.name);
      if (row == nullptr) unknownField(f.name);
      if (isNull(row->execute(env, row->field, ctx, f, obj, out.at(i))) && row->field.nonNull) {
        out.addInvalid();
      }
    }
    // Nothing is delayed: every field is computed in this task. Fields marked for deferral
    // are written in place, so no deferred group follows either.
    out.dispatch(op);
    return out.finish();
  }

 private:
  std::string_view typeName_;
  std::vector<Bound> bound_;
  std::vector<std::string_view> unexecuted_;
  FieldIndex index_;
};

}  // namespace graph::runtime
