// Loading schemas beyond the service's own: every kind of type, extensions, root types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/runtime/schema.h"
#include "graph/runtime/schema_loader.h"
#include "library_schema.h"
#include "schema_test_util.h"

namespace graph::runtime {
namespace {

using testing::kLibrarySchema;
using testing::loadErrors;
using testing::loadOk;
using testing::names;
using testing::signatures;

// Checks what loadSchema builds from GraphQL text, mostly by rendering parts of the schema as
// strings and comparing whole lists, so that one expectation covers both content and order. The
// fixture's tests share one library schema, loaded before the first of them runs and released
// after the last, and only read it. The tests after them load small texts of their own to cover
// extensions, the choice of root types, ownership of the source text, error reports and
// independence between schemas.
std::vector<std::string> valueNames(const NamedType& type) {
  std::vector<std::string> out;
  for (const EnumValue& value : type.enumValues()) out.emplace_back(value.name());
  return out;
}

// The default is appended only when the field has one, so an expected "bookId: ID!" also asserts
// that there is no default, while "days: Int = 14" asserts its printed form.
std::vector<std::string> inputSignatures(const NamedType& type) {
  std::vector<std::string> out;
  for (const InputValue& field : type.inputFields()) {
    std::string s = std::string(field.name()) + ": " + field.type().toString();
    if (auto text = field.defaultValueText()) s += " = " + std::string(*text);
    out.push_back(s);
  }
  return out;
}

// Gives one entry per application and drops the arguments, so a directive applied twice appears
// twice. Tests that care about arguments read them from the AppliedDirective instead.
std::vector<std::string> directiveUses(std::span<const AppliedDirective> applied) {
  std::vector<std::string> out;
  for (const AppliedDirective& a : applied) out.push_back("@" + std::string(a.definition->name()));
  return out;
}

// One schema serves the whole suite, so addresses of types and fields can be compared between
// calls: every lookup goes to the same object graph.
class LibrarySchema : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { schema_ = loadOk(kLibrarySchema); }
  static void TearDownTestSuite() { schema_.reset(); }
  const Schema& schema() { return *schema_; }
  // Throws on an unknown name because gtest's ASSERT macros cannot be used in a function that
  // returns a value. The reference lets tests compare addresses and so check identity, not just
  // equal names.
  const NamedType& type(std::string_view name) {
    const NamedType* t = schema_->type(name);
    if (t == nullptr) throw std::runtime_error("no type " + std::string(name));
    return *t;
  }
  // Static because gtest constructs a new fixture object for each test, while SetUpTestSuite and
  // TearDownTestSuite run once, without an object.
  static std::shared_ptr<const Schema> schema_;
};
std::shared_ptr<const Schema> LibrarySchema::schema_;

TEST_F(LibrarySchema, SchemaDefinitionNamesTheRootsAndTheQueryRootGetsIntrospectionFields) {
  // Compares addresses: the root must be the very type that a lookup by name finds, not a copy of
  // it.
  EXPECT_EQ(schema().queryType(), &type("Catalogue"));
  EXPECT_EQ(schema().mutationType(), &type("Desk"));
  EXPECT_EQ(schema().subscriptionType(), nullptr);
  EXPECT_EQ(schema().description(), "A small library: books, authors and loans.");
  // Both applications of the repeatable directive are kept as separate entries rather than merged.
  EXPECT_EQ(directiveUses(schema().directives()), (std::vector<std::string>{"@audit", "@audit"}));
  // The two introspection fields come after the type's own. Since the whole list is compared, a
  // missing, additional or reordered field fails here too. List defaults print without a space
  // after the comma, as in [EN,FR].
  EXPECT_EQ(signatures(type("Catalogue")),
            (std::vector<std::string>{
                "node(id: ID!): Node",
                "search(text: String!, limit: Int = 20, languages: [Language!] = [EN,FR]): [SearchResult!]!",
                "book(id: ID!): Book", "authors: [Author!]!", "__schema: __Schema!", "__type(name: String!): __Type"}));
  // A type named Query is an ordinary type when the schema definition names the roots.
  EXPECT_EQ(signatures(type("Query")), (std::vector<std::string>{"unused: Int"}));
}

TEST_F(LibrarySchema, ObjectsAndInterfacesKeepFieldsArgumentsAndInterfacesInOrder) {
  EXPECT_EQ(type("Book").kind(), TypeKind::Object);
  EXPECT_EQ(signatures(type("Book")),
            (std::vector<std::string>{"id: ID!", "title(language: Language = EN, upper: Boolean = false): String!",
                                      "authors: [Author!]!", "isbn: String", "pages: Int"}));
  EXPECT_EQ(names(type("Book").interfaces()), (std::vector<std::string>{"Node", "Work"}));
  // Magazine has Work before Node where Book has Node before Work, so a loader that sorted
  // interfaces or put them in one fixed order would fail one of the two checks.
  EXPECT_EQ(names(type("Magazine").interfaces()), (std::vector<std::string>{"Work", "Node"}));
  EXPECT_EQ(type("Work").kind(), TypeKind::Interface);
  EXPECT_EQ(names(type("Work").interfaces()), (std::vector<std::string>{"Node"}));
  EXPECT_EQ(signatures(type("Work")), (std::vector<std::string>{"id: ID!", "title(language: Language = EN): String!"}));
  const Field* works = type("Author").field("works");
  ASSERT_NE(works, nullptr);
  EXPECT_EQ(works->parent(), &type("Author"));
  // Indexes count from zero in declaration order: works is the third field of Author, and below,
  // after is the second argument of works.
  EXPECT_EQ(works->index(), 2u);
  // The link back from the argument must reach the same Field object that the lookup returned.
  EXPECT_EQ(works->argument("first")->parentField(), works);
  EXPECT_EQ(works->argument("after")->index(), 1u);
  EXPECT_EQ(works->argument("missing"), nullptr);
  EXPECT_EQ(type("Author").field("missing"), nullptr);
  EXPECT_EQ(type("Book").field("authors")->description(), "Who wrote it.");
  EXPECT_EQ(type("Node").description(), "Something with an identifier.");
}

TEST_F(LibrarySchema, PossibleTypesOfInterfacesAndUnions) {
  // Only object types count as possible types. Work implements Node and is still absent from this
  // list, although the objects implementing Work are in it.
  EXPECT_EQ(names(type("Node").possibleTypes()), (std::vector<std::string>{"Book", "Author", "Magazine"}));
  EXPECT_EQ(names(type("Work").possibleTypes()), (std::vector<std::string>{"Book", "Magazine"}));
  EXPECT_EQ(type("SearchResult").kind(), TypeKind::Union);
  EXPECT_EQ(names(type("SearchResult").possibleTypes()), (std::vector<std::string>{"Book", "Author", "Magazine"}));
  EXPECT_TRUE(type("Work").isPossibleType(type("Book")));
  EXPECT_FALSE(type("Work").isPossibleType(type("Author")));
  EXPECT_FALSE(type("Node").isPossibleType(type("Work")));  // an interface is no possible type
  EXPECT_TRUE(type("Node").isSubType(type("Work")));         // but a sub-type
  EXPECT_TRUE(type("SearchResult").isPossibleType(type("Magazine")));
  EXPECT_FALSE(type("SearchResult").isPossibleType(type("Loan")));
  EXPECT_FALSE(type("Book").isPossibleType(type("Book")));  // not abstract
}

TEST_F(LibrarySchema, EnumsWithValuesDescriptionsAndDeprecations) {
  const NamedType& language = type("Language");
  EXPECT_EQ(valueNames(language), (std::vector<std::string>{"EN", "FR", "DE"}));
  EXPECT_EQ(language.enumValue("EN")->description(), "English");
  EXPECT_FALSE(language.enumValue("EN")->isDeprecated());
  EXPECT_TRUE(language.enumValue("FR")->isDeprecated());
  EXPECT_EQ(language.enumValue("FR")->deprecationReason(), "Not offered any more.");
  EXPECT_TRUE(language.enumValue("DE")->isDeprecated());
  // DE is deprecated without a reason, and no default text is filled in. Code must therefore ask
  // isDeprecated() and not infer the state from the presence of a reason.
  EXPECT_EQ(language.enumValue("DE")->deprecationReason(), std::nullopt);
  EXPECT_EQ(language.enumValue("XX"), nullptr);
  // parent() returns a reference, hence the address-of; a value leads back to the same enum object
  // it was looked up in.
  EXPECT_EQ(&language.enumValue("DE")->parent(), &language);
  EXPECT_EQ(valueNames(type("Level")), (std::vector<std::string>{"LOW", "HIGH", "CRITICAL"}));
}

TEST_F(LibrarySchema, InputObjectsWithDefaultsAsGraphqlText) {
  // Defaults are printed in compact GraphQL syntax: strings keep their quotes, there are no spaces
  // after commas or colons, and an explicit null inside an object is written out, as in to:null.
  EXPECT_EQ(inputSignatures(type("LoanRequest")),
            (std::vector<std::string>{"bookId: ID!", "days: Int = 14", "reader: ReaderInput!",
                                      "tags: [String!] = [\"new\",\"fast\"]",
                                      "window: Window = {from:\"2024-01-01\",to:null}"}));
  EXPECT_EQ(inputSignatures(type("Window")),
            (std::vector<std::string>{"from: DateTime", "to: DateTime", "zone: String = \"UTC\""}));
  const InputValue* days = type("LoanRequest").inputField("days");
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->parentType(), &type("LoanRequest"));
  ASSERT_NE(days->defaultValue(), nullptr);
  // The default is also available as a syntax node, whose integer is still text. That is why it is
  // compared with "14" and not with a number.
  EXPECT_EQ(days->defaultValue()->as<ast::IntValue>()->value, "14");
  // days is nullable and has a default, so it may be left out; bookId is non-null without a
  // default, so a caller has to supply it.
  EXPECT_FALSE(days->isRequired());
  EXPECT_TRUE(type("LoanRequest").inputField("bookId")->isRequired());
  EXPECT_EQ(type("ReaderInput").inputField("card")->deprecationReason(), "Cards are gone.");
  EXPECT_EQ(type("LoanRequest").inputField("nothing"), nullptr);
}

TEST_F(LibrarySchema, ScalarsDirectivesAndTheirUses) {
  const NamedType& dateTime = type("DateTime");
  EXPECT_EQ(dateTime.kind(), TypeKind::Scalar);
  EXPECT_EQ(dateTime.specifiedByURL(), "https://www.rfc-editor.org/rfc/rfc3339");
  // @specifiedBy feeds specifiedByURL() and still stays in the list of applied directives, ahead
  // of @audit.
  EXPECT_EQ(directiveUses(dateTime.directives()), (std::vector<std::string>{"@specifiedBy", "@audit"}));
  // A scalar without the directive gives nullopt, which is distinct from an empty URL.
  EXPECT_EQ(type("String").specifiedByURL(), std::nullopt);

  const Directive* audit = schema().directive("audit");
  ASSERT_NE(audit, nullptr);
  EXPECT_TRUE(audit->isRepeatable());
  EXPECT_FALSE(audit->isBuiltIn());
  EXPECT_EQ(audit->description(), "Marks what is logged.");
  // EnumValue is a place in a schema definition, whereas Field means a selection in a query
  // document. A directive allowed on field definitions is not thereby allowed on selections.
  EXPECT_TRUE(audit->allowsLocation(ast::DirectiveLocation::EnumValue));
  EXPECT_FALSE(audit->allowsLocation(ast::DirectiveLocation::Field));
  EXPECT_EQ(audit->locations().size(), 11u);
  EXPECT_EQ(audit->locations().front(), ast::DirectiveLocation::Schema);
  EXPECT_EQ(audit->argument("level")->defaultValueText(), "LOW");
  // An argument of a directive points back to its directive, just as a field's argument does to
  // its field through parentField() and an input field to its type through parentType().
  EXPECT_EQ(audit->argument("level")->parentDirective(), audit);
  EXPECT_FALSE(schema().directive("cost")->isRepeatable());
  EXPECT_EQ(schema().directive("nope"), nullptr);

  const Field* search = type("Catalogue").field("search");
  // Stops the test here when the count is wrong, because indexing an empty sequence with [0] below
  // would be undefined behaviour.
  ASSERT_EQ(search->directives().size(), 1u);
  const ast::Value* weight = search->directives()[0].argument("weight");
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->as<ast::IntValue>()->value, "3");
  // Asking for an argument that the application does not have gives null rather than failing.
  EXPECT_EQ(search->directives()[0].argument("other"), nullptr);

  const InputValue* after = type("Author").field("works")->argument("after");
  ASSERT_EQ(after->directives().size(), 1u);
  // Enum literals stay syntax nodes holding the value's name. HIGH differs from the directive's
  // default LOW, so this proves that the written argument is read and not the default.
  EXPECT_EQ(after->directives()[0].argument("level")->as<ast::EnumValue>()->value, "HIGH");

  EXPECT_EQ(directiveUses(type("SearchResult").directives()), (std::vector<std::string>{"@audit"}));
  EXPECT_EQ(directiveUses(type("Node").directives()), (std::vector<std::string>{"@audit"}));
  EXPECT_EQ(directiveUses(type("Window").directives()), (std::vector<std::string>{"@audit"}));
}

TEST_F(LibrarySchema, FieldDeprecations) {
  EXPECT_TRUE(type("Book").field("isbn")->isDeprecated());
  EXPECT_EQ(type("Book").field("isbn")->deprecationReason(), "Use `identifiers`.");
  EXPECT_TRUE(type("Book").field("pages")->isDeprecated());
  EXPECT_EQ(type("Book").field("pages")->deprecationReason(), std::nullopt);
  EXPECT_FALSE(type("Book").field("id")->isDeprecated());
}

TEST_F(LibrarySchema, TypenameIsAMetaFieldOfCompositeTypesOnly) {
  // __typename is one Field object held by the schema and shared by all composite types. It
  // belongs to no single type, hence the null parent and the same address in the lookups below.
  const Field& typename_ = schema().typenameField();
  EXPECT_EQ(typename_.name(), "__typename");
  EXPECT_EQ(typename_.type().toString(), "String!");
  EXPECT_EQ(typename_.parent(), nullptr);
  EXPECT_EQ(schema().fieldOf(type("Book"), "__typename"), &typename_);
  EXPECT_EQ(schema().fieldOf(type("Node"), "__typename"), &typename_);
  EXPECT_EQ(schema().fieldOf(type("SearchResult"), "__typename"), &typename_);
  // Enums and input objects have no selection set, so __typename cannot be selected on them.
  EXPECT_EQ(schema().fieldOf(type("Language"), "__typename"), nullptr);
  EXPECT_EQ(schema().fieldOf(type("LoanRequest"), "__typename"), nullptr);
  EXPECT_EQ(schema().fieldOf(type("Book"), "isbn"), type("Book").field("isbn"));
  // field() knows only the fields stored on the type itself. Code that resolves selections needs
  // fieldOf(), which adds __typename for objects, interfaces and unions.
  EXPECT_EQ(type("Book").field("__typename"), nullptr);
  // Unlike __typename, __schema is stored as a field of the query root, so both lookups return the
  // same object and other types do not have it.
  EXPECT_EQ(schema().fieldOf(type("Catalogue"), "__schema"), type("Catalogue").field("__schema"));
  EXPECT_EQ(schema().fieldOf(type("Book"), "__schema"), nullptr);
}

TEST(SchemaLoader, ExtensionsOfUndefinedTypesCreateThemAndDefinitionsComeFirst) {
  // The first source extends Query before the second defines it, and Color, Filter, Named, Any,
  // Stamp and Thing are only ever extended. Loading therefore cannot depend on a definition being
  // seen before its extensions.
  auto schema = loadOk({
      {"a.graphqls", "extend type Query { fromExtension: Int }\nextend enum Color { RED }\n"},
      {"b.graphqls",
       "type Query { fromDefinition: Color }\nextend enum Color { GREEN }\n"
       "extend input Filter { color: Color }\nextend interface Named { name: String }\n"
       "extend union Any = Thing\ndirective @tag on SCALAR\nextend scalar Stamp @tag\n"
       "extend type Thing implements Named { name: String }\nextend type Query { any: Any, stamp(at: Filter): Stamp }\n"},
  });
  ASSERT_NE(schema, nullptr);
  // The definition's fields first, then the extensions' in source order.
  EXPECT_EQ(signatures(*schema->queryType()),
            (std::vector<std::string>{"fromDefinition: Color", "fromExtension: Int", "any: Any",
                                      "stamp(at: Filter): Stamp", "__schema: __Schema!",
                                      "__type(name: String!): __Type"}));
  // Color has no definition, so its values simply follow source order: RED from the first source,
  // then GREEN from the second.
  EXPECT_EQ(valueNames(*schema->type("Color")), (std::vector<std::string>{"RED", "GREEN"}));
  // With no definition to consult, the kind comes from the keyword of the extension, such as
  // "extend enum" or "extend input".
  EXPECT_EQ(schema->type("Color")->kind(), TypeKind::Enum);
  EXPECT_EQ(schema->type("Filter")->kind(), TypeKind::InputObject);
  EXPECT_EQ(schema->type("Named")->kind(), TypeKind::Interface);
  EXPECT_EQ(schema->type("Any")->kind(), TypeKind::Union);
  EXPECT_EQ(schema->type("Stamp")->kind(), TypeKind::Scalar);
  EXPECT_EQ(schema->type("Thing")->kind(), TypeKind::Object);
  // Thing implements Named only through an extension, so possible types have to be worked out with
  // the extensions included.
  EXPECT_EQ(names(schema->type("Named")->possibleTypes()), (std::vector<std::string>{"Thing"}));
  EXPECT_EQ(names(schema->type("Any")->possibleTypes()), (std::vector<std::string>{"Thing"}));
}

TEST(SchemaLoader, DefaultRootNamesIncludingSubscription) {
  // Without a schema definition the roots are found by their default names.
  auto schema = loadOk("type Query { a: Int }\ntype Mutation { b: Int }\ntype Subscription { c: Int }\n");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->queryType()->name(), "Query");
  EXPECT_EQ(schema->mutationType()->name(), "Mutation");
  EXPECT_EQ(schema->subscriptionType()->name(), "Subscription");
  EXPECT_EQ(schema->rootType(ast::OperationType::Subscription), schema->subscriptionType());
  // Only the query root gets the introspection fields.
  EXPECT_EQ(signatures(*schema->subscriptionType()), (std::vector<std::string>{"c: Int"}));
}

TEST(SchemaLoader, SchemaExtensionAddsRootsToTheDefaultNames) {
  auto schema = loadOk("type Query { a: Int }\ntype Changes { b: Int }\nextend schema { subscription: Changes }\n");
  ASSERT_NE(schema, nullptr);
  // An extension with no schema definition beside it does not switch off the default names: Query
  // is still found, and Changes is added as the subscription root.
  EXPECT_EQ(schema->queryType()->name(), "Query");
  EXPECT_EQ(schema->subscriptionType()->name(), "Changes");
  EXPECT_EQ(schema->mutationType(), nullptr);
}

TEST(SchemaLoader, SchemaDefinitionWithoutMutationLeavesATypeNamedMutationAlone) {
  auto schema = loadOk("schema { query: Root }\ntype Root { a: Int }\ntype Mutation { b: Int }\n");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->queryType()->name(), "Root");
  // Once a schema definition is present, it alone names the roots. Mutation is then an ordinary
  // type, still reachable by name below.
  EXPECT_EQ(schema->mutationType(), nullptr);
  EXPECT_NE(schema->type("Mutation"), nullptr);
}

TEST(SchemaLoader, TheSchemaOwnsCopiesOfItsSourceTexts) {
  std::string text = "\"Described.\"\ntype Query { greeting(name: String = \"you\"): String }\n";
  std::string name = "owned.graphqls";
  std::shared_ptr<const Schema> schema;
  {
    // The block destroys the source list and the load result before the checks, leaving the shared
    // pointer as the only thing that keeps the schema's data alive.
    std::vector<SchemaSource> sources = {{name, text}};
    SchemaLoadResult result = loadSchema(sources);
    ASSERT_TRUE(result.ok()) << result.error().message();
    schema = result.schema;
  }
  // Overwrites the caller's buffers in place. A description or default that still viewed them
  // would now read as a run of x, so the checks below fail visibly instead of relying on freed
  // memory.
  std::fill(text.begin(), text.end(), 'x');
  std::fill(name.begin(), name.end(), 'x');
  EXPECT_EQ(schema->queryType()->description(), "Described.");
  EXPECT_EQ(testing::signature(schema->queryType()->fields()[0]), "greeting(name: String = \"you\"): String");
}

TEST(SchemaLoader, ErrorTextIsOneLinePerErrorAndEmptyOnSuccess) {
  std::vector<SchemaSource> bad = {{"x.graphqls", "type Query { a: A, b: B }"}};
  SchemaLoadResult result = loadSchema(bad);
  ASSERT_FALSE(result.ok());
  // Loading does not stop at the first unknown type; both are reported.
  ASSERT_EQ(result.errors.size(), 2u);
  EXPECT_EQ(result.errors[0].source, "x.graphqls");
  EXPECT_EQ(result.errors[0].line, 1u);
  // Columns count from one and point at the type reference, not the field: in "type Query { a: A",
  // the field a is at column 14 and the type A at 17.
  EXPECT_EQ(result.errors[0].column, 17u);
  // The joined message carries source and line but not the column, with a newline between errors
  // and none at the end.
  EXPECT_EQ(result.error().message(), "x.graphqls:1: Unknown type \"A\".\nx.graphqls:1: Unknown type \"B\".");
  EXPECT_EQ(result.schema, nullptr);

  std::vector<SchemaSource> good = {{"x.graphqls", "type Query { a: Int }"}};
  EXPECT_TRUE(loadSchema(good).error().ok());
}

TEST(SchemaLoader, SchemasAreIndependentOfEachOther) {
  auto first = loadOk("type Query { a: Int }");
  auto second = loadOk("type Query { b: [Int] }");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Even built-in scalars are created per schema, so type pointers from different schemas must not
  // be compared with each other.
  EXPECT_NE(first->type("Int"), second->type("Int"));
  // Wrappers hang on the type they wrap and exist only once needed. Only the second schema
  // mentions [Int], so a shared Int would show that list wrapper in the first schema as well.
  EXPECT_EQ(first->type("Int")->listWrapper(), nullptr);
  EXPECT_NE(second->type("Int")->listWrapper(), nullptr);
}

}  // namespace
}  // namespace graph::runtime
