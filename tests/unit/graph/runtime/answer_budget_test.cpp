// The bound on one answer's bytes: how writers count against it, and how lists and delayed
// fields stop once it is passed.
#include "graph/runtime/answer_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "execution_support.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/field_set.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/response_context.h"
#include "pkg/concurrency/worker_pool.h"

namespace graph::runtime {
namespace {


const std::string kHundred(100, 'x');  // 102 bytes as a JSON string

TEST(AnswerBudget, WritersCountWhatTheyWriteOnceAndInChunks) {
  AnswerBudget budget(0);
  JsonWriter w(&budget);
  w.beginArray();
  for (int i = 0; i < 30; ++i) w.string(kHundred);
  // Reported a chunk at a time: at most one chunk behind.
  EXPECT_GE(budget.used() + JsonWriter::kBudgetChunk, w.size());
  EXPECT_LE(budget.used(), w.size());
  // A part written by a child is counted there, and not again when joined.
  JsonWriter part = w.child();
  for (int i = 0; i < 50; ++i) part.string(kHundred);
  w.join(part);
  w.endArray();
  const std::size_t total = w.size();
  std::string text = w.take();
  EXPECT_EQ(budget.used(), total) << "everything once, after take()";
  EXPECT_EQ(text.size(), total);
}

TEST(AnswerBudget, TextTakenBackStaysCounted) {
  AnswerBudget budget(0);
  JsonWriter w(&budget);
  w.beginArray();
  for (int round = 0; round < 10; ++round) {
    const JsonWriter::Mark mark = w.mark();
    for (int i = 0; i < 20; ++i) w.string(kHundred);
    w.rollback(mark);
  }
  w.endArray();
  EXPECT_EQ(w.text(), "[]");
  (void)w.take();
  EXPECT_EQ(budget.used(), 2 + 10u * 20 * (kHundred.size() + 2) + 10u * 19) << "each round's text and commas";
}

TEST(AnswerBudget, PassingTheLimitIsSeenByEveryWriterOfTheAnswer) {
  AnswerBudget budget(10000);
  JsonWriter w(&budget);
  JsonWriter part = w.child();
  w.beginArray();
  std::size_t written = 0;
  while (!part.overBudget() && written < 1000000) {
    w.string(kHundred);
    written += kHundred.size();
  }
  EXPECT_TRUE(w.overBudget());
  EXPECT_TRUE(budget.exceeded());
  EXPECT_LE(written, 10000 + JsonWriter::kBudgetChunk + kHundred.size());
  EXPECT_GT(written, 10000u - kHundred.size());
  // Unbounded, and without a budget, nothing is ever over.
  AnswerBudget unbounded(0);
  unbounded.add(std::size_t{1} << 40);
  EXPECT_FALSE(unbounded.exceeded());
  EXPECT_FALSE(JsonWriter().overBudget());
}

// An operation `{ items }` on T whose answer is bounded at `limit` bytes.
class Bounded : public execution_test::OperationHarness {
 public:
  Bounded(std::size_t limit, concurrency::WorkerPool* pool) : OperationHarness("{ items other }", pool) {
    op().answerBudget().setLimit(limit);
  }
};

TEST(AnswerBudget, AListStopsWritingElementsOncePastTheBound) {
  concurrency::WorkerPool pool(3);
  for (concurrency::WorkerPool* p : {static_cast<concurrency::WorkerPool*>(nullptr), &pool}) {
    SCOPED_TRACE(p == nullptr ? "in order" : "on a pool");
    Bounded b(5000, p);
    FieldContext items = b.root().pushField("T", b.fields()[0]);
    std::atomic<int> written{0};
    JsonWriter w(&b.op().answerBudget());
    const Written r = writeList(items, w, 10000, [&](FieldContext&, std::size_t, JsonWriter& out) {
      ++written;
      return marshalString(out, kHundred);
    });
    EXPECT_EQ(r, Written::Value);
    EXPECT_EQ(w.text(), "[]") << "what was written is taken back";
    EXPECT_TRUE(b.op().answerBudget().exceeded());
    // Past the bound by at most a chunk for each writer in flight.
    EXPECT_LT(written.load(), 10000 / 10) << "the elements after the bound were not written";
    EXPECT_TRUE(b.response().errors().empty()) << "the operation's one error is given by its caller";
  }
}

TEST(AnswerBudget, DelayedFieldsDoNotStartPastTheBound) {
  Bounded b(1000, nullptr);
  JsonWriter w(&b.op().answerBudget());
  w.beginArray();
  // Past the bound by more than the chunk a writer may hold back.
  while (w.size() <= 1000 + JsonWriter::kBudgetChunk) w.string(kHundred);
  std::atomic<int> ran{0};
  {
    FieldSet out(w, b.fields());
    out.delay(0, [&](JsonWriter& slot) {
      ++ran;
      slot.int64(1);
    });
    out.delay(1, [&](JsonWriter& slot) {
      ++ran;
      slot.int64(2);
    });
    out.dispatch(b.op());
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(out.finish(), Written::Value);
  }
  const std::string& text = w.text();
  EXPECT_TRUE(text.ends_with(R"(,{"items":null,"other":null})")) << text.substr(text.size() - 40);
}

}  // namespace
}  // namespace graph::runtime
