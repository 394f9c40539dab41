// One running service per test (live_service.h), and the requests the tests make of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "integration/harness/live_service.h"

namespace endpoint_test {

using harness::base64;
using harness::Headers;
using harness::jsonString;
using harness::kNotFoundImage;
using harness::LiveService;
using harness::requestBody;
using harness::sha256Hex;
using harness::urlEncode;

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::testDbServer()) GTEST_SKIP() << testing_support::kNoTestDbReason;
    std::string whyNot;
    live_ = LiveService::start(whyNot);
    ASSERT_TRUE(live_) << whyNot;
  }

  LiveService& live() { return *live_; }

  // POSTs an operation as JSON.
  harness::HttpResponse graphql(std::string_view query, std::string_view variablesJson = "",
                                const Headers& headers = {}) {
    return live_->post(requestBody(query, variablesJson), headers);
  }

  // Logs the staff member in and returns the token of the answer ("" after a failed check).
  std::string login(std::string_view email, std::string_view googleId) {
    harness::HttpResponse r = graphql("mutation($e: String!, $g: String!) { loginAttendance(email: $e, "
                                      "id_google_sign_in: $g) { token } }",
                                      "{\"e\":" + jsonString(email) + ",\"g\":" + jsonString(googleId) + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(r.body, ec);
    const boost::json::value* token = ec ? nullptr : v.find_pointer("/data/loginAttendance/token", ec);
    EXPECT_TRUE(token != nullptr && token->is_string()) << r.body;
    loggedInAt_ = std::time(nullptr);
    return token != nullptr && token->is_string() ? std::string(token->as_string()) : std::string();
  }

  // Waits until the clock has passed the second of the last login, so that the next login
  // issues another token than the last one (a token names its expiry to the second).
  void waitForAnotherTokenSecond() {
    std::time_t last = loggedInAt_;
    ASSERT_TRUE(harness::eventually([last] { return std::time(nullptr) > last; }, std::chrono::seconds(3)));
  }

  // The operation's variables for a clock-in: $token, $isSelfie and $selfie.
  static constexpr std::string_view kClockInVariables = "$token: String!, $isSelfie: String!, $selfie: String";

  // A clock-in field of staff S1 at company C1 under `alias`, reading the variables above.
  static std::string clockInField(std::string_view alias) {
    return std::string(alias) +
           ": mutationClockInAttendance(T_TransactionM_StaffID: \"S1\", T_TransactionM_CompanyID: \"C1\", "
           "T_TransactionCurrentLatitude: \"-6.175400\", T_TransactionCurrentLongitude: \"106.827100\", "
           "T_TransactionCurrentDistance: \"5.9\", T_TransactionSelfiePhoto: $selfie, token: $token, "
           "isSelfie: $isSelfie) { status message }";
  }

  // The variables of a clock-in; `selfie` is the whole T_TransactionSelfiePhoto text
  // (left out when empty).
  static std::string clockInVariables(std::string_view token, std::string_view isSelfie, std::string_view selfie = "") {
    return "{\"token\":" + jsonString(token) + ",\"isSelfie\":" + jsonString(isSelfie) +
           (selfie.empty() ? std::string() : ",\"selfie\":" + jsonString(selfie)) + "}";
  }

  // A clock-in of S1 alone in its operation, answered under "mutationClockInAttendance".
  harness::HttpResponse clockIn(std::string_view token, std::string_view isSelfie, std::string_view selfie = "") {
    return graphql("mutation(" + std::string(kClockInVariables) + ") { " + clockInField("mutationClockInAttendance") +
                       " }",
                   clockInVariables(token, isSelfie, selfie));
  }

  // Rows in t_transaction.
  long transactionCount() {
    std::int64_t n = -1;
    errors::Error err = live_->pool().queryRow("SELECT COUNT(*) FROM t_transaction").scan(&n);
    EXPECT_FALSE(err) << err.message();
    return static_cast<long>(n);
  }

  std::unique_ptr<LiveService> live_;
  std::time_t loggedInAt_ = 0;
};

// The JSON value of an answer body; a test failure (and null) when it is not JSON.
inline boost::json::value parseJson(const std::string& body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  EXPECT_FALSE(ec) << "not JSON: " << body;
  return v;
}

}  // namespace endpoint_test
