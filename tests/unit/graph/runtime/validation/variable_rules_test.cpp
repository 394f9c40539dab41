// Rules on variables: unique names, every variable used defined, every variable defined
// used, through fragments too.
#include <gtest/gtest.h>

#include "table.h"

namespace graph::runtime::validation {
namespace {

using testing::expectTable;

// Names are scoped to their operation, so $x may occur in both A and B. The declared type plays no
// part: $x as Int and $x as String still clash.
TEST(UniqueVariableNames, Table) {
  // One error covers a repeated name and lists each of its places, here three for $x. The column
  // is that of the name after the dollar sign, 10 rather than 9.
  expectTable(uniqueVariableNamesRule(),
              {
                  {"distinct names", "query A($x: Int, $y: Int) { __typename }\nquery B($x: Int) { __typename }", {}},
                  {"repeated names, at the names",
                   "query A($x: Int, $x: Int, $x: String) { __typename }\n"
                   "query B($y: String, $x: Int, $y: Int) { __typename }",
                   {"There can be only one variable named \"$x\". @1:10 @1:19 @1:28",
                    "There can be only one variable named \"$y\". @2:10 @2:31"}},
              });
}

// Expected errors carry two positions, the use of the variable at its dollar sign and then the
// start of the operation that fails to define it.
TEST(NoUndefinedVariables, Table) {
  // Fragments are judged per operation. Foo reaches FragB through FragA and defines only $a, so $b
  // and $c are both reported for it; Bar defines $b, which leaves $c. FragA and FragB spreading
  // each other must not loop forever. In the row with F, the operation's own use comes first
  // although the fragment stands earlier in the document.
  expectTable(
      noUndefinedVariablesRule(),
      {
          {"all defined", "query Foo($a: String, $b: String, $c: String) { field(a: $a, b: $b, c: $c) }", {}},
          {"defined, used in directives and nested values",
           "query Foo($a: String, $b: Boolean, $c: Int) @tag(name: $a) { dog @include(if: $b) { isAtLocation(x: $c) } "
           "complicatedArgs { complexArgField(complexArg: {stringListField: [$a]}) } }",
           {}},
          {"defined, used through fragments at any depth",
           "query Foo($a: String, $b: String) { ...FragA }\n"
           "fragment FragA on Query { field(a: $a) { ...FragB } }\n"
           "fragment FragB on Query { field(b: $b) { ...FragA } }",
           {}},
          {"not defined", "query Foo($a: String) { field(a: $a, d: $d) }",
           {"Variable \"$d\" is not defined by operation \"Foo\". @1:41 @1:1"}},
          {"anonymous operation", "{ field(a: $a) }\n", {"Variable \"$a\" is not defined. @1:12 @1:1"}},
          {"each use is reported", "query Foo { field(a: $a, b: $a) }",
           {"Variable \"$a\" is not defined by operation \"Foo\". @1:22 @1:1",
            "Variable \"$a\" is not defined by operation \"Foo\". @1:29 @1:1"}},
          {"through fragments, for each operation that reaches them (Bar reaches FragB only)",
           "query Foo($a: String) { ...FragA }\n"
           "query Bar($b: String) { ...FragB }\n"
           "fragment FragA on Query { field(a: $a) { ...FragB } }\n"
           "fragment FragB on Query { field(b: $b, c: $c) }",
           {"Variable \"$b\" is not defined by operation \"Foo\". @4:36 @1:1",
            "Variable \"$c\" is not defined by operation \"Foo\". @4:43 @1:1",
            "Variable \"$c\" is not defined by operation \"Bar\". @4:43 @2:1"}},
          {"the operation's own uses first, then its fragments",
           "fragment F on Query { a(x: $inFragment) }\nquery Q { ...F b(y: $inOperation) }",
           {"Variable \"$inOperation\" is not defined by operation \"Q\". @2:21 @2:1",
            "Variable \"$inFragment\" is not defined by operation \"Q\". @1:28 @2:1"}},
          {"fragments no operation reaches are not checked", "fragment F on Query { a(x: $x) }", {}},
      });
}

// Uses count wherever they are nested: in lists, objects, directives and fragments the operation
// reaches. A use reached only from A does not help the $a of B.
TEST(NoUnusedVariables, Table) {
  // The position is the dollar sign of the definition, such as column 35 for $c. In the cycle row
  // A and B spread each other, and $b must still be reported once the walk ends.
  expectTable(noUnusedVariablesRule(),
              {
                  {"all used", "query Foo($a: String, $b: String) { field(a: $a) { ...F } }\nfragment F on T { f(b: $b) }", {}},
                  {"used inside lists and objects",
                   "query Q($a: String, $b: Boolean) { c(x: [{y: $a}]) @skip(if: $b) }", {}},
                  {"not used", "query Foo($a: String, $b: String, $c: String) { field(a: $a) { ...F } }\n"
                               "fragment F on T { f(b: $b) }",
                   {"Variable \"$c\" is never used in operation \"Foo\". @1:35"}},
                  {"anonymous", "query ($a: String) { dog { name } }", {"Variable \"$a\" is never used. @1:8"}},
                  {"used only by another operation",
                   "query A($a: Int) { ...F }\nquery B($a: Int) { dog { name } }\nfragment F on Query { x(a: $a) }",
                   {"Variable \"$a\" is never used in operation \"B\". @2:9"}},
                  {"a fragment cycle is followed once",
                   "query Q($a: Int, $b: Int) { ...A }\nfragment A on Query { x(a: $a) ...B }\nfragment B on Query { ...A }",
                   {"Variable \"$b\" is never used in operation \"Q\". @1:18"}},
              });
}

}  // namespace
}  // namespace graph::runtime::validation
