// The syntax tree of a GraphQL document.
//
// The nodes mirror the grammar: a Document holds definitions (operations, fragments, and
// the definitions and extensions of the schema language); operations and fragments hold
// selection sets of fields, fragment spreads and inline fragments; arguments hold values;
// variable definitions and field definitions hold type references.
//
// Every node lives in the arena of the Document that owns it and records where it starts
// (byte offset, line, column). Names and texts are views into the document's copy of the
// source, or into the arena for strings whose escapes had to be decoded. A Document is
// never changed after parsing, so it may be shared freely between threads.
//
// Node categories (values, types, selections, definitions) share a small base with a kind
// tag; `as<T>()` gives the concrete node or null:
//
//   for (const ast::Selection* s : set->selections)
//     if (const auto* field = s->as<ast::Field>()) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/arena.h"
#include "graph/runtime/source.h"

namespace graph::runtime {
class Parser;
}

namespace graph::runtime::ast {

// Where a node starts.
struct Location {
  uint32_t offset = 0;  // byte offset into the source text
  uint32_t line = 0;    // 1-based
  uint32_t column = 0;  // 1-based, in code points
  friend bool operator==(const Location&, const Location&) = default;
};

// A name with its location. An absent optional name (an anonymous operation, a field
// without alias) has an empty value: names of the grammar are never empty.
struct Name {
  std::string_view value;
  Location loc;
  bool present() const { return !value.empty(); }
};

// An immutable array of node pointers in the arena.
template <class T>
class NodeList {
 public:
  NodeList() = default;
  NodeList(const T* const* data, uint32_t size) : data_(data), size_(size) {}
  const T* const* begin() const { return data_; }
  const T* const* end() const { return data_ + size_; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* operator[](std::size_t i) const { return data_[i]; }
  const T* front() const { return data_[0]; }
  const T* back() const { return data_[size_ - 1]; }

 private:
  const T* const* data_ = nullptr;
  uint32_t size_ = 0;
};

// ---- Values -----------------------------------------------------------------------------

enum class ValueKind : uint8_t { Variable, Int, Float, String, Boolean, Null, Enum, List, Object };

struct Value {
  ValueKind kind;
  Location loc;
  template <class T>
  const T* as() const {
    return kind == T::kKind ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  explicit Value(ValueKind k) : kind(k) {}
};

// $name
struct Variable : Value {
  static constexpr ValueKind kKind = ValueKind::Variable;
  Variable() : Value(kKind) {}
  Name name;
};

struct IntValue : Value {
  static constexpr ValueKind kKind = ValueKind::Int;
  IntValue() : Value(kKind) {}
  std::string_view value;  // the literal text, e.g. "-12"
};

struct FloatValue : Value {
  static constexpr ValueKind kKind = ValueKind::Float;
  FloatValue() : Value(kKind) {}
  std::string_view value;  // the literal text, e.g. "1.5e3"
};

struct StringValue : Value {
  static constexpr ValueKind kKind = ValueKind::String;
  StringValue() : Value(kKind) {}
  std::string_view value;  // decoded; for block strings after removal of the indentation
  bool block = false;      // written as """..."""
};

struct BooleanValue : Value {
  static constexpr ValueKind kKind = ValueKind::Boolean;
  BooleanValue() : Value(kKind) {}
  bool value = false;
};

struct NullValue : Value {
  static constexpr ValueKind kKind = ValueKind::Null;
  NullValue() : Value(kKind) {}
};

struct EnumValue : Value {
  static constexpr ValueKind kKind = ValueKind::Enum;
  EnumValue() : Value(kKind) {}
  std::string_view value;
};

struct ListValue : Value {
  static constexpr ValueKind kKind = ValueKind::List;
  ListValue() : Value(kKind) {}
  NodeList<Value> values;
};

struct ObjectField {
  Location loc;
  Name name;
  const Value* value = nullptr;
};

struct ObjectValue : Value {
  static constexpr ValueKind kKind = ValueKind::Object;
  ObjectValue() : Value(kKind) {}
  NodeList<ObjectField> fields;
};

// ---- Type references --------------------------------------------------------------------

enum class TypeKind : uint8_t { Named, List, NonNull };

struct Type {
  TypeKind kind;
  Location loc;
  template <class T>
  const T* as() const {
    return kind == T::kKind ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  explicit Type(TypeKind k) : kind(k) {}
};

struct NamedType : Type {
  static constexpr TypeKind kKind = TypeKind::Named;
  NamedType() : Type(kKind) {}
  Name name;
};

struct ListType : Type {
  static constexpr TypeKind kKind = TypeKind::List;
  ListType() : Type(kKind) {}
  const Type* type = nullptr;
};

struct NonNullType : Type {
  static constexpr TypeKind kKind = TypeKind::NonNull;
  NonNullType() : Type(kKind) {}
  const Type* type = nullptr;  // a NamedType or a ListType
};

// The innermost named type of a reference: "[Int!]!" gives the node of "Int".
const NamedType& namedTypeOf(const Type& type);

// ---- Directives and arguments -----------------------------------------------------------

struct Argument {
  Location loc;
  Name name;
  const Value* value = nullptr;
};

struct Directive {
  Location loc;  // of the "@"
  Name name;
  NodeList<Argument> arguments;
};

// ---- Selections ---------------------------------------------------------------------------

enum class SelectionKind : uint8_t { Field, FragmentSpread, InlineFragment };

struct Selection {
  SelectionKind kind;
  Location loc;
  template <class T>
  const T* as() const {
    return kind == T::kKind ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  explicit Selection(SelectionKind k) : kind(k) {}
};

struct SelectionSet {
  Location loc;  // of the "{"
  NodeList<Selection> selections;
};

struct Field : Selection {
  static constexpr SelectionKind kKind = SelectionKind::Field;
  Field() : Selection(kKind) {}
  Name alias;  // absent when the field has none
  Name name;
  NodeList<Argument> arguments;
  NodeList<Directive> directives;
  const SelectionSet* selectionSet = nullptr;  // null for a leaf field
  // The key of the field in the response: its alias, or else its name.
  std::string_view responseKey() const { return alias.present() ? alias.value : name.value; }
};

struct FragmentSpread : Selection {
  static constexpr SelectionKind kKind = SelectionKind::FragmentSpread;
  FragmentSpread() : Selection(kKind) {}
  Name name;
  NodeList<Directive> directives;
};

struct InlineFragment : Selection {
  static constexpr SelectionKind kKind = SelectionKind::InlineFragment;
  InlineFragment() : Selection(kKind) {}
  const NamedType* typeCondition = nullptr;  // null without "on Type"
  NodeList<Directive> directives;
  const SelectionSet* selectionSet = nullptr;
};

// ---- Definitions --------------------------------------------------------------------------

enum class DefinitionKind : uint8_t {
  Operation,
  Fragment,
  Schema,
  ScalarType,
  ObjectType,
  InterfaceType,
  UnionType,
  EnumType,
  InputObjectType,
  Directive,
  SchemaExtension,
  ScalarTypeExtension,
  ObjectTypeExtension,
  InterfaceTypeExtension,
  UnionTypeExtension,
  EnumTypeExtension,
  InputObjectTypeExtension,
};

struct Definition {
  DefinitionKind kind;
  Location loc;  // of the first token, the description included
  template <class T>
  const T* as() const {
    return T::matches(kind) ? static_cast<const T*>(this) : nullptr;
  }
  // Operations and fragments.
  bool isExecutable() const { return kind == DefinitionKind::Operation || kind == DefinitionKind::Fragment; }
  // The six kinds of type definitions, without extensions.
  bool isTypeDefinition() const { return kind >= DefinitionKind::ScalarType && kind <= DefinitionKind::InputObjectType; }
  // The six kinds of type extensions, without the schema extension.
  bool isTypeExtension() const {
    return kind >= DefinitionKind::ScalarTypeExtension && kind <= DefinitionKind::InputObjectTypeExtension;
  }

 protected:
  explicit Definition(DefinitionKind k) : kind(k) {}
};

#define GRAPH_RUNTIME_AST_KIND(K)                                   \
  static constexpr DefinitionKind kKind = DefinitionKind::K;        \
  static bool matches(DefinitionKind k) { return k == kKind; }

enum class OperationType : uint8_t { Query, Mutation, Subscription };

// "query", "mutation", "subscription".
std::string_view operationTypeName(OperationType type);

struct VariableDefinition {
  Location loc;  // of the "$"
  const Variable* variable = nullptr;
  const Type* type = nullptr;
  const Value* defaultValue = nullptr;  // null without "= value"
  NodeList<Directive> directives;
};

struct OperationDefinition : Definition {
  GRAPH_RUNTIME_AST_KIND(Operation)
  OperationDefinition() : Definition(kKind) {}
  OperationType operation = OperationType::Query;
  Name name;  // absent for an anonymous operation and the "{ ... }" shorthand
  NodeList<VariableDefinition> variableDefinitions;
  NodeList<Directive> directives;
  const SelectionSet* selectionSet = nullptr;
};

struct FragmentDefinition : Definition {
  GRAPH_RUNTIME_AST_KIND(Fragment)
  FragmentDefinition() : Definition(kKind) {}
  Name name;
  const NamedType* typeCondition = nullptr;
  NodeList<Directive> directives;
  const SelectionSet* selectionSet = nullptr;
};

// query: Type, inside "schema { ... }".
struct OperationTypeDefinition {
  Location loc;
  OperationType operation = OperationType::Query;
  const NamedType* type = nullptr;
};

struct SchemaDefinition : Definition {
  GRAPH_RUNTIME_AST_KIND(Schema)
  SchemaDefinition() : Definition(kKind) {}
  const StringValue* description = nullptr;  // always null in an extension
  NodeList<Directive> directives;
  NodeList<OperationTypeDefinition> operationTypes;

 protected:
  explicit SchemaDefinition(DefinitionKind k) : Definition(k) {}
};

struct SchemaExtension : SchemaDefinition {
  GRAPH_RUNTIME_AST_KIND(SchemaExtension)
  SchemaExtension() : SchemaDefinition(kKind) {}
};

// An argument of a field or directive definition, or a field of an input object type.
struct InputValueDefinition {
  Location loc;
  const StringValue* description = nullptr;
  Name name;
  const Type* type = nullptr;
  const Value* defaultValue = nullptr;
  NodeList<Directive> directives;
};

struct FieldDefinition {
  Location loc;
  const StringValue* description = nullptr;
  Name name;
  NodeList<InputValueDefinition> arguments;
  const Type* type = nullptr;
  NodeList<Directive> directives;
};

struct EnumValueDefinition {
  Location loc;
  const StringValue* description = nullptr;
  Name name;
  NodeList<Directive> directives;
};

// What all type definitions and type extensions have. An extension is the node of its
// definition's shape with another kind and no description: the schema loader may treat
// `const ObjectTypeExtension&` as `const ObjectTypeDefinition&`, and so on.
struct TypeDefinition : Definition {
  static bool matches(DefinitionKind k) {
    return (k >= DefinitionKind::ScalarType && k <= DefinitionKind::InputObjectType) ||
           (k >= DefinitionKind::ScalarTypeExtension && k <= DefinitionKind::InputObjectTypeExtension);
  }
  const StringValue* description = nullptr;
  Name name;
  NodeList<Directive> directives;

 protected:
  explicit TypeDefinition(DefinitionKind k) : Definition(k) {}
};

struct ScalarTypeDefinition : TypeDefinition {
  GRAPH_RUNTIME_AST_KIND(ScalarType)
  ScalarTypeDefinition() : TypeDefinition(kKind) {}

 protected:
  explicit ScalarTypeDefinition(DefinitionKind k) : TypeDefinition(k) {}
};

struct ObjectTypeDefinition : TypeDefinition {
  GRAPH_RUNTIME_AST_KIND(ObjectType)
  ObjectTypeDefinition() : TypeDefinition(kKind) {}
  NodeList<NamedType> interfaces;
  NodeList<FieldDefinition> fields;

 protected:
  explicit ObjectTypeDefinition(DefinitionKind k) : TypeDefinition(k) {}
};

struct InterfaceTypeDefinition : TypeDefinition {
  GRAPH_RUNTIME_AST_KIND(InterfaceType)
  InterfaceTypeDefinition() : TypeDefinition(kKind) {}
  NodeList<NamedType> interfaces;
  NodeList<FieldDefinition> fields;

 protected:
  explicit InterfaceTypeDefinition(DefinitionKind k) : TypeDefinition(k) {}
};

struct UnionTypeDefinition : TypeDefinition {
  GRAPH_RUNTIME_AST_KIND(UnionType)
  UnionTypeDefinition() : TypeDefinition(kKind) {}
  NodeList<NamedType> types;

 protected:
  explicit UnionTypeDefinition(DefinitionKind k) : TypeDefinition(k) {}
};

struct EnumTypeDefinition : TypeDefinition {
  GRAPH_RUNTIME_AST_KIND(EnumType)
  EnumTypeDefinition() : TypeDefinition(kKind) {}
  NodeList<EnumValueDefinition> values;

 protected:
  explicit EnumTypeDefinition(DefinitionKind k) : TypeDefinition(k) {}
};

struct InputObjectTypeDefinition : TypeDefinition {
  GRAPH_RUNTIME_AST_KIND(InputObjectType)
  InputObjectTypeDefinition() : TypeDefinition(kKind) {}
  NodeList<InputValueDefinition> fields;

 protected:
  explicit InputObjectTypeDefinition(DefinitionKind k) : TypeDefinition(k) {}
};

struct ScalarTypeExtension : ScalarTypeDefinition {
  GRAPH_RUNTIME_AST_KIND(ScalarTypeExtension)
  ScalarTypeExtension() : ScalarTypeDefinition(kKind) {}
};
struct ObjectTypeExtension : ObjectTypeDefinition {
  GRAPH_RUNTIME_AST_KIND(ObjectTypeExtension)
  ObjectTypeExtension() : ObjectTypeDefinition(kKind) {}
};
struct InterfaceTypeExtension : InterfaceTypeDefinition {
  GRAPH_RUNTIME_AST_KIND(InterfaceTypeExtension)
  InterfaceTypeExtension() : InterfaceTypeDefinition(kKind) {}
};
struct UnionTypeExtension : UnionTypeDefinition {
  GRAPH_RUNTIME_AST_KIND(UnionTypeExtension)
  UnionTypeExtension() : UnionTypeDefinition(kKind) {}
};
struct EnumTypeExtension : EnumTypeDefinition {
  GRAPH_RUNTIME_AST_KIND(EnumTypeExtension)
  EnumTypeExtension() : EnumTypeDefinition(kKind) {}
};
struct InputObjectTypeExtension : InputObjectTypeDefinition {
  GRAPH_RUNTIME_AST_KIND(InputObjectTypeExtension)
  InputObjectTypeExtension() : InputObjectTypeDefinition(kKind) {}
};

enum class DirectiveLocation : uint8_t {
  // Executable locations.
  Query,
  Mutation,
  Subscription,
  Field,
  FragmentDefinition,
  FragmentSpread,
  InlineFragment,
  VariableDefinition,
  // Type system locations.
  Schema,
  Scalar,
  Object,
  FieldDefinition,
  ArgumentDefinition,
  Interface,
  Union,
  Enum,
  EnumValue,
  InputObject,
  InputFieldDefinition,
};

// "QUERY", "FIELD_DEFINITION", ...
std::string_view directiveLocationName(DirectiveLocation location);
// The location of that name, or none for a name that is not a location.
std::optional<DirectiveLocation> directiveLocationFromName(std::string_view name);

// One location of a directive definition, with its name as written.
struct DirectiveLocationName {
  Name name;
  DirectiveLocation location = DirectiveLocation::Query;
};

struct DirectiveDefinition : Definition {
  GRAPH_RUNTIME_AST_KIND(Directive)
  DirectiveDefinition() : Definition(kKind) {}
  const StringValue* description = nullptr;
  Name name;  // without the "@"
  NodeList<InputValueDefinition> arguments;
  bool repeatable = false;
  NodeList<DirectiveLocationName> locations;
};

#undef GRAPH_RUNTIME_AST_KIND

// ---- The document -------------------------------------------------------------------------

// A parsed document: the owner of its source text, its arena and its nodes. Made only by
// the parser (see parser.h), handed out as std::shared_ptr<const Document>.
class Document {
 public:
  // `arenaChunk` is the size of the arena's first block.
  Document(Source source, std::size_t arenaChunk) : source_(std::move(source)), arena_(arenaChunk) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Source& source() const { return source_; }
  NodeList<Definition> definitions() const { return definitions_; }
  // Bytes of the arena in use by nodes and decoded strings.
  std::size_t arenaBytes() const { return arena_.bytesUsed(); }
  // The memory the document holds: its text, its arena's blocks and itself.
  std::size_t memoryBytes() const { return sizeof(Document) + source_.body().size() + arena_.bytesReserved(); }

 private:
  friend class graph::runtime::Parser;
  Source source_;
  Arena arena_;
  NodeList<Definition> definitions_;
};

// ---- Printing -----------------------------------------------------------------------------

// A value as GraphQL text in the reference implementation's printed form: `[1, 2]`,
// `{a: 1, b: "x"}`, `$var`, `ENUM`, strings in double quotes with escapes (block strings
// are printed as ordinary strings).
std::string printValue(const Value& value);

// A string in double quotes with the escapes of printed GraphQL: \" \\ \b \f \n \r \t, and
// \uXXXX (upper-case hexadecimal) for the other control characters U+0000..U+001F and
// U+007F..U+009F.
std::string printString(std::string_view text);

// A type reference as GraphQL text: `Int`, `[String!]!`.
std::string printType(const Type& type);

}  // namespace graph::runtime::ast
