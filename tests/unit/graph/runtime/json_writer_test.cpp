/*
 * Checks the exact text a JsonWriter produces, comparing whole strings so that a stray comma,
 * space or escape shows up. The tables run each escaping case through the static quoting function
 * and through an object's key and value, which have to agree. The later tests drive one writer
 * through begin, key, value and end calls, then read its text. The rollback cases take a mark,
 * write past it, go back and carry on, so they depend on nesting and comma state being restored
 * along with the text. The last test follows a caller's buffer into the writer and out again.
 */
#include "graph/runtime/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace graph::runtime {
namespace {

TEST(JsonWriterEscaping, Table) {
  struct Case {
    std::string in;
    std::string want;  // without the surrounding quotes
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\t", "\\t"},
      {"\n", "\\n"},
      {"\r", "\\r"},
      {"\b", "\\u0008"},
      {"\f", "\\u000c"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1b", "\\u001b"},
      {"\x1f", "\\u001f"},
      {" ", " "},
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"<script>&amp;</script>", "<script>&amp;</script>"},
      {"'", "'"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},  // U+2028, U+2029
      {"Andr\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "Andr\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"\xff\xfe\xc0\xaf\xed\xa0\x80", "\xff\xfe\xc0\xaf\xed\xa0\x80"},  // not UTF-8: copied as is
      {"Budi\tSantoso\x01", "Budi\\tSantoso\\u0001"},
      {"a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The table leaves out the surrounding quotes so that one expected text serves for the bare
    // value here and for both places in the object below.
    EXPECT_EQ(JsonWriter::quoted(c.in), "\"" + c.want + "\"");
    // Keys are escaped the same way.
    JsonWriter w;
    w.beginObject();
    w.key(c.in);
    w.string(c.in);
    w.endObject();
    EXPECT_EQ(w.text(), "{\"" + c.want + "\":\"" + c.want + "\"}");
  }
}

TEST(JsonWriterEscaping, EveryControlCharacterUsesTheShortFormOrLowerCaseHex) {
  for (int c = 0; c < 0x20; ++c) {
    std::string want;
    switch (c) {
      case '\t': want = "\\t"; break;
      case '\n': want = "\\n"; break;
      case '\r': want = "\\r"; break;
      default: want = fmt::format("\\u{:04x}", c);
    }
    EXPECT_EQ(JsonWriter::quoted(std::string(1, static_cast<char>(c))), "\"" + want + "\"") << c;
  }
  // The other half of the byte range must come out unchanged. Bytes from 0x80 up are not valid
  // UTF-8 on their own, so this also pins that the writer copies text without validating it.
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == '"' || c == '\\') continue;
    const std::string s(1, static_cast<char>(c));
    EXPECT_EQ(JsonWriter::quoted(s), "\"" + s + "\"") << c;
  }
}

TEST(JsonWriter, PlacesCommasAndColonsWithoutWhitespace) {
  JsonWriter w;
  w.beginObject();
  w.key("s");
  w.string("x");
  w.key("i");
  // The smallest value has no positive counterpart in 64 bits, so a writer that negates before
  // printing digits would fail here.
  w.int64(std::numeric_limits<std::int64_t>::min());
  w.key("u");
  w.uint64(std::numeric_limits<std::uint64_t>::max());
  w.key("n");
  // The number is given as text and keeps its trailing zero; parsing and reprinting it would give
  // 1.5.
  w.number("1.50");
  w.key("t");
  w.boolean(true);
  w.key("f");
  w.boolean(false);
  w.key("z");
  w.null();
  w.key("a");
  w.beginArray();
  // Empty containers as elements: closing one must leave the parent knowing that it has an
  // element, so that the next gets a comma, as in [[],{},0.
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.endObject();
  w.int64(0);
  // Raw text is inserted without escaping but still counts as an element, so the comma before it
  // comes from the writer.
  w.raw("{\"pre\":\"written\"}");
  w.endArray();
  w.key("e");
  w.beginObject();
  w.endObject();
  w.endObject();
  EXPECT_EQ(w.text(),
            "{\"s\":\"x\",\"i\":-9223372036854775808,\"u\":18446744073709551615,\"n\":1.50,\"t\":true,"
            "\"f\":false,\"z\":null,\"a\":[[],{},0,{\"pre\":\"written\"}],\"e\":{}}");
}

TEST(JsonWriter, RollbackDiscardsOnlyTheTextSinceTheMark) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets a
    // fresh writer from the loop.
    void (*write)(JsonWriter&);
    const char* want;
  };
  const std::vector<Case> cases = {
      {"member nulled after its object was half written",
       [](JsonWriter& w) {
         w.beginObject();
         w.key("a");
         w.int64(1);
         w.key("staff");
         // Taken after the key, so the text kept is {"a":1,"staff": and a value must follow the
         // rollback.
         auto m = w.mark();
         w.beginObject();
         w.key("name");
         w.string("x");
         w.key("id");
         // Goes back while an inner object is open and its key "id" has no value yet. Both must be
         // forgotten, or the null would land in the wrong place.
         w.rollback(m);
         w.null();
         w.key("b");
         w.int64(2);
         w.endObject();
       },
       "{\"a\":1,\"staff\":null,\"b\":2}"},
      {"first member nulled",
       [](JsonWriter& w) {
         w.beginObject();
         w.key("staff");
         auto m = w.mark();
         w.beginArray();
         w.beginObject();
         // Two containers are open here and neither is closed by the caller; the endObject below
         // has to match the outermost object.
         w.rollback(m);
         w.null();
         w.endObject();
       },
       "{\"staff\":null}"},
      {"array element nulled",
       [](JsonWriter& w) {
         w.beginArray();
         w.int64(1);
         // Taken between elements, so the null written later still needs its comma after the 1.
         auto m = w.mark();
         w.beginObject();
         w.key("k");
         w.beginArray();
         w.int64(5);
         w.rollback(m);
         w.null();
         w.int64(3);
         w.endArray();
       },
       "[1,null,3]"},
      {"the whole member taken back before its key",
       [](JsonWriter& w) {
         w.beginObject();
         w.key("a");
         w.int64(1);
         // Taken before the key, so the member vanishes entirely, and "c" must get exactly one
         // comma after "a":1.
         auto m = w.mark();
         w.key("gone");
         w.beginObject();
         w.key("x");
         w.rollback(m);
         w.key("c");
         w.int64(3);
         w.endObject();
       },
       "{\"a\":1,\"c\":3}"},
      {"nested marks: inner rollback, then outer",
       [](JsonWriter& w) {
         w.beginObject();
         w.key("data");
         auto outer = w.mark();
         w.beginObject();
         w.key("inner");
         auto inner = w.mark();
         w.beginObject();
         w.key("x");
         w.rollback(inner);
         w.null();
         // The outer mark stays usable after an inner rollback and further writing, since it lies
         // earlier in the text than the inner one.
         w.rollback(outer);
         w.null();
         w.endObject();
       },
       "{\"data\":null}"},
      {"whole document",
       [](JsonWriter& w) {
         // A mark on an empty writer: going back to it allows a new top-level value.
         auto m = w.mark();
         w.beginObject();
         w.key("x");
         w.rollback(m);
         w.null();
       },
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWriter w;
    c.write(w);
    EXPECT_EQ(w.text(), c.want);
  }
}

TEST(JsonWriter, AppendsToAGivenBufferAndHandsItBack) {
  std::string buf;
  buf.reserve(1024);
  JsonWriter w(std::move(buf));
  w.beginArray();
  w.string("a");
  w.endArray();
  EXPECT_EQ(w.size(), 5u);
  std::string out = w.take();
  EXPECT_EQ(out, "[\"a\"]");
  // The capacity shows that the buffer reserved above was handed through instead of being replaced
  // by a smaller one; the five characters alone would not need it.
  EXPECT_GE(out.capacity(), 1024u);
}

}  // namespace
}  // namespace graph::runtime
