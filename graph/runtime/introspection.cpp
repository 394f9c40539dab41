/*
 * Reads a Schema through small pointer records and turns its definitions into the values that
 * introspection reports. The TypeRecord methods first check which kind of type they hold, since a
 * wrapper has no NamedType behind it and a named type carries only some of the lists. Lists are
 * built anew on each call, but their elements still point into the schema, which therefore has to
 * outlive them. valueText() stands apart from the records and prints a parsed value as GraphQL
 * text.
 */
#include "graph/runtime/introspection.h"

namespace graph::runtime::introspection {
namespace {

// The result is a view of the same characters, not a copy, so it lives only as long as the text
// passed in.
std::optional<std::string_view> nonEmpty(std::string_view text) {
  return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
}

std::vector<InputValueRecord> inputValueRecords(std::span<const InputValue> values) {
  std::vector<InputValueRecord> out;
  out.reserve(values.size());
  // The record keeps the address of the element. The loop variable must stay a reference: a copy
  // would leave each record pointing at a dead local.
  for (const InputValue& value : values) out.emplace_back(value);
  return out;
}

std::vector<TypeRecord> typeRecords(std::span<const NamedType* const> types) {
  std::vector<TypeRecord> out;
  out.reserve(types.size());
  // Entries are dereferenced unchecked, so the span must not contain null pointers.
  for (const NamedType* type : types) out.emplace_back(*type);
  return out;
}

// Appends to a shared string, so nested lists and objects need no temporary strings. An object
// with a list and a variable comes out as {a:[1,2],b:$x}.
void appendValueText(std::string& out, const ast::Value& value) {
  switch (value.kind) {
    case ast::ValueKind::Variable:
      out += '$';
      out += value.as<ast::Variable>()->name.value;
      return;
    case ast::ValueKind::Int:
      out += value.as<ast::IntValue>()->value;
      return;
    case ast::ValueKind::Float:
      out += value.as<ast::FloatValue>()->value;
      return;
    case ast::ValueKind::String:
      // The node holds the string's value, so the quotes and escapes have to be put back here.
      // Numbers and enum values are appended as the text the node holds.
      out += ast::printString(value.as<ast::StringValue>()->value);
      return;
    case ast::ValueKind::Boolean:
      out += value.as<ast::BooleanValue>()->value ? "true" : "false";
      return;
    case ast::ValueKind::Null:
      out += "null";
      return;
    case ast::ValueKind::Enum:
      out += value.as<ast::EnumValue>()->value;
      return;
    case ast::ValueKind::List: {
      out += '[';
      bool first = true;
      for (const ast::Value* item : value.as<ast::ListValue>()->values) {
        if (!first) out += ',';
        first = false;
        appendValueText(out, *item);
      }
      out += ']';
      return;
    }
    case ast::ValueKind::Object: {
      out += '{';
      bool first = true;
      for (const ast::ObjectField* field : value.as<ast::ObjectValue>()->fields) {
        if (!first) out += ',';
        first = false;
        out += field->name.value;
        out += ':';
        appendValueText(out, *field->value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string valueText(const ast::Value& value) {
  std::string out;
  appendValueText(out, value);
  return out;
}

// ---- TypeRecord -----------------------------------------------------------------------------

std::optional<std::string_view> TypeRecord::name() const {
  return type_->isNamed() ? std::optional<std::string_view>(type_->name()) : std::nullopt;
}

std::optional<std::string_view> TypeRecord::description() const {
  const NamedType* named = type_->asNamed();
  return named != nullptr ? nonEmpty(named->description()) : std::nullopt;
}

// A wrapper gives an empty list as well, because asNamed() is null for it; callers who want the
// fields behind [T!] have to unwrap with ofType() first.
std::vector<FieldRecord> TypeRecord::fields(bool includeDeprecated) const {
  std::vector<FieldRecord> out;
  const NamedType* named = type_->asNamed();
  if (named == nullptr || !(named->isObject() || named->isInterface())) return out;
  // An upper bound: the fields skipped below leave some of the capacity unused.
  out.reserve(named->fields().size());
  for (const Field& field : named->fields()) {
    // __schema and __type are looked up as fields of the query type, so they must be filtered out
    // here or they would be listed among its ordinary fields. This test does not depend on
    // includeDeprecated.
    if (field.name().starts_with("__")) continue;
    if (field.isDeprecated() && !includeDeprecated) continue;
    out.emplace_back(field);
  }
  return out;
}

std::vector<TypeRecord> TypeRecord::interfaces() const {
  const NamedType* named = type_->asNamed();
  // Narrower than the test in fields(): an interface has fields here but reports no interfaces of
  // its own.
  if (named == nullptr || !named->isObject()) return {};
  return typeRecords(named->interfaces());
}

std::vector<TypeRecord> TypeRecord::possibleTypes() const {
  const NamedType* named = type_->asNamed();
  if (named == nullptr || !named->isAbstract()) return {};
  return typeRecords(named->possibleTypes());
}

std::vector<EnumValueRecord> TypeRecord::enumValues(bool includeDeprecated) const {
  std::vector<EnumValueRecord> out;
  const NamedType* named = type_->asNamed();
  if (named == nullptr || !named->isEnum()) return out;
  out.reserve(named->enumValues().size());
  for (const EnumValue& value : named->enumValues()) {
    // The deprecated values are dropped from the list only; the schema's own list is untouched.
    if (value.isDeprecated() && !includeDeprecated) continue;
    out.emplace_back(value);
  }
  return out;
}

std::vector<InputValueRecord> TypeRecord::inputFields() const {
  const NamedType* named = type_->asNamed();
  if (named == nullptr || !named->isInputObject()) return {};
  return inputValueRecords(named->inputFields());
}

std::optional<TypeRecord> TypeRecord::ofType() const {
  // Each call peels off one wrapper. For [Int!]! the chain is non-null, list, non-null, Int, and
  // then none.
  return type_->ofType() != nullptr ? std::optional<TypeRecord>(TypeRecord(*type_->ofType())) : std::nullopt;
}

std::optional<std::string_view> TypeRecord::specifiedByURL() const {
  const NamedType* named = type_->asNamed();
  // The && is evaluated before the choice, so a wrapper's null pointer is never dereferenced.
  return named != nullptr && named->isScalar() ? named->specifiedByURL() : std::nullopt;
}

// ---- Fields, input values, enum values, directives ------------------------------------------

std::optional<std::string_view> FieldRecord::description() const { return nonEmpty(field_->description()); }

std::vector<InputValueRecord> FieldRecord::args() const { return inputValueRecords(field_->arguments()); }

std::optional<std::string_view> FieldRecord::deprecationReason() const {
  if (!field_->isDeprecated()) return std::nullopt;
  // The fallback applies to a deprecated field without a reason, so a deprecated field always has
  // some text here.
  return field_->deprecationReason().value_or(kDefaultDeprecationReason);
}

std::optional<std::string_view> InputValueRecord::description() const { return nonEmpty(value_->description()); }

std::optional<std::string_view> EnumValueRecord::description() const { return nonEmpty(value_->description()); }

std::optional<std::string_view> EnumValueRecord::deprecationReason() const {
  // Unlike for fields, no default text is filled in: a value can report isDeprecated() as true and
  // still have no reason.
  return value_->isDeprecated() ? value_->deprecationReason() : std::nullopt;
}

std::optional<std::string_view> DirectiveRecord::description() const {
  return nonEmpty(directive_->description());
}

std::vector<std::string_view> DirectiveRecord::locations() const {
  std::vector<std::string_view> out;
  out.reserve(directive_->locations().size());
  // The list holds views, so the location names must outlive it.
  for (ast::DirectiveLocation location : directive_->locations()) out.push_back(ast::directiveLocationName(location));
  return out;
}

std::vector<InputValueRecord> DirectiveRecord::args() const { return inputValueRecords(directive_->arguments()); }

// ---- SchemaRecord ---------------------------------------------------------------------------

std::optional<std::string_view> SchemaRecord::description() const { return nonEmpty(schema_->description()); }

// The order is the one schema_->types() gives; nothing is sorted here.
std::vector<TypeRecord> SchemaRecord::types() const { return typeRecords(schema_->types()); }

// A schema need not have a mutation type, so a null pointer becomes none. queryType() has no such
// check and needs a schema with a query type.
std::optional<TypeRecord> SchemaRecord::mutationType() const {
  const NamedType* type = schema_->mutationType();
  return type != nullptr ? std::optional<TypeRecord>(TypeRecord(*type)) : std::nullopt;
}

std::optional<TypeRecord> SchemaRecord::subscriptionType() const {
  const NamedType* type = schema_->subscriptionType();
  return type != nullptr ? std::optional<TypeRecord>(TypeRecord(*type)) : std::nullopt;
}

std::vector<DirectiveRecord> SchemaRecord::directives() const {
  std::vector<DirectiveRecord> out;
  out.reserve(schema_->directiveDefinitions().size());
  for (const Directive* directive : schema_->directiveDefinitions()) out.emplace_back(*directive);
  return out;
}

// An unknown name is an ordinary result, not an error: the caller gets none.
std::optional<TypeRecord> SchemaRecord::type(std::string_view name) const {
  const NamedType* type = schema_->type(name);
  return type != nullptr ? std::optional<TypeRecord>(TypeRecord(*type)) : std::nullopt;
}

}  // namespace graph::runtime::introspection
