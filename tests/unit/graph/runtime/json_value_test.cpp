/*
 * Checks the JsonValue type: what its accessors answer for each kind, how objects merge and find
 * keys, what equality means, and how long shared contents live. Most values are built through the
 * factories, while the lifetime and thread tests parse text to get a whole tree whose pieces can
 * be copied out. Copies share storage, so those tests drop the original and then read through what
 * is left. The sizes used elsewhere are chosen around the limits where storage or lookup changes
 * its method.
 */
#include "graph/runtime/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "graph/runtime/json_reader.h"

namespace graph::runtime {
namespace {

JsonValue num(const char* t) { return JsonValue::number(t); }
// Takes a C string, so the text ends at the first NUL. The inline limit test needs a NUL inside
// its text and calls JsonValue::string with a std::string instead.
JsonValue str(const char* t) { return JsonValue::string(t); }

// Asking a value for another kind's contents is allowed and answers with false, an empty text,
// zero or a null pointer, so callers may read first and check the kind later.
TEST(JsonValue, AccessorsAnswerOnlyForTheirOwnKind) {
  struct Case {
    JsonValue v;
    JsonKind kind;
    const char* name;
    bool asBool;
    std::string asString;
    std::string numberText;
    std::size_t size;
  };
  // The number and the string hold the same characters, 1.50, yet each shows them through its own
  // accessor alone. The size of a string is 0, not its length: size counts elements or members.
  const std::vector<Case> cases = {
      {JsonValue(), JsonKind::Null, "null", false, "", "", 0},
      {JsonValue::boolean(true), JsonKind::Bool, "bool", true, "", "", 0},
      {JsonValue::boolean(false), JsonKind::Bool, "bool", false, "", "", 0},
      {num("1.50"), JsonKind::Number, "number", false, "", "1.50", 0},
      {str("1.50"), JsonKind::String, "string", false, "1.50", "", 0},
      {JsonValue::array({num("1"), str("x")}), JsonKind::Array, "array", false, "", "", 2},
      {JsonValue::array({}), JsonKind::Array, "array", false, "", "", 0},
      {JsonValue::object({{"a", num("1")}}), JsonKind::Object, "object", false, "", "", 1},
      {JsonValue::object({}), JsonKind::Object, "object", false, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.kind(), c.kind);
    EXPECT_EQ(kindName(c.v.kind()), c.name);
    EXPECT_EQ(c.v.asBool(), c.asBool);
    EXPECT_EQ(c.v.asString(), c.asString);
    EXPECT_EQ(c.v.numberText(), c.numberText);
    EXPECT_EQ(c.v.size(), c.size);
    EXPECT_EQ(c.v.isNull(), c.kind == JsonKind::Null);
    EXPECT_EQ(c.v.isObject(), c.kind == JsonKind::Object);
    EXPECT_EQ(c.v.isArray(), c.kind == JsonKind::Array);
    EXPECT_EQ(c.v.elements().size(), c.kind == JsonKind::Array ? c.size : 0u);
    EXPECT_EQ(c.v.members().size(), c.kind == JsonKind::Object ? c.size : 0u);
    // Objects are left out because one of them does have a member "a".
    if (c.kind != JsonKind::Object) {
      EXPECT_EQ(c.v.find("a"), nullptr);
    }
  }
}

// Follows the same rule for objects built in code as for decoded ones. In the three times case x
// goes from 1 to "2" to null and stays in front of y, although its last value was given after y.
TEST(JsonValue, RepeatedKeysKeepFirstPositionAndLastValue) {
  struct Case {
    const char* name;
    std::vector<JsonMember> in;
    std::vector<JsonMember> want;
  };
  std::vector<Case> cases = {
      {"none repeated", {{"b", num("1")}, {"a", num("2")}}, {{"b", num("1")}, {"a", num("2")}}},
      {"first repeated last", {{"a", num("1")}, {"b", num("2")}, {"a", num("3")}}, {{"a", num("3")}, {"b", num("2")}}},
      {"three times", {{"x", num("1")}, {"x", str("2")}, {"y", num("0")}, {"x", JsonValue()}},
       {{"x", JsonValue()}, {"y", num("0")}}},
  };
  // A large object (past the small-object path): keys k0..k39, then k5 and k30 again.
  Case big{"large object", {}, {}};
  for (int i = 0; i < 40; ++i) {
    big.in.push_back({"k" + std::to_string(i), num(std::to_string(i).c_str())});
    big.want.push_back({"k" + std::to_string(i), num(std::to_string(i).c_str())});
  }
  big.in.push_back({"k5", str("five")});
  big.in.push_back({"k30", str("thirty")});
  // The wanted list can be indexed by key number because k0 to k39 were pushed in order. The input
  // has 42 members, the result must have 40.
  big.want[5].value = str("five");
  big.want[30].value = str("thirty");
  cases.push_back(big);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue v = JsonValue::object(c.in);
    ASSERT_EQ(v.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(v.members()[i], c.want[i]) << "member " << i;
      const JsonValue* found = v.find(c.want[i].key);
      ASSERT_NE(found, nullptr) << c.want[i].key;
      EXPECT_EQ(*found, c.want[i].value);
    }
  }
}

// The sizes 8 and 9 lie on either side of the step from the small-object path to the index; 1 and
// 200 are well inside each.
TEST(JsonValue, FindInSmallAndLargeObjects) {
  for (int n : {1, 8, 9, 200}) {
    SCOPED_TRACE(n);
    // The keys stay distinct since 7 and 1000 have no common factor and i is below 1000. With 200
    // members the numbers wrap: i = 143 gives key1 while i = 142 gives key994.
    std::vector<JsonMember> ms;
    // Keys in an order that is not sorted, to exercise the index.
    for (int i = n - 1; i >= 0; --i) ms.push_back({"key" + std::to_string(i * 7 % 1000), num(std::to_string(i).c_str())});
    JsonValue v = JsonValue::object(ms);
    for (const auto& m : ms) {
      const JsonValue* f = v.find(m.key);
      ASSERT_NE(f, nullptr) << m.key;
      EXPECT_EQ(*f, m.value);
    }
    // These misses lie close to real keys or at the ends of the order: "key" is a prefix of every
    // key, "key00" extends the existing key0, the empty key sorts before all of them and "zzz"
    // after.
    EXPECT_EQ(v.find("key"), nullptr);
    EXPECT_EQ(v.find("key00"), nullptr);
    EXPECT_EQ(v.find(""), nullptr);
    EXPECT_EQ(v.find("zzz"), nullptr);
  }
}

TEST(JsonValue, ArrayElementsAndOutOfRangeIsNull) {
  JsonValue a = JsonValue::array({num("1"), str("two"), JsonValue::boolean(true)});
  EXPECT_EQ(a.at(0), num("1"));
  EXPECT_EQ(a.at(1), str("two"));
  EXPECT_EQ(a.at(2), JsonValue::boolean(true));
  // Unlike find, at has no pointer to return for a miss; it yields a null value, both past the end
  // and on a value that is not an array. A caller cannot tell this from a null element without
  // checking size.
  EXPECT_TRUE(a.at(3).isNull());
  EXPECT_TRUE(str("x").at(0).isNull());
}

// No conversion takes place between kinds or spellings: 1.0 is not 1, null is not false, and an
// empty array is not an empty object.
TEST(JsonValue, EqualityIsExact) {
  EXPECT_EQ(num("1.0"), num("1.0"));
  EXPECT_NE(num("1.0"), num("1"));  // numbers compare by their text
  EXPECT_NE(num("1"), str("1"));
  EXPECT_NE(JsonValue(), JsonValue::boolean(false));
  EXPECT_NE(JsonValue::boolean(true), JsonValue::boolean(false));
  EXPECT_NE(JsonValue::array({}), JsonValue::object({}));
  EXPECT_EQ(JsonValue::array({num("1"), str("a")}), JsonValue::array({num("1"), str("a")}));
  EXPECT_NE(JsonValue::array({num("1"), str("a")}), JsonValue::array({str("a"), num("1")}));
  // Member order counts.
  EXPECT_NE(JsonValue::object({{"a", num("1")}, {"b", num("2")}}), JsonValue::object({{"b", num("2")}, {"a", num("1")}}));
  EXPECT_NE(JsonValue::object({{"a", num("1")}}), JsonValue::object({{"a", num("2")}}));
}

TEST(JsonValue, CopiesShareContentsAndStayValidAfterTheOriginalGoes) {
  JsonValue copy;
  const JsonValue* inner = nullptr;
  {
    JsonValue original = JsonValue::object({{"list", JsonValue::array({str("a"), str("b")})}});
    copy = original;
    // Points into storage that original and copy share, so the address must be the same when
    // reached through either.
    inner = original.find("list");
    EXPECT_EQ(copy.find("list"), inner);  // the same storage, not a deep copy
  }
  ASSERT_NE(copy.find("list"), nullptr);
  EXPECT_EQ(copy.find("list")->at(1), str("b"));
  // Moving hands the contents on; copy is not read after this.
  JsonValue moved = std::move(copy);
  EXPECT_EQ(moved.find("list")->size(), 2u);
}


TEST(JsonValue, TextsEitherSideOfTheInlineLimitKeepEveryByte) {
  // Texts up to kInlineBytes live in the value itself, longer ones in an arena: each length
  // around the limit, with bytes that would show a shifted copy or a lost length.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, JsonValue::kInlineBytes - 1, JsonValue::kInlineBytes,
                        JsonValue::kInlineBytes + 1, std::size_t{255}, std::size_t{256}, std::size_t{70000}}) {
    // Beyond the inline limit, 255 and 256 are the last length that fits in one byte and the first
    // that does not, and 70000 is more than 16 bits can count.
    SCOPED_TRACE(n);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    if (n > 0) text[n - 1] = '\0';  // a NUL at the end is a byte like any other
    const JsonValue s = JsonValue::string(text);
    // The factory takes the bytes as given and does not check that they form a number, so the same
    // text serves for both kinds. They still compare unequal below, because the kind is part of
    // equality.
    const JsonValue d = JsonValue::number(text);
    EXPECT_EQ(s.asString(), text);
    EXPECT_EQ(d.numberText(), text);
    EXPECT_TRUE(s.numberText().empty());
    EXPECT_NE(s, d);
    JsonValue copy = s;
    EXPECT_EQ(copy, s);
    // As an object's key, read back by lookup in a small and in an indexed object.
    for (int members : {1, 20}) {
      std::vector<JsonMember> ms;
      // Adds 19 fillers for the object of 20 and none for the object of one. The text cannot equal
      // a filler, as it is empty, a single NUL or starts with an a, so it is not merged away and
      // stays the last member.
      for (int i = 0; i + 1 < members; ++i) ms.push_back({"k" + std::to_string(i), num("0")});
      ms.push_back({text, str("v")});
      const JsonValue o = JsonValue::object(ms);
      EXPECT_EQ(o.members().back().key, text);
      ASSERT_NE(o.find(text), nullptr);
      EXPECT_EQ(*o.find(text), str("v"));
    }
  }
}

// Pieces are copied out of a parsed document at different depths, then the document goes out of
// scope. The strings are longer than fourteen bytes so that they are not held inside the values
// themselves.
TEST(JsonValue, ValuesOutliveTheDocumentTheyWereReadFrom) {
  JsonValue inner, text, element;
  {
    auto parsed = parseJson(R"({"a": {"b": ["a text longer than fourteen bytes", 2]}, "c": "also long enough to be kept apart"})");
    ASSERT_FALSE(parsed.err);
    inner = *parsed.value.find("a");
    text = *parsed.value.find("c");
    element = parsed.value.find("a")->find("b")->at(0);
  }
  // Only the pieces are left; each keeps the whole tree alive.
  EXPECT_EQ(inner.find("b")->at(1).numberText(), "2");
  EXPECT_EQ(text.asString(), "also long enough to be kept apart");
  EXPECT_EQ(element.asString(), "a text longer than fourteen bytes");
  // A value built of decoded pieces keeps them alive too, and outlives its parts.
  JsonValue built;
  {
    JsonValue part = parseJson(R"(["one long string in another document", {"x": "yet another long string"}])").value;
    built = JsonValue::object({{"part", part}, {"text", text}});
  }
  // Drops the remaining direct handles, so from here built alone keeps both source documents
  // alive.
  inner = text = element = JsonValue();
  EXPECT_EQ(built.find("part")->at(0).asString(), "one long string in another document");
  EXPECT_EQ(built.find("part")->at(1).find("x")->asString(), "yet another long string");
  EXPECT_EQ(built.find("text")->asString(), "also long enough to be kept apart");
}

// Copying and dropping values changes a shared count, which must hold up when eight threads do it
// at once on one tree.
TEST(JsonValue, CopiesOfOneTreeAreTakenAndDroppedFromManyThreads) {
  std::string text = "[";
  for (int i = 0; i < 200; ++i) {
    text += std::string(i ? "," : "") + R"({"name": "a name of more than fourteen bytes )" + std::to_string(i) + "\"}";
  }
  text += "]";
  JsonValue doc = parseJson(text).value;
  ASSERT_EQ(doc.size(), 200u);
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes its own slot, so the counters need no
  // lock.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; doc and good are
    // shared by reference and outlive the join.
    threads.emplace_back([&, t] {
      JsonValue local = doc;  // every thread counts on the same tree
      for (int round = 0; round < 2000; ++round) {
        // As 7 and 200 have no common factor, 200 rounds visit every element once, so each thread
        // reads each element ten times. Adding t starts the threads at different elements.
        const int i = (round * 7 + t) % 200;
        JsonValue element = local.at(static_cast<std::size_t>(i));
        JsonValue name = *element.find("name");
        if (name.asString() == "a name of more than fourteen bytes " + std::to_string(i)) ++good[t];
      }
    });
  }
  // All threads must be finished before the counters are read and before doc is reset below, since
  // the threads use both by reference.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 2000) << "thread " << t;
  // The tree is still whole after every thread's references went.
  JsonValue last = doc.at(199);
  // With doc released, the single element in last is what keeps the tree, and the name inside it,
  // alive.
  doc = JsonValue();
  EXPECT_EQ(last.find("name")->asString(), "a name of more than fourteen bytes 199");
}

}  // namespace
}  // namespace graph::runtime
