/*
 * Tests the store that keeps one finished answer for each operation of a parsed document, within a
 * byte budget that several stores can share. Each test parses a document, picks out its
 * operations, and calls keep and find with them. A kept answer takes its length from the budget,
 * and the store gives the bytes back when it is destroyed, so two tests put their stores in an
 * inner block and read the budget again after it.
 */
#include "graph/runtime/fixed_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graph/runtime/parser.h"

namespace {

namespace rt = graph::runtime;
namespace ast = rt::ast;

// EXPECT and not ASSERT, because ASSERT can return only from a void function; after a failed parse
// the result is null.
std::shared_ptr<const ast::Document> parsed(std::string_view text) {
  rt::ParseResult r = rt::parse(text);
  EXPECT_TRUE(r.document) << text;
  return r.document;
}

// Keeps document order and leaves fragments out. The pointers lead into the document, which must
// outlive them.
std::vector<const ast::OperationDefinition*> operationsOf(const ast::Document& doc) {
  std::vector<const ast::OperationDefinition*> out;
  for (const ast::Definition* d : doc.definitions()) {
    if (const auto* op = d->as<ast::OperationDefinition>()) out.push_back(op);
  }
  return out;
}

TEST(FixedAnswers, EachOperationKeepsItsOwnAnswerOnce) {
  auto doc = parsed("query A { __typename } fragment F on Query { __typename } query B { ...F }");
  auto budget = std::make_shared<rt::FixedAnswerBudget>(1 << 20, 1 << 10);
  rt::FixedAnswers kept(*doc, budget);
  auto ops = operationsOf(*doc);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(kept.find(*ops[0]), nullptr);
  kept.keep(*ops[0], "answer A");
  kept.keep(*ops[1], "answer B");
  kept.keep(*ops[0], "a later answer");  // the first one stays
  ASSERT_NE(kept.find(*ops[0]), nullptr);
  EXPECT_EQ(*kept.find(*ops[0]), "answer A");
  EXPECT_EQ(*kept.find(*ops[1]), "answer B");
  // Both kept answers have 8 bytes, so 16 are gone; the refused later answer cost nothing.
  EXPECT_EQ(budget->bytesLeft.load(), (1 << 20) - 16);

  // An operation of another document has no slot here.
  auto other = parsed("{ __typename }");
  kept.keep(*operationsOf(*other)[0], "elsewhere");
  EXPECT_EQ(kept.find(*operationsOf(*other)[0]), nullptr);
}

TEST(FixedAnswers, TheBudgetLimitsWhatIsKeptAndGetsItBackWithTheDocument) {
  // 150 bytes in total and at most 120 for one answer.
  auto budget = std::make_shared<rt::FixedAnswerBudget>(150, 120);
  auto first = parsed("{ __typename }");
  auto second = parsed("query { __typename }");
  auto third = parsed("query Q { __typename }");
  const std::string hundred(100, 'x');
  {
    rt::FixedAnswers a(*first, budget);
    rt::FixedAnswers b(*second, budget);
    rt::FixedAnswers c(*third, budget);
    // Refused although 150 bytes are free. The slot stays open, so the shorter answer below can
    // still take it.
    a.keep(*operationsOf(*first)[0], std::string(121, 'y'));  // over the largest answer
    EXPECT_EQ(a.find(*operationsOf(*first)[0]), nullptr);
    a.keep(*operationsOf(*first)[0], hundred);
    EXPECT_NE(a.find(*operationsOf(*first)[0]), nullptr);
    b.keep(*operationsOf(*second)[0], hundred);  // 50 bytes left: not kept
    EXPECT_EQ(b.find(*operationsOf(*second)[0]), nullptr);
    // Exactly the 50 bytes that are left still fit, and the budget ends at 0.
    c.keep(*operationsOf(*third)[0], std::string(50, 'z'));
    EXPECT_NE(c.find(*operationsOf(*third)[0]), nullptr);
    EXPECT_EQ(budget->bytesLeft.load(), 0);
  }
  EXPECT_EQ(budget->bytesLeft.load(), 150) << "the documents gave their bytes back";
}

TEST(FixedAnswers, ThreadsRacingToKeepLeaveOneAnswerAndAnExactBudget) {
  auto doc = parsed("{ __typename }");
  auto budget = std::make_shared<rt::FixedAnswerBudget>(1000, 1000);
  const ast::OperationDefinition& op = *operationsOf(*doc)[0];
  {
    rt::FixedAnswers kept(*doc, budget);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // 800 attempts of 10 bytes compete for one slot. Which letter wins is open, so the checks
        // look at the size and at the budget: 1000 - 10 = 990, with nothing lost to the attempts
        // that failed.
        for (int i = 0; i < 100; ++i) kept.keep(op, std::string(10, static_cast<char>('a' + t)));
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_NE(kept.find(op), nullptr);
    EXPECT_EQ(kept.find(op)->size(), 10u);
    EXPECT_EQ(budget->bytesLeft.load(), 990);
  }
  EXPECT_EQ(budget->bytesLeft.load(), 1000);
}

}  // namespace
