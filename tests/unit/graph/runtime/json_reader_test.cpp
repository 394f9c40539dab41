/*
 * Checks the JSON reader through its results: text goes into parseJson, and the resulting tree, or
 * a null value plus an exact error message, is compared with a hand-built expectation. A second
 * group takes the same text one step further, through decodeRequestParams or
 * requestParamsFromJson, into query, operation name, variables and extensions. Error wording
 * counts as behaviour here, so rewording a message in the reader breaks these tables. The tests
 * share no state and can run in any order; the helpers at the top and the nesting builder further
 * down make the inputs and expected values.
 */
#include "graph/runtime/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/runtime/json_writer.h"

namespace graph::runtime {
namespace {

// Numbers are given as text because the value keeps that text and equality compares it: num("1")
// and num("1.0") differ.
JsonValue num(const char* t) { return JsonValue::number(t); }
JsonValue str(std::string t) { return JsonValue::string(std::move(t)); }

// For texts that must be readable. It returns a value, so a fatal ASSERT cannot be used here; a
// failed parse is recorded and the caller goes on with the null value that comes with an error.
// Callers that dereference what they look up therefore assert on it first.
JsonValue mustParse(std::string_view text) {
  auto r = parseJson(text);
  EXPECT_FALSE(r.err) << text << ": " << r.err.message();
  return r.value;
}

// Expected trees are built through the JsonValue factories, so this compares the reader with the
// value type's own construction. Equality includes member order, which makes the z, a, m case also
// a check that keys are not sorted.
TEST(ParseJson, EveryKindOfValue) {
  struct Case {
    std::string in;
    JsonValue want;
  };
  const std::vector<Case> cases = {
      {"null", JsonValue()},
      {"true", JsonValue::boolean(true)},
      {"false", JsonValue::boolean(false)},
      {"\"\"", str("")},
      {"\"abc\"", str("abc")},
      {R"("a\"b\\c\/d\b\f\n\r\t")", str("a\"b\\c/d\b\f\n\r\t")},
      {R"("\u00e9\u4e2d\ud83d\ude00\u0000")", str(std::string("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\0", 10))},
      {"\"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\"", str("\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80")},
      {"[]", JsonValue::array({})},
      {"{}", JsonValue::object({})},
      {"[1,\"a\",null,true,[],{}]",
       JsonValue::array({num("1"), str("a"), JsonValue(), JsonValue::boolean(true), JsonValue::array({}),
                         JsonValue::object({})})},
      {R"({"z":1,"a":{"b":[2]},"m":"x"})",
       JsonValue::object({{"z", num("1")}, {"a", JsonValue::object({{"b", JsonValue::array({num("2")})}})}, {"m", str("x")}})},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] } \n", JsonValue::object({{"a", JsonValue::array({num("1"), num("2")})}})},
      {R"({"":"empty key"})", JsonValue::object({{"", str("empty key")}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parseJson(c.in);
    // A fatal check leaves the whole test, so later cases are not run once one text is refused;
    // the trace names the text that stopped it.
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, c.want);
  }
}

// Each text would change if it passed through a machine number. 18446744073709551616 is one more
// than an unsigned 64-bit integer holds, -9223372036854775809 is one below the signed range, 1e400
// is too large for a double, and 1.50 or -0 would lose a digit or the sign on the way back.
TEST(ParseJson, NumbersKeepTheirExactText) {
  for (const char* n : {"0", "-0", "1.50", "1e400", "-1E-7", "1E+2", "0.000", "12345678901234567890",
                        "-9223372036854775809", "18446744073709551616", "3.141592653589793238462643383279",
                        "123456789012345678901234567890e-30"}) {
    SCOPED_TRACE(n);
    JsonValue v = mustParse(n);
    ASSERT_TRUE(v.isNumber());
    EXPECT_EQ(v.numberText(), n);
    // Also inside containers.
    JsonValue o = mustParse(std::string("{\"v\":[") + n + "]}");
    // Lookup answers with a null pointer for a missing key, so this must be fatal before the next
    // line dereferences it.
    ASSERT_NE(o.find("v"), nullptr);
    EXPECT_EQ(o.find("v")->at(0).numberText(), n);
  }
}

// Five written members become three. "a" keeps place 0 but takes the object written third, "b"
// keeps place 1 but ends as null, and "d" moves up to place 2. A null that comes last wins like
// any other value; it does not remove the key.
TEST(ParseJson, RepeatedKeysLastValueWinsAtFirstPosition) {
  JsonValue v = mustParse(R"({"a":1,"b":2,"a":{"c":3},"d":4,"b":null})");
  // Fatal, since the checks below index members 0 to 2 directly.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.members()[0].key, "a");
  EXPECT_EQ(v.members()[0].value, JsonValue::object({{"c", num("3")}}));
  EXPECT_EQ(v.members()[1].key, "b");
  EXPECT_TRUE(v.members()[1].value.isNull());
  EXPECT_EQ(v.members()[2].key, "d");
}

// Two rules decide most messages. If the text so far could still be continued into valid JSON, the
// end of input is reported, as for "tru" or "1e+". Otherwise the first character that cannot fit
// is named, together with what the reader was doing when it met it.
TEST(ParseJson, BadInputGetsADecoderMessage) {
  // The input is a std::string so that it can carry a NUL byte, as the "{}\0" case with its
  // explicit length of 3 does.
  struct Case {
    std::string in;
    std::string want;
  };
  // A leading zero ends the number at once: in "[-01]" the element is -0, so the 1 is reported as
  // following an array element, not as part of a numeric literal. For UTF-8 the reported byte is
  // the first that cannot belong: 0xc0 can never start a sequence and is named itself, while 0xe0
  // can, so for e0 80 af the blame falls on 0x80. A sequence cut off by the end of the text counts
  // as truncated input instead.
  const std::vector<Case> cases = {
      // Truncated input.
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"{\"a\":1,", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"a\\", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"\"\xe2\x82", "unexpected end of JSON input"},
      // A value expected.
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\\ufeff' looking for beginning of value"},
      {"\xc3\xa9", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"\xff", "invalid character '\\xff' looking for beginning of value"},
      // Object structure.
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\"}", "invalid character '}' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      // Array structure.
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      // Strings.
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\U0041\"", "invalid character 'U' in string escape code"},
      {"\"\\u00g0\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\\ud800\"", "invalid \\u escape: lone surrogate \\ud800"},
      {"\"\\ud800x\"", "invalid \\u escape: lone surrogate \\ud800"},
      {"\"\\ud800\\u0041\"", "invalid \\u escape: lone surrogate \\ud800"},
      {"\"\\udc00\"", "invalid \\u escape: lone surrogate \\udc00"},
      // Strict UTF-8 inside strings.
      {"\"\xff\"", "invalid UTF-8 byte 0xff in string literal"},
      {"\"ab\x80\"", "invalid UTF-8 byte 0x80 in string literal"},
      {"\"\xc0\xaf\"", "invalid UTF-8 byte 0xc0 in string literal"},          // overlong "/"
      {"\"\xe0\x80\xaf\"", "invalid UTF-8 byte 0x80 in string literal"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid UTF-8 byte 0xa0 in string literal"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 byte 0x90 in string literal"},  // above U+10FFFF
      {"\"\xe2\x28\xa1\"", "invalid UTF-8 byte 0x28 in string literal"},      // broken sequence
      {"{\"k\xfe\":1}", "invalid UTF-8 byte 0xfe in string literal"},          // in a key too
      // Numbers.
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' in numeric literal"},
      {"1ex", "invalid character 'x' in numeric literal"},
      {"01", "invalid character '1' after top-level value"},
      {"[-01]", "invalid character '1' after array element"},
      {"1e99999999999999999999", "number exponent out of range"},
      // Literals.
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul", "unexpected end of JSON input"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {"[True]", "invalid character 'T' looking for beginning of value"},
      // Trailing garbage.
      {"{} x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"truex", "invalid character 'x' after top-level value"},
      {"\"a\"\"b\"", "invalid character '\"' after top-level value"},
      {std::string("{}\0", 3), "invalid character '\\x00' after top-level value"},
      // Comments and trailing commas are not JSON.
      {"[1]//c", "invalid character '/' after top-level value"},
      {"/*c*/1", "invalid character '/' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = parseJson(c.in);
    ASSERT_TRUE(r.err) << "accepted";
    EXPECT_EQ(r.err.message(), c.want);
    // A refused text must not hand out the part of the tree read before the error: "[1,2" gives
    // null, not an array of two.
    EXPECT_TRUE(r.value.isNull());
  }
}

// Builds depth containers inside each other around inner. nested(2, '[', ']', "1") gives [[1]],
// and with braces every level needs a key, so the same call gives {"k":{"k":1}}. A depth of 0
// gives inner alone.
std::string nested(std::size_t depth, char open, char close, const char* inner) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) {
    s += open;
    if (open == '{') s += "\"k\":";
  }
  s += inner;
  // This overload repeats one character depth times, closing exactly as many containers as the
  // loop opened.
  s.append(depth, close);
  return s;
}

// The boundary is tested from both sides for arrays and for objects: kMaxJsonDepth levels are
// read, one more is refused. The depths follow the constant, but the expected message has 1000
// written out, so changing the limit means changing the text here too.
TEST(ParseJson, NestingUpToTheLimitIsReadDeeperIsRefused) {
  for (char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    SCOPED_TRACE(open);
    auto ok = parseJson(nested(kMaxJsonDepth, open, close, "1"));
    ASSERT_FALSE(ok.err) << ok.err.message();
    // Walk down to the innermost value.
    const JsonValue* v = &ok.value;
    // Every step goes down one container, so after kMaxJsonDepth steps v stands on the number
    // inside the last one. The pointer leads into ok, which has to stay alive and unchanged during
    // the walk.
    for (std::size_t i = 0; i < kMaxJsonDepth; ++i) {
      ASSERT_EQ(v->size(), 1u);
      v = open == '[' ? &v->at(0) : v->find("k");
      ASSERT_NE(v, nullptr);
    }
    EXPECT_EQ(v->numberText(), "1");

    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
      auto deep = parseJson(nested(depth, open, close, "1"));
      ASSERT_TRUE(deep.err);
      EXPECT_EQ(deep.err.message(), "exceeded maximum nesting depth of 1000");
    }
  }
  // Only the openings count: a deep unterminated text is refused for its depth first.
  auto open = parseJson(std::string(5000, '['));
  // Both errors would fit 5000 openings without a close. The depth error has to win because the
  // limit is passed at opening 1001, long before the text runs out.
  EXPECT_EQ(open.err.message(), "exceeded maximum nesting depth of 1000");
}

// Merging repeated keys and finding them later have to agree, whichever way the object looks its
// keys up. The first two cases stay small; the others share one large text and differ in the key
// that is looked up.
TEST(ParseJson, RepeatedKeysOfDecodedObjectsSmallAndIndexed) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;  // in order, after merging
    std::string key;                // looked up
    std::string value;              // its number text
  };
  // Past eight members an object is indexed: repeated keys go through the index there.
  std::string big = "{";
  std::vector<std::string> bigKeys;
  // Writes k0 to k29 with their own numbers as values. Each member ends in a comma, so the tail
  // appended below can start directly with its first key.
  for (int i = 0; i < 30; ++i) {
    big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    bigKeys.push_back("k" + std::to_string(i));
  }
  // Four more members are written but only one new key is added: k3 and k29 are overwritten in
  // place, and the long key appears twice, ending as 2. The 34 written members thus merge into 31.
  big += R"("k3":103,"a long key past the inline limit":1,"k29":129,"a long key past the inline limit":2})";
  // Pushed once although it is written twice, since the list holds the keys after merging; its
  // place is 30, right behind k29.
  bigKeys.push_back("a long key past the inline limit");
  // k4 is the control: it is written once, so it must still be 4 after its neighbour k3 was
  // overwritten.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2,"a":3})", {"a", "b"}, "a", "3"},
      {R"({"x":1,"x":2,"x":3})", {"x"}, "x", "3"},
      {big, bigKeys, "k3", "103"},
      {big, bigKeys, "k29", "129"},
      {big, bigKeys, "a long key past the inline limit", "2"},
      {big, bigKeys, "k4", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    JsonValue v = mustParse(c.text);
    ASSERT_EQ(v.size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(v.members()[i].key, c.keys[i]) << i;
      ASSERT_NE(v.find(c.keys[i]), nullptr) << c.keys[i];
      // Compares addresses, not contents. Lookup must lead to the slot in the member list itself,
      // so an index left pointing at a dropped duplicate would show up here even if the values
      // were equal.
      EXPECT_EQ(v.find(c.keys[i]), &v.members()[i].value);
    }
    ASSERT_NE(v.find(c.key), nullptr);
    EXPECT_EQ(v.find(c.key)->numberText(), c.value);
    // k30 is the first key past the generated ones, so it must miss in the large object; the small
    // ones do not have it either.
    EXPECT_EQ(v.find("k30"), nullptr);
  }
}

// A miscount in the sizing pass would give a container the wrong room, so the expected trees are
// compared in full, contents as well as shape.
TEST(ParseJson, TextsThatLookLikeStructureStayText) {
  // The reader sizes containers in a first pass: brackets, braces, commas and escaped quotes
  // inside strings and keys must not count, nested and empty containers must.
  struct Case {
    std::string text;
    JsonValue want;
  };
  // The second case turns on telling an escaped quote from a closing one. In "\\" the backslash is
  // itself escaped, so the quote behind it ends the string; in "\\\",[" the first two characters
  // make a backslash, the next two a quote, and the comma and bracket still belong to the text.
  const std::vector<Case> cases = {
      {R"(["a,b", "[", "]", "{,}"])", JsonValue::array({str("a,b"), str("["), str("]"), str("{,}")})},
      {R"(["\",", "\\", "\\\",[", ","])", JsonValue::array({str("\","), str("\\"), str("\\\",["), str(",")})},
      {R"({"a,b": [], "[": {}, "}": [[], [[]], {"": ""}]})",
       JsonValue::object({{"a,b", JsonValue::array({})},
                          {"[", JsonValue::object({})},
                          {"}", JsonValue::array({JsonValue::array({}), JsonValue::array({JsonValue::array({})}),
                                                  JsonValue::object({{"", str("")}})})}})},
      {"[ 1 , 2 ,\n3\t]", JsonValue::array({num("1"), num("2"), num("3")})},
      {"[[1,2],[3],[],[[4,5,6]]]",
       JsonValue::array({JsonValue::array({num("1"), num("2")}), JsonValue::array({num("3")}), JsonValue::array({}),
                         JsonValue::array({JsonValue::array({num("4"), num("5"), num("6")})})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mustParse(c.text), c.want);
  }
  // Texts whose first pass sees another shape than the parser (they are invalid) are refused
  // with the parser's message, not read with the wrong room.
  for (std::string bad : {R"(["a" "b"])", R"([1 2])", R"({"a":1 "b":2})", R"([1,])", R"([,1])", R"({"a" "b"})"}) {
    SCOPED_TRACE(bad);
    // It is enough here that the text is refused; the wording for [1 2] and [1,] is compared in
    // the table of bad inputs.
    EXPECT_TRUE(parseJson(bad).err);
  }
}

// Sizes well beyond the other tests, for a long string, a wide array and a wide object in turn.
TEST(ParseJson, HugeInputs) {
  // One string of 8 MiB with escapes spread through it.
  std::string big;
  // Each round adds eight characters of JSON, the last two being a backslash and an n. They decode
  // to seven bytes, so 2^20 rounds read 8 MiB and must leave 7 MiB, which is the size checked
  // below.
  for (int i = 0; i < 1 << 20; ++i) big += "abcdef\\n";
  auto s = parseJson("\"" + big + "\"");
  ASSERT_FALSE(s.err) << s.err.message();
  EXPECT_EQ(s.value.asString().size(), (1u << 20) * 7);
  // Two decoded rounds of seven bytes, showing that the text after an escape is joined on without
  // a gap.
  EXPECT_EQ(s.value.asString().substr(0, 14), "abcdef\nabcdef\n");

  // An array of 300000 numbers and an object of 100000 members.
  std::string arr = "[";
  std::string obj = "{";
  // The comma goes in front of every element but the first, giving 0.5,1.5,2.5 and so on; the last
  // element, at index 299999, is 299999.5.
  for (int i = 0; i < 300000; ++i) arr += (i ? "," : "") + std::to_string(i) + ".5";
  for (int i = 0; i < 100000; ++i) obj += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  arr += "]";
  obj += "}";
  auto a = parseJson(arr);
  ASSERT_FALSE(a.err) << a.err.message();
  ASSERT_EQ(a.value.size(), 300000u);
  EXPECT_EQ(a.value.at(299999).numberText(), "299999.5");
  auto o = parseJson(obj);
  ASSERT_FALSE(o.err) << o.err.message();
  ASSERT_EQ(o.value.size(), 100000u);
  ASSERT_NE(o.value.find("k77777"), nullptr);
  EXPECT_EQ(o.value.find("k77777")->numberText(), "77777");

  // Cut off anywhere, the same text is an error, not a crash.
  for (std::size_t cut : {std::size_t{1}, arr.size() / 2, arr.size() - 1}) {
    // The cuts leave just the opening bracket, half of the text, and all but the closing bracket.
    // Each is a valid beginning of an array, even if the middle one falls inside a number, so the
    // message is the same for all three.
    auto t = parseJson(std::string_view(arr).substr(0, cut));
    ASSERT_TRUE(t.err) << cut;
    EXPECT_EQ(t.err.message(), "unexpected end of JSON input") << cut;
  }
}

// This holds because the inputs are already in the writer's form: no spaces between tokens, and
// escapes only where the writer puts them. A text with optional spaces would read well but not
// come back identical. Numbers such as 1.50, 1e400 and -0 return unchanged because their text is
// kept.
TEST(ParseJson, WritingTheValueBackGivesTheCompactText) {
  for (const char* text : {R"({"query":"{ a }","variables":{"n":1.50,"big":1e400,"z":-0,"l":[true,false,null]}})",
                           R"(["\u0001\"\\",{"":{}}])", "12345678901234567890"}) {
    JsonWriter w;
    w.value(mustParse(text));
    EXPECT_EQ(w.text(), text);
  }
}

// Keys match by exact case. "Query":5 comes last and would be a type error if it were taken for
// "query", so its being ignored shows that the case is respected. Variables keep their numbers as
// written, 1.50 included.
TEST(DecodeRequestParams, ReadsTheFourKeysAndIgnoresOthers) {
  auto r = decodeRequestParams(
      R"({"query":"query Q($n: Int) { a(n: $n) }","operationName":"Q","variables":{"n":10,"f":1.50},)"
      R"("extensions":{"persistedQuery":{"version":1,"sha256Hash":"ab"}},"other":[1,2],"Query":5})");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.query, "query Q($n: Int) { a(n: $n) }");
  EXPECT_EQ(r.value.operationName, "Q");
  ASSERT_TRUE(r.value.variables.isObject());
  EXPECT_EQ(r.value.variables.find("n")->numberText(), "10");
  EXPECT_EQ(r.value.variables.find("f")->numberText(), "1.50");
  ASSERT_TRUE(r.value.extensions.isObject());
  EXPECT_EQ(r.value.extensions.find("persistedQuery")->find("version")->numberText(), "1");
}

// A missing key, a null key and a document that is null as a whole all give the same empty
// parameters, without an error. In the last text "query" sits inside another object with a number
// as its value; only top-level keys are looked at, so it is not refused.
TEST(DecodeRequestParams, AbsentAndNullMeanNotGiven) {
  for (const char* text : {"{}", R"({"query":null,"operationName":null,"variables":null,"extensions":null})", "null",
                           R"({"unrelated":{"query":1}})"}) {
    SCOPED_TRACE(text);
    auto r = decodeRequestParams(text);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value.query, "");
    EXPECT_EQ(r.value.operationName, "");
    EXPECT_TRUE(r.value.variables.isNull());
    EXPECT_TRUE(r.value.extensions.isNull());
  }
  // An empty object stays an object.
  auto r = decodeRequestParams(R"({"variables":{}})");
  ASSERT_FALSE(r.err);
  // Callers can tell variables given as {} from variables not given, which stay null.
  EXPECT_TRUE(r.value.variables.isObject());
}

// The message names the kind that was found, the kind that was needed and the field. If the
// document itself is of the wrong kind there is no field to name, and the request parameters
// object stands in its place.
TEST(DecodeRequestParams, WrongTypesAreNamed) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A good "query" does not hide a bad "operationName" after it. Variables sent as a string
  // holding JSON are refused too; the string is not parsed a second time.
  const std::vector<Case> cases = {
      {R"({"query":1})", R"(cannot decode number into string field "query")"},
      {R"({"query":{"a":1}})", R"(cannot decode object into string field "query")"},
      {R"({"query":"{a}","operationName":true})", R"(cannot decode bool into string field "operationName")"},
      {R"({"variables":[1]})", R"(cannot decode array into object field "variables")"},
      {R"({"variables":"{\"a\":1}"})", R"(cannot decode string into object field "variables")"},
      {R"({"extensions":0})", R"(cannot decode number into object field "extensions")"},
      {R"([{"query":"{a}"}])", "cannot decode array into request parameters object"},
      {R"("{a}")", "cannot decode string into request parameters object"},
      {"42", "cannot decode number into request parameters object"},
      // Parse errors come through unchanged.
      {R"({"query":"{a}")", "unexpected end of JSON input"},
      {R"({"query":"{a}"} trailing)", "invalid character 't' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = decodeRequestParams(c.in);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.want);
  }
}

// Covers the entry point for a payload that is already a JsonValue. It must fill the same fields,
// and refuse a non-object with the same words, as decoding from text does.
TEST(DecodeRequestParams, FromAnAlreadyParsedPayload) {
  JsonValue payload = mustParse(R"({"query":"{ a }","variables":{"x":"y"}})");
  auto r = requestParamsFromJson(payload);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.query, "{ a }");
  EXPECT_EQ(r.value.variables.find("x")->asString(), "y");
  auto bad = requestParamsFromJson(JsonValue::boolean(true));
  EXPECT_EQ(bad.err.message(), "cannot decode bool into request parameters object");
}

}  // namespace
}  // namespace graph::runtime
