// The shape every object marshaller of the layer shares: a table of the object's fields
// with their executors, the fields collected from the selection sets, each written in the
// calling task in collected order, and null propagation for non-null fields.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "graph/executable/execution.h"
#include "graph/runtime/field_set.h"

namespace executable {

// One field of an object: its name, whether its type is non-null, and its executor.
template <class Record>
struct ObjectField {
  std::string_view name;
  bool nonNull;
  rt::Written (*execute)(const executionContext& ec, const rt::FieldContext& ctx, const rt::CollectedField& f,
                         const Record& obj, rt::JsonWriter& w);
};

template <class Record>
const ObjectField<Record>* findField(std::span<const ObjectField<Record>> table, std::string_view name) {
  for (const ObjectField<Record>& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Writes the object `obj` of type `typeName` for the selection sets `sel`: `__typename` as
// the type's name, every other field by its executor; a name the table does not know is a
// fault (validation refuses such documents). A non-null field that comes out null makes
// the whole object null.
template <class Record>
rt::Written writeObject(const executionContext& ec, const rt::FieldContext& ctx, const rt::Selections& sel,
                        rt::Implementors implementors, std::string_view typeName,
                        std::span<const ObjectField<Record>> table, const Record& obj, rt::JsonWriter& w) {
  const rt::CollectedFields& fields = rt::collectFields(*ec.op, sel, implementors);
  rt::FieldSet out(w, fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const rt::CollectedField& f = fields[i];
    if (f.name == "__typename") {
      rt::marshalString(out.at(i), typeName);
      continue;
    }
    const ObjectField<Record>* entry = findField(table, f.name);
    if (entry == nullptr) unknownField(f.name);
    if (rt::isNull(entry->execute(ec, ctx, f, obj, out.at(i))) && entry->nonNull) out.addInvalid();
  }
  // Nothing is delayed: every field is computed from the record in this task. Fields marked
  // for deferral are written in place, so no deferred group follows either.
  out.dispatch(ec.op->pool);
  return out.finish();
}

}  // namespace executable
