// A fresh database with the schema and sample data on the shared test server, and a pool
// on it; skips the test when the run provides no server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "pkg/database/pool.h"
#include "tests/support/test_db.h"

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing_support::testDbServer();
    if (!server_) GTEST_SKIP() << testing_support::kNoTestDbReason;
    auto created = testing_support::TestDatabase::create(*server_);
    ASSERT_TRUE(created.err.ok()) << created.err.message();
    db_ = std::move(created.value);
    pool_ = std::make_unique<database::Pool>(db_->settings());
  }
  void TearDown() override {
    pool_.reset();
    db_.reset();
  }

  database::Pool& pool() { return *pool_; }
  testing_support::TestDatabase& db() { return *db_; }

  std::optional<testing_support::DbServer> server_;
  std::unique_ptr<testing_support::TestDatabase> db_;
  std::unique_ptr<database::Pool> pool_;
};
