#include "internal/transabsensi/transabsensi.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "internal/transabsensi/base64.h"
#include "internal/transabsensi/number_format.h"
#include "internal/transabsensi/selfie_file.h"
#include "pkg/database/database.h"
#include "pkg/log/log.h"

namespace transabsensi {
namespace {

using model::TransAbsensiCheckDistanceResponse;
using model::TransAbsensiResponse;

// The text a statement gets when the service has no database to send it to.
constexpr std::string_view kNoDatabase = "sql: database is not open";

// The statements of one operation, on the environment's pool or the process-wide one.
// Each stops waiting for a connection once `stop` is requested.
class Statements {
 public:
  Statements(const Environment& env, std::stop_token stop)
      : pool_(env.pool != nullptr ? env.pool : database::Handle) {
    options_.stop = std::move(stop);
  }

  database::Row queryRow(std::string_view query, std::initializer_list<database::Arg> args) {
    if (pool_ == nullptr) return database::Row(errors::New(kNoDatabase));
    return pool_->queryRow(query, args, options_);
  }
  errors::Error exec(std::string_view query, std::initializer_list<database::Arg> args) {
    if (pool_ == nullptr) return errors::New(kNoDatabase);
    return pool_->exec(query, args, options_).err;
  }

 private:
  database::Pool* pool_;
  database::StatementOptions options_;
};

void logExecuting(std::string_view query) {
  logging::print("Executing query: " + std::string(query) + "\n");
}

// A statement that stopped waiting because nobody waits for the answer any more is no
// failure of the database: it is not logged as one.
void logFailure(std::string_view what, const errors::Error& err, std::string_view query) {
  if (err.message() == database::kErrStopped) return;
  logging::print(std::string(what) + logging::errorText(err));
  logExecuting(query);
}

}  // namespace

errors::Result<std::optional<TransAbsensiCheckDistanceResponse>> CheckDistance(
    std::string_view M_StaffID, std::string_view M_CompanyID, std::string_view CurrentLatitude,
    std::string_view CurrentLongitude, const Environment& env, std::stop_token stop) {
  Statements db(env, std::move(stop));

  std::string companyLatitude, companyLongitude;
  std::int64_t maxDistance = 0;
  database::Row company = db.queryRow(kCompanyQuery, {M_CompanyID});
  database::LogSQL(kCompanyQuery);
  if (errors::Error err = company.scan(&companyLatitude, &companyLongitude, &maxDistance)) {
    logFailure("Error m_company select max distance: ", err, kCompanyQuery);
    return {std::nullopt, std::move(err)};
  }

  double currentDistance = 0;
  database::Row distance = db.queryRow(
      kDistanceQuery, {CurrentLatitude, CurrentLongitude, companyLatitude, companyLongitude});
  database::LogSQL(kDistanceQuery);
  if (errors::Error err = distance.scan(&currentDistance)) {
    logFailure("Error m_staff select: ", err, kDistanceQuery);
    return {std::nullopt, std::move(err)};
  }

  std::string status;
  database::Row range = db.queryRow(kRangeQuery, {CurrentLatitude, CurrentLongitude,
                                                  companyLatitude, companyLongitude, maxDistance});
  database::LogSQL(kRangeQuery);
  if (errors::Error err = range.scan(&status)) {
    logFailure("Error m_staff select: ", err, kRangeQuery);
    return {std::nullopt, std::move(err)};
  }

  const std::string maxText = decimalInteger(maxDistance);
  const std::string currentText = plainDecimal(currentDistance);
  const bool inRange = status == "range";
  TransAbsensiCheckDistanceResponse response;
  response.Status = "OK";
  response.Message = inRange ? std::string(kInRangeMessage)
                             : "Max Distance : " + maxText + " meter. Current Distance: " +
                                   currentText + ". Jauh dari area absensi, perlu foto selfie";
  response.Selfie = inRange ? "FALSE" : "TRUE";
  response.MaxDistance = maxText;
  response.CurrentDistance = currentText;
  response.Unit = "m";
  return {std::move(response), {}};
}

errors::Result<std::optional<TransAbsensiResponse>> ClockInAbsensi(
    std::string_view T_TransactionM_StaffID, std::string_view T_TransactionM_CompanyID,
    std::string_view T_TransactionCurrentLatitude, std::string_view T_TransactionCurrentLongitude,
    std::string_view T_TransactionCurrentDistance, std::string_view T_TransactionSelfiePhoto,
    std::string_view token, std::string_view isSelfie, const Environment& env, std::stop_token stop) {
  Statements db(env, std::move(stop));

  // 1. The token must be the one stored on the active staff row.
  std::string storedToken, staffNumber;
  database::Row staffRow = db.queryRow(kTokenQuery, {token, T_TransactionM_StaffID});
  database::LogSQL(kTokenQuery);
  if (errors::Error err = staffRow.scan(&storedToken, &staffNumber)) {
    logFailure("Error m_staff select token: ", err, kTokenQuery);
    return {std::nullopt, std::move(err)};
  }
  if (storedToken.empty()) {
    logging::print("Error Token Kosong, Silahkan Login Dulu: " + logging::errorText({}));
    logExecuting(kTokenQuery);
    return {std::nullopt, {}};
  }

  TransAbsensiResponse response;
  response.Status = "";
  response.Message = "";

  // Empty unless a selfie is stored.
  std::string clockTime, fileName, photoPath;

  if (isSelfie == "TRUE") {
    // "<prefix>,<payload>[,...]": only the part after the first comma is the payload.
    const std::size_t comma = T_TransactionSelfiePhoto.find(',');
    if (comma == std::string_view::npos) {
      logging::print("Eror Tidak Sesuai Format " + logging::errorText({}));
      return {std::move(response), {}};
    }
    std::string_view payload = T_TransactionSelfiePhoto.substr(comma + 1);
    payload = payload.substr(0, payload.find(','));

    // The staff number becomes part of a file name: it must not lead out of the folder.
    if (!usableInFileName(staffNumber)) {
      logging::print("staff number " + logging::quote(staffNumber) +
                     " cannot be part of a selfie file name");
      return {std::move(response), errors::New(kInvalidStaffNumber)};
    }

    const SelfieNames names = selfieNames(env.localTime(), staffNumber, env.get(kDocumentKey));
    logging::print("documentPath: " + names.folder);

    struct stat st {};
    if (::stat(names.folder.c_str(), &st) != 0 && errno == ENOENT) {
      if (errors::Error err = createFolders(names.folder)) {
        logging::print("here " + logging::errorText(err));
        return {std::move(response), std::move(err)};
      }
    }

    errors::Result<std::string> decoded = decodeBase64(payload);
    if (decoded.err) {
      logging::print("here " + logging::errorText(decoded.err));
      return {std::move(response), std::move(decoded.err)};
    }

    if (errors::Error err = writeFileDurably(names.folder, names.fileName, decoded.value)) {
      logging::print("here " + logging::errorText(err));
      return {std::move(response), std::move(err)};
    }
    clockTime = names.clockTime;
    fileName = names.fileName;
    photoPath = names.photoPath;
  }

  errors::Error err = db.exec(kInsertQuery, {"1", T_TransactionM_StaffID, T_TransactionM_CompanyID,
                                             clockTime, T_TransactionCurrentLatitude,
                                             T_TransactionCurrentLongitude,
                                             T_TransactionCurrentDistance, fileName, photoPath, "Y"});
  if (err) {
    response.Status = "ERR";
    response.Message = "ERROR : " + err.message();
    return {std::move(response), std::move(err)};
  }
  response.Status = "OK";
  response.Message = std::string(kClockInSucceeded);
  return {std::move(response), {}};
}

}  // namespace transabsensi
