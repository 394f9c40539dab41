// The schema loader: the built-in prelude plus named sources in the schema language give
// a Schema, or the list of what is wrong with them.
//
// Loading, in order:
//   1. Parse the prelude and every source (a source may be empty).
//   2. Register the type and directive definitions of all sources; a second definition of
//      a name is an error. Then apply the type extensions in source order: an extension of
//      a name that has no type yet creates the type (of the extension's kind); an
//      extension of a type of another kind is an error.
//   3. Resolve every type reference and check every applied directive (known, allowed at
//      its location, not repeated unless repeatable, arguments known, required ones given,
//      values of the right type) and every default value.
//   4. Validate the type system: fields, arguments, interface implementations, unions,
//      enums, input objects (no cycle of non-null fields), directive definitions, names
//      that begin with "__", and the root operation types.
//   5. Take the root operation types from the schema definition and its extensions, or,
//      for operations they do not name and without a schema definition, the types named
//      Query, Mutation and Subscription. Append `__schema: __Schema!` and
//      `__type(name: String!): __Type` to the query root.
// Each step reports every error it finds and stops the load when it found one.
//
// Errors read "source name:line: message", with the wording of the GraphQL reference
// implementation: `staff.graphqls:3: Unknown type "Staf".`.
//
// The prelude declares the scalars Int, Float, String, Boolean and ID; the directives
// @include, @skip, @deprecated (on field, argument, input field and enum value
// definitions), @specifiedBy and @defer; and the introspection types __Schema, __Type,
// __TypeKind, __Field, __InputValue, __EnumValue, __Directive and __DirectiveLocation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/runtime/schema.h"
#include "pkg/errors/errors.h"

namespace graph::runtime {

// A source text and the name its errors are reported under. Both are copied by the loader.
struct SchemaSource {
  std::string_view name;
  std::string_view text;
};

// The name the prelude's positions are reported under.
inline constexpr std::string_view kPreludeSourceName = "prelude.graphqls";

// The prelude's text in the schema language.
std::string_view preludeText();

struct SchemaError {
  std::string source;
  uint32_t line = 0;
  uint32_t column = 0;
  std::string message;
  // "source:line: message".
  std::string toString() const;
  friend bool operator==(const SchemaError&, const SchemaError&) = default;
};

struct SchemaLoadResult {
  std::shared_ptr<const Schema> schema;  // null when there are errors
  std::vector<SchemaError> errors;
  bool ok() const { return schema != nullptr; }
  // Every error as "source:line: message", one per line; no error on success.
  errors::Error error() const;
};

// Loads the prelude followed by `sources`, in order.
SchemaLoadResult loadSchema(std::span<const SchemaSource> sources);
// The same for (name, text) pairs.
SchemaLoadResult loadSchema(std::span<const std::pair<std::string_view, std::string_view>> sources);

}  // namespace graph::runtime
