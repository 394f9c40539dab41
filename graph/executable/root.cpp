// The root objects Query and Mutation: which root fields run where.
//
// Query: __typename and the introspection fields (__schema, __type) are written in the
// calling task while the fields are walked; the resolver-backed fields are delayed and
// dispatched together, the first in the calling task and the others as tasks of the
// operation's pool, and the calling task waits for all of them. Mutation: its fields run in
// the calling task, one after another in selection order, none stopping the next. Every
// resolver-backed root field is non-null: one that ends as null makes the whole data null,
// after all of them ran.
#include <cstddef>

#include "graph/executable/execution.h"

namespace executable {
namespace {

constexpr Root kRoot;

// Runs the row's executor for the root field `f` of `object` through the root-field
// middleware, writing into `slot`.
rt::Written runRoot(const executionContext& ec, const rt::FieldContext& object, const Table<Root>::Bound& row,
                    const rt::CollectedField& f, rt::JsonWriter& slot) {
  const rt::FieldContext inner = object.pushRootField(row.field.object, f);
  const rt::Written written = rt::runRootField(
      inner, slot, [&](const rt::FieldContext& c) { return row.execute(ec, row.field, c, f, kRoot, slot); });
  // Written whole: what was collected below it is needed no more (a document of many root
  // fields would otherwise hold the collections of every one until the last is done).
  f.selections.releaseCache();
  return written;
}

// The fields named "__..." (the engine's introspection fields) never run as tasks and never
// count against the data.
bool isIntrospection(const rt::Field& definition) { return definition.name().starts_with("__"); }

// The fields of a root object: __typename and the introspection fields at once, not
// counted against the data; resolver-backed fields delayed and dispatched together when
// `concurrent`, otherwise run at once one after another.
rt::Written writeRoot(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                      rt::Implementors implementors, const Table<Root>& table, bool concurrent, rt::JsonWriter& w) {
  const rt::CollectedFields& fields = rt::collectFields(*ec.op, sel, implementors);
  const rt::FieldContext object = root.pushObject(table.typeName());
  rt::FieldSet out(w, fields);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const rt::CollectedField& f = fields[i];
    if (f.name == rt::kTypename) {
      rt::marshalString(out.at(i), table.typeName());
      continue;
    }
    const Table<Root>::Bound* row = table.find(f.name);
    if (row == nullptr) rt::unknownField(f.name);
    if (isIntrospection(*row->field.definition)) {
      runRoot(ec, object, *row, f, out.at(i));
    } else if (concurrent) {
      out.delay(i, [&ec, &object, &f, &out, row](rt::JsonWriter& slot) {
        if (rt::isNull(runRoot(ec, object, *row, f, slot))) out.addInvalid();
      });
    } else if (rt::isNull(runRoot(ec, object, *row, f, out.at(i)))) {
      out.addInvalid();
    }
  }
  out.dispatch(*ec.op);
  // Root fields are never deferred: no deferred group follows.
  return out.finish();
}

}  // namespace

rt::Written Query(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                  rt::JsonWriter& w) {
  return writeRoot(ec, root, sel, queryImplementors, ec.schema->tables().query, true, w);
}

rt::Written Mutation(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                     rt::JsonWriter& w) {
  return writeRoot(ec, root, sel, mutationImplementors, ec.schema->tables().mutation, false, w);
}

}  // namespace executable
