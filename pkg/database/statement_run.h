// One statement on one connection: binding its arguments, executing it, and reading its first
// row (or its counts), leaving the connection ready for the next statement.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "pkg/database/connection.h"
#include "pkg/database/error_codes.h"
#include "pkg/database/pool.h"

namespace database {

struct Outcome {
  errors::Error err;
  // Where the failure happened: before execution nothing of the statement ran.
  FailedAt failedAt = FailedAt::kExecute;
  std::uint64_t rowsAffected = 0;
  std::uint64_t lastInsertId = 0;
  Row row;
};

// Runs the statement within the connection's current deadline (Connection::beginStatement).
// A statement the server asks to prepare again (its tables changed) is prepared once more.
Outcome runStatement(Connection& conn, std::string_view query, std::span<const Arg> args, bool wantRow,
                     std::atomic<std::uint64_t>& prepares);

}  // namespace database
