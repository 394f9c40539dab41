// Introspection records: read-only views of a Schema in the shape of the introspection
// types (__Schema, __Type, __Field, __InputValue, __EnumValue, __Directive).
//
// A record is a pointer or two into the schema: cheap to make, to copy and to throw away,
// valid as long as the schema. Each method gives the value of the introspection field of
// the same name:
//
//   SchemaRecord schema(*parsedSchema);
//   for (const TypeRecord& type : schema.types())            // sorted by name
//     for (const FieldRecord& field : type.fields(false))    // declaration order
//       field.type().kind();                                 // TypeKind::NonNull, ...
//
// Texts that introspection gives as null when empty (descriptions) are std::nullopt then.
// The list fields of __Type give an empty list for the kinds they do not apply to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/schema.h"

namespace graph::runtime::introspection {

class FieldRecord;
class InputValueRecord;
class EnumValueRecord;

// A named type, or a list or non-null wrapper.
class TypeRecord {
 public:
  explicit TypeRecord(const Type& type) : type_(&type) {}
  const Type& type() const { return *type_; }

  TypeKind kind() const { return type_->kind(); }
  // The name of a named type; none for wrappers.
  std::optional<std::string_view> name() const;
  // None when empty, and for wrappers.
  std::optional<std::string_view> description() const;
  // Objects and interfaces: the fields in declaration order, without those whose names
  // begin with "__", and without deprecated ones unless `includeDeprecated`.
  std::vector<FieldRecord> fields(bool includeDeprecated) const;
  // Objects: the declared interfaces in order. Every other kind (interfaces included):
  // empty.
  std::vector<TypeRecord> interfaces() const;
  // Interfaces and unions: their possible types (NamedType::possibleTypes()).
  std::vector<TypeRecord> possibleTypes() const;
  // Enums: the values in declaration order, without deprecated ones unless
  // `includeDeprecated`.
  std::vector<EnumValueRecord> enumValues(bool includeDeprecated) const;
  // Input objects: the input fields in declaration order.
  std::vector<InputValueRecord> inputFields() const;
  // Wrappers: the wrapped type; named types: none.
  std::optional<TypeRecord> ofType() const;
  // Scalars carrying @specifiedBy: its url; otherwise none (wrappers included).
  std::optional<std::string_view> specifiedByURL() const;

  friend bool operator==(const TypeRecord& a, const TypeRecord& b) { return a.type_ == b.type_; }

 private:
  const Type* type_;
};

class FieldRecord {
 public:
  explicit FieldRecord(const Field& field) : field_(&field) {}
  const Field& field() const { return *field_; }

  std::string_view name() const { return field_->name(); }
  std::optional<std::string_view> description() const;
  // The argument definitions in order.
  std::vector<InputValueRecord> args() const;
  TypeRecord type() const { return TypeRecord(field_->type()); }
  bool isDeprecated() const { return field_->isDeprecated(); }
  // The reason given to @deprecated, "No longer supported" when it has none; none when
  // the field is not deprecated.
  std::optional<std::string_view> deprecationReason() const;

 private:
  const Field* field_;
};

class InputValueRecord {
 public:
  explicit InputValueRecord(const InputValue& value) : value_(&value) {}
  const InputValue& inputValue() const { return *value_; }

  std::string_view name() const { return value_->name(); }
  std::optional<std::string_view> description() const;
  TypeRecord type() const { return TypeRecord(value_->type()); }
  // The default value as GraphQL text (see valueText()); none without a default.
  std::optional<std::string_view> defaultValue() const { return value_->defaultValueText(); }

 private:
  const InputValue* value_;
};

class EnumValueRecord {
 public:
  explicit EnumValueRecord(const EnumValue& value) : value_(&value) {}
  const EnumValue& enumValue() const { return *value_; }

  std::string_view name() const { return value_->name(); }
  std::optional<std::string_view> description() const;
  bool isDeprecated() const { return value_->isDeprecated(); }
  // The reason given to @deprecated; none when it has none or the value is not deprecated.
  std::optional<std::string_view> deprecationReason() const;

 private:
  const EnumValue* value_;
};

class DirectiveRecord {
 public:
  explicit DirectiveRecord(const Directive& directive) : directive_(&directive) {}
  const Directive& directive() const { return *directive_; }

  std::string_view name() const { return directive_->name(); }
  std::optional<std::string_view> description() const;
  // The location names ("FIELD", "INLINE_FRAGMENT", ...) in declaration order.
  std::vector<std::string_view> locations() const;
  std::vector<InputValueRecord> args() const;
  bool isRepeatable() const { return directive_->isRepeatable(); }

 private:
  const Directive* directive_;
};

class SchemaRecord {
 public:
  explicit SchemaRecord(const Schema& schema) : schema_(&schema) {}
  const Schema& schema() const { return *schema_; }

  std::optional<std::string_view> description() const;
  // Every named type, sorted by name in byte order.
  std::vector<TypeRecord> types() const;
  TypeRecord queryType() const { return TypeRecord(*schema_->queryType()); }
  std::optional<TypeRecord> mutationType() const;
  std::optional<TypeRecord> subscriptionType() const;
  // Every directive definition, sorted by name in byte order.
  std::vector<DirectiveRecord> directives() const;

  // The named type of that name (exact, case-sensitive), or none: the `__type` lookup.
  std::optional<TypeRecord> type(std::string_view name) const;

 private:
  const Schema* schema_;
};

// A value as GraphQL text, the way introspection gives default values: variables as "$"
// and the name; numbers, booleans, null and enum values as written; strings in double
// quotes with backslash escapes; lists as "[" items joined by "," "]"; objects as "{"
// name ":" value pairs joined by "," "}"; no blanks anywhere outside strings.
std::string valueText(const ast::Value& value);

}  // namespace graph::runtime::introspection
