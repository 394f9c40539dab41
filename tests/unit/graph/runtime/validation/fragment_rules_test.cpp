// Rules on fragments: unique and known names, every fragment used, spreads that can
// apply, no cycles.
#include <gtest/gtest.h>

#include "table.h"

namespace graph::runtime::validation {
namespace {

using testing::expectTable;

// Each test hands one validation rule a table of rows through expectTable: a title, a document and
// the errors expected for it. An empty error list means the rule must accept the document. An
// expected error is the message followed by one "@line:column" per location, so documents contain
// newlines where a row needs several line numbers. The rows also mark where one rule leaves off
// and another takes over: a spread of an unknown fragment is an error for one rule and passed over
// by the rules on use, applicability and cycles.
TEST(UniqueFragmentNames, Table) {
  // The first definition of a name is the reference and each later one is reported against it, so
  // n definitions give n - 1 errors: three Fs give 1:10 with 2:10, then 1:10 with 3:10. Column 10
  // is the name itself, after the nine characters of "fragment ".
  expectTable(uniqueFragmentNamesRule(),
              {
                  {"distinct names", "{ dog { ...A ...B } } fragment A on Dog { name } fragment B on Dog { nickname }", {}},
                  {"inline fragments have no names", "{ dog { ... on Dog { name } ... on Dog { nickname } } }", {}},
                  {"an operation may share a fragment's name", "query F { dog { ...F } } fragment F on Dog { name }", {}},
                  {"twice", "{ dog { ...F } }\nfragment F on Dog { name }\nfragment F on Dog { nickname }",
                   {"There can be only one fragment named \"F\". @2:10 @3:10"}},
                  {"three times", "fragment F on Dog { name }\nfragment F on Dog { name }\nfragment F on Dog { name }",
                   {"There can be only one fragment named \"F\". @1:10 @2:10",
                    "There can be only one fragment named \"F\". @1:10 @3:10"}},
              });
}

TEST(KnownFragmentNames, Table) {
  // The location is the fragment name, not the dots before it: in "{ dog { ...F ...Unknown1" the
  // second spread starts at column 14 and its name at 17. Spreads inside inline fragments and
  // inside fragment definitions are checked as well.
  expectTable(knownFragmentNamesRule(),
              {
                  {"known", "{ dog { ...F ... on Dog { ...G } } } fragment F on Dog { name } fragment G on Dog { ...F }", {}},
                  {"unknown, at the name of the spread",
                   "{ dog { ...F ...Unknown1 ... on Dog { ...Unknown2 } } }\nfragment F on Dog { name ...Unknown3 }",
                   {"Unknown fragment \"Unknown1\". @1:17", "Unknown fragment \"Unknown2\". @1:42",
                    "Unknown fragment \"Unknown3\". @2:29"}},
              });
}

TEST(NoUnusedFragments, Table) {
  const std::string operations =
      "query Foo { human(id: 4) { ...HumanFields1 } }\n"
      "query Bar { human(id: 4) { ...HumanFields2 } }\n"
      "fragment HumanFields1 on Human { name ...HumanFields3 }\n"
      "fragment HumanFields2 on Human { name }\n"
      "fragment HumanFields3 on Human { name }\n";
  // Use is counted from the operations, not from any spread: B is spread by A, and C and D spread
  // each other, yet no operation reaches them and all are reported. HumanFields3 passes because
  // Foo reaches it through HumanFields1. A fragment may stand before the operation that uses it,
  // so the verdict has to wait until the operations are known.
  expectTable(noUnusedFragmentsRule(),
              {
                  {"all used, directly and through fragments", operations, {}},
                  {"unused ones", operations + "fragment Unused1 on Human { name }\nfragment Unused2 on Human { name }",
                   {"Fragment \"Unused1\" is never used. @6:1", "Fragment \"Unused2\" is never used. @7:1"}},
                  {"used only by an unused fragment, and in a cycle",
                   "{ dog { name } }\nfragment A on Dog { ...B }\nfragment B on Dog { name }\n"
                   "fragment C on Dog { ...D }\nfragment D on Dog { ...C }",
                   {"Fragment \"A\" is never used. @2:1", "Fragment \"B\" is never used. @3:1",
                    "Fragment \"C\" is never used. @4:1", "Fragment \"D\" is never used. @5:1"}},
                  {"used inside inline fragments and with unknown spreads around",
                   "{ pet { ... on Dog { ...Missing ...A } } }\nfragment A on Dog { name }", {}},
                  {"a fragment defined before its operation", "fragment A on Dog { name }\n{ dog { ...A } }", {}},
              });
}

TEST(PossibleFragmentSpreads, Table) {
  // Appended after a row's own text, never put before it, so the row's line numbers stay as
  // written. None of these fragments contains a spread, so they cannot add errors of their own.
  const std::string fragments =
      "\nfragment dogFragment on Dog { barkVolume }\nfragment petFragment on Pet { name }\n"
      "fragment catOrDogFragment on CatOrDog { __typename }\nfragment humanFragment on Human { name }\n"
      "fragment canineFragment on Canine { name }\nfragment humanOrAlienFragment on HumanOrAlien { __typename }\n";
  // A spread applies when the surrounding type and the fragment's type have at least one object
  // type in common. Errors point at the dots, unlike those for unknown names: in "fragment F on
  // Cat { ...dogFragment }" the dots are at column 21. Inline fragments have no name, so their
  // message leaves it out. A type that cannot be resolved gives nothing to compare, so no error
  // follows.
  expectTable(possibleFragmentSpreadsRule(),
              {
                  {"applicable spreads",
                   "fragment A on Dog { ...dogFragment ... on Dog { barks } ...petFragment ...catOrDogFragment }\n"
                   "fragment B on Pet { ...dogFragment ...catOrDogFragment ... on Being { name } }\n"
                   "fragment C on CatOrDog { ... on Dog { barks } ...petFragment }\n"
                   "fragment D on Mammal { ... on Canine { name } }\n"
                   "fragment E on DogOrHuman { ...humanOrAlienFragment }" +
                       fragments,
                   {}},
                  {"object in object", "fragment F on Cat { ...dogFragment }" + fragments,
                   {"Fragment \"dogFragment\" cannot be spread here as objects of type \"Cat\" can never be of type \"Dog\". "
                    "@1:21"}},
                  {"inline object in object", "fragment F on Cat { ... on Dog { barkVolume } }",
                   {"Fragment cannot be spread here as objects of type \"Cat\" can never be of type \"Dog\". @1:21"}},
                  {"object in union, union in object",
                   "fragment F on CatOrDog { ...humanFragment }\nfragment G on Human { ...catOrDogFragment }" + fragments,
                   {"Fragment \"humanFragment\" cannot be spread here as objects of type \"CatOrDog\" can never be of type "
                    "\"Human\". @1:26",
                    "Fragment \"catOrDogFragment\" cannot be spread here as objects of type \"Human\" can never be of type "
                    "\"CatOrDog\". @2:23"}},
                  {"union in union, interface in object, interface in interface",
                   "fragment F on CatOrDog { ...humanOrAlienFragment }\nfragment G on Cat { ...canineFragment }\n"
                   "fragment H on Human { ... on Pet { name } }" +
                       fragments,
                   {"Fragment \"humanOrAlienFragment\" cannot be spread here as objects of type \"CatOrDog\" can never be "
                    "of type \"HumanOrAlien\". @1:26",
                    "Fragment \"canineFragment\" cannot be spread here as objects of type \"Cat\" can never be of type "
                    "\"Canine\". @2:21",
                    "Fragment cannot be spread here as objects of type \"Human\" can never be of type \"Pet\". @3:23"}},
                  {"unknown fragments and types are other rules'",
                   "fragment F on Dog { ...Missing ...onUnknown ... on Unknown { name } }\n"
                   "fragment onUnknown on Unknown { name }",
                   {}},
              });
}

TEST(NoFragmentCycles, Table) {
  expectTable(
      noFragmentCyclesRule(),
      {
          {"no cycles",
           "fragment A on Dog { ...B ...B ...C }\nfragment B on Dog { ...C }\nfragment C on Dog { name }\n"
           "{ dog { ...A ...A } }",
           {}},
          {"unknown fragments", "fragment A on Dog { ...Unknown }", {}},
          {"itself", "fragment F on Dog { ...F }", {"Cannot spread fragment \"F\" within itself. @1:21"}},
          {"itself through an inline fragment", "fragment F on Pet { ... on Dog { ...F } }",
           {"Cannot spread fragment \"F\" within itself. @1:34"}},
          {"two fragments", "fragment A on Dog { ...B }\nfragment B on Dog { ...A }",
           {"Cannot spread fragment \"A\" within itself via \"B\". @1:21 @2:21"}},
          {"deeply",
           "fragment fragA on Dog { ...fragB }\n"
           "fragment fragB on Dog { ...fragC }\n"
           "fragment fragC on Dog { ...fragO }\n"
           "fragment fragX on Dog { ...fragY }\n"
           "fragment fragY on Dog { ...fragZ }\n"
           "fragment fragZ on Dog { ...fragO }\n"
           "fragment fragO on Dog { ...fragP }\n"
           "fragment fragP on Dog { ...fragA, ...fragX }",
           {"Cannot spread fragment \"fragA\" within itself via \"fragB\", \"fragC\", \"fragO\", \"fragP\". "
            "@1:25 @2:25 @3:25 @7:25 @8:25",
            "Cannot spread fragment \"fragO\" within itself via \"fragP\", \"fragX\", \"fragY\", \"fragZ\". "
            "@7:25 @8:35 @4:25 @5:25 @6:25"}},
          {"two paths",
           "fragment fragA on Dog { ...fragB, ...fragC }\nfragment fragB on Dog { ...fragA }\n"
           "fragment fragC on Dog { ...fragA }",
           {"Cannot spread fragment \"fragA\" within itself via \"fragB\". @1:25 @2:25",
            "Cannot spread fragment \"fragA\" within itself via \"fragC\". @1:35 @3:25"}},
          {"two paths, other order",
           "fragment fragA on Dog { ...fragC }\nfragment fragB on Dog { ...fragC }\n"
           "fragment fragC on Dog { ...fragA, ...fragB }",
           {"Cannot spread fragment \"fragA\" within itself via \"fragC\". @1:25 @3:25",
            "Cannot spread fragment \"fragC\" within itself via \"fragB\". @3:35 @2:25"}},
          {"deeply and immediately",
           "fragment fragA on Dog { ...fragB }\nfragment fragB on Dog { ...fragB, ...fragC }\n"
           "fragment fragC on Dog { ...fragA, ...fragB }",
           {"Cannot spread fragment \"fragB\" within itself. @2:25",
            "Cannot spread fragment \"fragA\" within itself via \"fragB\", \"fragC\". @1:25 @2:35 @3:25",
            "Cannot spread fragment \"fragB\" within itself via \"fragC\". @2:35 @3:35"}},
      });
}

}  // namespace
}  // namespace graph::runtime::validation
