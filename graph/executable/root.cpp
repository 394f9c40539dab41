// The root objects Query and Mutation: which root fields run where.
//
// Query: __typename, __schema and __type are written in the calling task while the fields
// are walked; the four resolver-backed fields are delayed and dispatched together, the
// first in the calling task and the others as tasks of the operation's pool, and the
// calling task waits for all of them. Mutation: its fields run in the calling task, one
// after another in selection order, none stopping the next. Every resolver-backed root
// field is non-null: one that ends as null makes the whole data null, after all of them ran.
#include <cstddef>

#include "graph/executable/execution.h"
#include "graph/runtime/field_set.h"

namespace executable {
namespace {

using RootExecutor = rt::Written (*)(const executionContext& ec, const rt::FieldContext& inner,
                                     const rt::CollectedField& f, rt::JsonWriter& w);

struct RootEntry {
  std::string_view name;
  RootExecutor execute;
};

constexpr RootEntry kQueryFields[] = {
    {"searchStaffByEmail", Query_searchStaffByEmail},
    {"staffGetByStaffId", Query_staffGetByStaffId},
    {"staffListBySearch", Query_staffListBySearch},
    {"queryCheckDistance", Query_queryCheckDistance},
};

constexpr RootEntry kMutationFields[] = {
    {"loginAttendance", Mutation_loginAttendance},
    {"mutationClockInAttendance", Mutation_mutationClockInAttendance},
};

template <std::size_t N>
RootExecutor find(const RootEntry (&table)[N], std::string_view name) {
  for (const RootEntry& entry : table) {
    if (entry.name == name) return entry.execute;
  }
  return nullptr;
}

// Runs `execute` for the root field `f` of `object` through the root-field middleware,
// writing into `slot`.
rt::Written runRoot(const executionContext& ec, const rt::FieldContext& object, std::string_view objectName,
                    const rt::CollectedField& f, RootExecutor execute, rt::JsonWriter& slot) {
  rt::FieldContext inner = object.pushRootField(objectName, f);
  return rt::runRootField(inner, slot, [&](const rt::FieldContext& c) { return execute(ec, c, f, slot); });
}

}  // namespace

rt::Written Query(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                  rt::JsonWriter& w) {
  const rt::CollectedFields& fields = rt::collectFields(*ec.op, sel, queryImplementors);
  const rt::FieldContext object = root.pushObject("Query");
  rt::FieldSet out(w, fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const rt::CollectedField& f = fields[i];
    if (f.name == "__typename") {
      rt::marshalString(out.at(i), "Query");
    } else if (f.name == "__schema") {
      // Nullable here: a null never counts against the data.
      runRoot(ec, object, "Query", f, Query_schema, out.at(i));
    } else if (f.name == "__type") {
      runRoot(ec, object, "Query", f, Query_type, out.at(i));
    } else {
      const RootExecutor execute = find(kQueryFields, f.name);
      if (execute == nullptr) unknownField(f.name);
      out.delay(i, [&ec, &object, &f, &out, execute](rt::JsonWriter& slot) {
        if (rt::isNull(runRoot(ec, object, "Query", f, execute, slot))) out.addInvalid();
      });
    }
  }
  out.dispatch(ec.op->pool);
  // Root fields are never deferred: no deferred group follows.
  return out.finish();
}

rt::Written Mutation(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                     rt::JsonWriter& w) {
  const rt::CollectedFields& fields = rt::collectFields(*ec.op, sel, mutationImplementors);
  const rt::FieldContext object = root.pushObject("Mutation");
  rt::FieldSet out(w, fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const rt::CollectedField& f = fields[i];
    if (f.name == "__typename") {
      rt::marshalString(out.at(i), "Mutation");
      continue;
    }
    const RootExecutor execute = find(kMutationFields, f.name);
    if (execute == nullptr) unknownField(f.name);
    if (rt::isNull(runRoot(ec, object, "Mutation", f, execute, out.at(i)))) out.addInvalid();
  }
  out.dispatch(ec.op->pool);
  return out.finish();
}

}  // namespace executable
