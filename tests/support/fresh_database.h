// A throwaway database on the shared test server with a pool on it: the set-up shared by the
// database, domain, resolver and service tests (database_fixture.h wraps it for GoogleTest).
#pragma once

#include <memory>
#include <string>

#include "pkg/database/pool.h"
#include "tests/support/test_db.h"

namespace testing_support {

class FreshDatabase {
 public:
  using Contents = TestDatabase::Contents;

  // A new database with `contents`, or none with `whyNot` saying why: kNoTestDbReason when the
  // run provides no server, else what creating the database answered.
  static std::unique_ptr<FreshDatabase> open(std::string& whyNot,
                                             Contents contents = Contents::kSchemaAndSample);

  const DbServer& server() const { return database_->server(); }
  TestDatabase& database() { return *database_; }
  const TestDatabase& database() const { return *database_; }
  // Connects lazily: a test that leaves the database to another process pays nothing for it.
  database::Pool& pool() { return *pool_; }

 private:
  explicit FreshDatabase(std::unique_ptr<TestDatabase> database);

  std::unique_ptr<TestDatabase> database_;
  // Declared after the database: its connections close before the database is dropped.
  std::unique_ptr<database::Pool> pool_;
};

}  // namespace testing_support
