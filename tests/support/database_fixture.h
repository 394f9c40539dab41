// A GoogleTest fixture over a fresh database (fresh_database.h): skips the test when the run
// provides no server, fails it when the database cannot be made. A fixture that derives from
// it and sets up more returns from its SetUp when IsSkipped() or HasFatalFailure(). The
// database is dropped when the fixture is destroyed, after everything a derived fixture holds
// (a service process, a pool of its own) has gone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "tests/support/fresh_database.h"

namespace testing_support {

class DatabaseFixture : public ::testing::Test {
 protected:
  explicit DatabaseFixture(FreshDatabase::Contents contents = FreshDatabase::Contents::kSchemaAndSample)
      : contents_(contents) {}

  void SetUp() override {
    if (!testDbServer()) GTEST_SKIP() << kNoTestDbReason;
    std::string whyNot;
    fresh_ = FreshDatabase::open(whyNot, contents_);
    ASSERT_TRUE(fresh_) << whyNot;
  }

  const DbServer& server() const { return fresh_->server(); }
  TestDatabase& db() { return fresh_->database(); }
  database::Pool& pool() { return fresh_->pool(); }

 private:
  FreshDatabase::Contents contents_;
  std::unique_ptr<FreshDatabase> fresh_;
};

}  // namespace testing_support
