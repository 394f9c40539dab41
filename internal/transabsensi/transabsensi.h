// Attendance: the distance check before a clock-in, and the clock-in itself.
//
// Both operations are blocking (database statements, and for the clock-in file writes),
// hold no lock and keep no state between calls. Once `stop` is requested (the caller's
// client has gone), a statement still waiting for a database connection gives up with
// database::kErrStopped, which the operation returns without a log line; a statement
// already sent runs on.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "model/models.h"
#include "pkg/database/pool.h"
#include "pkg/errors/errors.h"

namespace transabsensi {

// ---- Distance check ----

// The company's position and radius. Argument: M_CompanyID.
inline constexpr std::string_view kCompanyQuery =
    "SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company "
    "WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?";
// The current distance. Arguments: current latitude and longitude, company latitude and
// longitude.
inline constexpr std::string_view kDistanceQuery = "SELECT distance_v2(?, ?, ?, ?)";
// The database's decision. Arguments: the same four, then the maximum distance.
inline constexpr std::string_view kRangeQuery =
    "SELECT IF(distance_v2(?, ?, ?, ?) < ?, 'range', 'not range') AS distance_status";

inline constexpr std::string_view kInRangeMessage = "Masih dalam jarak absensi";

// ---- Clock-in ----

// The stored token and the lower-cased staff number. Arguments: token, staff id.
inline constexpr std::string_view kTokenQuery =
    "SELECT M_StaffToken, LOWER(M_StaffNIP) AS M_StaffNIP FROM m_staff WHERE "
    "M_StaffIsActive = 'Y' AND M_StaffToken = ? AND M_StaffID = ?";
// One attendance row; ten arguments (see ClockInAbsensi).
inline constexpr std::string_view kInsertQuery =
    "INSERT INTO t_transaction ( T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, "
    "T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate, "
    "T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, T_TransactionCurrentDistance, "
    "T_TransactionFileName, T_TransactionSelfiePhotoPath, T_TransactionIsActive, "
    "T_TransactionCreated ) VALUES ( ?, ?, ?, ?, NOW(), ?, ?, ?, ?, ?, ?, NOW() )";

inline constexpr std::string_view kClockInSucceeded = "Proses Absensi Masuk Berhasil";
// The configuration key naming the document folder (a prefix ending in a separator).
inline constexpr std::string_view kDocumentKey = "document";
// The error of a staff number that cannot be part of a selfie's file name.
inline constexpr std::string_view kInvalidStaffNumber = "INVALID_STAFF_NUMBER";

// What the operations read and use. Every member is consulted at the moment of use.
struct Environment {
  // The text value of a configuration key ("" when absent); the clock-in reads "document".
  std::function<std::string(std::string_view key)> get;
  // The pool the statements run on; null means database::Handle.
  database::Pool* pool = nullptr;
  // The local date and time, read once per clock-in that stores a selfie.
  std::function<std::tm()> localTime;
};

// The process-wide configuration (config::Data), database::Handle and the system clock in
// the process's time zone.
const Environment& defaultEnvironment();

// Tells whether the position lies within the company's attendance radius. The database
// measures (distance_v2) and decides (in range only when strictly below the maximum).
// `M_StaffID` is not used. On success every field is set: status "OK", selfie "FALSE"
// with the in-range message, or "TRUE" with "Max Distance : <max> meter. Current
// Distance: <current>. Jauh dari area absensi, perlu foto selfie", the two numbers as
// texts, unit "m". A failing query gives none and the database layer's error unchanged
// ("sql: no rows in result set" for an unknown or inactive company).
errors::Result<std::optional<model::TransAbsensiCheckDistanceResponse>> CheckDistance(
    std::string_view M_StaffID, std::string_view M_CompanyID, std::string_view CurrentLatitude,
    std::string_view CurrentLongitude, const Environment& env = defaultEnvironment(), std::stop_token stop = {});

// Records a clock-in for the staff member whose stored token is `token`.
//
// - No active staff row with this token and id, or a failing query: none and the database
//   layer's error. A stored token that is empty: none and no error.
// - `isSelfie` exactly "TRUE": the part of `T_TransactionSelfiePhoto` after its first ","
//   (up to a second one) is decoded as base64 and stored as the selfie file. Without a ","
//   the answer has empty status and message and no error, and nothing is stored. A staff
//   number that cannot be part of a file name gives "INVALID_STAFF_NUMBER"; a folder that
//   cannot be made, invalid base64 ("illegal base64 data at input byte N") or a file that
//   cannot be written in full gives the file system's or the decoder's error; each of
//   these with empty status and message, and no row.
// - Then one row goes into t_transaction: status "OK" with "Proses Absensi Masuk
//   Berhasil", or, when the insert fails, status "ERR" with "ERROR : <error>" together
//   with that error.
errors::Result<std::optional<model::TransAbsensiResponse>> ClockInAbsensi(
    std::string_view T_TransactionM_StaffID, std::string_view T_TransactionM_CompanyID,
    std::string_view T_TransactionCurrentLatitude, std::string_view T_TransactionCurrentLongitude,
    std::string_view T_TransactionCurrentDistance, std::string_view T_TransactionSelfiePhoto,
    std::string_view token, std::string_view isSelfie,
    const Environment& env = defaultEnvironment(), std::stop_token stop = {});

}  // namespace transabsensi
