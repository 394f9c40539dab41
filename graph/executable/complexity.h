// The tables of the executable schema's own directives and of optional complexity
// functions. Neither is used by the service: it applies no directive of its own and
// installs no complexity limit, so every function is unset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace executable {

// Implementations of the schema's own directives: it applies none, so there are none.
struct DirectiveRoot {};

// Optional complexity functions, one per field of the service's object types; each takes
// the child complexity first. None is set in the service.
struct ComplexityRoot {
  struct MutationFields {
    std::function<int(int childComplexity, std::string_view email, std::string_view id_google_sign_in)>
        LoginAttendance;
    std::function<int(int childComplexity, std::string_view T_TransactionM_StaffID,
                      std::string_view T_TransactionM_CompanyID, std::string_view T_TransactionCurrentLatitude,
                      std::string_view T_TransactionCurrentLongitude, std::string_view T_TransactionCurrentDistance,
                      std::optional<std::string_view> T_TransactionSelfiePhoto, std::string_view token,
                      std::string_view isSelfie)>
        MutationClockInAttendance;
  } Mutation;

  struct QueryFields {
    std::function<int(int childComplexity, std::string_view M_StaffID, std::string_view M_CompanyID,
                      std::string_view CurrentLatitude, std::string_view CurrentLongitude)>
        QueryCheckDistance;
    std::function<int(int childComplexity, std::string_view email)> SearchStaffByEmail;
    std::function<int(int childComplexity, std::string_view staff_id)> StaffGetByStaffID;
    std::function<int(int childComplexity, std::optional<std::string_view> search, std::optional<std::int64_t> page,
                      std::optional<std::int64_t> maxPerPage)>
        StaffListBySearch;
  } Query;

  using Leaf = std::function<int(int childComplexity)>;
  struct StaffFields {
    Leaf CompanyID, CompanyName, CreatedAt, DisplayNameGoogleSignIn, Email, Expired, IDGoogleSignIn, IsActive,
        IsLogin, LastUpdatedAt, Name, Nip, PhoneNumber, StaffID, Token;
  } Staff;
  struct TokenResponseFields {
    Leaf Message, Token;
  } TokenResponse;
  struct TransAbsensiCheckDistanceResponseFields {
    Leaf CurrentDistance, MaxDistance, Message, Selfie, Status, Unit;
  } TransAbsensiCheckDistanceResponse;
  struct TransAbsensiResponseFields {
    Leaf Message, Status;
  } TransAbsensiResponse;
};

}  // namespace executable
