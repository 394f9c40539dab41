#include "graph/runtime/field_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "execution_support.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/response_context.h"
#include "pkg/concurrency/allowance.h"
#include "pkg/concurrency/worker_pool.h"
#include "pkg/log/log.h"

namespace {

using namespace graph::runtime;
using execution_test::Latch;

// An operation over `query` with its response context and the top field context.
using Harness = execution_test::OperationHarness;

// ---- FieldSet ---------------------------------------------------------------------------------

TEST(FieldSet, SlotsSetInOrderGoStraightIntoTheWriter) {
  Harness h("{ a b: x c }");
  JsonWriter w;
  FieldSet out(w, h.fields());
  marshalInt(out.at(0), 1);
  EXPECT_EQ(w.text(), R"({"a":1)") << "written at once, no buffer";
  marshalString(out.at(1), "two");
  marshalBoolean(out.at(2), true);
  EXPECT_EQ(out.finish(), Written::Value);
  EXPECT_EQ(w.text(), R"({"a":1,"b":"two","c":true})");
}

// Every mix of slots set at once (I) and delayed (D), set front to back and back to front,
// on a pool and without one: the object always has the collected order.
TEST(FieldSet, MixedSlotsKeepCollectedOrder) {
  concurrency::WorkerPool pool(3);
  const char* names[] = {"a", "b", "c", "d"};
  for (concurrency::WorkerPool* p : {static_cast<concurrency::WorkerPool*>(nullptr), &pool}) {
    for (unsigned modes = 0; modes < 16; ++modes) {
      for (bool reverse : {false, true}) {
        Harness h("{ a b c d }");
        JsonWriter w;
        w.beginArray();
        FieldSet out(w, h.fields());
        for (int k = 0; k < 4; ++k) {
          const std::size_t i = reverse ? 3 - k : k;
          if (modes & (1u << i)) {
            out.delay(i, [name = names[i]](JsonWriter& slot) { marshalString(slot, name); });
          } else {
            marshalString(out.at(i), names[i]);
          }
        }
        out.dispatch(p);
        EXPECT_EQ(out.finish(), Written::Value);
        w.endArray();
        EXPECT_EQ(w.text(), R"([{"a":"a","b":"b","c":"c","d":"d"}])")
            << "modes " << modes << (reverse ? " reversed" : "") << (p ? " on a pool" : "");
      }
    }
  }
}

// The places shared by all operations bound the computations beside an object's first:
// with one place left, at most two of six run at once although the object allows four, and
// with none left they run one after another. Every field is written either way, and the
// places come back when the object is done.
TEST(FieldSet, SideBySidePlacesBoundTheComputationsBesideTheFirst) {
  concurrency::WorkerPool pool(6);
  for (std::size_t places : {std::size_t{1}, std::size_t{0}}) {
    concurrency::Allowance shared(places);
    Harness h("{ a b c d e f }");
    JsonWriter w;
    FieldSet out(w, h.fields());
    std::atomic<int> running{0}, most{0};
    for (std::size_t i = 0; i < 6; ++i) {
      out.delay(i, [&, i](JsonWriter& slot) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for others to overlap
        --running;
        marshalInt(slot, static_cast<int>(i));
      });
    }
    out.dispatch(&pool, 4, &shared);
    EXPECT_EQ(out.finish(), Written::Value);
    EXPECT_EQ(w.text(), R"({"a":0,"b":1,"c":2,"d":3,"e":4,"f":5})");
    EXPECT_LE(most.load(), static_cast<int>(places) + 1) << places << " places left";
    EXPECT_EQ(shared.left(), places) << "the object kept places after it was done";
  }
}

// With one computation in flight at a time, each one that ends has moved itself into the
// output before the next starts: the output grows field by field, so that an object of
// thousands of fields never holds all their texts in buffers at once.
TEST(FieldSet, DelayedSlotsMoveIntoTheOutputAsTheyEnd) {
  concurrency::WorkerPool pool(2);
  std::string query = "{";
  for (int i = 0; i < 40; ++i) query += " f" + std::to_string(i) + ": x";
  Harness h(query + " }");
  JsonWriter w;
  FieldSet out(w, h.fields());
  std::vector<std::size_t> seen(40);
  const std::string value(1000, 'v');
  for (std::size_t i = 0; i < 40; ++i) {
    out.delay(i, [&, i](JsonWriter& slot) {
      seen[i] = w.size();  // no other computation runs now: the output is still
      marshalString(slot, value);
    });
  }
  out.dispatch(&pool, 1);
  EXPECT_EQ(out.finish(), Written::Value);
  for (std::size_t i = 1; i < 40; ++i) {
    EXPECT_GE(seen[i], seen[0] + i * value.size()) << "field " << i << " started before the earlier ones were moved";
  }
  std::string want = "{";
  for (int i = 0; i < 40; ++i) want += (i == 0 ? "\"f" : ",\"f") + std::to_string(i) + "\":\"" + value + "\"";
  EXPECT_EQ(w.text(), want + "}");
}

TEST(FieldSet, InvalidSlotNullsOnlyThisObject) {
  concurrency::WorkerPool pool(2);
  Harness h("{ a b c }");
  JsonWriter w;
  w.beginObject();
  w.key("before");
  w.int64(1);
  w.key("object");
  {
    FieldSet out(w, h.fields());
    marshalString(out.at(0), "kept until the end");
    out.delay(1, [&out](JsonWriter& slot) {
      writeNull(slot);
      out.addInvalid();
    });
    out.delay(2, [](JsonWriter& slot) { marshalInt(slot, 3); });
    out.dispatch(&pool);
    EXPECT_EQ(out.invalids(), 1u);
    EXPECT_EQ(out.finish(), Written::Null);
  }
  w.key("after");
  w.boolean(false);
  w.endObject();
  EXPECT_EQ(w.text(), R"({"before":1,"object":null,"after":false})");
}

TEST(FieldSet, SlotNeverSetIsNull) {
  Harness h("{ a b c }");
  JsonWriter w;
  FieldSet out(w, h.fields());
  marshalInt(out.at(2), 3);
  EXPECT_EQ(out.finish(), Written::Value);
  EXPECT_EQ(w.text(), R"({"a":null,"b":null,"c":3})");
}

TEST(FieldSet, OneDelayedSlotRunsInTheCallingTask) {
  concurrency::WorkerPool pool(2);
  Harness h("{ a b }");
  JsonWriter w;
  FieldSet out(w, h.fields());
  std::thread::id ran;
  marshalInt(out.at(0), 1);
  out.delay(1, [&ran](JsonWriter& slot) {
    ran = std::this_thread::get_id();
    marshalInt(slot, 2);
  });
  out.dispatch(&pool);
  EXPECT_EQ(ran, std::this_thread::get_id());
  out.finish();
  EXPECT_EQ(w.text(), R"({"a":1,"b":2})");
}

// The first slot is a task of the group like the others (the bound on fields in flight counts
// it), so any of the threads may run it.
TEST(FieldSet, SeveralDelayedSlotsRunConcurrently) {
  concurrency::WorkerPool pool(4);
  Harness h("{ a b c }");
  JsonWriter w;
  FieldSet out(w, h.fields());
  Latch allThree(3);
  std::mutex mu;
  std::vector<std::pair<std::size_t, std::thread::id>> ran;
  for (std::size_t i = 0; i < 3; ++i) {
    out.delay(i, [&, i](JsonWriter& slot) {
      const bool met = allThree.arriveAndWait();
      {
        std::lock_guard lock(mu);
        ran.emplace_back(i, std::this_thread::get_id());
      }
      marshalBoolean(slot, met);
    });
  }
  out.dispatch(&pool);
  out.finish();
  EXPECT_EQ(w.text(), R"({"a":true,"b":true,"c":true})") << "the three never ran at the same time";
  std::set<std::thread::id> threads;
  for (auto& [slot, id] : ran) threads.insert(id);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(threads.size(), 3u);
}

TEST(FieldSet, ExceptionOfADelayedSlotComesOutOfDispatchAfterTheOthers) {
  concurrency::WorkerPool pool(2);
  Harness h("{ a b c }");
  JsonWriter w;
  FieldSet out(w, h.fields());
  std::atomic<int> finished{0};
  out.delay(0, [&](JsonWriter& slot) {
    ++finished;
    writeNull(slot);
  });
  out.delay(1, [](JsonWriter&) { throw std::runtime_error("escaped"); });
  out.delay(2, [&](JsonWriter& slot) {
    ++finished;
    writeNull(slot);
  });
  EXPECT_THROW(out.dispatch(&pool), std::runtime_error);
  EXPECT_EQ(finished.load(), 2);
}

// ---- Lists ------------------------------------------------------------------------------------

struct ListRun {
  std::string text;
  std::vector<GraphqlError> errors;
  std::set<std::thread::id> threads;
};

// Writes `values` (0 standing for null) under a field "items".
ListRun runList(const std::vector<int>& values, ListOptions options, concurrency::WorkerPool* pool,
                int faultAt = -1) {
  Harness h("{ items }", pool);
  FieldContext items = h.root().pushField("T", h.fields()[0]);
  std::mutex mu;
  ListRun run;
  JsonWriter w;
  w.beginArray();
  Written r = writeList(items, w, values.size(), [&](FieldContext& element, std::size_t i, JsonWriter& out) -> Written {
    {
      std::lock_guard lock(mu);
      run.threads.insert(std::this_thread::get_id());
    }
    element.result = ResultRef::of(values[i]);
    if (static_cast<int>(i) == faultAt) {
      out.beginObject();  // a partial value, to be taken back
      throw Fault("element broke");
    }
    if (values[i] == 0) return nullInNonNull(element, out, kNullNotAllowed);
    if (*element.result.get<int>() != values[i]) throw std::logic_error("wrong element result");
    return marshalInt(out, values[i]);
  }, options);
  w.endArray();
  run.text = w.text();
  run.errors = h.response().errors();
  EXPECT_EQ(isNull(r), run.text == "[null]");
  return run;
}

TEST(WriteList, ElementsInOrderInEveryMode) {
  concurrency::WorkerPool pool(3);
  const std::vector<std::pair<std::vector<int>, std::string>> cases = {
      {{}, "[[]]"}, {{7}, "[[7]]"}, {{1, 2}, "[[1,2]]"}, {{5, 4, 3, 2, 1}, "[[5,4,3,2,1]]"}};
  for (const auto& [values, expected] : cases) {
    for (ListMode mode : {ListMode::Concurrent, ListMode::Inline}) {
      for (concurrency::WorkerPool* p : {static_cast<concurrency::WorkerPool*>(nullptr), &pool}) {
        ListRun run = runList(values, {.nonNullElements = true, .mode = mode}, p);
        EXPECT_EQ(run.text, expected);
        EXPECT_TRUE(run.errors.empty());
      }
    }
  }
}

TEST(WriteList, NullElementNullsANonNullList) {
  concurrency::WorkerPool pool(2);
  for (concurrency::WorkerPool* p : {static_cast<concurrency::WorkerPool*>(nullptr), &pool}) {
    ListRun run = runList({1, 0, 3}, {}, p);
    EXPECT_EQ(run.text, "[null]");
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(errorJson(run.errors[0]),
              R"({"message":"the requested element is null which the schema does not allow","path":["items",1]})");
  }
}

TEST(WriteList, NullElementOfANullableListStaysInIt) {
  ListRun run = runList({1, 0, 3}, {.nonNullElements = false}, nullptr);
  EXPECT_EQ(run.text, "[[1,null,3]]");
}

TEST(WriteList, FaultInAnElementIsRecordedAndTheListIsEmpty) {
  std::string logged;
  logging::Writer previous = logging::setWriter([&logged](std::string_view entry) { logged += entry; });
  concurrency::WorkerPool pool(2);
  for (concurrency::WorkerPool* p : {static_cast<concurrency::WorkerPool*>(nullptr), &pool}) {
    // A single element (written in the calling task) and the middle one of three.
    for (auto [values, faultAt] : {std::pair{std::vector<int>{9}, 0}, std::pair{std::vector<int>{1, 2, 3}, 1}}) {
      ListRun run = runList(values, {}, p, faultAt);
      EXPECT_EQ(run.text, "[[]]");
      ASSERT_EQ(run.errors.size(), 1u);
      EXPECT_EQ(errorJson(run.errors[0]), R"({"message":"internal system error","path":["items",)" +
                                              std::to_string(faultAt) + "]}");
    }
  }
  logging::setWriter(previous);
  EXPECT_NE(logged.find("element broke\n\n"), std::string::npos);
}

TEST(WriteList, OneElementAndInlineListsStayInTheCallingTask) {
  concurrency::WorkerPool pool(3);
  EXPECT_EQ(runList({1}, {}, &pool).threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(runList({1, 2, 3, 4}, {.mode = ListMode::Inline}, &pool).threads,
            std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(WriteList, ElementsOfLongerListsAreTasksThatOverlap) {
  concurrency::WorkerPool pool(4);
  Harness h("{ items }", &pool);
  FieldContext items = h.root().pushField("T", h.fields()[0]);
  Latch allThree(3);  // every element waits until all three are running
  JsonWriter w;
  writeList(items, w, 3, [&](FieldContext&, std::size_t, JsonWriter& out) {
    return marshalBoolean(out, allThree.arriveAndWait());
  });
  EXPECT_EQ(w.text(), "[true,true,true]");
}

}  // namespace
