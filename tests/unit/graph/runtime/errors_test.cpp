/*
 * Checks how errors are written as JSON, presented, collected and made from exceptions. A raised
 * error enters through ErrorList::add, which attaches the current path when the record has none
 * and calls the presenter, and copy() gives back what was stored. A caught exception first goes
 * through defaultRecover, which logs its text with a stack trace and returns a record with a
 * general message. Tests that call defaultRecover hold a log capture, so the entry can be read
 * there and the client message compared separately.
 */
#include "graph/runtime/errors.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pkg/log/log.h"

namespace graph::runtime {
namespace {

// Captures log entries for the duration of a test.
using testing_support::LogCapture;

TEST(ErrorJson, KeyOrderAndOmissions) {
  // The members are message, path, locations and extensions, and the keys appear in the JSON in
  // the same order.
  GraphqlError full{"boom", {"staffListBySearch", 2, "name"}, {{3, 5}, {10, 1}}, {}};
  full.setExtension("code", JsonValue::string("GRAPHQL_VALIDATION_FAILED"));
  // A number is kept as its literal text, so 1.50 keeps its final zero.
  full.setExtension("n", JsonValue::number("1.50"));

  GraphqlError onlyExtensions = makeError("PersistedQueryNotFound");
  onlyExtensions.setExtension("code", JsonValue::string("PERSISTED_QUERY_NOT_FOUND"));

  struct Case {
    const char* name;
    GraphqlError err;
    const char* want;
  };
  // An empty path, location list or extension list leaves its key out, but message is written even
  // when empty. Path steps keep their kind: the name "0" is quoted and the index 0 is not.
  const std::vector<Case> cases = {
      {"everything", full,
       R"({"message":"boom","path":["staffListBySearch",2,"name"],"locations":[{"line":3,"column":5},{"line":10,"column":1}],)"
       R"("extensions":{"code":"GRAPHQL_VALIDATION_FAILED","n":1.50}})"},
      {"message only", makeError("no operation provided"), R"({"message":"no operation provided"})"},
      {"empty message is still written", makeError(""), R"({"message":""})"},
      {"path only", makeError("must not be null", {"a", 0}), R"({"message":"must not be null","path":["a",0]})"},
      {"locations only", GraphqlError{"Syntax Error", {}, {{1, 2}}, {}},
       R"({"message":"Syntax Error","locations":[{"line":1,"column":2}]})"},
      {"extensions only", onlyExtensions,
       R"({"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}})"},
      {"escaped message and names", makeError("say \"hi\"\n", {"a\tb"}),
       R"({"message":"say \"hi\"\n","path":["a\tb"]})"},
      {"a name that looks like an index stays a string", makeError("x", {"0", 0}),
       R"({"message":"x","path":["0",0]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorJson(c.err), c.want);
  }

  JsonWriter w;
  writeErrors(w, std::vector<GraphqlError>{makeError("a"), makeError("b", {"f"})});
  EXPECT_EQ(w.text(), R"([{"message":"a"},{"message":"b","path":["f"]}])");
  JsonWriter empty;
  // An empty list still gives an array, so leaving out the errors key is up to the caller.
  writeErrors(empty, {});
  EXPECT_EQ(empty.text(), "[]");
}

TEST(GraphqlError, SetExtensionReplacesInPlace) {
  GraphqlError e = makeError("m");
  e.setExtension("code", JsonValue::string("A"));
  e.setExtension("other", JsonValue::boolean(true));
  // The second "code" overwrites the value in its old place, so two entries remain and "code" is
  // still first.
  e.setExtension("code", JsonValue::string("B"));
  ASSERT_EQ(e.extensions.size(), 2u);
  EXPECT_EQ(e.extensions[0].key, "code");
  EXPECT_EQ(e.extension("code")->asString(), "B");
  EXPECT_EQ(e.extension("missing"), nullptr);
}

TEST(ErrorPresenter, RecordsPassUnchangedPlainErrorsGetMessageAndPath) {
  const Path here{"mutationClockInAttendance", "T_TransactionImage"};
  // The record's own path differs from the current one, which shows that the presenter does not
  // overwrite it.
  GraphqlError rec{"custom", {"elsewhere"}, {{1, 1}}, {}};
  rec.setExtension("code", JsonValue::string("X"));
  EXPECT_EQ(defaultErrorPresenter(here, rec), rec);
  EXPECT_EQ(defaultErrorPresenter(here, errors::New("sql: no rows in result set")),
            makeError("sql: no rows in result set", here));
  EXPECT_EQ(defaultErrorPresenter({}, errors::New("TOKEN_INVALID")), makeError("TOKEN_INVALID"));
}

TEST(ErrorList, AddAttachesThePathThenPresents) {
  const Path here{"staff", 1, "name"};
  struct Case {
    const char* name;
    RaisedError err;
    GraphqlError want;
  };
  const std::vector<Case> cases = {
      {"plain error", errors::New("TOKEN_EXPIRED"), makeError("TOKEN_EXPIRED", here)},
      {"record without path", makeError("must not be null"), makeError("must not be null", here)},
      {"record with its own path", makeError("bad argument", {"staff", "email"}), makeError("bad argument", {"staff", "email"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorList list;
    list.add(here, c.err);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.copy()[0], c.want);
  }
}

TEST(ErrorList, NoErrorRecordsNothing) {
  ErrorList list;
  // A default-constructed error means success, so callers may pass on a result's error without
  // testing it first.
  list.add({"a"}, errors::Error());
  EXPECT_TRUE(list.empty());
}

TEST(ErrorList, CustomPresenterSeesThePathAttachedRecord) {
  std::vector<Path> seen;
  // The presenter runs inside add(), once per error, and what it returns is what the list stores.
  // It refers to seen, which is declared before the list and so outlives it.
  ErrorList list([&](const Path& current, RaisedError err) {
    seen.push_back(current);
    GraphqlError out = defaultErrorPresenter(current, std::move(err));
    out.message = "presented: " + out.message;
    return out;
  });
  list.add({"q"}, makeError("a"));
  list.add({"r", 0}, errors::New("b"));
  // addf formats the message and then takes the same way as add, through path and presenter.
  list.addf({"s"}, "operation {} not found", "X");
  const auto got = list.copy();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], makeError("presented: a", {"q"}));
  EXPECT_EQ(got[1], makeError("presented: b", {"r", 0}));
  EXPECT_EQ(got[2], makeError("presented: operation X not found", {"s"}));
  EXPECT_EQ(seen, (std::vector<Path>{{"q"}, {"r", 0}, {"s"}}));
}

TEST(ErrorList, HasErrorAtMatchesOnlyTheExactPath) {
  ErrorList list;
  list.add({"staff", 2, "name"}, errors::New("x"));
  // An error at the empty path belongs to the operation as a whole. It matches only the empty path
  // and is not a prefix that matches everything.
  list.add({}, errors::New("operation level"));
  struct Case {
    Path path;
    bool want;
  };
  // Shorter, longer and sibling paths must all fail, and the name "2" must not match the index 2.
  const std::vector<Case> cases = {
      {{"staff", 2, "name"}, true},
      {{}, true},
      {{"staff", 2}, false},
      {{"staff"}, false},
      {{"staff", 2, "name", "more"}, false},
      {{"staff", 3, "name"}, false},
      {{"staff", "2", "name"}, false},  // a name is not an index
      {{"Staff", 2, "name"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.hasErrorAt(c.path), c.want) << errorJson(makeError("", c.path));
  }
  // With nothing recorded even the empty path gives false.
  ErrorList none;
  EXPECT_FALSE(none.hasErrorAt({}));
}

TEST(ErrorList, ACopyIsASnapshot) {
  ErrorList list;
  list.add({"a"}, errors::New("1"));
  auto before = list.copy();
  list.add({"b"}, errors::New("2"));
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(list.copy().size(), 2u);
  EXPECT_EQ(list.copy()[1], makeError("2", {"b"}));
}

TEST(ErrorList, ConcurrentAddsAreAllKept) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 500;
  ErrorList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread number and round make every path unique, so a hit right after add() can only come
        // from this thread's own error.
        const Path p{"list", t, "item", i};
        list.add(p, errors::New("e" + std::to_string(t)));
        EXPECT_TRUE(list.hasErrorAt(p));
        if (i % 100 == 0) {
          // This thread has added i + 1 errors by now and others can only raise the count, so the
          // copy holds at least that many.
          EXPECT_GE(list.copy().size(), static_cast<std::size_t>(i + 1));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto all = list.copy();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Each thread's errors are all there, in that thread's order.
  std::vector<int> next(kThreads, 0);
  // Threads may interleave freely, but within one thread the rounds must rise by one. Step 1 of
  // the path is the thread and step 3 its round, and next[t] holds the round expected from thread
  // t.
  for (const auto& e : all) {
    const auto t = e.path[1].index();
    ASSERT_EQ(e.message, "e" + std::to_string(t));
    EXPECT_EQ(e.path[3].index(), static_cast<std::size_t>(next[t]));
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(list.hasErrorAt({"list", t, "item", kPerThread - 1}));
}

// Kept out of line so that it has a stack frame of its own, whose name the test below looks for in
// the trace.
[[gnu::noinline]] void raiseFaultForRecoverTest() { throw Fault("unknown field \"nope\""); }

// The entry's text after the "YYYY/MM/DD HH:MM:SS " prefix.
std::string message(const std::string& entry) {
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(entry, kPrefix)) << entry;
  // The date takes 10 characters, the time 8 and the two spaces 2, so the message starts at 20.
  return entry.substr(20);
}

TEST(Recover, LogsValueEmptyLineAndTraceAsOneEntryAndGivesInternalSystemError) {
  LogCapture log;
  const Path here{"queryCheckDistance"};
  GraphqlError got;
  try {
    raiseFaultForRecoverTest();
  } catch (...) {
    // The exception has to be fetched inside the handler, since current_exception() is null once
    // the handler is left.
    got = defaultRecover(here, std::current_exception());
  }
  EXPECT_EQ(got, makeError("internal system error", here));

  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string m = message(entries[0]);
  const std::string head = "unknown field \"nope\"\n\n";
  ASSERT_EQ(m.substr(0, head.size()), head) << m;
  const std::string trace = m.substr(head.size());
  // Frames are numbered from 0. Asking for frame 1 as well proves that the trace holds more than a
  // single frame.
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(^ 0# )"))) << trace;
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(\n 1# )"))) << trace;
  // The trace is the one of the place the fault was raised.
  EXPECT_NE(trace.find("raiseFaultForRecoverTest"), std::string::npos) << trace;
}

TEST(Recover, OtherExceptionsGiveTheirTextOrUnknownFault) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*raise)();
    const char* value;
  };
  // A thrown int carries no text to read, so a fixed text stands in for it.
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::out_of_range("vector index out of range"); }, "vector index out of range"},
      {"not an exception class", [] { throw 42; }, "unknown fault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    GraphqlError got;
    try {
      c.raise();
    } catch (...) {
      EXPECT_EQ(faultValue(std::current_exception()), c.value);
      got = defaultRecover({"f", 0}, std::current_exception());
    }
    EXPECT_EQ(got, makeError("internal system error", {"f", 0}));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    const std::string m = message(entries[0]);
    const std::string head = std::string(c.value) + "\n\n";
    EXPECT_EQ(m.substr(0, head.size()), head);
    // Only the presence of a first frame is checked for these exceptions, not the function that
    // threw.
    EXPECT_TRUE(std::regex_search(m.substr(head.size()), std::regex(R"(^ 0# .+\n)"))) << m;
  }
}

TEST(Recover, TheRecordGoesThroughTheListAtTheCurrentPath) {
  LogCapture log;
  ErrorList list;
  const Path here{"staffListBySearch", 1};
  try {
    throw Fault("boom");
  } catch (...) {
    // The recovered record already carries this path, and going through add() leaves it as it is.
    list.add(here, defaultRecover(here, std::current_exception()));
  }
  EXPECT_TRUE(list.hasErrorAt(here));
  EXPECT_EQ(errorJson(list.copy()[0]), R"({"message":"internal system error","path":["staffListBySearch",1]})");
}

TEST(Fault, KeepsItsValue) {
  Fault f("the value");
  EXPECT_STREQ(f.what(), "the value");
  EXPECT_EQ(f.value(), "the value");
  // The fault is never thrown here, so its trace must have been taken when it was constructed.
  EXPECT_FALSE(f.trace().empty());
}

}  // namespace
}  // namespace graph::runtime
