// The type system of a GraphQL schema: named types (scalar, object, interface, union,
// enum, input object), the list and non-null wrapper types, fields with their arguments,
// input values with their default values, enum values, and directive definitions.
//
// A Schema is made once by the schema loader (schema_loader.h) and never changes
// afterwards, so it may be read by any number of threads without locking. Its parts are
// linked by pointers: a field knows its type, a type its fields, an abstract type its
// possible types. Names and descriptions are views into the source documents the schema
// keeps alive, or into static text; they live as long as the Schema.
//
// Usage:
//
//   std::shared_ptr<const Schema> schema = loadSchema(sources).schema;
//   const NamedType* query = schema->queryType();
//   const Field* field = query->field("staffListBySearch");        // by name, per type index
//   const Type& result = field->type();                             // [Staff!]!
//   result.isNonNull();                                             // true
//   result.ofType()->ofType()->ofType()->asNamed()->name();         // "Staff"
//   result.namedType().name();                                      // "Staff", directly
//   const InputValue* page = field->argument("page");               // Int, no default
//   schema->type("Staff")->kind();                                  // TypeKind::Object
//   schema->fieldOf(*parent, "__typename");                         // meta field included
//   abstractType->isPossibleType(*objectType);                      // O(1)
//   isTypeSubTypeOf(variableType, locationType);                    // variable positions
//
// Wrapper types are interned: every reference to `[Staff!]!` in the schema is the same
// object, and Type::listWrapper()/nonNullWrapper() give the schema's wrapper of a type, if
// any. Types a document needs beyond those (a variable declared as `[[Int]]`, say) come
// from a TypePool owned by whoever needs them; the schema itself is never changed.
//
// The query root carries the fields `__schema` and `__type` at the end of its field list.
// `__typename` is not a field of any type: Schema::typenameField() is its definition, and
// Schema::fieldOf() finds it on every object, interface and union type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/runtime/ast.h"

namespace graph::runtime {

class Directive;
class EnumValue;
class Field;
class InputValue;
class NamedType;
class Schema;
class SchemaBuilder;  // the schema loader's builder (schema_loader.cpp)
class TypePool;

// The eight kinds of __TypeKind, in its order.
enum class TypeKind : uint8_t { Scalar, Object, Interface, Union, Enum, InputObject, List, NonNull };

// "SCALAR", "OBJECT", "INTERFACE", "UNION", "ENUM", "INPUT_OBJECT", "LIST", "NON_NULL".
std::string_view typeKindName(TypeKind kind);

// The reason introspection gives for a deprecated field whose @deprecated has no reason.
inline constexpr std::string_view kDefaultDeprecationReason = "No longer supported";

// A directive applied to a part of the schema (`@deprecated(reason: "...")` on a field).
struct AppliedDirective {
  const Directive* definition = nullptr;
  const ast::Directive* node = nullptr;  // in one of the schema's documents
  // The value given for an argument, or null when the argument was not given.
  const ast::Value* argument(std::string_view name) const;
};

// What the parts of the schema that can be deprecated share (fields, arguments, input
// fields, enum values).
class Deprecatable {
 public:
  // True when the part carries @deprecated.
  bool isDeprecated() const { return deprecated_; }
  // The text of the "reason" argument given to @deprecated; none when the directive has
  // no reason (or a null one), or the part is not deprecated.
  std::optional<std::string_view> deprecationReason() const { return reason_; }

 private:
  friend class SchemaBuilder;
  bool deprecated_ = false;
  std::optional<std::string_view> reason_;
};

// ---- Types ----------------------------------------------------------------------------------

// A type: a named type (see NamedType) or a list or non-null wrapper around another type.
class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  TypeKind kind() const { return kind_; }
  bool isNamed() const { return kind_ < TypeKind::List; }
  bool isList() const { return kind_ == TypeKind::List; }
  bool isNonNull() const { return kind_ == TypeKind::NonNull; }

  // The wrapped type of a wrapper (for `[Int]!` the type `[Int]`); null for named types.
  const Type* ofType() const { return ofType_; }
  // The innermost named type (for `[Int!]!` the type `Int`; a named type is its own).
  const NamedType& namedType() const { return *named_; }
  // This type without an outer non-null wrapper.
  const Type& nullableType() const { return isNonNull() ? *ofType_ : *this; }
  // This type as a named type, or null for wrappers.
  const NamedType* asNamed() const { return isNamed() ? named_ : nullptr; }

  // The name of a named type; empty for wrappers.
  std::string_view name() const;
  // The type in GraphQL notation: `Int`, `[Staff!]!`.
  std::string toString() const;

  // Input types: scalars, enums, input objects and wrappers of them.
  bool isInputType() const;
  // Output types: scalars, objects, interfaces, unions, enums and wrappers of them.
  bool isOutputType() const;

  // The schema's wrapper `[this]`, or null when nothing in the schema uses it.
  const Type* listWrapper() const { return list_; }
  // The schema's wrapper `this!`, or null when nothing in the schema uses it (and always
  // for a non-null type).
  const Type* nonNullWrapper() const { return nonNull_; }

 protected:
  Type(TypeKind kind, const Type* ofType, const NamedType* named) : kind_(kind), ofType_(ofType), named_(named) {}

 public:
  // Not virtual: wrappers are plain Types, and named types are owned as NamedType.
  ~Type() = default;

 private:
  friend class SchemaBuilder;
  friend class TypePool;
  friend class Schema;
  TypeKind kind_;
  const Type* ofType_;
  const NamedType* named_;
  const Type* list_ = nullptr;
  const Type* nonNull_ = nullptr;
};

// ---- Fields, input values, enum values ------------------------------------------------------

// An argument of a field or directive, or a field of an input object type.
class InputValue : public Deprecatable {
 public:
  std::string_view name() const { return name_; }
  std::string_view description() const { return description_; }
  const Type& type() const { return *type_; }
  // The default value as written in the schema, or null when there is none.
  const ast::Value* defaultValue() const { return defaultValue_; }
  // The default value as GraphQL text (`"abc"`, `[1,2]`, `{a:1}`, `RED`), or none.
  std::optional<std::string_view> defaultValueText() const {
    return defaultValue_ ? std::optional<std::string_view>(defaultText_) : std::nullopt;
  }
  // A non-null type without a default value: the value must be given.
  bool isRequired() const { return type_->isNonNull() && defaultValue_ == nullptr; }
  std::span<const AppliedDirective> directives() const { return directives_; }
  // The position among its siblings.
  uint32_t index() const { return index_; }
  // What the value belongs to: a field (arguments), a directive (arguments) or an input
  // object type (input fields). Exactly one is set.
  const Field* parentField() const { return parentField_; }
  const Directive* parentDirective() const { return parentDirective_; }
  const NamedType* parentType() const { return parentType_; }

 private:
  friend class SchemaBuilder;
  friend class Schema;
  std::string_view name_;
  std::string_view description_;
  const Type* type_ = nullptr;
  const ast::Value* defaultValue_ = nullptr;
  std::string defaultText_;
  std::vector<AppliedDirective> directives_;
  uint32_t index_ = 0;
  const Field* parentField_ = nullptr;
  const Directive* parentDirective_ = nullptr;
  const NamedType* parentType_ = nullptr;
};

// A field of an object or interface type.
class Field : public Deprecatable {
 public:
  std::string_view name() const { return name_; }
  std::string_view description() const { return description_; }
  const Type& type() const { return *type_; }
  // The argument definitions in declaration order.
  std::span<const InputValue> arguments() const { return arguments_; }
  // The argument of that name, or null.
  const InputValue* argument(std::string_view name) const;
  std::span<const AppliedDirective> directives() const { return directives_; }
  // The type the field belongs to; null for Schema::typenameField().
  const NamedType* parent() const { return parent_; }
  // The position in parent()->fields().
  uint32_t index() const { return index_; }

 private:
  friend class SchemaBuilder;
  friend class Schema;
  std::string_view name_;
  std::string_view description_;
  const Type* type_ = nullptr;
  std::vector<InputValue> arguments_;
  std::vector<AppliedDirective> directives_;
  const NamedType* parent_ = nullptr;
  uint32_t index_ = 0;
};

// A value of an enum type.
class EnumValue : public Deprecatable {
 public:
  std::string_view name() const { return name_; }
  std::string_view description() const { return description_; }
  std::span<const AppliedDirective> directives() const { return directives_; }
  const NamedType& parent() const { return *parent_; }
  uint32_t index() const { return index_; }

 private:
  friend class SchemaBuilder;
  std::string_view name_;
  std::string_view description_;
  std::vector<AppliedDirective> directives_;
  const NamedType* parent_ = nullptr;
  uint32_t index_ = 0;
};

// ---- Directives -----------------------------------------------------------------------------

// A directive definition (`directive @skip(if: Boolean!) on FIELD | ...`).
class Directive {
 public:
  // Without the "@".
  std::string_view name() const { return name_; }
  std::string_view description() const { return description_; }
  std::span<const InputValue> arguments() const { return arguments_; }
  const InputValue* argument(std::string_view name) const;
  // The locations in declaration order.
  std::span<const ast::DirectiveLocation> locations() const { return locations_; }
  // True when the directive may be used at `location`.
  bool allowsLocation(ast::DirectiveLocation location) const {
    return (locationMask_ >> static_cast<unsigned>(location)) & 1u;
  }
  bool isRepeatable() const { return repeatable_; }
  // Declared by the built-in prelude.
  bool isBuiltIn() const { return builtIn_; }

 private:
  friend class SchemaBuilder;
  std::string_view name_;
  std::string_view description_;
  std::vector<InputValue> arguments_;
  std::vector<ast::DirectiveLocation> locations_;
  uint32_t locationMask_ = 0;
  bool repeatable_ = false;
  bool builtIn_ = false;
};

// ---- Named types ----------------------------------------------------------------------------

// A scalar, object, interface, union, enum or input object type. The members of the
// other kinds are empty (a scalar has no fields, an object no enum values).
class NamedType final : public Type {
 public:
  std::string_view name() const { return name_; }
  // Empty when the type has none.
  std::string_view description() const { return description_; }
  // The directives applied to the type and its extensions, in source order.
  std::span<const AppliedDirective> directives() const { return directives_; }
  // Declared by the built-in prelude (the standard scalars and the introspection types).
  bool isBuiltIn() const { return builtIn_; }
  // The position of the type in Schema::types() (sorted by name).
  uint32_t index() const { return index_; }

  bool isScalar() const { return kind() == TypeKind::Scalar; }
  bool isObject() const { return kind() == TypeKind::Object; }
  bool isInterface() const { return kind() == TypeKind::Interface; }
  bool isUnion() const { return kind() == TypeKind::Union; }
  bool isEnum() const { return kind() == TypeKind::Enum; }
  bool isInputObject() const { return kind() == TypeKind::InputObject; }
  // Scalars and enums.
  bool isLeaf() const { return isScalar() || isEnum(); }
  // Objects, interfaces and unions: the types a selection set can be made on.
  bool isComposite() const { return isObject() || isInterface() || isUnion(); }
  // Interfaces and unions.
  bool isAbstract() const { return isInterface() || isUnion(); }

  // Objects and interfaces: the fields in declaration order (definition first, then each
  // extension). The query root ends with `__schema` and `__type`.
  std::span<const Field> fields() const { return fields_; }
  // The field of that name, or null.
  const Field* field(std::string_view name) const;

  // Objects and interfaces: the interfaces the type declares it implements, in order.
  std::span<const NamedType* const> interfaces() const { return interfaces_; }
  // Objects and interfaces: true when `iface` is among interfaces().
  bool implementsInterface(const NamedType& iface) const;

  // Unions: the member types in declaration order. Interfaces: the object types that
  // implement the interface, in the schema's definition order.
  std::span<const NamedType* const> possibleTypes() const { return possibleTypes_; }
  // Interfaces and unions: true when `type` is one of possibleTypes(); in O(1).
  bool isPossibleType(const NamedType& type) const;
  // Interfaces and unions: true when `type` is a possible type, or, for an interface, an
  // interface that implements this one; in O(1).
  bool isSubType(const NamedType& type) const;

  // Enums: the values in declaration order.
  std::span<const EnumValue> enumValues() const { return enumValues_; }
  const EnumValue* enumValue(std::string_view name) const;

  // Input objects: the input fields in declaration order.
  std::span<const InputValue> inputFields() const { return inputFields_; }
  const InputValue* inputField(std::string_view name) const;

  // Scalars carrying @specifiedBy: the text of its "url" argument.
  std::optional<std::string_view> specifiedByURL() const { return specifiedByURL_; }

  ~NamedType();

 private:
  friend class SchemaBuilder;
  NamedType(TypeKind kind, std::string_view name) : Type(kind, nullptr, this), name_(name) {}
  friend class Schema;
  std::string_view name_;
  std::string_view description_;
  std::vector<AppliedDirective> directives_;
  bool builtIn_ = false;
  uint32_t index_ = 0;
  std::vector<Field> fields_;
  std::vector<const Field*> fieldsByName_;
  std::vector<const NamedType*> interfaces_;
  std::vector<const NamedType*> possibleTypes_;
  std::vector<bool> possibleTypeSet_;  // by NamedType::index()
  std::vector<bool> subTypeSet_;       // by NamedType::index()
  std::vector<EnumValue> enumValues_;
  std::vector<const EnumValue*> enumValuesByName_;
  std::vector<InputValue> inputFields_;
  std::vector<const InputValue*> inputFieldsByName_;
  std::optional<std::string_view> specifiedByURL_;
};

// ---- The schema -----------------------------------------------------------------------------

class Schema {
 public:
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  ~Schema();

  // The description of the schema definition; empty when there is none.
  std::string_view description() const { return description_; }
  // The directives applied to the schema definition and its extensions.
  std::span<const AppliedDirective> directives() const { return directives_; }

  // The root operation types; the query root always exists, the others may be null.
  const NamedType* queryType() const { return query_; }
  const NamedType* mutationType() const { return mutation_; }
  const NamedType* subscriptionType() const { return subscription_; }
  const NamedType* rootType(ast::OperationType operation) const;

  // Every named type, the built-in scalars and the introspection types included, sorted
  // by name in byte order.
  std::span<const NamedType* const> types() const { return types_; }
  // The named type of that name (exact, case-sensitive), or null.
  const NamedType* type(std::string_view name) const;

  // Every directive definition, sorted by name in byte order.
  std::span<const Directive* const> directiveDefinitions() const { return directiveList_; }
  // The directive of that name (without "@"), or null.
  const Directive* directive(std::string_view name) const;

  // The meta field `__typename: String!`.
  const Field& typenameField() const { return typename_; }
  // The field `name` of a type, `__typename` included for objects, interfaces and unions;
  // null when there is none.
  const Field* fieldOf(const NamedType& parent, std::string_view name) const;

  // The schema's own type for a type reference written in a document, when the schema
  // holds it (the named type and every wrapper); null otherwise. See TypePool.
  const Type* findType(const ast::Type& reference) const;

 private:
  friend class SchemaBuilder;
  Schema();
  std::vector<std::shared_ptr<const ast::Document>> documents_;
  std::vector<std::unique_ptr<NamedType>> ownedTypes_;  // in definition order
  std::vector<std::unique_ptr<Type>> ownedWrappers_;
  std::vector<std::unique_ptr<Directive>> ownedDirectives_;  // in definition order
  std::vector<const NamedType*> types_;                    // by name
  std::vector<const Directive*> directiveList_;            // by name
  std::string_view description_;
  std::vector<AppliedDirective> directives_;
  const NamedType* query_ = nullptr;
  const NamedType* mutation_ = nullptr;
  const NamedType* subscription_ = nullptr;
  Field typename_;
};

// ---- Relations between types ----------------------------------------------------------------

// The same type: the same named type under the same wrappers.
bool isEqualType(const Type& a, const Type& b);

// True when a value of `maybeSubType` may be used where `superType` is expected: the same
// type, a non-null type for its nullable form, a list of sub-types for a list, an object
// or interface for an interface or union it belongs to.
bool isTypeSubTypeOf(const Type& maybeSubType, const Type& superType);

// True when some object type is a possible type of both (each of an object type itself).
bool doTypesOverlap(const NamedType& a, const NamedType& b);

// ---- Wrapper types outside the schema -------------------------------------------------------

// Wrapper types over a schema's types that the schema itself does not hold, made on
// demand and owned by the pool. A type the schema holds is returned as the schema's own
// object, so pointers stay comparable. Not safe for concurrent use; one pool per
// document or per operation.
class TypePool {
 public:
  explicit TypePool(const Schema& schema) : schema_(schema) {}
  TypePool(const TypePool&) = delete;
  TypePool& operator=(const TypePool&) = delete;
  ~TypePool();

  // `[ofType]`.
  const Type& listOf(const Type& ofType);
  // `ofType!`; a non-null type is returned as it is.
  const Type& nonNullOf(const Type& ofType);
  // The type of a reference written in a document; null when its named type is unknown.
  const Type* fromAst(const ast::Type& reference);

 private:
  const Schema& schema_;
  std::unordered_map<const Type*, const Type*> lists_;
  std::unordered_map<const Type*, const Type*> nonNulls_;
  std::vector<std::unique_ptr<Type>> owned_;
};

}  // namespace graph::runtime
