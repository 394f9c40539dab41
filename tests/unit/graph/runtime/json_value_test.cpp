#include "graph/runtime/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace graph::runtime {
namespace {

JsonValue num(const char* t) { return JsonValue::number(t); }
JsonValue str(const char* t) { return JsonValue::string(t); }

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
    if (c.kind != JsonKind::Object) {
      EXPECT_EQ(c.v.find("a"), nullptr);
    }
  }
}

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

TEST(JsonValue, FindInSmallAndLargeObjects) {
  for (int n : {1, 8, 9, 200}) {
    SCOPED_TRACE(n);
    std::vector<JsonMember> ms;
    // Keys in an order that is not sorted, to exercise the index.
    for (int i = n - 1; i >= 0; --i) ms.push_back({"key" + std::to_string(i * 7 % 1000), num(std::to_string(i).c_str())});
    JsonValue v = JsonValue::object(ms);
    for (const auto& m : ms) {
      const JsonValue* f = v.find(m.key);
      ASSERT_NE(f, nullptr) << m.key;
      EXPECT_EQ(*f, m.value);
    }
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
  EXPECT_TRUE(a.at(3).isNull());
  EXPECT_TRUE(str("x").at(0).isNull());
}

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
    inner = original.find("list");
    EXPECT_EQ(copy.find("list"), inner);  // the same storage, not a deep copy
  }
  ASSERT_NE(copy.find("list"), nullptr);
  EXPECT_EQ(copy.find("list")->at(1), str("b"));
  JsonValue moved = std::move(copy);
  EXPECT_EQ(moved.find("list")->size(), 2u);
}

}  // namespace
}  // namespace graph::runtime
