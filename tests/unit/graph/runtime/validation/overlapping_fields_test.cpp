// Fields under one response key must be mergeable; documents shaped to make a naive check
// slow must still validate (no timing is asserted: the cases must simply finish).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_support.h"

namespace graph::runtime::validation {
namespace {

using values_testing::Case;
using values_testing::errorsOf;
using values_testing::expectTable;

// Feeds documents to the overlapping-fields rule and compares the resulting messages, first for
// small documents in tables, then for generated ones with thousands of fields or hundreds of
// fragments. The generated shapes would make a pair-by-pair comparison explode, so finishing at
// all is part of what is tested. conflict() builds the expected text from a key, a reason and
// positions, and the document builders keep a fixed layout so that positions can be calculated.
// Tests that count many errors lift the error limit by passing 0. The final test runs all
// specified rules together and checks the order of their errors.
const std::string kUseAliases = " Use different aliases on the fields to fetch both if this was intentional.";

std::string conflict(const std::string& key, const std::string& reason, const std::string& locations) {
  // The reason must come without a final period, since one is added here. For nested conflicts the
  // whole chain of "subfields ... conflict because ..." goes in as a single reason, so the hint
  // about aliases appears just once, at the end.
  return "Fields \"" + key + "\" conflict because " + reason + "." + kUseAliases + " " + locations;
}

TEST(OverlappingFieldsCanBeMerged, SameResponseKey) {
  // Two fields under one key merge when they have the same field name and the same arguments. The
  // order of arguments does not matter, nor does that of fields within an input object, but the
  // kind of number does: 1 and 1.0 differ. Directives are not compared. A location starts at the
  // alias, so in "{ dog { fido: name fido: nickname } }" the fields are at columns 9 and 20, and
  // the message names them in the order they are met.
  expectTable(
      overlappingFieldsCanBeMergedRule(),
      {
          {"unique fields", "{ dog { name nickname } }", {}},
          {"identical fields", "{ dog { name name } }", {}},
          {"identical fields with identical arguments",
           "{ dog { doesKnowCommand(dogCommand: SIT) doesKnowCommand(dogCommand: SIT) } }", {}},
          {"directives do not matter", "{ dog { name @include(if: true) name @include(if: false) } }", {}},
          {"different arguments under different aliases",
           "{ dog { knowsSit: doesKnowCommand(dogCommand: SIT) knowsDown: doesKnowCommand(dogCommand: DOWN) } }", {}},
          {"arguments and object fields in any order",
           "{ dog { isAtLocation(x: 0, y: 1) isAtLocation(y: 1, x: 0) } a: any(a: {x: 1, y: [2]}) a: any(a: {y: [2], x: 1}) }",
           {}},
          {"same alias, different fields", "{ dog { fido: name fido: nickname } }",
           {conflict("fido", "\"name\" and \"nickname\" are different fields", "@1:9 @1:20")}},
          {"an alias masking a field", "{ dog { name: nickname name } }",
           {conflict("name", "\"nickname\" and \"name\" are different fields", "@1:9 @1:24")}},
          {"an argument added", "{ dog { doesKnowCommand doesKnowCommand(dogCommand: HEEL) } }",
           {conflict("doesKnowCommand", "they have differing arguments", "@1:9 @1:25")}},
          {"different argument values", "{ dog { doesKnowCommand(dogCommand: SIT) doesKnowCommand(dogCommand: HEEL) } }",
           {conflict("doesKnowCommand", "they have differing arguments", "@1:9 @1:42")}},
          {"an integer and a float are different values", "{ a: any(a: 1) a: any(a: 1.0) }",
           {conflict("a", "they have differing arguments", "@1:3 @1:16")}},
          {"__typename", "{ dog { __typename __typename t: __typename } }", {}},
          {"__typename against a field", "{ dog { name: __typename name } }",
           {conflict("name", "\"__typename\" and \"name\" are different fields", "@1:9 @1:26")}},
      });
}

TEST(OverlappingFieldsCanBeMerged, Fragments) {
  // In "each conflict once" A and B are spread together under f1, f2 and f3, yet their pair of
  // fields is reported a single time, even though f2 spreads them in the other order. Only f3 adds
  // errors, for its own field c against a and against b. In the cycle the same two fields are
  // reported in both orders, once with A's field first and once with B's.
  expectTable(
      overlappingFieldsCanBeMergedRule(),
      {
          {"the same fragment twice", "{ dog { ...A ...A } }\nfragment A on Dog { name }", {}},
          {"two fragments", "{ dog { ...A ...B } }\nfragment A on Dog { x: name }\nfragment B on Dog { x: nickname }",
           {conflict("x", "\"name\" and \"nickname\" are different fields", "@2:21 @3:21")}},
          {"a field against a fragment", "{ dog { x: name ...A } }\nfragment A on Dog { x: nickname }",
           {conflict("x", "\"name\" and \"nickname\" are different fields", "@1:9 @2:21")}},
          {"a field against a fragment spread by a fragment",
           "{ dog { x: name ...A } }\nfragment A on Dog { ...B }\nfragment B on Dog { x: nickname }",
           {conflict("x", "\"name\" and \"nickname\" are different fields", "@1:9 @3:21")}},
          {"each conflict once",
           "{\n  f1 { ...A ...B }\n  f2 { ...B ...A }\n  f3 { ...A ...B x: c }\n}\n"
           "fragment A on Deep { x: a }\nfragment B on Deep { x: b }",
           {conflict("x", "\"a\" and \"b\" are different fields", "@6:22 @7:22"),
            conflict("x", "\"c\" and \"a\" are different fields", "@4:18 @6:22"),
            conflict("x", "\"c\" and \"b\" are different fields", "@4:18 @7:22")}},
          {"unknown fragments are ignored",
           "{ dog { name ...Unknown ...Known } }\nfragment Known on Dog { name ...OtherUnknown }", {}},
          {"fragment cycles end",
           "{ dog { ...A } }\nfragment A on Dog { name ...B }\nfragment B on Dog { name: nickname ...A }",
           {conflict("name", "\"name\" and \"nickname\" are different fields", "@2:21 @3:21"),
            conflict("name", "\"nickname\" and \"name\" are different fields", "@3:21 @2:21")}},
      });
}

TEST(OverlappingFieldsCanBeMerged, SubSelections) {
  // The locations give the first field and its conflicting subfields, then the second field and
  // its own: f1 at 1:3, x at 1:8, f1 at 1:15, x at 1:20. Within each half the order follows the
  // conflicts, not the document. In the nested fragments x is compared before y, so J's x at 21:3
  // is listed ahead of I's y at 17:3.
  expectTable(
      overlappingFieldsCanBeMergedRule(),
      {
          {"deep conflict", "{ f1 { x: a } f1 { x: b } }",
           {conflict("f1", "subfields \"x\" conflict because \"a\" and \"b\" are different fields", "@1:3 @1:8 @1:15 @1:20")}},
          {"several deep conflicts", "{ f1 { x: a y: c } f1 { x: b y: a } }",
           {conflict("f1",
                     "subfields \"x\" conflict because \"a\" and \"b\" are different fields and subfields \"y\" conflict "
                     "because \"c\" and \"a\" are different fields",
                     "@1:3 @1:8 @1:13 @1:20 @1:25 @1:30")}},
          {"very deep conflict", "{ f1 { deep { x: a } } f1 { deep { x: b } } }",
           {conflict("f1",
                     "subfields \"deep\" conflict because subfields \"x\" conflict because \"a\" and \"b\" are different "
                     "fields",
                     "@1:3 @1:8 @1:15 @1:24 @1:29 @1:36")}},
          {"reported at the nearest common ancestor", "{ f1 { deep { x: a } deep { x: b } } f1 { deep { y: a } } }",
           {conflict("deep", "subfields \"x\" conflict because \"a\" and \"b\" are different fields",
                     "@1:8 @1:15 @1:22 @1:29")}},
          {"deep conflict through nested fragments",
           "{\n  f1 {\n    ...F\n  }\n  f1 {\n    ...I\n  }\n}\n"
           "fragment F on Deep {\n  x: a\n  ...G\n}\n"
           "fragment G on Deep {\n  y: c\n}\n"
           "fragment I on Deep {\n  y: b\n  ...J\n}\n"
           "fragment J on Deep {\n  x: b\n}",
           {conflict("f1",
                     "subfields \"x\" conflict because \"a\" and \"b\" are different fields and subfields \"y\" conflict "
                     "because \"c\" and \"b\" are different fields",
                     "@2:3 @10:3 @14:3 @5:3 @21:3 @17:3")}},
      });
}

TEST(OverlappingFieldsCanBeMerged, ParentTypes) {
  // An object cannot have two different object types at once, so fields under such parents may
  // differ in name and arguments. What they return must still have one shape, because the response
  // key is the same: Int against String, String! against String and a list against a single object
  // are all conflicts. An interface parent can apply together with an object type, so there the
  // full comparison holds.
  expectTable(
      overlappingFieldsCanBeMergedRule(),
      {
          {"inline fragments on different object types may differ",
           "{ catOrDog { ... on Dog { name: nickname } ... on Cat { name } } }", {}},
          {"different object types may use one alias for different fields of one type",
           "{ someBox { ... on IntBox { scalar: unrelatedField } ... on StringBox { scalar } } }", {}},
          {"exclusive parents make their sub-selections exclusive",
           "{ someBox { ... on IntBox { deep { x: a } } ... on StringBox { deep { x: b } } } }", {}},
          {"an object type and an interface are not exclusive", "{ pet { ... on Dog { name: nickname } name } }",
           {conflict("name", "\"nickname\" and \"name\" are different fields", "@1:22 @1:39")}},
          {"the same object type is not exclusive", "{ dog { ... on Dog { name: nickname } name } }",
           {conflict("name", "\"nickname\" and \"name\" are different fields", "@1:22 @1:39")}},
          {"exclusive parents, conflicting scalar types",
           "{ boxUnion { ... on IntBox { scalar } ... on StringBox { scalar } } }",
           {conflict("scalar", "they return conflicting types \"Int\" and \"String\"", "@1:30 @1:58")}},
          {"exclusive parents, differing nullability",
           "{ boxUnion { ... on NonNullStringBox { scalar } ... on StringBox { scalar } } }",
           {conflict("scalar", "they return conflicting types \"String!\" and \"String\"", "@1:40 @1:68")}},
          {"exclusive parents, a list and an object",
           "{ boxUnion { ... on IntBox { box: listStringBox { scalar } } ... on StringBox { box: stringBox { scalar } } } }",
           {conflict("box", "they return conflicting types \"[StringBox]\" and \"StringBox\"", "@1:30 @1:81")}},
          {"exclusive parents, the same composite type in both",
           "{ someBox { ... on IntBox { box: stringBox { scalar } } ... on StringBox { box: stringBox { scalar } } } }",
           {}},
      });
}

TEST(OverlappingFieldsCanBeMerged, IdenticalCopiesCountOnce) {
  std::string doc = "{ dog {";
  for (int i = 0; i < 1000; ++i) doc += " a: name";
  for (int i = 0; i < 1000; ++i) doc += " a: nickname";
  doc += " } }";
  // Of the million possible pairs of a name and a nickname only the first is reported. "{ dog {"
  // takes 7 columns and each " a: name" takes 8, so the first field is at column 9 and the first
  // nickname follows 1000 copies later, at 9 + 8000 = 8009.
  EXPECT_EQ(errorsOf(overlappingFieldsCanBeMergedRule(), doc),
            (std::vector<std::string>{conflict("a", "\"name\" and \"nickname\" are different fields", "@1:9 @1:8009")}));
}

// ---- Shapes that are slow for a naive check -------------------------------------------------

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(OverlappingFieldsCanBeMerged, ThousandsOfSameNamedLeaves) {
  // Comparing each pair of the 5000 fields would take 12,497,500 comparisons.
  EXPECT_TRUE(errorsOf(overlappingFieldsCanBeMergedRule(), "{ dog {" + repeat(" name", 5000) + " } }").empty());
}

TEST(OverlappingFieldsCanBeMerged, ThousandsOfSameNamedObjects) {
  // The 3000 copies make 4,498,500 pairs, and each pair would have two levels of sub-selections to
  // compare again.
  EXPECT_TRUE(
      errorsOf(overlappingFieldsCanBeMergedRule(), "{ dog {" + repeat(" owner { name pets { name } }", 3000) + " } }")
          .empty());
}

TEST(OverlappingFieldsCanBeMerged, ThousandsOfAliases) {
  std::string doc = "{ dog {";
  // Each key occurs once, so there is no pair to compare and the work lies in grouping the fields
  // by key.
  for (int i = 0; i < 5000; ++i) doc += " a" + std::to_string(i) + ": name";
  // Closes only the first dog; the aliased dogs that follow are fields of the query itself.
  doc += " }";
  for (int i = 0; i < 2000; ++i) doc += " d" + std::to_string(i) + ": dog { name }";
  doc += " }";
  EXPECT_TRUE(errorsOf(overlappingFieldsCanBeMergedRule(), doc).empty());
}

TEST(OverlappingFieldsCanBeMerged, ManyFragmentsSpreadTogether) {
  // 500 fragments in one selection set make 124,750 pairs of fragments, apart from the field name
  // that each of them is also compared with.
  std::string doc = "{ dog {";
  for (int i = 0; i < 500; ++i) doc += " ...F" + std::to_string(i);
  doc += " name } }\n";
  for (int i = 0; i < 500; ++i) doc += "fragment F" + std::to_string(i) + " on Dog { name barkVolume owner { name } }\n";
  EXPECT_TRUE(errorsOf(overlappingFieldsCanBeMergedRule(), doc).empty());
  // One conflicting fragment among them is found, against the field and against each other fragment.
  std::string bad = doc + "fragment Bad on Dog { name: nickname }\n";
  // Replacing zero characters inserts the text. The first " name }" is the one in the operation,
  // because the operation comes before the fragments, so Bad is spread next to the others.
  bad.replace(bad.find(" name }"), 0, " ...Bad");
  const RuleEntry rule = overlappingFieldsCanBeMergedRule();
  // Bad's field conflicts with the operation's own name and with the name in each of the 500
  // fragments, hence 501. A limit of 0 means no limit, so the count is not cut short.
  EXPECT_EQ(errorsOf(std::span(&rule, 1), bad, ValidateOptions{0}).size(), 501u);
}

TEST(OverlappingFieldsCanBeMerged, ManyConflictsEndAtTheErrorLimit) {
  std::string doc = "{ dog {";
  // Each copy has a different argument value, so any two of them conflict: 4,498,500 pairs in all,
  // far too many to report.
  for (int i = 0; i < 3000; ++i) doc += " x: isAtLocation(x: " + std::to_string(i) + ")";
  doc += " } }";
  auto errors = errorsOf(overlappingFieldsCanBeMergedRule(), doc);
  // The limit's worth of errors plus the closing message.
  ASSERT_EQ(errors.size(), kDefaultMaxErrors + 1);
  // The first copy, " x: isAtLocation(x: 0)", is 22 characters long, which puts the second field
  // at 9 + 22 = 31.
  EXPECT_EQ(errors[0], conflict("x", "they have differing arguments", "@1:9 @1:31"));
  EXPECT_EQ(errors.back(), "Too many validation errors, error limit reached. Validation aborted.");
}

TEST(OverlappingFieldsCanBeMerged, SubFieldConflictsOfOnePairAreListedUpToALimit) {
  // The single x in the first d conflicts with each of the 300 in the second, so one pair of d
  // fields has 300 reasons to conflict.
  std::string doc = "{ d: dog { x: name } d: dog {";
  for (int i = 0; i < 300; ++i) doc += " x: isAtLocation(x: " + std::to_string(i) + ")";
  doc += " } }";
  auto errors = errorsOf(overlappingFieldsCanBeMergedRule(), doc);
  ASSERT_FALSE(errors.empty());
  const std::string& first = errors[0];
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix. The full text would be too long to spell out.
  EXPECT_EQ(first.rfind("Fields \"d\" conflict because subfields \"x\" conflict because \"name\" and \"isAtLocation\" "
                        "are different fields and subfields \"x\"",
                        0),
            0u)
      << first;
  std::size_t locations = 0;
  // Each location in the message is preceded by a space, so counting " @" counts the locations.
  for (std::size_t at = first.find(" @"); at != std::string::npos; at = first.find(" @", at + 1)) ++locations;
  // Two locations for the d fields themselves and two for each of the 100 listed subfield
  // conflicts, 202 in all. Without the cap there would be 602.
  EXPECT_EQ(locations, 2 + 2 * 100u);
}

// Two chains of fragments, each level one field deeper, compared level by level.
std::string parallelChains(int length) {
  std::string doc = "{ human { ...F0 ...G0 } }\n";
  // With a length of 2, F0 selects relatives with ...F1, F1 selects relatives with ...F2, and F2
  // ends with name; the G chain does the same. Each fragment is short, so the depth appears only
  // when the spreads are followed.
  for (int i = 0; i < length; ++i) {
    std::string next = std::to_string(i + 1);
    doc += "fragment F" + std::to_string(i) + " on Human { relatives { ...F" + next + " } }\n";
    doc += "fragment G" + std::to_string(i) + " on Human { relatives { ...G" + next + " } }\n";
  }
  doc += "fragment F" + std::to_string(length) + " on Human { name }\n";
  doc += "fragment G" + std::to_string(length) + " on Human { name }\n";
  return doc;
}

TEST(OverlappingFieldsCanBeMerged, LongFragmentChains) {
  EXPECT_TRUE(errorsOf(overlappingFieldsCanBeMergedRule(), parallelChains(400)).empty());
  // A conflict at the end of the chains is found through all levels.
  std::string doc = parallelChains(100);
  // The last "{ name }" in the text is the body of the final G fragment, and 8 is its length.
  // Afterwards the F chain ends in name and the G chain in iq under the same key.
  doc.replace(doc.rfind("{ name }"), 8, "{ name: iq }");
  auto errors = errorsOf(overlappingFieldsCanBeMergedRule(), doc);
  // The conflict at the bottom is reported once, from the topmost relatives fields, and not again
  // for each level in between.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Fields \"relatives\" conflict because subfields \"relatives\" conflict because", 0), 0u)
      << errors[0];
}

TEST(OverlappingFieldsCanBeMerged, ComparisonsTooDeepGiveAnError) {
  // 600 levels exceed the limit of 512, while the 400 of the test above stay below it. The rule
  // reports this once and lists no conflicts. The location, 1:9, is the brace that opens the
  // selection set of human, where both chains are spread.
  EXPECT_EQ(errorsOf(overlappingFieldsCanBeMergedRule(), parallelChains(600)),
            (std::vector<std::string>{"Fields are nested through fragments more than 512 levels deep; they cannot be "
                                      "checked for conflicts. @1:9"}));
}

// ---- One response name under many fragments, aliases or levels ------------------------------

// `count` fragments F<i> on Dog, one a line from line 2, each selecting `same` as `field(i)`
// gives, all spread in one selection set on line 1.
template <class Field>
std::string sameNameFragments(int count, Field field) {
  std::string spreads, fragments;
  for (int i = 0; i < count; ++i) {
    spreads += " ...F" + std::to_string(i);
    fragments += "fragment F" + std::to_string(i) + " on Dog { same: " + field(i) + " }\n";
  }
  return "{ dog {" + spreads + " } }\n" + fragments;
}

// Where `same` of fragment F<i> stands.
std::string sameAt(int i) {
  return "@" + std::to_string(i + 2) + ":" + std::to_string(std::string("fragment F" + std::to_string(i) + " on Dog { ").size() + 1);
}

TEST(OverlappingFieldsCanBeMerged, ManyFragmentsUnderOneResponseName) {
  constexpr int kCount = 300;
  const RuleEntry rule = overlappingFieldsCanBeMergedRule();
  const ValidateOptions noLimit{0};
  // All 300 fragments select the same field, which makes 44,850 pairs with nothing to report.
  EXPECT_TRUE(errorsOf(rule, sameNameFragments(kCount, [](int) { return std::string("name"); })).empty());
  // The last differs in its sub-selection only: nothing conflicts.
  EXPECT_TRUE(errorsOf(rule, sameNameFragments(kCount, [](int i) {
                return std::string(i + 1 < kCount ? "owner { name }" : "owner { pets { name } }");
              })).empty());
  // The last selects another field: it conflicts with each of the others, in their order.
  std::vector<std::string> expected;
  // Runs over the indexes 0 to 298, each paired with F299. The first expected error therefore has
  // the locations 2:22 and 301:24.
  for (int i = 0; i + 1 < kCount; ++i) {
    expected.push_back(conflict("same", "\"name\" and \"nickname\" are different fields", sameAt(i) + " " + sameAt(kCount - 1)));
  }
  // The limit is lifted so that all 299 errors can be compared, in order.
  EXPECT_EQ(errorsOf(std::span(&rule, 1),
                     sameNameFragments(kCount, [](int i) { return std::string(i + 1 < kCount ? "name" : "nickname"); }),
                     noLimit),
            expected);
  // A conflict deep in the odd one's sub-selection is found against every other too.
  const std::vector<std::string> deep = errorsOf(
      std::span(&rule, 1),
      sameNameFragments(kCount, [](int i) { return std::string(i + 1 < kCount ? "owner { n: name }" : "owner { n: __typename }"); }),
      noLimit);
  // One error for each pair of the odd fragment with another. The 299 that agree give none among
  // themselves.
  ASSERT_EQ(deep.size(), static_cast<std::size_t>(kCount - 1));
  // The period at the end of the prefix shows that the reason holds this single subfield conflict
  // and nothing after it.
  EXPECT_EQ(deep[0].rfind("Fields \"same\" conflict because subfields \"n\" conflict because \"name\" and \"__typename\" "
                          "are different fields.",
                          0),
            0u)
      << deep[0];
}

// `doc` with enough fragments beside its own to be checked as a large document is.
std::string amongManyFragments(const std::string& doc) {
  std::string out = doc;
  // The added fragments come after the document and start on new lines, so positions in the
  // original text do not move. Nothing spreads them, and none of the cases below uses their names
  // or selects barkVolume.
  for (int i = 0; i < 20; ++i) out += "\nfragment Other" + std::to_string(i) + " on Dog { barkVolume }";
  return out;
}

TEST(OverlappingFieldsCanBeMerged, WhatMakesFieldsAlikeIsSurveyedInTheWholeDocument) {
  // The rows look alike at first but need different answers. In the first, x stands for two
  // different fields in the document as a whole, yet A and B agree and C is not spread. In the
  // second, the name and the arguments agree, but the parents give Int and String. In the third, A
  // selects nothing itself and gets its x from C, while B has its own x and also spreads C, so C's
  // x at 4:21 meets B's at 3:26.
  std::vector<Case> cases = {
          {"a fragment nobody spreads makes a key vary, not conflict",
           "{ dog { ...A ...B } }\nfragment A on Dog { x: name }\nfragment B on Dog { x: name }\n"
           "fragment C on Dog { x: nickname }",
           {}},
          {"fields alike but for their parent type still have their types compared",
           "{ boxUnion { ...A ...B } }\nfragment A on IntBox { scalar }\nfragment B on StringBox { scalar }",
           {conflict("scalar", "they return conflicting types \"Int\" and \"String\"", "@2:24 @3:27")}},
          {"fields alike through a fragment they spread",
           "{ dog { ...A ...B } }\nfragment A on Dog { ...C }\nfragment B on Dog { ...C x: name }\n"
           "fragment C on Dog { x: nickname }",
           {conflict("x", "\"nickname\" and \"name\" are different fields", "@4:21 @3:26"),
            conflict("x", "\"name\" and \"nickname\" are different fields", "@3:26 @4:21")}},
  };
  // The loop takes each case by reference, because the document is changed in place before the
  // table is run.
  for (Case& c : cases) c.document = amongManyFragments(c.document);
  expectTable(overlappingFieldsCanBeMergedRule(), cases);
}

TEST(OverlappingFieldsCanBeMerged, ManyAliasesOfOneFieldWithDifferentSubSelections) {
  std::string doc = "{";
  // Any two of the 2000 fields share the key "same" but no sub-field key, so 1,999,000 pairs would
  // be compared for nothing.
  for (int i = 0; i < 2000; ++i) doc += " same: dog { k" + std::to_string(i) + ": name }";
  EXPECT_TRUE(errorsOf(overlappingFieldsCanBeMergedRule(), doc + " }").empty());
  // One more whose sub-field takes the name of another's for a different field.
  const std::size_t firstAt = doc.find("same: dog { k7: name }") + 1;
  // The prefix "same: dog { " is 12 characters long, the same distance as the oddAt + 12 expected
  // below.
  const std::size_t innerAt = firstAt + std::string("same: dog { ").size();
  // Must be taken before the text is appended: the added space lands at column size + 1 and the
  // field at size + 2.
  const std::size_t oddAt = doc.size() + 2;
  doc += " same: dog { k7: nickname } }";
  EXPECT_EQ(errorsOf(overlappingFieldsCanBeMergedRule(), doc),
            (std::vector<std::string>{conflict(
                "same", "subfields \"k7\" conflict because \"name\" and \"nickname\" are different fields",
                "@1:" + std::to_string(firstAt) + " @1:" + std::to_string(innerAt) + " @1:" + std::to_string(oddAt) +
                    " @1:" + std::to_string(oddAt + 12))}));
}

// `copies` copies of a chain `levels` deep of `owner` fields, the leaf of copy i as `leaf(i)`.
template <class Leaf>
std::string deepCopies(int copies, int levels, Leaf leaf) {
  std::string doc = "{";
  for (int c = 0; c < copies; ++c) {
    doc += " dog {";
    // Each level opens two fields, owner and pets, so 30 levels put the leaf 60 fields below dog.
    for (int l = 0; l < levels; ++l) doc += " owner { pets {";
    doc += " " + leaf(c);
    for (int l = 0; l < levels; ++l) doc += " } }";
    doc += " }";
  }
  return doc + " }";
}

TEST(OverlappingFieldsCanBeMerged, DeepCopiesOfTheSameSelection) {
  const RuleEntry rule = overlappingFieldsCanBeMergedRule();
  // 120 copies make 7,140 pairs of dog fields, and each pair is alike all the way down.
  EXPECT_TRUE(errorsOf(rule, deepCopies(120, 30, [](int) { return std::string("name"); })).empty());
  // Here the copies differ, but only in the key of the leaf, so no difference shows until the very
  // bottom and no two leaves share a key.
  EXPECT_TRUE(errorsOf(rule, deepCopies(120, 30, [](int c) { return "n" + std::to_string(c) + ": name"; })).empty());
  // Two copies whose leaves take one name for different fields: one conflict, through every level.
  const std::vector<std::string> errors = errorsOf(rule, deepCopies(120, 30, [](int c) {
    return c == 40 ? std::string("n: nickname") : c == 80 ? std::string("n: name") : "n" + std::to_string(c) + ": name";
  }));
  // Copies 40 and 80 alone use the key n; the other leaves carry their own index. Their conflict
  // shows up at each of the 60 nested levels but is reported once, at the dog fields.
  ASSERT_EQ(errors.size(), 1u);
  std::string reason;
  // Rebuilds the chain of reasons from the outside in, one owner and pets pair per level. Copy 40
  // comes first in the document, so nickname is named before name.
  for (int l = 0; l < 30; ++l) reason += "subfields \"owner\" conflict because subfields \"pets\" conflict because ";
  reason += "subfields \"n\" conflict because \"nickname\" and \"name\" are different fields";
  EXPECT_EQ(errors[0].rfind("Fields \"dog\" conflict because " + reason + ".", 0), 0u) << errors[0];
}

// ---- All rules together ---------------------------------------------------------------------

TEST(ArgumentAndValueRules, ReportInDocumentOrder) {
  const auto all = specifiedRules();
  // The errors are not sorted by position. The missing req2 is located at the field, 1:10, but
  // comes last, after the errors about the arguments inside that field. Of the two req1 values
  // only "one" is wrong for an Int; the duplicate itself is a separate error with both locations.
  EXPECT_EQ(errorsOf(all, "{ args { multipleReqs(req1: \"one\", req1: 2) } }"),
            (std::vector<std::string>{
                "There can be only one argument named \"req1\". @1:23 @1:36",
                "Int cannot represent non-integer value: \"one\" @1:29",
                "Field \"multipleReqs\" argument \"req2\" of type \"Int!\" is required, but it was not provided. @1:10",
            }));
  // The variable error comes last although its first location, 1:8, is the earliest in the
  // document: its usages have to be gathered from the whole operation before they can be judged.
  // The duplicate requiredField does not stop its second value from being checked.
  EXPECT_EQ(errorsOf(all,
                     "query ($v: Int) { args { nonNullIntArg(i: $v) searchArg(search: {requiredField: true, "
                     "requiredField: 1, nope: 2}) } }"),
            (std::vector<std::string>{
                "There can be only one input field named \"requiredField\". @1:66 @1:87",
                "Boolean cannot represent a non boolean value: 1 @1:102",
                "Field \"nope\" is not defined by type \"Search\". @1:105",
                "Variable \"$v\" of type \"Int\" used in position expecting type \"Int!\". @1:8 @1:43",
            }));
  // The conflict between the two name fields comes before the unknown argument of the first one,
  // so the selection set is compared as a whole before the arguments of its fields are looked at.
  EXPECT_EQ(errorsOf(all, "{ dog { name(surnam: true) name } }"),
            (std::vector<std::string>{
                conflict("name", "they have differing arguments", "@1:9 @1:28"),
                "Unknown argument \"surnam\" on field \"Dog.name\". Did you mean \"surname\"? @1:14",
            }));
}

}  // namespace
}  // namespace graph::runtime::validation
