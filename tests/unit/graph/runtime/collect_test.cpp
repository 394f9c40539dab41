/*
 * Checks how a selection set is flattened into the ordered fields of one object, with fragments
 * expanded, conditions applied and repeated response keys merged. operationFor turns a query text
 * into an operation context, collectFields gathers its fields for a list of type names, and
 * describe renders them as one string to compare. The table covers the collecting rules. The tests
 * after it cover large and nested selections and the cache in the operation context, whose results
 * are returned by reference and therefore compared by address.
 */
#include "graph/runtime/collect.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "execution_support.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/values.h"

namespace {

using namespace graph::runtime;
using execution_test::Latch;
using execution_test::operationFor;

// "alias=name#sets@label" per field: the name when it differs from the response key, the
// number of sub-selection sets when more than one, the deferral label when deferred.
std::string describe(const CollectedFields& fields) {
  std::string out;
  for (const CollectedField& f : fields) {
    if (!out.empty()) out += ", ";
    out += f.alias;
    if (f.name != f.alias) out += "=" + std::string(f.name);
    if (f.selections.sets().size() > 1) out += "#" + std::to_string(f.selections.sets().size());
    // A deferred field without a label still prints its @, as in "c@", which keeps it apart from a
    // field that is not deferred.
    if (f.deferLabel) out += "@" + std::string(*f.deferLabel);
  }
  return out;
}

// These lists name the object type first and then the interfaces it satisfies. A fragment applies
// when its condition is in the list, so "on Named" matches under the second list only.
constexpr std::string_view kT[] = {"T"};
constexpr std::string_view kTNamed[] = {"T", "Named"};

struct Case {
  const char* what;
  const char* query;
  std::string expected;
  Implementors satisfies = kT;
};

class CollectTable : public ::testing::TestWithParam<Case> {};

TEST_P(CollectTable, CollectsInResponseOrder) {
  const Case& c = GetParam();
  OperationContext op = operationFor(c.query);
  op.variables.set("yes", RawValue::boolean(true));
  op.variables.set("no", RawValue::boolean(false));
  op.variables.set("label", RawValue::text("from variable"));
  // This is the text "true", not a boolean, and $missing is never set at all. The table uses both
  // to show that such a condition leaves the field in, for skip as well as include.
  op.variables.set("notBool", RawValue::text("true"));
  EXPECT_EQ(describe(collectFields(op, op.selections(), c.satisfies)), c.expected) << c.query;
}

// A field keeps the place of its first appearance. For "{ b ...F a }", b comes first, F adds a and
// c, G inside it finds b already there and adds d, and the last a merges: "b, a, c, d". A fragment
// spread twice adds its sub-selections once, hence "a" and not "a#2".
INSTANTIATE_TEST_SUITE_P(
    Documents, CollectTable,
    ::testing::Values(
        Case{"plain fields", "{ a b c }", "a, b, c"},
        Case{"alias and name side by side", "{ x: a a }", "x=a, a"},
        Case{"same key merged at its first place", "{ a { x } b a { y } }", "a#2, b"},
        Case{"same name under different aliases stays apart", "{ p: a { x } q: a { x } }", "p=a, q=a"},
        Case{"spread whose condition applies", "{ ...F b } fragment F on T { a }", "a, b"},
        Case{"spread whose condition does not apply", "{ ...F b } fragment F on U { a }", "b"},
        Case{"condition on an interface the object satisfies", "{ ... on Named { a } ... on Other { b } }", "a",
             kTNamed},
        Case{"interface condition without the name in the list", "{ ... on Named { a } c }", "c"},
        Case{"inline fragment without condition", "{ ... { a } b }", "a, b"},
        Case{"a fragment is expanded once per object", "{ ...F ...F } fragment F on T { a { x } }", "a"},
        Case{"fields of fragments merge with earlier ones",
             "{ b ...F a } fragment F on T { a c ...G } fragment G on T { b d }", "b, a, c, d"},
        Case{"unknown fragment is left out", "{ ...Missing a }", "a"},
        Case{"skip with literals", "{ a @skip(if: true) b @skip(if: false) }", "b"},
        Case{"include with literals", "{ a @include(if: false) b @include(if: true) }", "b"},
        Case{"skip and include together",
             "{ a @skip(if: false) @include(if: false) b @skip(if: true) @include(if: true) "
             "c @skip(if: false) @include(if: true) }",
             "c"},
        Case{"skip and include with variables",
             "query($yes: Boolean!, $no: Boolean!) { a @include(if: $yes) b @include(if: $no) "
             "c @skip(if: $yes) d @skip(if: $no) }",
             "a, d"},
        Case{"a variable without a truth value neither skips nor drops",
             "query($notBool: Boolean) { a @skip(if: $notBool) b @include(if: $missing) }", "a, b"},
        Case{"skip on spreads and inline fragments",
             "{ ...F @skip(if: true) ... @include(if: false) { b } c ... @include(if: true) { d } } "
             "fragment F on T { a }",
             "c, d"},
        Case{"a skipped appearance does not merge", "{ a { x } a @skip(if: true) { y } }", "a"},
        Case{"deferred fragments carry their label",
             R"({ ... @defer(label: "slow") { a } b ...F @defer } fragment F on T { c })", "a@slow, b, c@"},
        Case{"defer with if false is not deferred", R"({ ... @defer(if: false, label: "x") { a } })", "a"},
        Case{"defer with variables", "query($label: String, $yes: Boolean!) { ... @defer(label: $label, if: $yes) { a } }",
             "a@from variable"},
        Case{"an appearance outside deferral wins", "{ ... @defer { a } a b ... @defer { b } }", "a, b"},
        Case{"the innermost deferral gives the label",
             R"({ ... @defer(label: "o") { a ... @defer(label: "i") { b } ... { c } } })", "a@o, b@i, c@o"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Test names may hold only letters, digits and underscores, so "plain fields" becomes
      // "plainfields". Two descriptions that differ only in spaces or punctuation would clash.
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

TEST(Collect, ManyAliasesMergeCorrectly) {
  // Past a few dozen fields the lookup by response key is hashed; the result must not change.
  std::string query = "{ f0: a { x } ";
  // f0 is selected first and last, each time with sub-selections, which gives #2. f39 is also
  // repeated at the end but has none, so it shows no count and keeps its place.
  std::string expected = "f0=a#2";
  for (int i = 1; i < 40; ++i) {
    query += "f" + std::to_string(i) + ": a ";
    expected += ", f" + std::to_string(i) + "=a";
  }
  query += "f0: a { y } f39: a }";
  OperationContext op = operationFor(query);
  EXPECT_EQ(describe(collectFields(op, op.selections(), kT)), expected);
}

TEST(Collect, SubSelectionsOfMergedFieldsCollectTogether) {
  OperationContext op = operationFor("{ a { x ... on T { y } } a { y z x } }");
  // A reference into the cached root result is used while further results are collected, so adding
  // to the cache must not move earlier ones.
  const CollectedFields& root = collectFields(op, op.selections(), kT);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(describe(collectFields(op, root[0].selections, kT)), "x, y, z");
  // For T the first a gives x and y and the second adds z. For U the first gives only x, and the
  // second adds y and z, so the same text is reached another way.
  constexpr std::string_view kU[] = {"U"};
  EXPECT_EQ(describe(collectFields(op, root[0].selections, kU)), "x, y, z") << "the condition T does not apply to U";
}

TEST(Collect, FieldKeepsItsFirstAppearance) {
  OperationContext op = operationFor("{ a(n: 1) @skip(if: false) b a(n: 1) }");
  const CollectedFields& fields = collectFields(op, op.selections(), kT);
  ASSERT_EQ(fields.size(), 2u);
  // Columns count from 1, so 3 is the first a. The merged second one lies further right.
  EXPECT_EQ(fields[0].field->loc.column, 3u);
  ASSERT_EQ(fields[0].field->arguments.size(), 1u);
  EXPECT_EQ(fields[0].responseKey(), "a");
}

TEST(Collect, ResultIsCachedPerSelectionsAndNames) {
  OperationContext op = operationFor("{ a { x } ... on Named { b } }");
  const CollectedFields& first = collectFields(op, op.selections(), kT);
  EXPECT_EQ(&collectFields(op, op.selections(), kT), &first);
  // The same name in another array: a cache keyed by the array's address would miss here.
  const std::string_view sameNamesElsewhere[] = {"T"};
  EXPECT_EQ(&collectFields(op, op.selections(), sameNamesElsewhere), &first) << "names are compared, not arrays";
  const CollectedFields& named = collectFields(op, op.selections(), kTNamed);
  EXPECT_NE(&named, &first);
  EXPECT_EQ(describe(first), "a");
  EXPECT_EQ(describe(named), "a, b");
  // Both results are asked for again once two entries exist, to show that neither was moved or
  // replaced.
  EXPECT_EQ(&collectFields(op, op.selections(), kT), &first);
  EXPECT_EQ(&collectFields(op, op.selections(), kTNamed), &named);
}

TEST(Collect, UncachedCollectionGivesTheSameFields) {
  OperationContext op = operationFor("{ b ...F } fragment F on T { a b }");
  // This form takes the sets directly and returns the fields by value, so the caller owns them.
  CollectedFields own = collectFieldsUncached(op, op.selections().sets(), kT);
  EXPECT_EQ(describe(own), describe(collectFields(op, op.selections(), kT)));
}

TEST(Collect, ConcurrentCollectorsShareOneResult) {
  OperationContext op = operationFor("{ a { x y } b c }");
  const CollectedFields& root = collectFields(op, op.selections(), kT);
  constexpr int kThreads = 8;
  // The latch lets all threads ask at about the same moment for sub-selections not collected
  // before. Each thread writes its own element of seen, which is read only after the joins, so no
  // lock is needed.
  Latch start(kThreads);
  std::vector<const CollectedFields*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arriveAndWait();
      seen[i] = &collectFields(op, root[0].selections, kT);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_EQ(describe(*seen[0]), "x, y");
}

TEST(Collect, OperationContextMovesWithItsCache) {
  OperationContext op = operationFor("{ a b }");
  // The result must keep its address when the context is moved. Only the new context is used
  // afterwards.
  const CollectedFields* before = &collectFields(op, op.selections(), kT);
  OperationContext moved = std::move(op);
  EXPECT_EQ(&collectFields(moved, moved.selections(), kT), before);
}

}  // namespace
