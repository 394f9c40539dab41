// The response writer: JSON text appended to a string as results are computed, with no
// whitespace.
//
// Strings (values and keys) are escaped exactly so: a double quote becomes \", a backslash
// \\, tab \t, line feed \n, carriage return \r, every other byte below 0x20 \u00 and two
// lower-case hexadecimal digits (so backspace is \u0008 and form feed \u000c). Every other
// byte is copied unchanged: 0x7F, "<", ">", "&", U+2028, U+2029, all other non-ASCII
// characters, and bytes that are not valid UTF-8.
//
// The writer places the commas and colons itself: call key() before each member value of
// an object, and one value function per value. A result that turns out to be null after
// part of it was written is taken back with mark()/rollback():
//
//   writer.key("staff");
//   auto m = writer.mark();
//   if (!writeStaff(writer)) { writer.rollback(m); writer.null(); }
//
// A writer is used by one task at a time; concurrent tasks write into writers of their
// own (child() gives one that shares the budget) and the results are joined with raw().
//
// A writer made with an AnswerBudget (answer_budget.h) counts what it writes against it,
// in chunks of kBudgetChunk bytes; a part joined with join() was counted by the writer
// that wrote it and is not counted again. overBudget() tells the code that drives the writer
// to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graph/runtime/answer_budget.h"
#include "graph/runtime/json_value.h"

namespace graph::runtime {

class JsonWriter {
 public:
  // Text is reported to the budget once this much more has been written.
  static constexpr std::size_t kBudgetChunk = 4096;

  JsonWriter() = default;
  // Appends to `initial` (for instance a buffer with capacity reserved); counts against
  // `budget` when one is given.
  explicit JsonWriter(std::string initial, AnswerBudget* budget = nullptr)
      : out_(std::move(initial)), budget_(budget), counted_(out_.size()) {}
  explicit JsonWriter(AnswerBudget* budget) : budget_(budget) {}
  JsonWriter(JsonWriter&& other) noexcept = default;
  JsonWriter& operator=(JsonWriter&& other) noexcept = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // An empty writer for a concurrent part of the same answer: same budget.
  JsonWriter child() const { return JsonWriter(budget_); }
  AnswerBudget* budget() const noexcept { return budget_; }
  // Counts what was written since the last report now, not at the next chunk: for a small
  // part that is done.
  void countNow() {
    if (budget_ != nullptr) report();
  }
  // True once the answer this writer belongs to has passed its bound.
  bool overBudget() const noexcept { return budget_ != nullptr && budget_->exceeded(); }

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();

  // The key of the next object member.
  void key(std::string_view name);

  void string(std::string_view text);
  void int64(std::int64_t value);
  void uint64(std::uint64_t value);
  // The literal text of a number, written unchanged (for instance a variable's "1.50").
  void number(std::string_view literal);
  void boolean(bool value);
  void null();
  // A complete JSON value written elsewhere, copied unchanged.
  void raw(std::string_view json);
  // The complete value another writer of the same answer wrote (a concurrent part),
  // copied unchanged; counted there, not again here.
  void join(JsonWriter& part);
  // A JSON value as read from a request.
  void value(const JsonValue& v);

  // A point to return to: the text written so far and where the writer stands.
  struct Mark {
    std::size_t offset = 0;
    std::size_t depth = 0;
    bool needComma = false;
    bool afterKey = false;
  };
  Mark mark() const { return Mark{out_.size(), depth_, needComma_, afterKey_}; }
  // Discards everything written since `m` was taken.
  void rollback(const Mark& m);

  const std::string& text() const { return out_; }
  std::string take() {
    report();
    counted_ = 0;
    return std::move(out_);
  }
  std::size_t size() const { return out_.size(); }

  // Appends `text` as a quoted JSON string with the escaping above.
  static void appendQuoted(std::string& out, std::string_view text);
  // `text` as a quoted JSON string.
  static std::string quoted(std::string_view text);

 private:
  // The comma before a value, unless it follows a key or opens a container.
  void beforeValue() {
    account();
    if (afterKey_) {
      afterKey_ = false;
    } else if (needComma_) {
      out_.push_back(',');
    }
    needComma_ = true;
  }

  // Reports the text written since the last report, once it is a chunk.
  void account() {
    if (budget_ != nullptr && out_.size() >= counted_ + kBudgetChunk) report();
  }
  void report();

  std::string out_;
  AnswerBudget* budget_ = nullptr;
  std::size_t counted_ = 0;  // out_ up to here is counted
  std::size_t depth_ = 0;
  bool needComma_ = false;  // the next member or element needs a comma first
  bool afterKey_ = false;   // a key was written; its value comes next
};

}  // namespace graph::runtime
