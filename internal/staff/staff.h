// Staff login.
//
// `LoginAttendance` checks the key file, issues an access token for the e-mail address and
// Google Sign-In identifier, stores it on the matching active staff row together with the
// logged-in flag, and returns the staff record as stored (new token and company name
// included). The operation is blocking (a file read and two database statements) and keeps no
// state between calls; at most a few logins run their statements at once, the others wait
// for their turn in arrival order. Once `stop` is requested (the caller's client has gone),
// a login still waiting for its turn or for a database connection gives up with
// database::kErrStopped; a statement already sent runs on.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "model/models.h"
#include "pkg/database/pool.h"
#include "pkg/errors/errors.h"
#include "pkg/jwt/jwt.h"

namespace staff {

// Error texts of login's own failures.
inline constexpr std::string_view kInternalServerError = "INTERNAL_SERVER_ERROR";
inline constexpr std::string_view kUpdateTokenFailed = "UPDATE_TOKEN_FAILED";

// The configuration key naming the key file.
inline constexpr std::string_view kPrivateKeyKey = "privatekey";

// Stores the new token. Arguments: token, email, id_google_sign_in.
inline constexpr std::string_view kUpdateTokenQuery =
    "UPDATE m_staff SET M_StaffToken = ?, M_StaffIsLogin = 'Y' WHERE M_StaffIsActive = 'Y' "
    "AND M_StaffEmail = ? AND M_StaffIDGoogleSignIn = ?";

// Reads the staff record back. Arguments: id_google_sign_in, email.
inline constexpr std::string_view kSelectStaffQuery =
    "SELECT M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp, M_CompanyID, "
    "M_CompanyName, M_StaffIsActive, M_StaffIsLogin, M_StaffToken, M_StaffIDGoogleSignIn, "
    "M_StaffCreated, M_StaffLastUpdated FROM m_staff join m_company ON M_StaffM_CompanyID = "
    "M_CompanyID AND M_CompanyIsActive = 'Y' AND M_StaffIsActive = 'Y' AND "
    "M_StaffIDGoogleSignIn = ? AND M_StaffEmail = ?";

// What login reads and uses. Every member is consulted at the moment of use.
struct Environment {
  // The text value of a configuration key ("" when absent); login reads "privatekey".
  std::function<std::string(std::string_view key)> get;
  // The pool the statements run on; null means database::Handle.
  database::Pool* pool = nullptr;
  // Settings and clock of the token issue.
  jwt::Environment tokens;
};

// The process-wide configuration (config::Data), database::Handle and the token
// environment of the running service.
const Environment& defaultEnvironment();

// Logs a staff member in. Returns the record filled from the database, or none, with:
// - "INTERNAL_SERVER_ERROR" when the key file cannot be read, holds no well-formed PEM
//   block, or its first block is not of type "RSA PRIVATE KEY" (each with its log line);
// - "GENERATE_TOKEN_FAILED" when the token cannot be issued;
// - "UPDATE_TOKEN_FAILED" together with an empty record when storing the token fails;
// - the database layer's error unchanged when the record cannot be read back, for example
//   "sql: no rows in result set" when no active staff member of an active company matches.
// NULL in an optional column leaves the field absent; `Expired` and
// `DisplayNameGoogleSignIn` are never set.
errors::Result<std::optional<model::Staff>> LoginAttendance(
    std::string_view email, std::string_view id_google_sign_in,
    const Environment& env = defaultEnvironment(), std::stop_token stop = {});

}  // namespace staff
