// Rules on definitions and operations: executable definitions only, unique and lone
// anonymous operations, root types the schema supports, single-field subscriptions.
#include <gtest/gtest.h>

#include "table.h"

namespace graph::runtime::validation {
namespace {

using testing::expectTable;
using testing::petSchema;
using testing::queryOnlySchema;

// Runs the rules on whole definitions and operations through tables of documents and expected
// errors. The schema is passed explicitly because some results depend on which root types exist:
// petSchema has all three roots, while queryOnlySchema has no mutation or subscription root. Most
// rows put definitions on separate lines, so that the line number in an expected error tells which
// definition is meant.
TEST(ExecutableDefinitions, Table) {
  // Errors point at the start of the definition. For interface J that is its description string,
  // at 7:1, not the keyword. An extension is reported by the name of the type it extends, while a
  // schema definition has no name and gets a message of its own.
  expectTable(petSchema(), executableDefinitionsRule(),
              {
                  {"operation and fragment", "query Q { dog { ...F } } fragment F on Dog { name }", {}},
                  {"type definitions",
                   "query Q { dog { name } }\ntype Cow { name: String }\nextend type Dog { color: String }",
                   {"The \"Cow\" definition is not executable. @2:1", "The \"Dog\" definition is not executable. @3:1"}},
                  {"schema definition and extension",
                   "{ dog { name } }\nschema { query: Query }\nextend schema @onQuery",
                   {"The schema definition is not executable. @2:1", "The schema definition is not executable. @3:1"}},
                  {"directive, scalar, union, enum, input and interface definitions",
                   "{ dog { name } }\ndirective @d on FIELD\nscalar S\nunion U = Dog\nenum E { A }\ninput I { a: Int }\n"
                   "\"described\" interface J { a: Int }",
                   {"The \"d\" definition is not executable. @2:1", "The \"S\" definition is not executable. @3:1",
                    "The \"U\" definition is not executable. @4:1", "The \"E\" definition is not executable. @5:1",
                    "The \"I\" definition is not executable. @6:1", "The \"J\" definition is not executable. @7:1"}},
              });
}

TEST(LoneAnonymousOperation, Table) {
  // Each anonymous operation is reported as soon as the document has more than one operation of
  // any kind; the named ones beside it are not. In "anonymous and named" the error falls on the
  // first operation although the second comes later, so the rule needs the total count before it
  // can judge. Fragments do not count as operations.
  expectTable(petSchema(), loneAnonymousOperationRule(),
              {
                  {"no operations", "fragment F on Dog { name }", {}},
                  {"one anonymous operation", "{ dog { name } }", {}},
                  {"named operations", "query A { dog { name } } query B { cat { name } }", {}},
                  {"anonymous operation and a fragment", "{ dog { ...F } } fragment F on Dog { name }", {}},
                  {"two anonymous operations", "{ dog { name } }\n{ cat { name } }",
                   {"This anonymous operation must be the only defined operation. @1:1",
                    "This anonymous operation must be the only defined operation. @2:1"}},
                  {"anonymous and named", "{ dog { name } }\nquery Q { cat { name } }",
                   {"This anonymous operation must be the only defined operation. @1:1"}},
                  {"anonymous mutation beside a query", "query Q { dog { name } }\n  mutation { adoptCat { name } }",
                   {"This anonymous operation must be the only defined operation. @2:3"}},
              });
}

TEST(KnownOperationTypes, Table) {
  const RuleEntry rule = knownOperationTypesRule();
  expectTable(petSchema(), rule,
              {
                  {"all three roots exist",
                   "query Q { dog { name } } mutation M { adoptCat { name } } subscription S { newDog { name } }",
                   {}},
              });
  // Only a schema without these roots can make the rule fire. The message has no final period, and
  // the comparison is on the exact text.
  expectTable(queryOnlySchema(), rule,
              {
                  {"query", "{ a }", {}},
                  {"subscription without a root", "query Q { a }\nsubscription S { a }",
                   {"Schema does not support operation type \"subscription\" @2:1"}},
                  {"mutation without a root", "mutation { a }",
                   {"Schema does not support operation type \"mutation\" @1:1"}},
              });
}

TEST(SingleFieldSubscriptions, Table) {
  // Fields are grouped by response key, following fragments whose type applies, and the first
  // group is the one allowed. The error lists the fields of the groups after it: newDog, a, a and
  // one more field give 1:32, 1:51 and 1:74. Fields of ...F are collected where it is spread, so
  // 2:46 comes before 1:45. A literal skip or include is evaluated, but a variable has no value
  // yet, so its field counts. A second group of __typename breaks both parts of the rule and is
  // reported twice.
  expectTable(
      petSchema(), singleFieldSubscriptionsRule(),
      {
          {"one field", "subscription S { newDog { name } }", {}},
          {"one field through a fragment", "subscription S { ...F } fragment F on Subscription { newDog { name } }", {}},
          {"the same response key twice is one field", "subscription S { newDog { name } newDog { nickname } }", {}},
          {"queries may select many fields", "query Q { dog { name } cat { name } }", {}},
          {"fields left out by literal skip and include",
           "subscription S { newDog { name } newCat @skip(if: true) { name } disallowedSecondRootField @include(if: false) }",
           {}},
          {"a fragment whose condition does not apply", "subscription S { newDog { name } ... on Query { dog { name } } }",
           {}},
          {"two fields", "subscription S {\n  newDog { name }\n  newCat { name }\n}",
           {"Subscription \"S\" must select only one top level field. @3:3"}},
          {"anonymous, three fields with an alias repeated",
           "subscription { newDog { name } a: newCat { name } a: newCat { nickname } disallowedSecondRootField }",
           {"Anonymous Subscription must select only one top level field. @1:32 @1:51 @1:74"}},
          {"extra fields through fragments and inline fragments",
           "subscription S { ...F ... on Subscription { newCat { name } } }\n"
           "fragment F on Subscription { newDog { name } disallowedSecondRootField }",
           {"Subscription \"S\" must select only one top level field. @2:46 @1:45"}},
          {"a fragment spread twice counts once",
           "subscription S { ...F ...F } fragment F on Subscription { newDog { name } }", {}},
          {"a variable condition keeps the field",
           "subscription S($v: Boolean!) { newDog { name } newCat @skip(if: $v) { name } }",
           {"Subscription \"S\" must select only one top level field. @1:48"}},
          {"introspection field", "subscription S { __typename }",
           {"Subscription \"S\" must not select an introspection top level field. @1:18"}},
          {"introspection field beside another", "subscription { newDog { name } t: __typename t: __typename }",
           {"Anonymous Subscription must select only one top level field. @1:32 @1:46",
            "Anonymous Subscription must not select an introspection top level field. @1:32 @1:46"}},
      });
  // Without a subscription root there is nothing to collect against.
  expectTable(queryOnlySchema(), singleFieldSubscriptionsRule(), {{"no root", "subscription S { a b }", {}}});
}

}  // namespace
}  // namespace graph::runtime::validation
