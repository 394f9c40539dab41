// Type-system validation of a built schema: names, root types, fields and arguments of the
// right kinds, interfaces implemented completely, unions of objects, input objects without
// non-null cycles, directives that do not use themselves. The loader (schema_loader.h)
// builds the schema, records where each element was declared, and runs this before it
// hands the schema out; the messages are those of the reference implementation.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/schema.h"
#include "graph/runtime/schema_loader.h"

namespace graph::runtime {

// A position in one of the schema's sources; `source` is the source's name and lives as
// long as the parsed sources do.
struct SchemaPlace {
  std::string_view source;
  ast::Location loc;
};

// An error with `message` at `place`.
SchemaError schemaErrorAt(const SchemaPlace& place, std::string message);

// Where the elements of a schema were declared, for the messages of its validation.
struct SchemaOrigins {
  // A type, directive, field, argument, input field or enum value: its name and, for fields
  // and input values, its type reference.
  struct Element {
    SchemaPlace name;
    SchemaPlace type;
  };
  std::unordered_map<const void*, Element> elements;
  // Each type's implemented interfaces and each union's members, in their order.
  std::unordered_map<const NamedType*, std::vector<SchemaPlace>> interfaces;
  std::unordered_map<const NamedType*, std::vector<SchemaPlace>> members;
  // The query, mutation and subscription root types' declarations.
  std::array<SchemaPlace, 3> roots{};
  // Where a missing schema-wide element (no query type) is reported.
  SchemaPlace fallback;
};

// The errors of `schema`, whose own types (`types`) and directives (`directives`) are given
// in definition order; empty when it is valid.
std::vector<SchemaError> validateTypeSystem(const Schema& schema, std::span<const NamedType* const> types,
                                            std::span<const Directive* const> directives,
                                            const SchemaOrigins& origins);

// Names beginning with "__" belong to introspection.
bool isReservedName(std::string_view name);
std::string reservedNameMessage(std::string_view name);

}  // namespace graph::runtime
