// Helpers shared by the schema tests: loading texts and rendering parts of a schema as
// GraphQL text for compact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/runtime/schema.h"
#include "graph/runtime/schema_loader.h"
#include "graphqls/sources.h"

namespace graph::runtime::testing {

// Loads named sources and expects success.
inline std::shared_ptr<const Schema> loadOk(std::vector<SchemaSource> sources) {
  SchemaLoadResult result = loadSchema(sources);
  EXPECT_TRUE(result.ok()) << result.error().message();
  return result.schema;
}

// Loads one source named "test.graphqls" and expects success.
inline std::shared_ptr<const Schema> loadOk(std::string_view text) { return loadOk({{"test.graphqls", text}}); }

// The schema every test of a file runs against, from one source named `name`: a schema that
// does not load ends the test program with the loader's message.
inline std::shared_ptr<const Schema> loadOrAbort(std::string_view name, std::string_view text) {
  std::pair<std::string_view, std::string_view> sources[] = {{name, text}};
  SchemaLoadResult result = loadSchema(std::span(sources));
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message();
    std::abort();
  }
  return result.schema;
}

// The service's own schema (graphqls/), loaded once.
inline const Schema& serviceSchema() {
  static const std::shared_ptr<const Schema> schema = [] {
    SchemaLoadResult result = loadSchema(graphqls::sources());
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.schema;
  }();
  return *schema;
}

// The error lines of a failing load ("source:line: message"), or "ok" when it succeeds.
inline std::vector<std::string> loadErrors(std::vector<SchemaSource> sources) {
  SchemaLoadResult result = loadSchema(sources);
  if (result.ok()) return {"ok"};
  std::vector<std::string> lines;
  for (const SchemaError& e : result.errors) lines.push_back(e.toString());
  return lines;
}

inline std::vector<std::string> loadErrors(std::string_view text) { return loadErrors({{"test.graphqls", text}}); }

// "name(arg: Type = default, ...): Type" for a field.
inline std::string signature(const Field& field) {
  std::string out(field.name());
  if (!field.arguments().empty()) {
    out += '(';
    bool first = true;
    for (const InputValue& arg : field.arguments()) {
      if (!first) out += ", ";
      first = false;
      out += std::string(arg.name()) + ": " + arg.type().toString();
      if (auto text = arg.defaultValueText()) out += " = " + std::string(*text);
    }
    out += ')';
  }
  return out + ": " + field.type().toString();
}

inline std::vector<std::string> signatures(const NamedType& type) {
  std::vector<std::string> out;
  for (const Field& field : type.fields()) out.push_back(signature(field));
  return out;
}

inline std::vector<std::string> names(std::span<const NamedType* const> types) {
  std::vector<std::string> out;
  for (const NamedType* type : types) out.emplace_back(type->name());
  return out;
}

}  // namespace graph::runtime::testing
