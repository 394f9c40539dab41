/*
 * Looks up the test server, creates a database on it and then builds the pool from that database's
 * settings; a failure of either of the first two steps ends it with a null pointer and the reason
 * in whyNot.
 */
#include "tests/support/fresh_database.h"

#include <optional>
#include <utility>

namespace testing_support {

std::unique_ptr<FreshDatabase> FreshDatabase::open(std::string& whyNot, Contents contents) {
  std::optional<DbServer> server = testDbServer();
  if (!server) {
    whyNot = kNoTestDbReason;
    return nullptr;
  }
  auto created = TestDatabase::create(*server, contents);
  if (created.err) {
    whyNot = "could not create the test database: " + created.err.message();
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FreshDatabase>(new FreshDatabase(std::move(created.value)));
}

// database_ is declared before pool_, so it is already set when the pool's settings are read from
// it.
FreshDatabase::FreshDatabase(std::unique_ptr<TestDatabase> database)
    : database_(std::move(database)), pool_(std::make_unique<database::Pool>(database_->settings())) {}

}  // namespace testing_support
