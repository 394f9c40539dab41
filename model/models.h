// The records that carry results from the domain operations through the resolvers to the
// response writers. Plain data without behaviour.
//
// A `std::string` field is always present (possibly empty). A `std::optional<std::string>`
// field may be absent, and absent differs from empty: an absent value is written as
// JSON null in responses, an empty one as "". The comment after each field is the name
// the field is known by in the GraphQL schema.
#pragma once

#include <optional>
#include <string>

namespace model {

// A staff member as login and the staff queries return it.
struct Staff {
  std::string StaffID;                                 // staff_id
  std::string Nip;                                     // nip
  std::string Name;                                    // name
  std::string Email;                                   // email
  std::optional<std::string> PhoneNumber;              // phone_number
  std::string CompanyID;                               // company_id
  std::optional<std::string> CompanyName;              // company_name
  std::optional<std::string> IsActive;                 // is_active
  std::optional<std::string> IsLogin;                  // is_login
  std::optional<std::string> Token;                    // token
  std::optional<std::string> Expired;                  // expired
  std::string IDGoogleSignIn;                          // id_google_sign_in
  std::optional<std::string> DisplayNameGoogleSignIn;  // display_name_google_sign_in
  std::optional<std::string> CreatedAt;                // created_at
  std::optional<std::string> LastUpdatedAt;            // last_updated_at

  friend bool operator==(const Staff&, const Staff&) = default;
};

// The outcome of a clock-in: a status ("OK" or "ERR") and a message for the user.
struct TransAbsensiResponse {
  std::optional<std::string> Status;   // status
  std::optional<std::string> Message;  // message

  friend bool operator==(const TransAbsensiResponse&, const TransAbsensiResponse&) = default;
};

// The outcome of a distance check.
struct TransAbsensiCheckDistanceResponse {
  std::optional<std::string> Status;           // status
  std::optional<std::string> Message;          // message
  std::optional<std::string> Selfie;           // selfie
  std::optional<std::string> MaxDistance;      // max_distance
  std::optional<std::string> CurrentDistance;  // current_distance
  std::optional<std::string> Unit;             // unit

  friend bool operator==(const TransAbsensiCheckDistanceResponse&,
                         const TransAbsensiCheckDistanceResponse&) = default;
};

}  // namespace model
