// The bounds one operation runs within, against the real binary over MariaDB: the fields
// of one object in flight at once (database connections held by one document of many
// aliases), and the size of one answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "endpoint_fixture.h"

namespace endpoint_test {
// Starts a service of its own with `env` added to its environment.
std::unique_ptr<LiveService> serviceWith(const std::map<std::string, std::string>& env) {
  std::string whyNot;
  std::unique_ptr<LiveService> live = LiveService::start(whyNot, env);
  EXPECT_TRUE(live) << whyNot;
  return live;
}
namespace {

// Connections of other clients than the asking one open on `live`'s database now.
long connectionsOnDatabase(LiveService& live) {
  std::int64_t n = -1;
  errors::Error err = live.pool()
                          .queryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> "
                                    "CONNECTION_ID()",
                                    {live.database().name()})
                          .scan(&n);
  EXPECT_FALSE(err) << err.message();
  return static_cast<long>(n);
}

// The peak memory of process `pid` in kB (VmHWM), or -1.
long peakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string distanceField(int i) {
  return "d" + std::to_string(i) +
         ": queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"-6.175400\", "
         "CurrentLongitude: \"106.827100\") { status message max_distance current_distance unit }";
}

class OperationBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::testDbServer()) GTEST_SKIP() << testing_support::kNoTestDbReason;
  }
};

TEST_F(OperationBoundsTest, OneDocumentOfManyAliasesHoldsAtMostTheBoundOfConnections) {
  constexpr int kBound = 3, kAliases = 300;
  std::unique_ptr<LiveService> live = serviceWith({{"MAX_FIELDS_IN_FLIGHT", std::to_string(kBound)}});
  ASSERT_TRUE(live);
  // What one alias answers on its own.
  harness::HttpResponse single = live->post(harness::requestBody("{ " + distanceField(0) + " }"));
  ASSERT_EQ(single.status, 200) << single.body;
  const boost::json::value one = parseJson(single.body).at("data").at("d0");
  ASSERT_TRUE(one.is_object()) << single.body;

  std::string query = "{";
  for (int i = 0; i < kAliases; ++i) query += " " + distanceField(i);
  query += " }";
  harness::HttpResponse many;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    many = live->post(harness::requestBody(query));
    answered = true;
  });
  // The service's connections, sampled while the request runs; the pool keeps the ones it
  // opened idle afterwards, so the last sample sees the peak too.
  long peak = 0;
  do {
    peak = std::max(peak, connectionsOnDatabase(*live));
  } while (!answered.load());
  client.join();
  peak = std::max(peak, connectionsOnDatabase(*live));

  ASSERT_EQ(many.status, 200);
  const boost::json::value answer = parseJson(many.body);
  EXPECT_EQ(answer.as_object().count("errors"), 0u) << many.body.substr(0, 500);
  const boost::json::object& data = answer.at("data").as_object();
  ASSERT_EQ(data.size(), static_cast<std::size_t>(kAliases));
  for (int i = 0; i < kAliases; ++i) {
    const std::string key = "d" + std::to_string(i);
    ASSERT_TRUE(data.contains(key)) << key;
    EXPECT_EQ(data.at(key), one) << key;
  }
  EXPECT_LE(peak, kBound) << "database connections held at once by one operation";
  EXPECT_GE(peak, 2) << "the aliases ran one after another, not side by side";
}

// An introspection query `levels` deep through __Type.fields, __Field.type and ofType:
// its answer about doubles with each level.
std::string nestedIntrospection(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += " fields { name type { name ofType { name ofType { name";
    close += " } } } }";
  }
  return "{ __schema { types { name" + open + close + " } } }";
}

TEST_F(OperationBoundsTest, AnAnswerPastItsBoundIsOneErrorAndTheServiceGoesOn) {
  std::unique_ptr<LiveService> live = serviceWith({});
  ASSERT_TRUE(live);
  const long startKb = peakResidentKb(live->pid());
  const auto sent = std::chrono::steady_clock::now();
  harness::HttpResponse r = live->post(harness::requestBody(nestedIntrospection(70)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
  const boost::json::value answer = parseJson(r.body);
  EXPECT_TRUE(answer.at("data").is_null()) << r.body.substr(0, 500);
  const boost::json::array& errors = answer.at("errors").as_array();
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("message"),
            "the answer is larger than the server's bound of 16777216 bytes: select fewer fields, or nest them less "
            "deeply");
  EXPECT_LT(r.body.size(), 64u * 1024) << "the answer carries what was cut";
  const long peakKb = peakResidentKb(live->pid());
  std::printf("nested introspection: answered in %lld ms; service peak RSS %ld kB before, %ld kB after\n",
              static_cast<long long>(took.count()), startKb, peakKb);
  EXPECT_LT(peakKb, 512L * 1024) << "the service's memory grew with the answer";

  harness::HttpResponse next = live->post(harness::requestBody("{ __typename }"));
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "{\"data\":{\"__typename\":\"Query\"}}");
}

TEST_F(OperationBoundsTest, TheAnswerBoundIsSettable) {
  // Below the full introspection answer, above a small one.
  std::unique_ptr<LiveService> live = serviceWith({{"MAX_ANSWER_BYTES", "8000"}});
  ASSERT_TRUE(live);
  harness::HttpResponse small = live->post(harness::requestBody("{ __type(name: \"Query\") { name kind } }"));
  EXPECT_EQ(small.body, "{\"data\":{\"__type\":{\"name\":\"Query\",\"kind\":\"OBJECT\"}}}");
  harness::HttpResponse full = live->post(harness::requestBody(nestedIntrospection(3)));
  const boost::json::value answer = parseJson(full.body);
  EXPECT_TRUE(answer.at("data").is_null()) << full.body.substr(0, 300);
  EXPECT_EQ(answer.at("errors").at(0).at("message"),
            "the answer is larger than the server's bound of 8000 bytes: select fewer fields, or nest them less deeply");
}

TEST_F(OperationBoundsTest, ABoundThatIsNotANumberStopsTheStart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MAX_FIELDS_IN_FLIGHT", "0"}, {"MAX_FIELDS_IN_FLIGHT", "four"}, {"MAX_ANSWER_BYTES", "12k"}};
  for (const auto& [name, value] : cases) {
    std::string whyNot;
    std::unique_ptr<LiveService> live = LiveService::start(whyNot, {{name, value}});
    EXPECT_FALSE(live) << name << "=" << value;
    EXPECT_NE(whyNot.find(name + ": want a whole number from "), std::string::npos) << whyNot;
  }
}

}  // namespace
}  // namespace endpoint_test
