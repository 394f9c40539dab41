// The validation framework: the walk's order and type information, skipping, variable
// usages through fragments, the error limit, and the rule list.
#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include "graph/runtime/validation/context.h"
#include "graph/runtime/validation/name_map.h"
#include "validation_test_support.h"

namespace graph::runtime::validation {
namespace {

using testing::errorsOf;
using testing::parseOrFail;
using testing::petSchema;

// Checks the validation walk by running small recording rules over short documents and comparing
// the lines they leave behind. The recording rules append to the vector gTrace points at, so a
// test must set that pointer before calling validate, and clears it afterwards. Each line shows
// what the context reported at that moment, with typeText writing "-" where there is no type. The
// remaining tests cover the error limit, the list of specified rules, the name map and set, and
// the rule on operation names.
std::string typeText(const Type* type) { return type != nullptr ? type->toString() : "-"; }

// Records what the walk tells it, one line per hook.
std::vector<std::string>* gTrace = nullptr;

// The tests hold only the entry made for this class, never the rule object, which is why the hooks
// write through a file-level pointer. The choice of overridden hooks is itself tested:
// HookMaskHasOnlyOverriddenHooks expects no LeaveField and no EnterDocument bit.
class Probe final : public Rule {
 public:
  void enterOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    add("op " + typeText(ctx.type()));
  }
  void leaveOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    std::string line = "usages";
    // Includes the usages of fragments the operation reaches, even when those fragments stand
    // later in the document. A usage prints as " $name:type", with "=default" added when the place
    // it is used in has a default: "$b:Boolean=true" comes from the argument atOtherHomes.
    for (const VariableUsage& usage : ctx.recursiveVariableUsages(op)) {
      line += " $" + std::string(usage.node->name.value) + ":" + typeText(usage.type) +
              (usage.defaultValue != nullptr ? "=" + ast::printValue(*usage.defaultValue) : "");
    }
    add(line);
  }
  void enterSelectionSet(ValidationContext& ctx, const ast::SelectionSet&) override {
    add("{ " + typeText(ctx.parentType()));
  }
  void enterField(ValidationContext& ctx, const ast::Field& field) override {
    // A field the schema does not know has no definition and no type, but its parent type is still
    // known: "field nope on Dog: - (unknown)".
    add("field " + std::string(field.name.value) + " on " + typeText(ctx.parentType()) + ": " + typeText(ctx.type()) +
        (ctx.fieldDef() != nullptr ? "" : " (unknown)"));
  }
  void enterArgument(ValidationContext& ctx, const ast::Argument& arg) override {
    // Both kinds of argument reach this hook. A directive's argument is told apart by
    // ctx.directive() being set, as in "arg if: Boolean! of @skip"; a field's argument leaves it
    // null.
    add("arg " + std::string(arg.name.value) + ": " + typeText(ctx.inputType()) +
        (ctx.directive() != nullptr ? " of @" + std::string(ctx.directive()->name()) : "") +
        (ctx.defaultValue() != nullptr ? " = " + ast::printValue(*ctx.defaultValue()) : ""));
  }
  void enterValue(ValidationContext& ctx, const ast::Value& value) override {
    // Runs for nested values too. A value directly under an argument has no parent input type and
    // prints "in -", while a value inside an input object shows that object's type.
    std::string line = "value " + ast::printValue(value) + ": " + typeText(ctx.inputType()) + " in " +
                       typeText(ctx.parentInputType());
    if (ctx.enumValue() != nullptr) line += " enum " + std::string(ctx.enumValue()->name());
    add(line);
  }
  void enterInlineFragment(ValidationContext& ctx, const ast::InlineFragment&) override {
    add("inline " + typeText(ctx.type()) + " in " + typeText(ctx.parentType()));
  }
  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& f) override {
    add("fragment " + std::string(f.name.value) + " " + typeText(ctx.type()));
  }
  void enterDirective(ValidationContext& ctx, const ast::Directive& d) override {
    // The location comes from the context, because the same directive node can stand on different
    // things: "@skip at FIELD" on a field, "@onQuery at QUERY" on an operation.
    add("@" + std::string(d.name.value) + " at " + std::string(ast::directiveLocationName(ctx.directiveLocation())));
  }
  void enterNamedType(ValidationContext&, const ast::NamedType& t) override { add("type " + std::string(t.name.value)); }

 private:
  // Dereferences gTrace without a check, so the pointer must refer to a live vector for the whole
  // run of validate.
  static void add(std::string line) { gTrace->push_back(std::move(line)); }
};

std::vector<std::string> trace(std::string_view text) {
  std::vector<std::string> lines;
  gTrace = &lines;
  static const RuleEntry entry = makeRuleEntry<Probe>("Probe");
  auto document = parseOrFail(text);
  // A text that yields no document leaves the lines empty, so the caller's comparison fails as
  // well.
  if (document) validate(petSchema(), *document, std::span<const RuleEntry>(&entry, 1));
  // The vector is local to this function, so the pointer must not outlive the call.
  gTrace = nullptr;
  return lines;
}

TEST(ValidationFramework, HookMaskHasOnlyOverriddenHooks) {
  const RuleEntry entry = makeRuleEntry<Probe>("Probe");
  // The mask has one bit per hook, so a nonzero result of the "and" means the rule has overridden
  // that hook.
  EXPECT_TRUE(entry.hooks & hookBit(Hook::EnterField));
  EXPECT_TRUE(entry.hooks & hookBit(Hook::LeaveOperationDefinition));
  EXPECT_FALSE(entry.hooks & hookBit(Hook::LeaveField));
  EXPECT_FALSE(entry.hooks & hookBit(Hook::EnterDocument));
  EXPECT_EQ(entry.name, "Probe");
}

TEST(ValidationFramework, TypeInformationOfFieldsAndFragments) {
  // The spread ...F leaves no line of its own, and F's body shows up only where its definition is
  // walked, after the operation has ended. A type condition is visited after the enter hook of its
  // fragment, hence "inline Cat in Dog" before "type Cat".
  EXPECT_EQ(trace("query Q { dog { name ... on Cat { meows } ...F nope } } fragment F on Pet { name }"),
            (std::vector<std::string>{
                "op Query",
                "{ Query",
                "field dog on Query: Dog",
                "{ Dog",
                "field name on Dog: String",
                "inline Cat in Dog",
                "type Cat",
                "{ Cat",
                "field meows on Cat: Boolean",
                "field nope on Dog: - (unknown)",
                "usages",
                "fragment F Pet",
                "type Pet",
                "{ Pet",
                "field name on Pet: String",
            }));
}

TEST(ValidationFramework, TypeInformationOfArgumentsAndValues) {
  // For one field the order is arguments, then directives, then the selection set. An enum value
  // is resolved against the input type even when that is non-null: SIT is found in DogCommand!.
  EXPECT_EQ(trace("{ dog { doesKnowCommand(dogCommand: SIT) isHouseTrained(atOtherHomes: false) @skip(if: true) }"
                  " complicatedArgs { complexArgField(complexArg: {requiredField: true, stringListField: [\"a\"]}) } }"),
            (std::vector<std::string>{
                "op Query",
                "{ Query",
                "field dog on Query: Dog",
                "{ Dog",
                "field doesKnowCommand on Dog: Boolean!",
                "arg dogCommand: DogCommand!",
                "value SIT: DogCommand! in - enum SIT",
                "field isHouseTrained on Dog: Boolean!",
                "arg atOtherHomes: Boolean = true",
                "value false: Boolean in -",
                "@skip at FIELD",
                "arg if: Boolean! of @skip",
                "value true: Boolean! in -",
                "field complicatedArgs on Query: ComplicatedArgs",
                "{ ComplicatedArgs",
                "field complexArgField on ComplicatedArgs: String",
                "arg complexArg: ComplexInput",
                "value {requiredField: true, stringListField: [\"a\"]}: ComplexInput in -",
                "value true: Boolean! in ComplexInput",
                // At a list, the input type is already that of its items.
                "value [\"a\"]: String in [String]",
                "value \"a\": String in [String]",
                "usages",
            }));
}

TEST(ValidationFramework, VariableDefinitionsAndUsagesThroughFragments) {
  // A default value is walked with the declared type, one list level at a time: [[1]] is seen as
  // [Int!] in [[Int!]], then [1] as Int! in [Int!]. $a is defined but not used, so it is missing
  // from the usages. $b is listed twice because its two places expect different types and only the
  // first has a default.
  EXPECT_EQ(trace("query Q($a: [[Int!]] = [[1]], $b: Boolean) @onQuery { ...A dog { ...B } }\n"
                  "fragment A on Query { human(id: $id) { name } }\n"
                  "fragment B on Dog { isHouseTrained(atOtherHomes: $b) name @include(if: $b) ...A }"),
            (std::vector<std::string>{
                "op Query",
                "value $a: [[Int!]] in -",
                "type Int",
                "value [[1]]: [Int!] in [[Int!]]",
                "value [1]: Int! in [Int!]",
                "value 1: Int! in [Int!]",
                "value $b: Boolean in -",
                "type Boolean",
                "@onQuery at QUERY",
                "{ Query",
                "field dog on Query: Dog",
                "{ Dog",
                // The fragments of the operation: the operation's own spreads, then those of
                // nested selections; each fragment once.
                "usages $id:ID $b:Boolean=true $b:Boolean!",
                "fragment A Query",
                "type Query",
                "{ Query",
                "field human on Query: Human",
                "arg id: ID",
                "value $id: ID in -",
                "{ Human",
                "field name on Human: String",
                "fragment B Dog",
                "type Dog",
                "{ Dog",
                "field isHouseTrained on Dog: Boolean!",
                "arg atOtherHomes: Boolean = true",
                "value $b: Boolean in -",
                "field name on Dog: String",
                "@include at FIELD",
                "arg if: Boolean! of @include",
                "value $b: Boolean! in -",
            }));
}

// Skips whatever the first enter hook of a node kind is given, and records what reaches it.
class Skipper final : public Rule {
 public:
  void enterField(ValidationContext& ctx, const ast::Field& field) override {
    gTrace->push_back("enter " + std::string(field.name.value));
    // Skipping also drops the leave hook of the node itself for this rule: the expected lines have
    // "enter dog" but no "leave dog".
    if (field.name.value == "dog") ctx.skipChildren();
  }
  void leaveField(ValidationContext&, const ast::Field& field) override {
    gTrace->push_back("leave " + std::string(field.name.value));
  }
};

TEST(ValidationFramework, SkipChildrenLeavesOutTheSubtreeForThatRuleOnly) {
  std::vector<std::string> lines;
  gTrace = &lines;
  // Rules are called in the order of this array, so Skipper's "enter dog" comes just before
  // Probe's line for the same field. Probe still sees the name inside dog, which shows that the
  // skip belongs to one rule.
  const RuleEntry entries[] = {makeRuleEntry<Skipper>("Skipper"), makeRuleEntry<Probe>("Probe")};
  auto document = parseOrFail("{ dog { name } cat { name } }");
  validate(petSchema(), *document, entries);
  gTrace = nullptr;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "op Query",
                       "{ Query",
                       "enter dog",
                       "field dog on Query: Dog",
                       "{ Dog",
                       "field name on Dog: String",
                       "enter cat",
                       "field cat on Query: Cat",
                       "{ Cat",
                       "enter name",
                       "field name on Cat: String",
                       "leave name",
                       "leave cat",
                       "usages",
                   }));
}

// Reports one error per field.
class EveryField final : public Rule {
 public:
  // Looks at nothing in the schema, so the number of errors equals the number of fields visited.
  void enterField(ValidationContext& ctx, const ast::Field& field) override {
    ctx.report("field " + std::string(field.name.value), {field.loc});
  }
};

TEST(ValidationFramework, ErrorLimitEndsTheValidation) {
  const RuleEntry entry = makeRuleEntry<EveryField>("EveryField");
  auto document = parseOrFail("{ a: dog b: dog c: dog d: dog }");
  // With a limit of 2, two errors are kept and one closing message is added, which makes three.
  // The second location, 1:10, is the alias b: a field's location starts at its alias, while the
  // message uses the field name.
  std::vector<GraphqlError> errors = validate(petSchema(), *document, std::span<const RuleEntry>(&entry, 1), {2});
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].message, "field dog");
  EXPECT_EQ(errors[1].locations, (std::vector<Location>{{1, 10}}));
  EXPECT_EQ(errors[2].message, "Too many validation errors, error limit reached. Validation aborted.");
  EXPECT_TRUE(errors[2].locations.empty());
  // Without a limit every error is kept.
  EXPECT_EQ(validate(petSchema(), *document, std::span<const RuleEntry>(&entry, 1), {0}).size(), 4u);
}

TEST(ValidationFramework, RulesHaveDistinctNamesAndHooks) {
  std::vector<std::string_view> names;
  for (const RuleEntry& entry : specifiedRules()) {
    // An empty mask would mean that no hook is ever called and the rule silently checks nothing.
    EXPECT_NE(entry.hooks, 0u) << entry.name;
    EXPECT_EQ(std::count(names.begin(), names.end(), entry.name), 0) << entry.name;
    names.push_back(entry.name);
  }
}

// Asks for a fragment's usages before the walk has passed them, and again after.
class EarlyAsker final : public Rule {
 public:
  void enterFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& f) override {
    gTrace->push_back("early " + names(ctx.variableUsages(f)));
  }
  void leaveFragmentDefinition(ValidationContext& ctx, const ast::FragmentDefinition& f) override {
    gTrace->push_back("late " + names(ctx.variableUsages(f)));
  }
  void leaveOperationDefinition(ValidationContext& ctx, const ast::OperationDefinition& op) override {
    gTrace->push_back("op " + names(ctx.variableUsages(op)) + " /" + names(ctx.recursiveVariableUsages(op)));
  }

 private:
  static std::string names(std::span<const VariableUsage> usages) {
    std::string out;
    // Each name gets a leading space, and the labels end in one too, which is why the expected
    // lines have two spaces after "early", "late" and "op".
    for (const VariableUsage& usage : usages) out += " $" + std::string(usage.node->name.value);
    return out;
  }
};

TEST(ValidationFramework, UsagesAskedForAtAnyTimeAreComplete) {
  std::vector<std::string> lines;
  gTrace = &lines;
  const RuleEntry entry = makeRuleEntry<EarlyAsker>("EarlyAsker");
  // A stands before the operation and B after it, so when the operation is left, B has not been
  // walked yet and its $b must still be found. B spreads A again, but $x and $y are not listed a
  // second time.
  auto document = parseOrFail(
      "fragment A on Dog { isAtLocation(x: $x, y: $y) }\n"
      "query Q { dog @include(if: $q) { ...A ...B } }\n"
      "fragment B on Dog { name @skip(if: $b) ...A }");
  validate(petSchema(), *document, std::span<const RuleEntry>(&entry, 1));
  gTrace = nullptr;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "early  $x $y",
                       "late  $x $y",
                       "op  $q / $q $x $y $b",  // the operation's own, then A and B in spread order
                       "early  $b",
                       "late  $b",
                   }));
}

TEST(ValidationFramework, NameMapSmallAndLarge) {
  std::pmr::monotonic_buffer_resource memory;
  NameMap<int> map(&memory);
  std::vector<std::string> names;
  // All names exist before the first insertion, so growth of the vector cannot move a string while
  // the map is in use.
  for (int i = 0; i < 300; ++i) names.push_back("name" + std::to_string(i));
  for (int i = 0; i < 300; ++i) {
    auto [value, inserted] = map.tryEmplace(names[i], i);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(*value, i);
    // Every name so far is found, before and after the map starts hashing.
    if (i == 5 || i == 13 || i == 299) {
      for (int j = 0; j <= i; ++j) ASSERT_NE(map.find(names[j]), nullptr) << j;
      for (int j = 0; j <= i; ++j) EXPECT_EQ(*map.find(names[j]), j);
      // The name that comes next has not been inserted yet, so a lookup for it must fail at each
      // size.
      EXPECT_EQ(map.find("name" + std::to_string(i + 1)), nullptr);
    }
  }
  // An existing key is left alone by tryEmplace and overwritten by set. Neither adds an entry, so
  // the size stays 300, and name7 keeps its place in the iteration below.
  EXPECT_FALSE(map.tryEmplace("name7", 99).second);
  map.set("name7", 70);
  EXPECT_EQ(*map.find("name7"), 70);
  EXPECT_EQ(map.size(), 300u);
  // Insertion order is kept.
  int expected = 0;
  for (const auto& [name, value] : map) EXPECT_EQ(name, names[static_cast<std::size_t>(expected++)]);
  EXPECT_EQ(map.find(""), nullptr);

  NameSet set(&memory);
  // The result tells whether the name was new, so the second insertion of "a" gives false.
  EXPECT_TRUE(set.insert("a"));
  EXPECT_FALSE(set.insert("a"));
  EXPECT_TRUE(set.contains("a"));
  EXPECT_FALSE(set.contains("b"));
}

TEST(UniqueOperationNames, Table) {
  const RuleEntry rule = uniqueOperationNamesRule();
  struct Row {
    std::string document;
    std::vector<std::string> errors;
  };
  // Queries, mutations and subscriptions share one set of names, while fragments have their own.
  // Later operations are each reported against the first. The column depends on the keyword before
  // the name: 7 after "query ", 10 after "mutation ", 14 after "subscription ".
  const Row rows[] = {
      {"{ dog { name } }", {}},
      {"query A { dog { name } } query B { cat { name } } mutation C { adoptCat { name } }", {}},
      {"query A { dog { name } } fragment A on Dog { name }", {}},
      {"query A { dog { name } }\nquery A { cat { name } }",
       {"There can be only one operation named \"A\". @1:7 @2:7"}},
      {"query A { dog { name } }\nmutation A { adoptCat { name } }\nsubscription A { newDog { name } }",
       {"There can be only one operation named \"A\". @1:7 @2:10",
        "There can be only one operation named \"A\". @1:7 @3:14"}},
  };
  for (const Row& row : rows) EXPECT_EQ(errorsOf(petSchema(), rule, row.document), row.errors) << row.document;
}

}  // namespace
}  // namespace graph::runtime::validation
