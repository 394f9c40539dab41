// Input values: coercion of literals and of a request's variables against input types, and
// the argument map of a field or directive. The values are RawValues (raw_value.h); the
// scalar coercions that read them are in scalar_coercion.h.
//
//   // once per operation, after validation:
//   VariableCoercion vars = coerceVariableValues(schema, operation, params.variables);
//   if (!vars.ok()) ...  // vars.errors: `Variable "$x" of required type "String!" was not provided.`
//
//   // once per field:
//   ArgumentCoercion args = coerceArgumentValues(field->arguments(), node->arguments,
//                                                vars.values, node->loc);
//   if (const RawValue* page = args.values.find("page")) {
//     errors::Result<std::optional<int64_t>> n = coerceOptionalInt(*page);
//   }
//
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/ast.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/json_value.h"
#include "graph/runtime/raw_value.h"
#include "graph/runtime/schema.h"

namespace graph::runtime {

// ---- Variables ------------------------------------------------------------------------------

// The coerced variables of one operation, by name (without "$"). A variable that the
// request did not supply and that has no default value is absent; one supplied as null is
// present with the null value.
class VariableValues {
 public:
  const RawValue* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  void set(std::string name, RawValue value);
  // Room for `n` values without reallocating.
  void reserve(std::size_t n) { values_.reserve(n); }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

 private:
  struct Entry {
    std::string name;
    RawValue value;
  };
  // In the order they were set; an operation has a handful of variables, so a linear
  // search beats hashing.
  std::vector<Entry> values_;
};

// Coercing the variables stops after this many errors, adding
// "Too many errors processing variables, error limit reached. Execution aborted.".
inline constexpr std::size_t kMaxVariableErrors = 50;

struct VariableCoercion {
  VariableValues values;             // meaningful only without errors
  std::vector<GraphqlError> errors;  // each located at its variable definition
  bool ok() const { return errors.empty(); }
};

// The variables of `operation` coerced from the request's `inputs` (a JSON object, or null
// for none): each definition in order, its default value (a literal of the document) when
// the request does not supply it, and every value checked against the declared type.
// The messages are those of the reference implementation, for instance
//   Variable "$x" of required type "String!" was not provided.
//   Variable "$x" of non-null type "String!" must not be null.
//   Variable "$x" got invalid value true; String cannot represent a non string value: true
//   Variable "$in" got invalid value { a: 1 }; Field "b" of required type "Int!" was not provided.
//   Variable "$in" got invalid value "x" at "in.list[1]"; Int cannot represent non-integer value: "x"
// with the invalid value shown as the reference implementation's inspect() shows it.
// Int follows the signed 64-bit range; String and ID also take JSON numbers (kept as their
// text), and Int takes texts that are decimal integers.
VariableCoercion coerceVariableValues(const Schema& schema, const ast::OperationDefinition& operation,
                                      const JsonValue& inputs);

// The schema types of the variable definitions of every operation of a document, resolved
// once (for instance when the validated document is cached) so that coercing a request's
// variables looks no type up by name. The document must outlive it; the types it hands out
// live as long as it does.
class DocumentVariableTypes {
 public:
  DocumentVariableTypes(const Schema& schema, const ast::Document& document);
  DocumentVariableTypes(DocumentVariableTypes&&) noexcept = default;
  DocumentVariableTypes& operator=(DocumentVariableTypes&&) noexcept = default;
  ~DocumentVariableTypes();

  // The types of `operation`'s variable definitions, in their order; null where the named
  // type is unknown. None when `operation` is not one of the document's operations.
  std::optional<std::span<const Type* const>> of(const ast::OperationDefinition& operation) const;

 private:
  struct Operation {
    const ast::OperationDefinition* operation;
    std::vector<const Type*> types;
  };
  std::unique_ptr<TypePool> pool_;  // owns the list and non-null wrappers the schema lacks
  std::vector<Operation> operations_;
};

// As above, with the variable definitions' types already resolved: `types` holds one entry
// per definition of `operation`, in order (DocumentVariableTypes::of).
VariableCoercion coerceVariableValues(const ast::OperationDefinition& operation, std::span<const Type* const> types,
                                      const JsonValue& inputs);

// The JSON value `value` coerced against `type` the way variables are; on failure the
// first error's message (the part after "; " in the messages above) and its path below the
// value ("", ".b", "[0].x"). For tests and for code that coerces a single value.
struct InputCoercion {
  std::optional<RawValue> value;
  std::string message;
  std::string path;
};
InputCoercion coerceInputValue(const JsonValue& value, const Type& type);

// ---- Literals -------------------------------------------------------------------------------

// The literal `value` coerced against `type`, defaults of input fields filled in. A
// variable takes its value from `variables` (none for constant values, such as default
// values). None when the literal does not fit the type, or when a variable it needs is
// missing or null in a non-null position: a variable missing in a list becomes null, one
// missing in an input field leaves the field out (or gives the field's default).
std::optional<RawValue> coerceLiteral(const ast::Value& value, const Type& type,
                                      const VariableValues* variables = nullptr);

// For a leaf type (scalar or enum): why the literal `value` (not a variable, list or
// object unless the type is a custom scalar) is not a valid value of it, or none when it
// is. The messages are the reference implementation's, with the 64-bit range for Int:
//   Int cannot represent non-integer value: "3"
//   Int cannot represent non 64-bit signed integer value: 9223372036854775808
//   Float cannot represent non numeric value: true
//   String cannot represent a non string value: 1
//   Boolean cannot represent a non boolean value: "true"
//   ID cannot represent a non-string and non-integer value: 1.5
//   Enum "Color" cannot represent non-enum value: "RED". Did you mean the enum value "RED"?
//   Value "PURPLE" does not exist in "Color" enum. Did you mean the enum value "PURPLE_RAIN"?
// Custom scalars accept every literal.
std::optional<std::string> leafLiteralError(const NamedType& type, const ast::Value& value);

// ---- Argument maps --------------------------------------------------------------------------

struct ArgumentEntry {
  std::string_view name;  // the definition's name (lives as long as the schema)
  RawValue value;
};

// The coerced arguments of one field or directive, in definition order. An argument that
// is neither given (nor given as a variable the operation has a value for) nor defaulted
// is absent.
class ArgumentMap {
 public:
  const RawValue* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::span<const ArgumentEntry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void set(std::string_view name, RawValue value);

 private:
  std::vector<ArgumentEntry> entries_;
};

struct ArgumentCoercion {
  ArgumentMap values;
  std::optional<GraphqlError> error;  // the first argument that cannot be coerced
  bool ok() const { return !error.has_value(); }
};

// The arguments `given` (of a field or directive at `owner`) against their `definitions`,
// with the operation's coerced `variables`:
//   - a literal gives its coerced value;
//   - a variable gives the variable's value when the operation has one;
//   - otherwise the definition's default value, when it has one;
//   - otherwise the argument is left out.
// A non-null argument without a value is an error, as is a value that does not fit
// (validation rules both out, except for variables whose value is null by default):
//   Argument "x" of required type "Int!" was not provided.
//   Argument "x" of required type "Int!" was provided the variable "$v" which was not provided a runtime value.
//   Argument "x" of non-null type "Int!" must not be null.
//   Argument "x" has invalid value "abc".
ArgumentCoercion coerceArgumentValues(std::span<const InputValue> definitions, ast::NodeList<ast::Argument> given,
                                      const VariableValues& variables, ast::Location owner = {});

// The default value of an input value (argument or input field) coerced against its type;
// none when it has no default.
std::optional<RawValue> coerceDefaultValue(const InputValue& definition);

}  // namespace graph::runtime
