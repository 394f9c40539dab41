// The parts of the executable layer: what one operation's execution reads, the field
// tables of the schema's objects bound to the served schema, and the one marshaller that
// writes every value a resolver or a record gives, driven by the field's schema type.
//
// Adding a field to the schema is one edit of graphqls/ plus what gives its value: a
// resolver method with its row in root_fields.cpp (root fields) or a record member with its
// row in objects.cpp. Start-up refuses to run when a field of the schema has no row.
//
// Every writer writes exactly one JSON value into the JsonWriter it is given and says
// whether it wrote null (graph::runtime::Written); enclosing objects and lists use the
// answer for null propagation. The FieldContext parameter is the request context: where in
// the response the code runs, with the operation, its error list and the request's own
// context.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/field_set.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/object_writer.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/schema.h"
#include "model/models.h"

namespace executable {

namespace rt = graph::runtime;

// What one operation's execution reads: the operation and the executable schema.
struct executionContext {
  const rt::OperationContext* op = nullptr;
  const executableSchema* schema = nullptr;
};

// The root objects have no record of their own.
struct Root {};

// The names the root objects satisfy, for field collection.
inline constexpr std::string_view queryImplementors[] = {"Query"};
inline constexpr std::string_view mutationImplementors[] = {"Mutation"};

template <class Record>
using Table = rt::ObjectTable<executionContext, Record>;
template <class Record>
using Row = rt::ObjectField<executionContext, Record>;

// The field tables bound to the served schema. A table whose type the schema lacks is
// unbound (only schemas given for tests lack them).
struct Tables {
  explicit Tables(const rt::Schema& schema);

  Table<Root> query;
  Table<Root> mutation;
  Table<model::Staff> staff;
  Table<model::TransAbsensiResponse> transAbsensiResponse;
  Table<model::TransAbsensiCheckDistanceResponse> transAbsensiCheckDistanceResponse;

  const Table<model::Staff>& of(const model::Staff*) const { return staff; }
  const Table<model::TransAbsensiResponse>& of(const model::TransAbsensiResponse*) const {
    return transAbsensiResponse;
  }
  const Table<model::TransAbsensiCheckDistanceResponse>& of(const model::TransAbsensiCheckDistanceResponse*) const {
    return transAbsensiCheckDistanceResponse;
  }
};

// ---- Root objects -----------------------------------------------------------------------------

// The data of a query and of a mutation: the root object of the operation's selection set,
// written under `root` (a request link with the operation and the response context).
rt::Written Query(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                  rt::JsonWriter& w);
rt::Written Mutation(const executionContext& ec, const rt::FieldContext& root, const rt::Selections& sel,
                     rt::JsonWriter& w);

// The rows of the root objects (root_fields.cpp): each root field with its executor, named
// after object and field (Query_searchStaffByEmail, ...), called with the root-field link.
std::span<const Row<Root>> queryFields();
std::span<const Row<Root>> mutationFields();

// The child lookup of every field context of this layer: the sub-field's context, from
// the field's type in parsedSchema; leaves have no children.
errors::Result<rt::FieldContext> fieldContextChildren(const rt::FieldContext& self, const rt::CollectedField& child);

// ---- Values -----------------------------------------------------------------------------------
//
// marshalValue writes `v`, the value of a field (or list element) of schema type `type`:
// a text as a JSON string, an absent optional or a null record as null (reported when
// `type` is non-null), a record through its object's table, a list element by element.

inline rt::Written marshalValue(const executionContext&, const rt::FieldContext&, const rt::Type&,
                                const rt::Selections&, const std::string& v, rt::JsonWriter& w) {
  return rt::marshalString(w, v);
}

// A null where `type` wants a value.
inline rt::Written marshalNull(const rt::FieldContext& ctx, const rt::Type& type, rt::JsonWriter& w) {
  return type.isNonNull() ? rt::nullInNonNull(ctx, w, rt::kNullNotAllowed) : rt::writeNull(w);
}

template <class T>
rt::Written marshalValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Type& type,
                         const rt::Selections& sel, const std::optional<T>& v, rt::JsonWriter& w) {
  return v ? marshalValue(ec, ctx, type, sel, *v, w) : marshalNull(ctx, type, w);
}

template <class Record>
rt::Written marshalValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Type& type,
                         const rt::Selections& sel, const std::shared_ptr<const Record>& v, rt::JsonWriter& w) {
  if (v == nullptr) return marshalNull(ctx, type, w);
  return ec.schema->tables().of(v.get()).write(ec, ctx, sel, *v, w);
}

template <class Element>
rt::Written marshalValue(const executionContext& ec, const rt::FieldContext& ctx, const rt::Type& type,
                         const rt::Selections& sel, const std::vector<Element>& list, rt::JsonWriter& w) {
  const rt::Type* element = type.nullableType().ofType();
  if (element == nullptr) throw rt::Fault("a list value for the field of type " + type.toString());
  return rt::writeList(
      ctx, w, list.size(),
      [&](rt::FieldContext& elementCtx, std::size_t i, rt::JsonWriter& out) {
        elementCtx.result = rt::ResultRef::of(list[i]);
        return marshalValue(ec, elementCtx, *element, sel, list[i], out);
      },
      rt::ListOptions{.nonNullElements = element->isNonNull(), .mode = rt::listModeFor(ctx)});
}

}  // namespace executable
