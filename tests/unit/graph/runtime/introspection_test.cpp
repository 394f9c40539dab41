// Introspection records over the service's schema and over a richer one.
#include "graph/runtime/introspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/runtime/parser.h"
#include "graph/runtime/schema_loader.h"
#include "graphqls/sources.h"
#include "library_schema.h"
#include "schema_test_util.h"

namespace graph::runtime::introspection {
namespace {

using testing::serviceSchema;

// Loaded on first use and held for the rest of the run, so that the returned reference stays valid
// in every test.
const Schema& librarySchema() {
  static const std::shared_ptr<const Schema> schema = testing::loadOk(testing::kLibrarySchema);
  return *schema;
}

// Gives the names in the order of the records, so a comparison checks order as well as content.
template <class Records>
std::vector<std::string> recordNames(const Records& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    // The name of a type record is optional, since LIST and NON_NULL have none; other records give
    // theirs directly. The choice is made at compile time because value_or would not compile for a
    // plain name.
    if constexpr (std::is_same_v<std::decay_t<decltype(r)>, TypeRecord>) {
      out.emplace_back(r.name().value_or("<wrapper>"));
    } else {
      out.emplace_back(r.name());
    }
  }
  return out;
}

// Throws on a missing type, which ends the test at once with the name in the message instead of
// reading an empty optional.
TypeRecord typeRecord(const Schema& schema, std::string_view name) {
  std::optional<TypeRecord> record = SchemaRecord(schema).type(name);
  if (!record) throw std::runtime_error("no type " + std::string(name));
  return *record;
}

// The introspection view of a type reference: "NON_NULL(LIST(NON_NULL(OBJECT Staff)))".
std::string describe(const TypeRecord& type) {
  // Takes off one wrapper for each call and goes on with ofType() until a type without one is
  // reached. Every wrapper on the way is also checked to have no name.
  std::string kind(typeKindName(type.kind()));
  if (auto of = type.ofType()) {
    EXPECT_FALSE(type.name());
    return kind + "(" + describe(*of) + ")";
  }
  // A named type that wrongly had no name would show as "?" and make the comparison fail.
  return kind + " " + std::string(type.name().value_or("?"));
}

// Byte order puts "ID" before "Int", since 'D' is 0x44 and 'n' is 0x6E, and the introspection
// types last, since '_' (0x5F) comes after the capital letters.
TEST(ServiceIntrospection, TypesAreSortedByNameInByteOrder) {
  EXPECT_EQ(recordNames(SchemaRecord(serviceSchema()).types()),
            (std::vector<std::string>{"Boolean", "Float", "ID", "Int", "Mutation", "Query", "Staff", "String",
                                      "TokenResponse", "TransAbsensiCheckDistanceResponse", "TransAbsensiResponse",
                                      "__Directive", "__DirectiveLocation", "__EnumValue", "__Field", "__InputValue",
                                      "__Schema", "__Type", "__TypeKind"}));
}

// Names are sorted but locations are not: FIELD_DEFINITION stands before ARGUMENT_DEFINITION, as
// declared.
TEST(ServiceIntrospection, DirectivesAreSortedAndKeepTheirLocationOrder) {
  std::vector<DirectiveRecord> directives = SchemaRecord(serviceSchema()).directives();
  EXPECT_EQ(recordNames(directives),
            (std::vector<std::string>{"defer", "deprecated", "include", "skip", "specifiedBy"}));
  // Entry i holds the locations of the directive at place i in the sorted names above.
  std::vector<std::vector<std::string_view>> locations;
  for (const DirectiveRecord& d : directives) locations.push_back(d.locations());
  EXPECT_EQ(locations, (std::vector<std::vector<std::string_view>>{
                           {"FRAGMENT_SPREAD", "INLINE_FRAGMENT"},
                           {"FIELD_DEFINITION", "ARGUMENT_DEFINITION", "INPUT_FIELD_DEFINITION", "ENUM_VALUE"},
                           {"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"},
                           {"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"},
                           {"SCALAR"},
                       }));
  for (const DirectiveRecord& d : directives) {
    EXPECT_FALSE(d.isRepeatable()) << d.name();
    EXPECT_TRUE(d.description().has_value()) << d.name();
  }
}

TEST(ServiceIntrospection, BuiltInDirectiveArgumentsAndDefaultsAsText) {
  // "name: Type = default" for each record.
  auto args = [](const std::vector<InputValueRecord>& records) {
    std::vector<std::string> out;
    for (const InputValueRecord& r : records) {
      std::string s = std::string(r.name()) + ": " + r.type().type().toString();
      // An argument without a default adds nothing, so "no default" and a default written as text
      // cannot be mixed up.
      if (auto v = r.defaultValue()) s += " = " + std::string(*v);
      out.push_back(s);
    }
    return out;
  };
  // The places below follow the sorted names: 0 defer, 1 deprecated, 2 include, 3 skip, 4
  // specifiedBy.
  std::vector<DirectiveRecord> directives = SchemaRecord(serviceSchema()).directives();
  using Args = std::vector<std::string>;
  EXPECT_EQ(args(directives[0].args()), (Args{"if: Boolean = true", "label: String"}));
  // A default is GraphQL source text, so a string keeps its quotes while the boolean above has
  // none.
  EXPECT_EQ(args(directives[1].args()), (Args{"reason: String = \"No longer supported\""}));
  EXPECT_EQ(args(directives[2].args()), (Args{"if: Boolean!"}));
  EXPECT_EQ(args(directives[3].args()), (Args{"if: Boolean!"}));
  EXPECT_EQ(args(directives[4].args()), (Args{"url: String!"}));

  TypeRecord type = typeRecord(serviceSchema(), "__Type");
  std::vector<FieldRecord> fields = type.fields(false);
  // Finds a field by name so that the checks do not depend on its place; an unknown name ends the
  // test.
  auto field = [&](std::string_view name) {
    for (const FieldRecord& f : fields) {
      if (f.name() == name) return f;
    }
    throw std::runtime_error("no field");
  };
  EXPECT_EQ(args(field("fields").args()), (Args{"includeDeprecated: Boolean = false"}));
  EXPECT_EQ(args(field("enumValues").args()), (Args{"includeDeprecated: Boolean = false"}));
  EXPECT_TRUE(field("inputFields").args().empty());
}

// The query type is given directly, the other two as optionals. This schema has mutations but no
// subscriptions, which covers both a present and an absent one.
TEST(ServiceIntrospection, RootTypes) {
  SchemaRecord schema(serviceSchema());
  EXPECT_EQ(schema.queryType().name(), "Query");
  ASSERT_TRUE(schema.mutationType());
  EXPECT_EQ(schema.mutationType()->name(), "Mutation");
  EXPECT_FALSE(schema.subscriptionType());
  EXPECT_FALSE(schema.description());
}

TEST(ServiceIntrospection, QueryFieldsLeaveOutTheIntrospectionFields) {
  TypeRecord query = SchemaRecord(serviceSchema()).queryType();
  EXPECT_EQ(query.kind(), TypeKind::Object);
  EXPECT_EQ(recordNames(query.fields(false)),
            (std::vector<std::string>{"searchStaffByEmail", "staffGetByStaffId", "staffListBySearch",
                                      "queryCheckDistance"}));
  // The argument asks for deprecated fields as well. None of the query fields is deprecated, so
  // both lists are the same.
  EXPECT_EQ(recordNames(query.fields(true)), recordNames(query.fields(false)));
  // An object type answers questions meant for other kinds with an empty list or an empty
  // optional, not with an error.
  EXPECT_TRUE(query.interfaces().empty());
  EXPECT_TRUE(query.possibleTypes().empty());
  EXPECT_TRUE(query.enumValues(true).empty());
  EXPECT_TRUE(query.inputFields().empty());
  EXPECT_FALSE(query.ofType());
  EXPECT_FALSE(query.description());
  EXPECT_EQ(recordNames(SchemaRecord(serviceSchema()).mutationType()->fields(false)),
            (std::vector<std::string>{"loginAttendance", "mutationClockInAttendance"}));
}

// Lookup is case-sensitive, and an unknown or empty name gives an empty optional.
TEST(ServiceIntrospection, TypeLookupIsExactAndMissesGiveNothing) {
  SchemaRecord schema(serviceSchema());
  EXPECT_FALSE(schema.type("staff"));
  EXPECT_FALSE(schema.type("Nope"));
  EXPECT_FALSE(schema.type(""));
  ASSERT_TRUE(schema.type("Staff"));
  EXPECT_EQ(schema.type("Staff")->name(), "Staff");

  TypeRecord string = typeRecord(serviceSchema(), "String");
  EXPECT_EQ(string.kind(), TypeKind::Scalar);
  EXPECT_TRUE(string.fields(true).empty());
  EXPECT_FALSE(string.ofType());
  // The URL is absent even though the scalar has a description.
  EXPECT_FALSE(string.specifiedByURL());
  EXPECT_TRUE(string.description().has_value());
}

TEST(ServiceIntrospection, WrapperTypesOfFieldsAndArguments) {
  TypeRecord staff = typeRecord(serviceSchema(), "Staff");
  std::vector<FieldRecord> fields = staff.fields(false);
  // Stops here if the count is off, because the places 0 and 4 used below would then be
  // meaningless.
  ASSERT_EQ(fields.size(), 15u);
  // The type is `ID!`, so the record is the outer NON_NULL. It has a kind and an inner type; name,
  // description and fields belong to the named type inside.
  TypeRecord id = fields[0].type();
  EXPECT_EQ(fields[0].name(), "staff_id");
  EXPECT_EQ(id.kind(), TypeKind::NonNull);
  EXPECT_FALSE(id.name());
  EXPECT_FALSE(id.description());
  EXPECT_FALSE(id.specifiedByURL());
  EXPECT_TRUE(id.fields(true).empty());
  EXPECT_EQ(describe(id), "NON_NULL(SCALAR ID)");
  // A nullable field has no wrapper, so its record is the named type itself.
  EXPECT_EQ(describe(fields[4].type()), "SCALAR String");  // phone_number

  TypeRecord query = SchemaRecord(serviceSchema()).queryType();
  std::vector<FieldRecord> queryFields = query.fields(false);
  // Place 2 is staffListBySearch: a required list of required elements, which takes two NON_NULL
  // wrappers around one LIST.
  EXPECT_EQ(describe(queryFields[2].type()), "NON_NULL(LIST(NON_NULL(OBJECT Staff)))");
  // Place 3 is queryCheckDistance, the field with four arguments.
  std::vector<InputValueRecord> args = queryFields[3].args();
  EXPECT_EQ(recordNames(args),
            (std::vector<std::string>{"M_StaffID", "M_CompanyID", "CurrentLatitude", "CurrentLongitude"}));
  EXPECT_EQ(describe(args[0].type()), "NON_NULL(SCALAR String)");
  EXPECT_FALSE(args[0].defaultValue());
  EXPECT_FALSE(args[0].description());
  for (const FieldRecord& f : queryFields) {
    EXPECT_FALSE(f.isDeprecated());
    EXPECT_FALSE(f.deprecationReason());
    EXPECT_FALSE(f.description());
  }
}

// Compares whole signatures, with arguments, defaults and nullability, so a change to one of these
// fields in the schema shows here.
TEST(ServiceIntrospection, IntrospectionTypesHaveTheirFieldsInOrder) {
  // One introspection type and the signatures expected for it, in the order of declaration.
  struct Case {
    std::string type;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"__Schema",
       {"description: String", "types: [__Type!]!", "queryType: __Type!", "mutationType: __Type",
        "subscriptionType: __Type", "directives: [__Directive!]!"}},
      {"__Type",
       {"kind: __TypeKind!", "name: String", "description: String",
        "fields(includeDeprecated: Boolean = false): [__Field!]", "interfaces: [__Type!]",
        "possibleTypes: [__Type!]", "enumValues(includeDeprecated: Boolean = false): [__EnumValue!]",
        "inputFields: [__InputValue!]", "ofType: __Type", "specifiedByURL: String"}},
      {"__Field",
       {"name: String!", "description: String", "args: [__InputValue!]!", "type: __Type!", "isDeprecated: Boolean!",
        "deprecationReason: String"}},
      {"__InputValue", {"name: String!", "description: String", "type: __Type!", "defaultValue: String"}},
      {"__EnumValue", {"name: String!", "description: String", "isDeprecated: Boolean!", "deprecationReason: String"}},
      {"__Directive",
       {"name: String!", "description: String", "locations: [__DirectiveLocation!]!", "args: [__InputValue!]!",
        "isRepeatable: Boolean!"}},
  };
  for (const Case& c : cases) {
    // Uses the schema's own type instead of a record, because the signature helper works on that.
    const NamedType* type = serviceSchema().type(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    EXPECT_TRUE(type->isBuiltIn());
    EXPECT_EQ(testing::signatures(*type), c.fields) << c.type;
  }
  EXPECT_EQ(recordNames(typeRecord(serviceSchema(), "__TypeKind").enumValues(false)),
            (std::vector<std::string>{"SCALAR", "OBJECT", "INTERFACE", "UNION", "ENUM", "INPUT_OBJECT", "LIST",
                                      "NON_NULL"}));
  std::vector<std::string> locations;
  for (std::string_view name : recordNames(typeRecord(serviceSchema(), "__DirectiveLocation").enumValues(false))) {
    // The names are copied because the views point into a temporary vector that is gone after the
    // loop.
    locations.emplace_back(name);
  }
  EXPECT_EQ(locations,
            (std::vector<std::string>{"QUERY", "MUTATION", "SUBSCRIPTION", "FIELD", "FRAGMENT_DEFINITION",
                                      "FRAGMENT_SPREAD", "INLINE_FRAGMENT", "VARIABLE_DEFINITION", "SCHEMA", "SCALAR",
                                      "OBJECT", "FIELD_DEFINITION", "ARGUMENT_DEFINITION", "INTERFACE", "UNION",
                                      "ENUM", "ENUM_VALUE", "INPUT_OBJECT", "INPUT_FIELD_DEFINITION"}));
  // Every location name the parser knows is a value of __DirectiveLocation, in its order.
  for (std::size_t i = 0; i < locations.size(); ++i) {
    // The cast works only while the parser's enum counts from 0 without gaps and in the order of
    // this list. A location inserted in one place alone shifts the names after it and fails here.
    EXPECT_EQ(ast::directiveLocationName(static_cast<ast::DirectiveLocation>(i)), locations[i]);
  }
}

TEST(ServiceIntrospection, BuiltInScalarsAndDirectivesAreDescribed) {
  for (std::string_view name : {"Int", "Float", "String", "Boolean", "ID"}) {
    std::optional<std::string_view> description = typeRecord(serviceSchema(), name).description();
    // ASSERT, since the next line reads the optional.
    ASSERT_TRUE(description) << name;
    EXPECT_FALSE(description->empty());
  }
  for (const TypeRecord& type : SchemaRecord(serviceSchema()).types()) {
    // Types declared by the service have no descriptions in its schema; the built-in ones are left
    // out of this check.
    if (!type.type().namedType().isBuiltIn()) {
      EXPECT_FALSE(type.description()) << *type.name();
    }
  }
}

// ---- A richer schema ----------------------------------------------------------------------

TEST(LibraryIntrospection, DeprecatedFieldsAndEnumValues) {
  TypeRecord book = typeRecord(librarySchema(), "Book");
  // Deprecated fields are left out unless asked for: isbn and pages appear in the full list below
  // and not here.
  EXPECT_EQ(recordNames(book.fields(false)), (std::vector<std::string>{"id", "title", "authors"}));
  std::vector<FieldRecord> all = book.fields(true);
  EXPECT_EQ(recordNames(all), (std::vector<std::string>{"id", "title", "authors", "isbn", "pages"}));
  EXPECT_FALSE(all[0].isDeprecated());
  EXPECT_FALSE(all[0].deprecationReason());
  EXPECT_TRUE(all[3].isDeprecated());
  // The reason comes out as plain text, without quotes, unlike a default value.
  EXPECT_EQ(all[3].deprecationReason(), "Use `identifiers`.");
  // A field's @deprecated without a reason gives the default reason ...
  EXPECT_TRUE(all[4].isDeprecated());
  EXPECT_EQ(all[4].deprecationReason(), "No longer supported");
  // Place 2 is authors, a field in normal use that has a description.
  EXPECT_EQ(all[2].description(), "Who wrote it.");

  TypeRecord language = typeRecord(librarySchema(), "Language");
  // EN is the one value that is not deprecated; FR and DE show up when deprecated values are asked
  // for.
  EXPECT_EQ(recordNames(language.enumValues(false)), (std::vector<std::string>{"EN"}));
  std::vector<EnumValueRecord> values = language.enumValues(true);
  EXPECT_EQ(recordNames(values), (std::vector<std::string>{"EN", "FR", "DE"}));
  EXPECT_EQ(values[0].description(), "English");
  EXPECT_FALSE(values[0].isDeprecated());
  EXPECT_FALSE(values[0].deprecationReason());
  EXPECT_EQ(values[1].deprecationReason(), "Not offered any more.");
  // ... an enum value's gives none.
  EXPECT_TRUE(values[2].isDeprecated());
  // DE is deprecated but has no reason, so a caller has to ask isDeprecated() and cannot take a
  // missing reason as a no.
  EXPECT_FALSE(values[2].deprecationReason());
  EXPECT_FALSE(values[2].description());
}

TEST(LibraryIntrospection, InterfacesPossibleTypesAndInputFields) {
  EXPECT_EQ(recordNames(typeRecord(librarySchema(), "Book").interfaces()), (std::vector<std::string>{"Node", "Work"}));
  // An interface that implements another lists no interfaces here.
  TypeRecord work = typeRecord(librarySchema(), "Work");
  EXPECT_TRUE(work.interfaces().empty());
  // For an interface these are the object types that implement it.
  EXPECT_EQ(recordNames(work.possibleTypes()), (std::vector<std::string>{"Book", "Magazine"}));
  EXPECT_EQ(recordNames(work.fields(false)), (std::vector<std::string>{"id", "title"}));
  // For a union they are its members, here not in alphabetical order.
  EXPECT_EQ(recordNames(typeRecord(librarySchema(), "SearchResult").possibleTypes()),
            (std::vector<std::string>{"Book", "Author", "Magazine"}));
  // A union has no fields of its own, while the interface above lists its own.
  EXPECT_TRUE(typeRecord(librarySchema(), "SearchResult").fields(true).empty());
  EXPECT_TRUE(typeRecord(librarySchema(), "SearchResult").interfaces().empty());

  TypeRecord request = typeRecord(librarySchema(), "LoanRequest");
  std::vector<InputValueRecord> fields = request.inputFields();
  EXPECT_EQ(recordNames(fields), (std::vector<std::string>{"bookId", "days", "reader", "tags", "window"}));
  std::vector<std::optional<std::string_view>> defaults;
  for (const InputValueRecord& f : fields) defaults.push_back(f.defaultValue());
  // An empty optional means that no default was declared. A null inside a default is a value and
  // is printed, as in the window field, and the text has no blanks after commas or colons.
  EXPECT_EQ(defaults, (std::vector<std::optional<std::string_view>>{
                          std::nullopt, "14", std::nullopt, "[\"new\",\"fast\"]", "{from:\"2024-01-01\",to:null}"}));
  // An input type has inputFields() and leaves fields() empty; the enum below has neither.
  EXPECT_TRUE(request.fields(true).empty());
  EXPECT_TRUE(request.possibleTypes().empty());
  EXPECT_TRUE(typeRecord(librarySchema(), "Language").inputFields().empty());
}

TEST(LibraryIntrospection, SchemaRecordAndCustomParts) {
  SchemaRecord schema(librarySchema());
  EXPECT_EQ(schema.description(), "A small library: books, authors and loans.");
  // The root types come from the schema definition and not from fixed names, so Catalogue serves
  // as the query type and Desk as the mutation type.
  EXPECT_EQ(schema.queryType().name(), "Catalogue");
  EXPECT_EQ(schema.mutationType()->name(), "Desk");
  // The schema's own directives are sorted in among the built-in ones, which puts audit at place 0
  // and cost at place 1.
  EXPECT_EQ(recordNames(schema.directives()),
            (std::vector<std::string>{"audit", "cost", "defer", "deprecated", "include", "skip", "specifiedBy"}));
  DirectiveRecord audit = schema.directives()[0];
  EXPECT_TRUE(audit.isRepeatable());
  EXPECT_EQ(audit.description(), "Marks what is logged.");
  EXPECT_EQ(audit.locations().front(), "SCHEMA");
  // A string default keeps its quotes and an enum default has none; this is how the two can be
  // told apart in the text.
  EXPECT_EQ(audit.args()[0].defaultValue(), "\"all\"");
  EXPECT_EQ(audit.args()[1].defaultValue(), "LOW");
  // cost is declared without a description, which gives an empty optional.
  EXPECT_FALSE(schema.directives()[1].description());

  TypeRecord dateTime = typeRecord(librarySchema(), "DateTime");
  EXPECT_EQ(dateTime.specifiedByURL(), "https://www.rfc-editor.org/rfc/rfc3339");
  EXPECT_EQ(dateTime.description(), "A moment, in RFC 3339 form.");
  // The type list is sorted in byte order: upper case before lower case and "_".
  std::vector<std::string> types = recordNames(schema.types());
  // std::string compares its characters as unsigned bytes, so this checks the same byte order that
  // the schema uses.
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  EXPECT_EQ(types.front(), "Author");
  EXPECT_EQ(types.back(), "__TypeKind");
}

// ---- Values as GraphQL text ---------------------------------------------------------------

TEST(ValueText, WritesValuesWithoutBlanks) {
  // A literal as written in a query or schema, and the text that must come back for it.
  struct Case {
    std::string literal;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"false", "false"},
      {"true", "true"},
      {"null", "null"},
      {"-12", "-12"},
      {"1.5e3", "1.5e3"},
      {"0.25", "0.25"},
      {"RED", "RED"},
      {"$var", "$var"},
      {"\"abc\"", "\"abc\""},
      {"\"No longer supported\"", "\"No longer supported\""},
      {R"("quote \" backslash \\ tab \t line \n")", R"("quote \" backslash \\ tab \t line \n")"},
      {R"("\u0001\u00e9")", "\"\\u0001\xc3\xa9\""},
      {"\"\"\"block\n  text\"\"\"", "\"block\\ntext\""},
      {"[1, 2]", "[1,2]"},
      {"[]", "[]"},
      {"[[1], [2, 3]]", "[[1],[2,3]]"},
      {"{a: 1}", "{a:1}"},
      {"{}", "{}"},
      {"{a: 1, b: [\"x\", {c: ENUM}], d: $v}", "{a:1,b:[\"x\",{c:ENUM}],d:$v}"},
  };
  for (const Case& c : cases) {
    // Each literal goes through the real parser first, so a row checks parsing and printing
    // together. The parse result is a local because valueText reads the node it holds.
    ParsedNode<ast::Value> parsed = parseValue(c.literal);
    ASSERT_TRUE(parsed.ok()) << c.literal;
    EXPECT_EQ(valueText(*parsed.node), c.text) << c.literal;
  }
}

}  // namespace
}  // namespace graph::runtime::introspection
