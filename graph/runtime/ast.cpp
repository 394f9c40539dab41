/*
 * Prints syntax tree nodes back as GraphQL text and maps operation types and directive locations
 * to their names. The public print functions start with an empty string, and recursive helpers
 * append to it, so nested lists, objects and types grow in one buffer. The recursion goes as deep
 * as the node is nested.
 */
#include "graph/runtime/ast.h"

#include <array>

namespace graph::runtime::ast {
namespace {

// Indexed by the numeric value of DirectiveLocation, so the order must match that enum exactly:
// FieldDefinition is 11, and entry 11 is "FIELD_DEFINITION". A new location has to be added at the
// same position in both.
constexpr std::array<std::string_view, 19> kDirectiveLocationNames = {
    "QUERY",  "MUTATION", "SUBSCRIPTION", "FIELD",      "FRAGMENT_DEFINITION", "FRAGMENT_SPREAD",
    "INLINE_FRAGMENT", "VARIABLE_DEFINITION", "SCHEMA", "SCALAR", "OBJECT", "FIELD_DEFINITION",
    "ARGUMENT_DEFINITION", "INTERFACE", "UNION", "ENUM", "ENUM_VALUE", "INPUT_OBJECT",
    "INPUT_FIELD_DEFINITION",
};

constexpr char kHexUpper[] = "0123456789ABCDEF";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u00";
  out += kHexUpper[(code >> 4) & 0xF];
  out += kHexUpper[code & 0xF];
}

// The results of as<T>() are used without a null check because each case has already matched the
// kind that as<T>() tests.
void printValueTo(std::string& out, const Value& value) {
  switch (value.kind) {
    case ValueKind::Variable:
      out += '$';
      out += value.as<Variable>()->name.value;
      return;
    case ValueKind::Int:
      // Numbers are printed from their literal text, so 1.50 stays 1.50 and no precision is lost.
      out += value.as<IntValue>()->value;
      return;
    case ValueKind::Float:
      out += value.as<FloatValue>()->value;
      return;
    case ValueKind::String:
      out += printString(value.as<StringValue>()->value);
      return;
    case ValueKind::Boolean:
      out += value.as<BooleanValue>()->value ? "true" : "false";
      return;
    case ValueKind::Null:
      out += "null";
      return;
    case ValueKind::Enum:
      out += value.as<EnumValue>()->value;
      return;
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const Value* v : value.as<ListValue>()->values) {
        if (!first) out += ", ";
        first = false;
        printValueTo(out, *v);
      }
      out += ']';
      return;
    }
    case ValueKind::Object: {
      out += '{';
      bool first = true;
      for (const ObjectField* f : value.as<ObjectValue>()->fields) {
        if (!first) out += ", ";
        first = false;
        out += f->name.value;
        out += ": ";
        printValueTo(out, *f->value);
      }
      out += '}';
      return;
    }
  }
}

void printTypeTo(std::string& out, const Type& type) {
  switch (type.kind) {
    case TypeKind::Named:
      out += type.as<NamedType>()->name.value;
      return;
    case TypeKind::List:
      out += '[';
      printTypeTo(out, *type.as<ListType>()->type);
      out += ']';
      return;
    case TypeKind::NonNull:
      // The inner type comes first because "!" is a suffix: for [Int!]! the list prints "[Int!]"
      // and the outer node then adds the last "!".
      printTypeTo(out, *type.as<NonNullType>()->type);
      out += '!';
      return;
  }
}

}  // namespace

const NamedType& namedTypeOf(const Type& type) {
  const Type* t = &type;
  while (t->kind != TypeKind::Named) {
    // Each step removes one wrapper, so the inner type pointers of lists and non-null types must
    // be set.
    t = t->kind == TypeKind::List ? t->as<ListType>()->type : t->as<NonNullType>()->type;
  }
  return *t->as<NamedType>();
}

std::string_view operationTypeName(OperationType type) {
  switch (type) {
    case OperationType::Query: return "query";
    case OperationType::Mutation: return "mutation";
    case OperationType::Subscription: return "subscription";
  }
  // Reached only by a value outside the enumerators.
  return "query";
}

std::string_view directiveLocationName(DirectiveLocation location) {
  // There is no range check, so location must be one of the enumerators.
  return kDirectiveLocationNames[static_cast<std::size_t>(location)];
}

std::optional<DirectiveLocation> directiveLocationFromName(std::string_view name) {
  for (std::size_t i = 0; i < kDirectiveLocationNames.size(); ++i) {
    // The match is exact and case-sensitive: "FIELD" gives Field, while "field" gives none.
    if (kDirectiveLocationNames[i] == name) return static_cast<DirectiveLocation>(i);
  }
  return std::nullopt;
}

std::string printString(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass the c
    // < 0x20 test below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Here continue moves the for loop to the next byte, skipping the control character checks
      // after the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      appendUnicodeEscape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      appendUnicodeEscape(out, static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F
      ++i;
    } else {
      // Other bytes are copied unchanged, which keeps longer UTF-8 sequences whole.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string printValue(const Value& value) {
  std::string out;
  printValueTo(out, value);
  return out;
}

std::string printType(const Type& type) {
  std::string out;
  printTypeTo(out, type);
  return out;
}

}  // namespace graph::runtime::ast
