#include "internal/staff/staff.h"

#include "internal/staff/key_file.h"
#include "pkg/concurrency/lanes.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"

namespace staff {
namespace {

// The text a statement gets when the service has no database to send it to.
constexpr std::string_view kNoDatabase = "sql: database is not open";

database::Pool* poolOf(const Environment& env) {
  return env.pool != nullptr ? env.pool : database::Handle;
}

// Logins write rows that many logins share (one staff member on several devices, a burst
// after a shift change): past a handful of writers in flight the server spends its time
// queueing on row locks, and throughput falls (measured: 8 in flight give about three
// times what 64 give). Logins run their statements on this many lanes; the others queue.
constexpr std::size_t kLoginsInFlight = 8;

concurrency::Lanes& loginLanes() {
  // Never destroyed: a lane may still be running when the process ends.
  static concurrency::Lanes* lanes = new concurrency::Lanes(kLoginsInFlight, "login");
  return *lanes;
}

}  // namespace

errors::Result<std::optional<model::Staff>> LoginAttendance(
    std::string_view email, std::string_view id_google_sign_in, const Environment& env, std::stop_token stop) {
  model::Staff staff;

  if (std::optional<std::string> problem = keyFileProblem(env.get(kPrivateKeyKey))) {
    logging::print(*problem);
    return {std::nullopt, errors::New(kInternalServerError)};
  }

  errors::Result<jwt::IssuedToken> issued = jwt::GenerateToken(email, id_google_sign_in, env.tokens);
  if (issued.err) return {std::nullopt, issued.err};

  database::Pool* pool = poolOf(env);
  // Both statements may run twice with the same effect (the update writes this login's own
  // token), so a lost connection, a deadlock or a cluster node not ready retries them.
  database::StatementOptions repeatable;
  repeatable.idempotent = true;
  repeatable.stop = stop;
  errors::Error updateErr;
  database::Row row;
  // A login whose client has gone leaves the queue at once, without a log line: nobody waits
  // for its answer.
  const bool ran = loginLanes().run(
      [&] {
        database::LogSQL(kUpdateTokenQuery);
        updateErr = pool != nullptr
                        ? pool->exec(kUpdateTokenQuery, {issued.value.token, email, id_google_sign_in}, repeatable).err
                        : errors::New(kNoDatabase);
        // The number of rows changed is not looked at: when nothing matched, the select
        // below finds no row either.
        if (!updateErr) row = pool->queryRow(kSelectStaffQuery, {id_google_sign_in, email}, repeatable);
      },
      stop);
  if (!ran) return {std::nullopt, errors::New(database::kErrStopped)};
  if (updateErr) return {std::move(staff), errors::New(kUpdateTokenFailed)};

  database::LogSQL(kSelectStaffQuery);
  errors::Error err = row.scan(&staff.StaffID, &staff.Nip, &staff.Name, &staff.Email,
                               &staff.PhoneNumber, &staff.CompanyID, &staff.CompanyName,
                               &staff.IsActive, &staff.IsLogin, &staff.Token,
                               &staff.IDGoogleSignIn, &staff.CreatedAt, &staff.LastUpdatedAt);
  if (err && err.message() == database::kErrStopped) return {std::nullopt, std::move(err)};
  if (err) {
    logging::print("Error m_staff select: " + logging::errorText(err));
    logging::print("Executing query: " + std::string(kSelectStaffQuery) + "\n");
    return {std::nullopt, std::move(err)};
  }
  return {std::move(staff), {}};
}

}  // namespace staff
