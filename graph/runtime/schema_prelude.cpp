// The prelude every schema is loaded on: the standard scalars, the built-in directives and
// the introspection types, with this engine's description texts.
#include "graph/runtime/schema_loader.h"

namespace graph::runtime {
namespace {

constexpr std::string_view kPrelude = R"graphql(
"A signed whole number."
scalar Int

"A signed number in double precision, written with an optional fraction and exponent."
scalar Float

"A text of Unicode characters."
scalar String

"A truth value: `true` or `false`."
scalar Boolean

"""
A unique identifier. It is written as a string; as input, an integer is accepted too.
It is not meant to be read by people.
"""
scalar ID

"Selects the field or fragment only when the argument `if` is true."
directive @include(
  "Select when true."
  if: Boolean!
) on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT

"Leaves the field or fragment out when the argument `if` is true."
directive @skip(
  "Leave out when true."
  if: Boolean!
) on FIELD | FRAGMENT_SPREAD | INLINE_FRAGMENT

"Marks a part of the schema that still works but should no longer be used."
directive @deprecated(
  "Why the part is deprecated and what to use instead (Markdown)."
  reason: String = "No longer supported"
) on FIELD_DEFINITION | ARGUMENT_DEFINITION | INPUT_FIELD_DEFINITION | ENUM_VALUE

"Names the document that specifies how a custom scalar behaves."
directive @specifiedBy(
  "The address of that document."
  url: String!
) on SCALAR

"Lets the server deliver the fragment's fields after the rest of the response."
directive @defer(
  "Deliver later when true."
  if: Boolean = true
  "Names the delivered part in the response; unique within the operation."
  label: String
) on FRAGMENT_SPREAD | INLINE_FRAGMENT

"""
What a GraphQL service offers: its types, its directives and the root types where
queries, mutations and subscriptions begin.
"""
type __Schema {
  "The schema's description."
  description: String
  "Every named type of the schema."
  types: [__Type!]!
  "The type where query operations begin."
  queryType: __Type!
  "The type where mutation operations begin, if the schema supports mutations."
  mutationType: __Type
  "The type where subscription operations begin, if the schema supports subscriptions."
  subscriptionType: __Type
  "Every directive the schema supports."
  directives: [__Directive!]!
}

"""
A type of the schema: a named type of one of six kinds, or a list or non-null wrapper
around another type. Which fields have values depends on the kind.
"""
type __Type {
  "The kind of the type."
  kind: __TypeKind!
  "The name of a named type."
  name: String
  "The description of a named type."
  description: String
  "The fields of an object or interface type."
  fields(includeDeprecated: Boolean = false): [__Field!]
  "The interfaces an object type implements."
  interfaces: [__Type!]
  "The object types an interface or union type may be."
  possibleTypes: [__Type!]
  "The values of an enum type."
  enumValues(includeDeprecated: Boolean = false): [__EnumValue!]
  "The fields of an input object type."
  inputFields: [__InputValue!]
  "The type a list or non-null wrapper wraps."
  ofType: __Type
  "The address of the document that specifies a custom scalar."
  specifiedByURL: String
}

"The kinds of types."
enum __TypeKind {
  "A scalar: a leaf value."
  SCALAR
  "An object type: a set of fields."
  OBJECT
  "An interface: fields that its implementations provide."
  INTERFACE
  "A union: one of several object types."
  UNION
  "An enum: one of a fixed set of names."
  ENUM
  "An input object: a set of input fields."
  INPUT_OBJECT
  "A list of values of the wrapped type."
  LIST
  "A value of the wrapped type that is never null."
  NON_NULL
}

"A field of an object or interface type."
type __Field {
  "The field's name."
  name: String!
  "The field's description."
  description: String
  "The field's arguments."
  args: [__InputValue!]!
  "The type of the field's value."
  type: __Type!
  "Whether the field is deprecated."
  isDeprecated: Boolean!
  "Why the field is deprecated."
  deprecationReason: String
}

"An argument of a field or directive, or a field of an input object type."
type __InputValue {
  "The input value's name."
  name: String!
  "The input value's description."
  description: String
  "The type of the input value."
  type: __Type!
  "The default value as GraphQL text, if there is one."
  defaultValue: String
}

"A value of an enum type."
type __EnumValue {
  "The value's name."
  name: String!
  "The value's description."
  description: String
  "Whether the value is deprecated."
  isDeprecated: Boolean!
  "Why the value is deprecated."
  deprecationReason: String
}

"A directive the schema supports: where it may be used and the arguments it takes."
type __Directive {
  "The directive's name, without the \"@\"."
  name: String!
  "The directive's description."
  description: String
  "The places in documents where the directive may be used."
  locations: [__DirectiveLocation!]!
  "The directive's arguments."
  args: [__InputValue!]!
  "Whether the directive may be used more than once at one place."
  isRepeatable: Boolean!
}

"The places in documents where directives may be used."
enum __DirectiveLocation {
  "On a query operation."
  QUERY
  "On a mutation operation."
  MUTATION
  "On a subscription operation."
  SUBSCRIPTION
  "On a field of a selection set."
  FIELD
  "On a fragment definition."
  FRAGMENT_DEFINITION
  "On a fragment spread."
  FRAGMENT_SPREAD
  "On an inline fragment."
  INLINE_FRAGMENT
  "On a variable definition."
  VARIABLE_DEFINITION
  "On a schema definition."
  SCHEMA
  "On a scalar definition."
  SCALAR
  "On an object type definition."
  OBJECT
  "On a field definition."
  FIELD_DEFINITION
  "On an argument definition."
  ARGUMENT_DEFINITION
  "On an interface definition."
  INTERFACE
  "On a union definition."
  UNION
  "On an enum definition."
  ENUM
  "On an enum value definition."
  ENUM_VALUE
  "On an input object type definition."
  INPUT_OBJECT
  "On an input field definition."
  INPUT_FIELD_DEFINITION
}
)graphql";

}  // namespace

// The view points at a constant with static storage, so it stays valid for the whole run of the
// program and callers need neither copy nor free it. The constant itself has internal linkage,
// which makes this function the way for other code to reach the text. The same characters come
// back on each call, including the leading line break, so lines counted from the view match those
// counted in the literal.
std::string_view preludeText() { return kPrelude; }

}  // namespace graph::runtime
