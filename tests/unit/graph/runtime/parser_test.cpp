/*
 * Tests the parser for GraphQL operations and schema documents: the tree it builds, the positions
 * it records, the exact text of its errors, and its limits on depth and tokens. Successful parses
 * mostly go through parseOk, and the as helpers then turn general nodes into concrete ones.
 * Failures go through expectParseError, which compares message, line and column. Nodes and names
 * point into the document that produced them, so a test has to keep that document alive while it
 * reads them. Several tests load files from the source tree and need it at run time.
 */
#include "graph/runtime/parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/source_tree.h"

namespace graph::runtime {
namespace {

using testing_support::readFile;

std::string sourceDir() { return testing_support::sourceTree(); }

// The expectations here do not stop the caller, and the document is returned whatever they found.
// That is what ASSERT_TRUE(doc) in the callers guards against before nodes are read.
std::shared_ptr<const ast::Document> parseOk(std::string_view text, const ParseOptions& options = {}) {
  ParseResult result = parse(text, options);
  EXPECT_TRUE(result.ok()) << text << "\n" << (result.error ? result.error->message : "");
  EXPECT_FALSE(result.error);
  return result.document;
}

// Throws on a wrong kind instead of returning null, so GoogleTest reports a failed test where a
// null dereference would end the whole run. The reference points into the document and is valid as
// long as that is.
template <class T>
const T& as(const ast::Definition* d) {
  const T* t = d->as<T>();
  if (t == nullptr) throw std::runtime_error("unexpected definition kind");
  return *t;
}

// The same for selections. T is named explicitly in each call, so the type of the pointer argument
// decides which of the two overloads is taken.
template <class T>
const T& as(const ast::Selection* s) {
  const T* t = s->as<T>();
  if (t == nullptr) throw std::runtime_error("unexpected selection kind");
  return *t;
}

// Gives one string per selection in source order, so a whole set can be compared at once. A field
// gives its alias or else its name, a spread of F gives "...F", and an inline fragment gives
// "...inline" whatever its type condition. Nested sets are not entered.
std::vector<std::string> responseKeys(const ast::SelectionSet& set) {
  std::vector<std::string> keys;
  for (const ast::Selection* s : set.selections) {
    if (const auto* f = s->as<ast::Field>()) keys.emplace_back(f->responseKey());
    if (const auto* f = s->as<ast::FragmentSpread>()) keys.push_back("..." + std::string(f->name.value));
    if (s->as<ast::InlineFragment>() != nullptr) keys.emplace_back("...inline");
  }
  return keys;
}

// Line and column both start at 1, and an error at the end of input lies one past the last
// character: "{" fails at 1:2.
struct ErrorCase {
  std::string text;
  std::string message;
  uint32_t line;
  uint32_t column;
};

// The ASSERT leaves this helper alone, not the test that called it, so a table goes on with its
// next case after a missing error. It also keeps the lines below from reading an absent error.
void expectParseError(const ErrorCase& c, const ParseOptions& options = {}) {
  ParseResult result = parse(c.text, options);
  EXPECT_FALSE(result.ok()) << c.text;
  ASSERT_TRUE(result.error) << "no error for: " << c.text;
  EXPECT_EQ(result.error->message, c.message) << c.text;
  EXPECT_EQ(result.error->line, c.line) << c.text;
  EXPECT_EQ(result.error->column, c.column) << c.text;
}

// The wording depends on what the grammar allows at that point: "Expected X, found Y" where one
// thing fits, and "Unexpected Y" where several could follow. Tokens with text show their kind and
// value, such as Int "1", while punctuation is just quoted.
TEST(GraphRuntimeParser, SyntaxErrors) {
  const ErrorCase cases[] = {
      {"", "Syntax Error: Unexpected <EOF>.", 1, 1},
      {"   \n  # only a comment", "Syntax Error: Unexpected <EOF>.", 2, 19},
      {"{", "Syntax Error: Expected Name, found <EOF>.", 1, 2},
      {"{ a", "Syntax Error: Expected Name, found <EOF>.", 1, 4},
      {"{ a { b }", "Syntax Error: Expected Name, found <EOF>.", 1, 10},
      {"{ a }}", "Syntax Error: Unexpected \"}\".", 1, 6},
      {"{ a } 1", "Syntax Error: Unexpected Int \"1\".", 1, 7},
      {"{ a } foo", "Syntax Error: Unexpected Name \"foo\".", 1, 7},
      {"{}", "Syntax Error: Expected Name, found \"}\".", 1, 2},
      {"{ field: {} }", "Syntax Error: Expected Name, found \"{\".", 1, 10},
      {"{ \"\" }", "Syntax Error: Expected Name, found String \"\".", 1, 3},
      {"notAnOperation Foo { field }", "Syntax Error: Unexpected Name \"notAnOperation\".", 1, 1},
      {"...", "Syntax Error: Unexpected \"...\".", 1, 1},
      {"query", "Syntax Error: Expected \"{\", found <EOF>.", 1, 6},
      {"subscription S", "Syntax Error: Expected \"{\", found <EOF>.", 1, 15},
      {"query Q { a } query", "Syntax Error: Expected \"{\", found <EOF>.", 1, 20},
      {"mutation M($x: Int!) @ { a }", "Syntax Error: Expected Name, found \"{\".", 1, 24},
      {"query Foo($x) { a }", "Syntax Error: Expected \":\", found \")\".", 1, 13},
      {"query Foo(x: Int) { a }", "Syntax Error: Expected \"$\", found Name \"x\".", 1, 11},
      {"query Foo() { a }", "Syntax Error: Expected \"$\", found \")\".", 1, 11},
      {"query Q($a: [Int) { f }", "Syntax Error: Expected \"]\", found \")\".", 1, 17},
      {"query Q($a: Int!!) { f }", "Syntax Error: Expected \"$\", found \"!\".", 1, 17},
      {"{ a(b: ) }", "Syntax Error: Unexpected \")\".", 1, 8},
      {"{ a(b 1) }", "Syntax Error: Expected \":\", found Int \"1\".", 1, 7},
      {"{ a() }", "Syntax Error: Expected Name, found \")\".", 1, 5},
      {"{ f(x: $) }", "Syntax Error: Expected Name, found \")\".", 1, 9},
      {"{ f(a: [1, 2 }", "Syntax Error: Unexpected \"}\".", 1, 14},
      {"{ f(a: {b 1}) }", "Syntax Error: Expected \":\", found Int \"1\".", 1, 11},
      {"{ f(a: {b: }) }", "Syntax Error: Unexpected \"}\".", 1, 12},
      {"{ f(a: [) }", "Syntax Error: Unexpected \")\".", 1, 9},
      // Constant contexts: default values and directives of variable definitions.
      {"query Foo($x: Int = $y) { a }", "Syntax Error: Unexpected variable \"$y\" in constant value.", 1, 21},
      {"query ($x: Int = {a: [$b]}) { f }", "Syntax Error: Unexpected variable \"$b\" in constant value.", 1, 23},
      {"query Q($v: Int @d(x: $w)) { a }", "Syntax Error: Unexpected variable \"$w\" in constant value.", 1, 23},
      {"query Q($a: Int = $) { a }", "Syntax Error: Unexpected \"$\".", 1, 19},
      {"type T { f(a: Int = $x): Int }", "Syntax Error: Unexpected variable \"$x\" in constant value.", 1, 21},
      {"input I { a: Int = $x }", "Syntax Error: Unexpected variable \"$x\" in constant value.", 1, 20},
      {"type T @key(f: $x)", "Syntax Error: Unexpected variable \"$x\" in constant value.", 1, 16},
      // Fragments.
      {"fragment on on on { on }", "Syntax Error: Unexpected Name \"on\".", 1, 10},
      {"{ ...on }", "Syntax Error: Expected Name, found \"}\".", 1, 9},
      {"{ ...MissingOn }\nfragment MissingOn Type", "Syntax Error: Expected \"on\", found Name \"Type\".", 2, 20},
      {"fragment F on T", "Syntax Error: Expected \"{\", found <EOF>.", 1, 16},
      {"fragment F on T @d(a: $v)", "Syntax Error: Expected \"{\", found <EOF>.", 1, 26},
      {"fragment \"on\" on T { a }", "Syntax Error: Unexpected String \"on\".", 1, 10},
      {"{ ... on T }", "Syntax Error: Expected \"{\", found \"}\".", 1, 12},
      // Errors of the lexer come first.
      {"{ a ? }", "Syntax Error: Unexpected character: \"?\".", 1, 5},
      {"{ f(a: 1.) }", "Syntax Error: Invalid number, expected digit but got: \")\".", 1, 10},
      {"{ f(a: \"x) }", "Syntax Error: Unterminated string.", 1, 13},
      {"query Q {\n  a {\n    b(x: ?)\n  }\n}", "Syntax Error: Unexpected character: \"?\".", 3, 10},
      {"schema { foo? }", "Syntax Error: Unexpected character: \"?\".", 1, 13},
      {"\"desc\" ?", "Syntax Error: Unexpected character: \"?\".", 1, 8},
      {"query Q($a: Int = $?) { a }", "Syntax Error: Unexpected character: \"?\".", 1, 20},
      // The schema language.
      {"\"desc\" query { a }", "Syntax Error: Unexpected description, descriptions are supported only on type definitions.", 1, 1},
      {"\"\"\"desc\"\"\" extend type A @d", "Syntax Error: Unexpected description, descriptions are supported only on type definitions.", 1, 1},
      {"\"desc\" \"more\"", "Syntax Error: Unexpected String \"more\".", 1, 8},
      {"\"desc\"", "Syntax Error: Unexpected <EOF>.", 1, 7},
      {"scalar", "Syntax Error: Expected Name, found <EOF>.", 1, 7},
      {"type", "Syntax Error: Expected Name, found <EOF>.", 1, 5},
      {"type T {}", "Syntax Error: Expected Name, found \"}\".", 1, 9},
      {"type T { f: }", "Syntax Error: Expected Name, found \"}\".", 1, 13},
      {"type T { f }", "Syntax Error: Expected \":\", found \"}\".", 1, 12},
      {"type T { f(): Int }", "Syntax Error: Expected Name, found \")\".", 1, 12},
      {"type T implements { a: Int }", "Syntax Error: Expected Name, found \"{\".", 1, 19},
      {"type T implements A & { a: Int }", "Syntax Error: Expected Name, found \"{\".", 1, 23},
      {"interface I implements", "Syntax Error: Expected Name, found <EOF>.", 1, 23},
      {"union U = | ", "Syntax Error: Expected Name, found <EOF>.", 1, 13},
      {"union U = A | | B", "Syntax Error: Expected Name, found \"|\".", 1, 15},
      {"enum E { true }", "Syntax Error: Name \"true\" is reserved and cannot be used for an enum value.", 1, 10},
      {"enum E { A false }", "Syntax Error: Name \"false\" is reserved and cannot be used for an enum value.", 1, 12},
      {"enum E { null }", "Syntax Error: Name \"null\" is reserved and cannot be used for an enum value.", 1, 10},
      {"enum E { }", "Syntax Error: Expected Name, found \"}\".", 1, 10},
      {"input I { a }", "Syntax Error: Expected \":\", found \"}\".", 1, 13},
      {"input I { a: Int! = }", "Syntax Error: Unexpected \"}\".", 1, 21},
      {"schema { foo: Bar }", "Syntax Error: Unexpected Name \"foo\".", 1, 10},
      {"schema { query Bar }", "Syntax Error: Expected \":\", found Name \"Bar\".", 1, 16},
      {"schema {}", "Syntax Error: Expected Name, found \"}\".", 1, 9},
      {"schema @d", "Syntax Error: Expected \"{\", found <EOF>.", 1, 10},
      {"directive @foo on FOO", "Syntax Error: Unexpected Name \"FOO\".", 1, 19},
      {"directive @foo on FIELD | field", "Syntax Error: Unexpected Name \"field\".", 1, 27},
      {"directive @foo on FIELD | ", "Syntax Error: Expected Name, found <EOF>.", 1, 27},
      {"directive @foo repeatable FIELD", "Syntax Error: Expected \"on\", found Name \"FIELD\".", 1, 27},
      {"directive foo on FIELD", "Syntax Error: Expected \"@\", found Name \"foo\".", 1, 11},
      {"directive @foo(a: Int) on", "Syntax Error: Expected Name, found <EOF>.", 1, 26},
      // Extensions need something to add.
      {"type Foo { a: Int } extend type Foo", "Syntax Error: Unexpected <EOF>.", 1, 36},
      {"extend type Foo { }", "Syntax Error: Expected Name, found \"}\".", 1, 19},
      {"extend scalar Foo", "Syntax Error: Unexpected <EOF>.", 1, 18},
      {"extend interface I", "Syntax Error: Unexpected <EOF>.", 1, 19},
      {"extend union U", "Syntax Error: Unexpected <EOF>.", 1, 15},
      {"extend enum E", "Syntax Error: Unexpected <EOF>.", 1, 14},
      {"extend input I", "Syntax Error: Unexpected <EOF>.", 1, 15},
      {"extend schema", "Syntax Error: Unexpected <EOF>.", 1, 14},
      {"extend type T { a: Int } extend schema { }", "Syntax Error: Expected Name, found \"}\".", 1, 42},
      {"extend foo Bar", "Syntax Error: Unexpected Name \"foo\".", 1, 8},
      {"extend", "Syntax Error: Unexpected <EOF>.", 1, 7},
      {"extend \"type\" T", "Syntax Error: Unexpected String \"type\".", 1, 8},
      {"extend directive @d on FIELD", "Syntax Error: Unexpected Name \"directive\".", 1, 8},
  };
  // Each case carries its source text into the failure output, which identifies the row, as the
  // table has no names.
  for (const ErrorCase& c : cases) expectParseError(c);
}

TEST(GraphRuntimeParser, QueryShorthandAndKeywords) {
  auto doc = parseOk("{ a }");
  ASSERT_EQ(doc->definitions().size(), 1u);
  const auto& op = as<ast::OperationDefinition>(doc->definitions()[0]);
  EXPECT_EQ(op.operation, ast::OperationType::Query);
  // The shorthand form has no name token, so present() is false and the operation type falls back
  // to Query.
  EXPECT_FALSE(op.name.present());
  EXPECT_TRUE(op.variableDefinitions.empty());
  EXPECT_TRUE(op.directives.empty());
  EXPECT_EQ(responseKeys(*op.selectionSet), std::vector<std::string>{"a"});

  struct Case {
    const char* text;
    ast::OperationType type;
    const char* name;
  };
  // Keywords are ordinary names outside their own position: in "query query { a }" the first word
  // selects the operation and the second is its name. An empty expected name stands for an
  // operation without one.
  const Case cases[] = {
      {"query { a }", ast::OperationType::Query, ""},
      {"query Q { a }", ast::OperationType::Query, "Q"},
      {"mutation M { a }", ast::OperationType::Mutation, "M"},
      {"subscription { a }", ast::OperationType::Subscription, ""},
      {"query query { a }", ast::OperationType::Query, "query"},
      {"mutation fragment { a }", ast::OperationType::Mutation, "fragment"},
  };
  for (const Case& c : cases) {
    auto d = parseOk(c.text);
    ASSERT_TRUE(d);
    const auto& o = as<ast::OperationDefinition>(d->definitions()[0]);
    EXPECT_EQ(o.operation, c.type) << c.text;
    EXPECT_EQ(o.name.value, c.name) << c.text;
  }
  EXPECT_EQ(ast::operationTypeName(ast::OperationType::Subscription), "subscription");
}

TEST(GraphRuntimeParser, OperationWithEverything) {
  // One document with each optional part of an operation both used and left out, so the checks
  // below cover present and absent parts side by side.
  auto doc = parseOk(R"(
    query Q($a: [Int!]! = [1], $b: String @dir(x: 1), $c: In = {x: ENUM}) @op(v: $a) {
      alias: f(x: 1, y: $a, z: {k: $b}) @skip(if: true) @include(if: $c) {
        ...F @d
        ... on T { g }
        ... @include(if: false) { h }
        ... { i }
      }
      plain
      other: plain
    }
    fragment F on T @fd { k }
  )");
  // Stops here if the parse failed, as everything below reads through the document.
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->definitions().size(), 2u);
  const auto& op = as<ast::OperationDefinition>(doc->definitions()[0]);
  EXPECT_EQ(op.name.value, "Q");
  ASSERT_EQ(op.variableDefinitions.size(), 3u);
  const ast::VariableDefinition* a = op.variableDefinitions[0];
  EXPECT_EQ(a->variable->name.value, "a");
  // Printing the type checks the nesting of its wrappers in one step: non-null around a list
  // around a non-null Int.
  EXPECT_EQ(ast::printType(*a->type), "[Int!]!");
  ASSERT_NE(a->defaultValue, nullptr);
  EXPECT_EQ(ast::printValue(*a->defaultValue), "[1]");
  const ast::VariableDefinition* b = op.variableDefinitions[1];
  // An absent default is a null pointer, which keeps it distinct from a default written as null,
  // as that would be a node of its own.
  EXPECT_EQ(b->defaultValue, nullptr);
  ASSERT_EQ(b->directives.size(), 1u);
  EXPECT_EQ(b->directives[0]->name.value, "dir");
  EXPECT_EQ(ast::printValue(*op.variableDefinitions[2]->defaultValue), "{x: ENUM}");
  ASSERT_EQ(op.directives.size(), 1u);
  // Directives on the operation may use variables, unlike those on variable definitions, where the
  // error table expects a variable to be refused.
  EXPECT_EQ(op.directives[0]->arguments[0]->value->kind, ast::ValueKind::Variable);

  // The last two selections both read the field plain, and the alias alone makes their keys
  // differ.
  EXPECT_EQ(responseKeys(*op.selectionSet), (std::vector<std::string>{"alias", "plain", "other"}));
  const auto& f = as<ast::Field>(op.selectionSet->selections[0]);
  EXPECT_EQ(f.alias.value, "alias");
  EXPECT_EQ(f.name.value, "f");
  ASSERT_EQ(f.arguments.size(), 3u);
  EXPECT_EQ(f.arguments[1]->name.value, "y");
  EXPECT_EQ(ast::printValue(*f.arguments[2]->value), "{k: $b}");
  ASSERT_EQ(f.directives.size(), 2u);
  EXPECT_EQ(f.directives[0]->name.value, "skip");
  EXPECT_EQ(f.directives[1]->name.value, "include");
  ASSERT_NE(f.selectionSet, nullptr);
  // Inline fragments share one key here, so the checks below tell them apart by index: one with a
  // type condition, one with just a directive, and one with neither.
  EXPECT_EQ(responseKeys(*f.selectionSet), (std::vector<std::string>{"...F", "...inline", "...inline", "...inline"}));
  const auto& spread = as<ast::FragmentSpread>(f.selectionSet->selections[0]);
  EXPECT_EQ(spread.directives.size(), 1u);
  const auto& onT = as<ast::InlineFragment>(f.selectionSet->selections[1]);
  ASSERT_NE(onT.typeCondition, nullptr);
  EXPECT_EQ(onT.typeCondition->name.value, "T");
  const auto& withDirective = as<ast::InlineFragment>(f.selectionSet->selections[2]);
  // A fragment without "on" has a null type condition, not one with an empty name.
  EXPECT_EQ(withDirective.typeCondition, nullptr);
  EXPECT_EQ(withDirective.directives.size(), 1u);
  const auto& bare = as<ast::InlineFragment>(f.selectionSet->selections[3]);
  EXPECT_EQ(bare.typeCondition, nullptr);
  EXPECT_TRUE(bare.directives.empty());
  EXPECT_EQ(responseKeys(*bare.selectionSet), std::vector<std::string>{"i"});
  const auto& plain = as<ast::Field>(op.selectionSet->selections[1]);
  EXPECT_FALSE(plain.alias.present());
  // A leaf has a null selection set. An empty one cannot occur, since "{}" is a syntax error.
  EXPECT_EQ(plain.selectionSet, nullptr);

  const auto& fragment = as<ast::FragmentDefinition>(doc->definitions()[1]);
  EXPECT_EQ(fragment.name.value, "F");
  EXPECT_EQ(fragment.typeCondition->name.value, "T");
  EXPECT_EQ(fragment.directives.size(), 1u);
  EXPECT_EQ(responseKeys(*fragment.selectionSet), std::vector<std::string>{"k"});
}

TEST(GraphRuntimeParser, Values) {
  // One field carries each kind of value as an argument, and the checks address them by position.
  // A new argument in the middle shifts the indexes of those after it.
  auto doc = parseOk(
      R"({ f(i: -12, fl: 1.5e3, s: "a\u00e9\n", b: """  block  """, t: true, fa: false, n: null, e: RED,
           l: [1, [2, []], "x"], o: {k: 1, m: {n: $v}, empty: {}}, v: $v, on: on) })");
  ASSERT_TRUE(doc);
  const auto& f = as<ast::Field>(as<ast::OperationDefinition>(doc->definitions()[0]).selectionSet->selections[0]);
  ASSERT_EQ(f.arguments.size(), 12u);
  auto arg = [&](std::size_t i) { return f.arguments[i]->value; };
  // Numbers keep their source spelling and are not converted, so "1.5e3" below stays as written
  // and no range or precision is lost at this stage.
  EXPECT_EQ(arg(0)->as<ast::IntValue>()->value, "-12");
  EXPECT_EQ(arg(1)->as<ast::FloatValue>()->value, "1.5e3");
  EXPECT_EQ(arg(2)->as<ast::StringValue>()->value, "a\u00e9\n");
  EXPECT_FALSE(arg(2)->as<ast::StringValue>()->block);
  // Block strings drop common indentation and blank outer lines, but the first line does not count
  // as indented, so spaces beside the quotes survive on a single line.
  EXPECT_EQ(arg(3)->as<ast::StringValue>()->value, "  block  ");
  EXPECT_TRUE(arg(3)->as<ast::StringValue>()->block);
  EXPECT_TRUE(arg(4)->as<ast::BooleanValue>()->value);
  EXPECT_FALSE(arg(5)->as<ast::BooleanValue>()->value);
  EXPECT_NE(arg(6)->as<ast::NullValue>(), nullptr);
  EXPECT_EQ(arg(7)->as<ast::EnumValue>()->value, "RED");
  const ast::ListValue* list = arg(8)->as<ast::ListValue>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->values.size(), 3u);
  // Walks into [1, [2, []], "x"]: element 1 is [2, []], and its element 1 is the empty list, which
  // is valid as a value.
  EXPECT_EQ(list->values[1]->as<ast::ListValue>()->values[1]->as<ast::ListValue>()->values.size(), 0u);
  EXPECT_EQ(ast::printValue(*arg(8)), "[1, [2, []], \"x\"]");
  const ast::ObjectValue* object = arg(9)->as<ast::ObjectValue>();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->fields.size(), 3u);
  EXPECT_EQ(object->fields[1]->name.value, "m");
  EXPECT_EQ(ast::printValue(*arg(9)), "{k: 1, m: {n: $v}, empty: {}}");
  EXPECT_EQ(arg(10)->as<ast::Variable>()->name.value, "v");
  // Any bare name other than true, false and null is an enum value, even a keyword such as on.
  EXPECT_EQ(arg(11)->as<ast::EnumValue>()->value, "on");
  EXPECT_EQ(f.arguments[11]->name.value, "on");
  // A value node of one kind is not another.
  EXPECT_EQ(arg(0)->as<ast::FloatValue>(), nullptr);
}

TEST(GraphRuntimeParser, NamesAreViewsIntoTheDocumentsOwnText) {
  std::string text = "query Q { field(arg: \"plain\", esc: \"\\n\") }";
  ParseResult result = parse(text);
  ASSERT_TRUE(result.ok());
  // Overwriting the caller's buffer would corrupt the names checked below if they still pointed
  // into it.
  text.assign(text.size(), 'x');  // the document keeps its own copy
  const std::string& body = result.document->source().body();
  // Tests addresses, not content: the view has to lie completely within the bytes of the
  // document's source.
  auto inBody = [&](std::string_view v) { return v.data() >= body.data() && v.data() + v.size() <= body.data() + body.size(); };
  const auto& op = as<ast::OperationDefinition>(result.document->definitions()[0]);
  const auto& f = as<ast::Field>(op.selectionSet->selections[0]);
  EXPECT_EQ(op.name.value, "Q");
  EXPECT_TRUE(inBody(op.name.value));
  EXPECT_TRUE(inBody(f.name.value));
  // A string without escapes needs no decoding, so its value can be a slice of the source between
  // the quotes.
  EXPECT_TRUE(inBody(f.arguments[0]->value->as<ast::StringValue>()->value));
  EXPECT_EQ(f.arguments[1]->value->as<ast::StringValue>()->value, "\n");
  EXPECT_FALSE(inBody(f.arguments[1]->value->as<ast::StringValue>()->value));  // decoded into the arena
  EXPECT_GT(result.document->arenaBytes(), 0u);
}

TEST(GraphRuntimeParser, Locations) {
  const std::string text =
      "query Q($v: Int = 1) {\n"
      "  a: field(arg: [\"é😀\", $v]) @skip(if: true) {\n"
      "    ...Frag\n"
      "    ... on T { x }\n"
      "  }\n"
      "}\n"
      "\n"
      "\"\"\"\n"
      "Described\n"
      "\"\"\"\n"
      "type T implements I { f(a: Int): T }\n";
  auto doc = parseOk(text);
  ASSERT_TRUE(doc);
  // Formats a position as line:column@offset, with line and column counted from 1 and the offset
  // from 0, so one comparison covers all three.
  auto at = [&](const ast::Location& loc) {
    return std::to_string(loc.line) + ":" + std::to_string(loc.column) + "@" + std::to_string(loc.offset);
  };
  const auto& op = as<ast::OperationDefinition>(doc->definitions()[0]);
  EXPECT_EQ(at(op.loc), "1:1@0");
  EXPECT_EQ(at(op.name.loc), "1:7@6");
  EXPECT_EQ(at(op.variableDefinitions[0]->loc), "1:9@8");
  // The variable definition starts at the "$" in column 9, but the name inside it starts one
  // further on.
  EXPECT_EQ(at(op.variableDefinitions[0]->variable->name.loc), "1:10@9");
  EXPECT_EQ(at(op.variableDefinitions[0]->type->loc), "1:13@12");
  EXPECT_EQ(at(op.variableDefinitions[0]->defaultValue->loc), "1:19@18");
  EXPECT_EQ(at(op.selectionSet->loc), "1:22@21");
  const auto& field = as<ast::Field>(op.selectionSet->selections[0]);
  EXPECT_EQ(at(field.loc), "2:3@25");     // the alias starts the field
  EXPECT_EQ(at(field.alias.loc), "2:3@25");
  EXPECT_EQ(at(field.name.loc), "2:6@28");
  EXPECT_EQ(at(field.arguments[0]->loc), "2:12@34");
  const auto* list = field.arguments[0]->value->as<ast::ListValue>();
  EXPECT_EQ(at(list->loc), "2:17@39");
  EXPECT_EQ(at(list->values[0]->loc), "2:18@40");
  // The string before it starts at column 18 and offset 40. It is 4 code points long but 8 bytes,
  // as é takes 2 and the emoji 4. Comma and space follow, which gives column 24 and offset 50.
  EXPECT_EQ(at(list->values[1]->loc), "2:24@50");  // columns count code points; offsets bytes
  EXPECT_EQ(at(field.directives[0]->loc), "2:29@55");
  EXPECT_EQ(at(field.directives[0]->arguments[0]->value->loc), "2:39@65");
  EXPECT_EQ(at(field.selectionSet->selections[0]->loc), "3:5@77");
  EXPECT_EQ(at(field.selectionSet->selections[1]->loc), "4:5@89");
  // The type condition starts at the type name T, while the fragment itself starts at the dots in
  // column 5.
  EXPECT_EQ(at(as<ast::InlineFragment>(field.selectionSet->selections[1]).typeCondition->loc), "4:12@96");
  const auto& type = as<ast::ObjectTypeDefinition>(doc->definitions()[1]);
  EXPECT_EQ(at(type.loc), "8:1@111");  // the description starts the definition
  EXPECT_EQ(at(type.description->loc), "8:1@111");
  // The line breaks next to the triple quotes are not part of the value.
  EXPECT_EQ(type.description->value, "Described");
  EXPECT_EQ(at(type.name.loc), "11:6@134");
  EXPECT_EQ(at(type.interfaces[0]->loc), "11:19@147");
  EXPECT_EQ(at(type.fields[0]->loc), "11:23@151");
  EXPECT_EQ(at(type.fields[0]->arguments[0]->loc), "11:25@153");
  EXPECT_EQ(at(type.fields[0]->type->loc), "11:34@162");
}

TEST(GraphRuntimeParser, TypeSystemDefinitions) {
  // Covers every kind of definition, with descriptions, directives and defaults at different
  // levels. It also uses the optional forms: a leading "&" or "|", and types without a body.
  auto doc = parseOk(R"(
    "The schema"
    schema @s { query: Q mutation: M subscription: S }
    "A scalar" scalar Date @specifiedBy(url: "https://example.com")
    type Obj implements & A & B @d {
      "field doc" f("arg doc" a: Int = 1 @x, b: [In!]! = [{k: "v"}]): String! @deprecated(reason: "no")
      g: Obj
    }
    type NoFields
    interface I implements A { h: Int }
    union U = | A | B
    union Empty
    enum Color { "red doc" RED @x GREEN BLUE }
    input In { k: String = "d", n: Int! }
    """
    Block doc
    """
    directive @dir(a: Int) repeatable on FIELD | QUERY
    directive @once on | OBJECT | FIELD_DEFINITION
  )");
  ASSERT_TRUE(doc);
  auto defs = doc->definitions();
  // Asserted before the fixed indexes below are used. The order is that of the source text.
  ASSERT_EQ(defs.size(), 11u);

  const auto& schema = as<ast::SchemaDefinition>(defs[0]);
  EXPECT_EQ(schema.description->value, "The schema");
  ASSERT_EQ(schema.operationTypes.size(), 3u);
  EXPECT_EQ(schema.operationTypes[1]->operation, ast::OperationType::Mutation);
  EXPECT_EQ(schema.operationTypes[2]->type->name.value, "S");
  EXPECT_EQ(schema.directives.size(), 1u);

  const auto& scalar = as<ast::ScalarTypeDefinition>(defs[1]);
  EXPECT_EQ(scalar.name.value, "Date");
  EXPECT_EQ(scalar.description->value, "A scalar");
  EXPECT_EQ(scalar.directives[0]->name.value, "specifiedBy");

  const auto& obj = as<ast::ObjectTypeDefinition>(defs[2]);
  // The leading "&" is a mere separator and adds no entry.
  ASSERT_EQ(obj.interfaces.size(), 2u);
  EXPECT_EQ(obj.interfaces[0]->name.value, "A");
  EXPECT_EQ(obj.interfaces[1]->name.value, "B");
  ASSERT_EQ(obj.fields.size(), 2u);
  const ast::FieldDefinition* f = obj.fields[0];
  EXPECT_EQ(f->description->value, "field doc");
  EXPECT_EQ(ast::printType(*f->type), "String!");
  ASSERT_EQ(f->arguments.size(), 2u);
  EXPECT_EQ(f->arguments[0]->description->value, "arg doc");
  EXPECT_EQ(ast::printValue(*f->arguments[0]->defaultValue), "1");
  EXPECT_EQ(f->arguments[0]->directives.size(), 1u);
  EXPECT_EQ(ast::printType(*f->arguments[1]->type), "[In!]!");
  EXPECT_EQ(ast::printValue(*f->arguments[1]->defaultValue), "[{k: \"v\"}]");
  EXPECT_EQ(f->directives[0]->name.value, "deprecated");
  // A missing description is null, which sets it apart from an empty one.
  EXPECT_EQ(obj.fields[1]->description, nullptr);

  const auto& noFields = as<ast::ObjectTypeDefinition>(defs[3]);
  // Leaving out the braces is valid and gives an empty list, whereas "type T {}" is a syntax error
  // in the table above.
  EXPECT_TRUE(noFields.fields.empty());
  EXPECT_TRUE(noFields.interfaces.empty());

  const auto& iface = as<ast::InterfaceTypeDefinition>(defs[4]);
  EXPECT_EQ(iface.interfaces[0]->name.value, "A");
  EXPECT_EQ(iface.fields[0]->name.value, "h");

  const auto& u = as<ast::UnionTypeDefinition>(defs[5]);
  ASSERT_EQ(u.types.size(), 2u);
  EXPECT_EQ(u.types[1]->name.value, "B");
  // A union without "=" parses and simply has no members.
  EXPECT_TRUE(as<ast::UnionTypeDefinition>(defs[6]).types.empty());

  const auto& e = as<ast::EnumTypeDefinition>(defs[7]);
  ASSERT_EQ(e.values.size(), 3u);
  EXPECT_EQ(e.values[0]->description->value, "red doc");
  EXPECT_EQ(e.values[0]->directives.size(), 1u);
  EXPECT_EQ(e.values[2]->name.value, "BLUE");

  const auto& in = as<ast::InputObjectTypeDefinition>(defs[8]);
  ASSERT_EQ(in.fields.size(), 2u);
  EXPECT_EQ(ast::printValue(*in.fields[0]->defaultValue), "\"d\"");
  EXPECT_EQ(in.fields[1]->defaultValue, nullptr);

  const auto& dir = as<ast::DirectiveDefinition>(defs[9]);
  EXPECT_EQ(dir.description->value, "Block doc");
  EXPECT_TRUE(dir.description->block);
  EXPECT_EQ(dir.name.value, "dir");
  EXPECT_TRUE(dir.repeatable);
  ASSERT_EQ(dir.arguments.size(), 1u);
  ASSERT_EQ(dir.locations.size(), 2u);
  // Each location is resolved to an enum value, and its name token is kept as well, as the last
  // check on this directive shows. An unknown name such as FOO is refused while parsing.
  EXPECT_EQ(dir.locations[0]->location, ast::DirectiveLocation::Field);
  EXPECT_EQ(dir.locations[1]->location, ast::DirectiveLocation::Query);
  EXPECT_EQ(dir.locations[1]->name.value, "QUERY");

  const auto& once = as<ast::DirectiveDefinition>(defs[10]);
  EXPECT_FALSE(once.repeatable);
  ASSERT_EQ(once.locations.size(), 2u);
  EXPECT_EQ(once.locations[1]->location, ast::DirectiveLocation::FieldDefinition);
}

TEST(GraphRuntimeParser, TypeSystemExtensions) {
  // Each extension adds just one sort of thing, because any one of them is enough, while an
  // extension that adds nothing is a syntax error.
  auto doc = parseOk(R"(
    extend schema @d
    extend schema { subscription: S }
    extend scalar Date @d
    extend type Query { a: Int }
    extend type Query implements Node
    extend type Query @key
    extend interface Node { id: ID! }
    extend interface Node implements Base
    extend union U = C
    extend union U @d
    extend enum E { D }
    extend enum E @d
    extend input In { z: Int }
    extend input In @d
  )");
  ASSERT_TRUE(doc);
  // Has to follow the order of the text above entry by entry, since the loop compares by index.
  const ast::DefinitionKind expected[] = {
      ast::DefinitionKind::SchemaExtension,        ast::DefinitionKind::SchemaExtension,
      ast::DefinitionKind::ScalarTypeExtension,    ast::DefinitionKind::ObjectTypeExtension,
      ast::DefinitionKind::ObjectTypeExtension,    ast::DefinitionKind::ObjectTypeExtension,
      ast::DefinitionKind::InterfaceTypeExtension, ast::DefinitionKind::InterfaceTypeExtension,
      ast::DefinitionKind::UnionTypeExtension,     ast::DefinitionKind::UnionTypeExtension,
      ast::DefinitionKind::EnumTypeExtension,      ast::DefinitionKind::EnumTypeExtension,
      ast::DefinitionKind::InputObjectTypeExtension, ast::DefinitionKind::InputObjectTypeExtension,
  };
  auto defs = doc->definitions();
  ASSERT_EQ(defs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(defs[i]->kind, expected[i]) << i;
    EXPECT_FALSE(defs[i]->isExecutable());
    EXPECT_FALSE(defs[i]->isTypeDefinition());
    // The first two entries extend the schema, which is not a type. They are therefore neither
    // type extensions nor reachable as TypeDefinition, and that is where the bound of 2 comes
    // from.
    EXPECT_EQ(defs[i]->isTypeExtension(), i >= 2) << i;
    EXPECT_EQ(defs[i]->as<ast::TypeDefinition>() != nullptr, i >= 2) << i;
  }
  // An extension has the shape of its definition, but is not one.
  EXPECT_EQ(defs[3]->as<ast::ObjectTypeDefinition>(), nullptr);
  const auto& query = as<ast::ObjectTypeExtension>(defs[3]);
  // The extension node derives from the definition node, so code written for definitions can read
  // it through this reference. The cast by kind above still gives null, which keeps the two apart.
  const ast::ObjectTypeDefinition& shape = query;
  EXPECT_EQ(shape.name.value, "Query");
  EXPECT_EQ(shape.fields[0]->name.value, "a");
  // Stays null for extensions, as the parser refuses a description in front of extend.
  EXPECT_EQ(shape.description, nullptr);
  EXPECT_EQ(as<ast::ObjectTypeExtension>(defs[4]).interfaces[0]->name.value, "Node");
  EXPECT_EQ(as<ast::SchemaExtension>(defs[1]).operationTypes[0]->operation, ast::OperationType::Subscription);
  EXPECT_EQ(as<ast::UnionTypeExtension>(defs[8]).types[0]->name.value, "C");
  EXPECT_EQ(as<ast::EnumTypeExtension>(defs[10]).values[0]->name.value, "D");
  EXPECT_EQ(as<ast::InputObjectTypeExtension>(defs[12]).fields[0]->name.value, "z");
  // Reads the directives through the common base, without naming the concrete kind of the input
  // extension.
  EXPECT_EQ(defs[13]->as<ast::TypeDefinition>()->directives.size(), 1u);
}

TEST(GraphRuntimeParser, ExecutableAndSchemaDefinitionsMix) {
  // The parser accepts operations and schema definitions in one text and keeps their order. The
  // predicates checked below let a caller sort them.
  auto doc = parseOk("type Query { a: Int } { a } extend type Query { b: Int } fragment F on Query { a }");
  ASSERT_TRUE(doc);
  auto defs = doc->definitions();
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_TRUE(defs[0]->isTypeDefinition());
  EXPECT_TRUE(defs[1]->isExecutable());
  EXPECT_TRUE(defs[2]->isTypeExtension());
  EXPECT_TRUE(defs[3]->isExecutable());
}

TEST(GraphRuntimeParser, IgnoredTokensAnywhere) {
  auto doc = parseOk("\xEF\xBB\xBF# comment\r\n{,a,(,x,:,1,),\n# c\n b\r}");
  ASSERT_TRUE(doc);
  const auto& op = as<ast::OperationDefinition>(doc->definitions()[0]);
  EXPECT_EQ(responseKeys(*op.selectionSet), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(op.selectionSet->selections[1]->loc.line, 4u);
}

TEST(GraphRuntimeParser, EmptyDocumentsWhenAllowed) {
  ParseOptions options;
  options.allowEmpty = true;
  // The four texts differ in bytes but hold no tokens: nothing, blanks, a comment and a lone byte
  // order mark.
  for (const char* text : {"", "  \n", "# only a comment\n", "\xEF\xBB\xBF"}) {
    auto doc = parseOk(text, options);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->definitions().empty());
  }
  // With default options the same kind of text is an error, reported at column 10, just after its
  // 9 characters.
  expectParseError({"# nothing", "Syntax Error: Unexpected <EOF>.", 1, 10});
  // Allowing an empty document does not allow an empty definition.
  expectParseError({" }", "Syntax Error: Unexpected \"}\".", 1, 2}, options);
}

TEST(GraphRuntimeParser, NestingDepthIsLimited) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The number has to match the default of maxDepth, and the column formulas below are built on it
  // too.
  const std::string message = "Syntax Error: Document nesting exceeds the maximum depth of 512.";
  // Each case nests 100000 levels; the error is at the opening token of level 513.
  struct Case {
    std::string text;
    uint32_t column;
  };
  // A level is opened by a selection set, a list or object value, or a list type. Parentheses and
  // the braces of a type definition do not count. "{a" takes 2 characters per level, so level 513
  // opens at 2 * 512 + 1 = 1025. Behind "{ f(a: " the first bracket is at column 8 and already
  // level 2, so level 513 is the 512th bracket, at 8 + 511 = 519.
  const Case cases[] = {
      {repeat("{a", 100000), 2 * 512 + 1},
      {"{ f(a: " + repeat("[", 100000), 8 + 511},  // the selection set is level 1
      {"{ f(a: " + repeat("{a:", 100000), 8 + 3 * 511},
      {"query Q($a: " + repeat("[", 100000) + "Int" + repeat("]", 100000) + ") { a }", 13 + 512},
      {"type T { f: " + repeat("[", 100000), 13 + 512},
      {"{ " + repeat("... on T {", 100000), 3 + 10 * 511 + 9},
      {"{ " + repeat("...{", 100000), 3 + 4 * 511 + 3},
  };
  for (const Case& c : cases) {
    ParseResult result = parse(c.text);
    // The texts run to hundreds of thousands of characters, so just the first 20 go into a failure
    // message.
    ASSERT_TRUE(result.error) << c.text.substr(0, 20);
    EXPECT_EQ(result.error->message, message) << c.text.substr(0, 20);
    EXPECT_EQ(result.error->line, 1u);
    EXPECT_EQ(result.error->column, c.column) << c.text.substr(0, 20);
  }
  // 512 levels are fine.
  EXPECT_TRUE(parse(repeat("{a", 512) + repeat("}", 512)).ok());
  // The enclosing selection set uses one level, which leaves 511 for the lists.
  EXPECT_TRUE(parse("{ f(a: " + repeat("[", 511) + repeat("]", 511) + ") }").ok());
  // The limit can be set.
  ParseOptions options;
  // With 3 levels, "{a{b{c{d" fails at its fourth brace in column 7. In "{a(x: [[[1" the brace and
  // two brackets use up the limit, so the third bracket in column 9 fails.
  options.maxDepth = 3;
  EXPECT_TRUE(parse("{a{b{c}}}", options).ok());
  expectParseError({"{a{b{c{d}}}}", "Syntax Error: Document nesting exceeds the maximum depth of 3.", 1, 7}, options);
  expectParseError({"{a(x: [[[1]]])}", "Syntax Error: Document nesting exceeds the maximum depth of 3.", 1, 9}, options);
  // A value parsed alone has no selection set around it, so all three levels are free for its
  // lists.
  EXPECT_TRUE(parseValue("[[[1]]]", false, options).ok());
  EXPECT_FALSE(parseValue("[[[[1]]]]", false, options).ok());
}

TEST(GraphRuntimeParser, TokenLimit) {
  ParseOptions options;
  // "{ a b }" has exactly 4 tokens, so the end of input is not counted. With a third field, the
  // closing brace is the fifth token and is blamed at column 9.
  options.maxTokens = 4;
  EXPECT_TRUE(parse("{ a b }", options).ok());
  expectParseError({"{ a b c }", "Syntax Error: Document contains more that 4 tokens. Parsing aborted.", 1, 9},
                   options);
}

TEST(GraphRuntimeParser, ParseValueAndType) {
  struct Case {
    const char* text;
    // True forbids variables at any depth of the value, as needed for defaults.
    bool isConst;
    // The canonical output, which need not match the input. A block string comes back as an
    // ordinary string without its indentation and with its quotes escaped. Control characters up
    // to U+009F are written as escapes, while U+00A0 is printed as itself.
    const char* printed;
  };
  const Case values[] = {
      {"null", true, "null"},
      {"[1, 2.5, \"s\", ENUM, true]", true, "[1, 2.5, \"s\", ENUM, true]"},
      {"{a: {b: [$v]}}", false, "{a: {b: [$v]}}"},
      {"\"\"\"\n  block \"quoted\"\n\"\"\"", true, "\"block \\\"quoted\\\"\""},
      {"\"tab\\t\\u0001\\u007F\\u0085\\u00A0\"", true, "\"tab\\t\\u0001\\u007F\\u0085\u00A0\""},
  };
  for (const Case& c : values) {
    ParsedNode<ast::Value> value = parseValue(c.text, c.isConst);
    ASSERT_TRUE(value.ok()) << c.text << ": " << (value.error ? value.error->message : "");
    EXPECT_EQ(ast::printValue(*value.node), c.printed);
    // A single value has no definitions, but its result still carries a document that holds the
    // node's source and memory.
    EXPECT_TRUE(value.document->definitions().empty());
  }
  ParsedNode<ast::Value> bad = parseValue("{a: $v}", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->message, "Syntax Error: Unexpected variable \"$v\" in constant value.");
  // The error points at the "$" inside the object, not at the start of the value.
  EXPECT_EQ(bad.error->column, 5u);
  // The text has to be used up completely: a valid value followed by another token is an error.
  ParsedNode<ast::Value> trailing = parseValue("1 2");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error->message, "Syntax Error: Expected <EOF>, found Int \"2\".");

  for (const char* t : {"Int", "[String!]!", "[[ID]!]"}) {
    ParsedNode<ast::Type> type = parseType(t);
    ASSERT_TRUE(type.ok()) << t;
    EXPECT_EQ(ast::printType(*type.node), t);
  }
  // Strips both list levels and the non-null marks down to the named type. The temporary result
  // lives until the comparison is done, which keeps its node readable that long.
  EXPECT_EQ(ast::namedTypeOf(*parseType("[[ID]!]").node).name.value, "ID");
  ParsedNode<ast::Type> badType = parseType("[Int");
  ASSERT_FALSE(badType.ok());
  EXPECT_EQ(badType.error->message, "Syntax Error: Expected \"]\", found <EOF>.");
  EXPECT_EQ(parseType("Int!!").error->message, "Syntax Error: Expected <EOF>, found \"!\".");
}

TEST(GraphRuntimeParser, IntrospectionQuery) {
  std::string text = readFile(sourceDir() + "/tests/data/introspection.graphql");
  auto doc = parseOk(text);
  ASSERT_TRUE(doc);
  auto defs = doc->definitions();
  // One operation and three fragments, so the loop below can start at index 1 and treat the rest
  // as fragments.
  ASSERT_EQ(defs.size(), 4u);
  const auto& op = as<ast::OperationDefinition>(defs[0]);
  EXPECT_EQ(op.name.value, "IntrospectionQuery");
  const auto& schema = as<ast::Field>(op.selectionSet->selections[0]);
  EXPECT_EQ(schema.name.value, "__schema");
  EXPECT_EQ(responseKeys(*schema.selectionSet),
            (std::vector<std::string>{"queryType", "mutationType", "subscriptionType", "types", "directives"}));
  std::vector<std::string> fragments;
  for (std::size_t i = 1; i < defs.size(); ++i) fragments.emplace_back(as<ast::FragmentDefinition>(defs[i]).name.value);
  EXPECT_EQ(fragments, (std::vector<std::string>{"FullType", "InputValue", "TypeRef"}));
  const auto& fullType = as<ast::FragmentDefinition>(defs[1]);
  EXPECT_EQ(responseKeys(*fullType.selectionSet),
            (std::vector<std::string>{"kind", "name", "description", "fields", "inputFields", "interfaces",
                                      "enumValues", "possibleTypes"}));
  // Index 3 is the fields entry in the key list checked just above.
  const auto& fields = as<ast::Field>(fullType.selectionSet->selections[3]);
  EXPECT_EQ(fields.arguments[0]->name.value, "includeDeprecated");
  EXPECT_TRUE(fields.arguments[0]->value->as<ast::BooleanValue>()->value);
  // TypeRef nests ofType seven times.
  const ast::SelectionSet* set = as<ast::FragmentDefinition>(defs[3]).selectionSet;
  int depth = 0;
  // Each level selects kind, name and ofType, so the third selection leads one level down. The
  // innermost set has no ofType and thus fewer than three entries, which ends the loop before a
  // null set could be reached.
  while (set->selections.size() == 3) {
    set = as<ast::Field>(set->selections[2]).selectionSet;
    ++depth;
  }
  EXPECT_EQ(depth, 7);
}

TEST(GraphRuntimeParser, EveryPrefixOfAValidDocumentParsesOrFailsCleanly) {
  std::string text = readFile(sourceDir() + "/tests/data/introspection.graphql");
  int failures = 0;
  // Runs from the empty prefix up to and including the full text, so the input is cut in the
  // middle of names, strings and punctuation alike. Each prefix is parsed from its start, so the
  // cost grows with the square of the file size.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::string prefix = text.substr(0, n);
    ParseResult result = parse(prefix);
    // Two booleans that must differ: a result is either ok or has an error, not both and not
    // neither.
    EXPECT_NE(result.ok(), result.error.has_value()) << n;
    if (!result.error) continue;
    ++failures;
    // Searching backwards from position 0 can match just at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(result.error->message.rfind("Syntax Error: ", 0), 0u);
    // Works out line and column again from the byte offset alone, so the position recorded while
    // parsing is checked against a separate count.
    SourceLocation expected = Source::locate(prefix, result.error->offset);
    EXPECT_EQ(result.error->line, expected.line) << n;
    EXPECT_EQ(result.error->column, expected.column) << n;
  }
  // Makes sure the checks above really ran, as a parser that accepted every prefix would skip
  // them.
  EXPECT_GT(failures, 0);
}

TEST(GraphRuntimeParser, ServiceSchemaSources) {
  const std::string dir = sourceDir() + "/graphqls/";
  ParseOptions options;
  // Needed for schema.graphqls, which holds no definitions and would otherwise fail with an
  // unexpected end of input.
  options.allowEmpty = true;

  ParseResult schema = parse(Source(readFile(dir + "schema.graphqls"), "../graphqls/schema.graphqls"), options);
  ASSERT_TRUE(schema.ok());
  EXPECT_TRUE(schema.document->definitions().empty());
  // The name given to the Source travels with the document. It is a label here and differs from
  // the path the file was read from.
  EXPECT_EQ(schema.document->source().name(), "../graphqls/schema.graphqls");

  struct Expected {
    std::string file;
    std::vector<std::string> definitions;  // kind letter and name: T = type, X = extension
    std::vector<std::string> queryFields;
    std::vector<std::string> mutationFields;
  };
  // These lists mirror the service's schema files in their order, so adding, renaming or moving a
  // definition or root field there means changing them here.
  const Expected files[] = {
      {"staff.graphqls",
       {"T Staff", "T TokenResponse", "X Query", "X Mutation"},
       {"searchStaffByEmail", "staffGetByStaffId", "staffListBySearch"},
       {"loginAttendance"}},
      {"transabsensi.graphqls",
       {"T TransAbsensiResponse", "T TransAbsensiCheckDistanceResponse", "X Query", "X Mutation"},
       {"queryCheckDistance"},
       {"mutationClockInAttendance"}},
  };
  for (const Expected& e : files) {
    ParseResult result = parse(Source(readFile(dir + e.file), "../graphqls/" + e.file), options);
    ASSERT_TRUE(result.ok()) << e.file << ": " << (result.error ? result.error->message : "");
    std::vector<std::string> definitions, queryFields, mutationFields;
    for (const ast::Definition* d : result.document->definitions()) {
      // This common base covers both full types and type extensions, so a null here would mean a
      // directive, a schema block or an operation in the file.
      const ast::TypeDefinition* t = d->as<ast::TypeDefinition>();
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->description, nullptr);  // comments are not descriptions
      definitions.push_back((d->isTypeExtension() ? "X " : "T ") + std::string(t->name.value));
      if (const auto* ext = d->as<ast::ObjectTypeExtension>()) {
        // Fields of any extension not named Query land in the mutation list. That is enough
        // because the definitions list pins the extensions to Query and Mutation.
        auto& out = ext->name.value == "Query" ? queryFields : mutationFields;
        for (const ast::FieldDefinition* f : ext->fields) {
          out.emplace_back(f->name.value);
          EXPECT_EQ(f->description, nullptr);
          for (const ast::InputValueDefinition* a : f->arguments) EXPECT_EQ(a->defaultValue, nullptr);
        }
      }
    }
    EXPECT_EQ(definitions, e.definitions) << e.file;
    EXPECT_EQ(queryFields, e.queryFields) << e.file;
    EXPECT_EQ(mutationFields, e.mutationFields) << e.file;
  }

  ParseResult staff = parse(Source(readFile(dir + "staff.graphqls")), options);
  ASSERT_TRUE(staff.ok());
  const auto& type = as<ast::ObjectTypeDefinition>(staff.document->definitions()[0]);
  // Keeps index 14, the last field, within range below.
  ASSERT_EQ(type.fields.size(), 15u);
  EXPECT_EQ(type.fields[0]->name.value, "staff_id");
  EXPECT_EQ(ast::printType(*type.fields[0]->type), "ID!");
  EXPECT_EQ(type.fields[14]->name.value, "last_updated_at");
  // Index 2 is the Query extension in the order listed above, and its fields[2] is
  // staffListBySearch.
  const auto& query = as<ast::ObjectTypeExtension>(staff.document->definitions()[2]);
  EXPECT_EQ(ast::printType(*query.fields[2]->type), "[Staff!]!");
}

TEST(GraphRuntimeParser, DocumentsAreSharedAcrossThreads) {
  std::string text = readFile(sourceDir() + "/tests/data/introspection.graphql");
  std::shared_ptr<const ast::Document> doc = parseOk(text);
  ASSERT_TRUE(doc);
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves while they write, and each thread touches
  // its own slot without a lock.
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // The document is captured by value, so each thread holds its own share of it. The counts go
    // by reference and have to outlive the threads, which the joins below ensure.
    threads.emplace_back([doc, &counts, t] {
      std::size_t n = 0;
      for (const ast::Definition* d : doc->definitions()) {
        // The file holds one operation and otherwise fragments, so whatever is not an operation
        // can be read as a fragment here.
        const ast::SelectionSet* set = d->as<ast::OperationDefinition>() ? d->as<ast::OperationDefinition>()->selectionSet
                                                                         : d->as<ast::FragmentDefinition>()->selectionSet;
        n += set->selections.size();
      }
      counts[t] = n;
    });
  }
  for (auto& th : threads) th.join();
  // The operation selects one field, and the fragments FullType, InputValue and TypeRef select 8,
  // 4 and 3, which makes 16. Nested selections are not counted.
  for (std::size_t c : counts) EXPECT_EQ(c, 1u + 8u + 4u + 3u);
}

}  // namespace
}  // namespace graph::runtime
