// A field's arguments coerced by their schema types, and the field context built with them:
// the steps every field executor with arguments shares, for any schema.
//
//   BuiltField built;
//   if (buildField(parent, f, definition, "Query", /*method*/ true, /*resolver*/ true, children, built))
//     return writeNull(w);            // the error is recorded at the field already
//   built.args.text("email");         // coerced, by declaration order
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "graph/runtime/collect.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/values.h"
#include "pkg/errors/errors.h"

namespace graph::runtime {

// The coerced arguments by name, or the first argument's error (carrying the field's path
// followed by the argument's name).
struct ParsedArguments {
  FieldArguments args;
  std::optional<GraphqlError> error;
  bool ok() const { return !error.has_value(); }
};

// Each argument of `definitions`, in declaration order, read from the raw argument map and
// coerced by its type under a path element of its own name:
//   String, ID     non-null: the text, the empty text when absent; nullable: none when
//                  absent or null
//   Int, Float     the number, none when absent or null
//   Boolean        the truth value, false when absent or null
//   anything else  the raw value, none when absent
// Every argument gets an entry. The first that does not coerce ends the parse with its error.
// `ctx` gives the path of errors (a default FieldContext gives the argument's name alone).
ParsedArguments parseArguments(const FieldContext& ctx, const ArgumentMap& raw,
                               std::span<const InputValue> definitions);

// A field's context together with the argument map it points to. Built in place by
// buildField() and never moved: `fc.args` points into it.
struct BuiltField {
  FieldContext fc;
  FieldArguments args;

  BuiltField() = default;
  BuiltField(const BuiltField&) = delete;
  BuiltField& operator=(const BuiltField&) = delete;
};

// Pushes the context of field `f` (of `definition`, on `object`) on `parent` into `out`,
// then, under fault protection, builds the raw argument map from the document and the
// operation's variables and parses it. A failure is recorded at the field and returned.
errors::Error buildField(const FieldContext& parent, const CollectedField& f, const Field& definition,
                         std::string_view object, bool method, bool resolver, FieldContext::ChildLookup children,
                         BuiltField& out);

}  // namespace graph::runtime
