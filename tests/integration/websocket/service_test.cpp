// GraphQL over WebSocket on the real service binary with a real MariaDB: a distance check
// and a login over both subprotocols, the cross-origin refusal, and what the process holds
// after many connections that end abruptly.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <optional>
#include <utility>
#include <regex>

#include "integration/harness/http_client.h"
#include "integration/harness/live_service.h"
#include "integration/websocket/process_figures.h"
#include "integration/websocket/ws_client.h"

namespace ws_test {
namespace {

using harness::LiveService;

const std::string kCheckDistance =
    R"({"query":"query Check($staff: String!, $company: String!) { queryCheckDistance(M_StaffID: $staff, )"
    R"(M_CompanyID: $company, CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") )"
    R"({ status message selfie max_distance current_distance unit } }","variables":{"staff":"S1","company":"C1"}})";
const std::string kCheckDistanceResult =
    R"({"data":{"queryCheckDistance":{"status":"OK","message":"Masih dalam jarak absensi","selfie":"FALSE",)"
    R"("max_distance":"100","current_distance":"0","unit":"m"}}})";
const std::string kLogin =
    R"({"query":"mutation { loginAttendance(email: \"andi@example.com\", id_google_sign_in: \"google-andi-0001\") )"
    R"({ staff_id name company_id is_login token } }"})";

class WebsocketServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    service_ = LiveService::start(whyNot);
    if (!service_) {
      if (!testing_support::testDbServer()) GTEST_SKIP() << whyNot;
      FAIL() << whyNot;
    }
  }

  std::unique_ptr<WsClient> open(const std::string& protocol) {
    auto c = std::make_unique<WsClient>(service_->port());
    UpgradeAnswer a = c->upgrade(protocol);
    EXPECT_EQ(a.status, 101);
    c->sendText(R"({"type":"connection_init","payload":{}})");
    EXPECT_EQ(c->readText(), R"({"type":"connection_ack"})");
    if (protocol != "graphql-transport-ws") EXPECT_EQ(c->readText(), R"({"type":"ka"})");
    return c;
  }

  std::unique_ptr<LiveService> service_;
};

TEST_F(WebsocketServiceTest, RunsAQueryAndAMutationOverBothSubprotocols) {
  const std::vector<std::pair<std::string, std::string>> protocols = {{"graphql-ws", "start"},
                                                                      {"graphql-transport-ws", "subscribe"}};
  for (const auto& [protocol, start] : protocols) {
    SCOPED_TRACE(protocol);
    std::string dataType = protocol == "graphql-ws" ? "data" : "next";
    auto client = open(protocol);
    client->sendText(R"({"type":")" + start + R"(","id":"check","payload":)" + kCheckDistance + "}");
    EXPECT_EQ(client->readText(), R"({"payload":)" + kCheckDistanceResult + R"(,"id":"check","type":")" + dataType + R"("})");
    EXPECT_EQ(client->readText(), R"({"id":"check","type":"complete"})");

    client->sendText(R"({"type":")" + start + R"(","id":"login","payload":)" + kLogin + "}");
    std::string login = client->readText();
    EXPECT_TRUE(std::regex_match(
        login, std::regex(R"re(\{"payload":\{"data":\{"loginAttendance":\{"staff_id":"S1","name":"Andi Wijaya",)re"
                          R"re("company_id":"C1","is_login":"Y","token":"[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+"\}\}\},)re"
                          R"re("id":"login","type":")re" + dataType + R"re("\})re")))
        << login;
    EXPECT_EQ(client->readText(), R"({"id":"login","type":"complete"})");
  }
  // The same query over HTTP gives the same response body.
  harness::HttpResponse http =
      harness::fetch(service_->port(), "POST", "/query", {{"Content-Type", "application/json"}}, kCheckDistance);
  EXPECT_EQ(http.body, kCheckDistanceResult);
}

TEST_F(WebsocketServiceTest, RefusesAnotherOriginWhileHttpFromThatOriginWorks) {
  WsClient client(service_->port());
  UpgradeAnswer refused = client.upgrade("graphql-ws", {{"Origin", "http://elsewhere.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.header("Sec-Websocket-Version"), "13");
  EXPECT_EQ(refused.body, "Forbidden\n{\"errors\":[{\"message\":\"unable to upgrade\"}],\"data\":null}");
  EXPECT_TRUE(harness::eventually([&] {
    return std::regex_search(service_->log(),
                             std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d unable to upgrade .+ to websocket websocket: )"
                                        R"(origin http://elsewhere.example is not the host 127.0.0.1: \n)"));
  })) << service_->log();

  harness::HttpResponse post = harness::fetch(
      service_->port(), "POST", "/query",
      {{"Content-Type", "application/json"}, {"Origin", "http://elsewhere.example"}}, R"({"query":"{__typename}"})");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, R"({"data":{"__typename":"Query"}})");
  EXPECT_EQ(post.header("Access-Control-Allow-Origin"), "*");
}

// Opens `count` connections in the states a client can leave them in and ends each with a
// reset, `batch` at a time.
void abruptConnections(int port, int count) {
  constexpr int kBatch = 50;
  for (int done = 0; done < count; done += kBatch) {
    std::vector<std::unique_ptr<WsClient>> open;
    for (int i = done; i < done + kBatch && i < count; ++i) {
      auto c = std::make_unique<WsClient>(port);
      switch (i % 4) {
        case 0:  // upgraded only
          c->upgrade(i % 8 == 0 ? "graphql-ws" : "graphql-transport-ws");
          break;
        case 1:  // initialised
          c->upgrade("graphql-ws");
          c->sendText(R"({"type":"connection_init"})");
          c->readText();
          break;
        case 2:  // an operation on its way
          c->upgrade("graphql-transport-ws");
          c->sendText(R"({"type":"connection_init"})");
          c->readText();
          c->sendText(R"({"type":"subscribe","id":"1","payload":)" + kCheckDistance + "}");
          break;
        default:  // half a frame
          c->upgrade("graphql-ws");
          c->sendRaw(WsClient::encodeFrame(kText, R"({"type":"connection_init"})").substr(0, 9));
          break;
      }
      open.push_back(std::move(c));
    }
    for (auto& c : open) c->reset();
  }
}

TEST_F(WebsocketServiceTest, AThousandAbruptlyEndedConnectionsLeaveNoThreadsDescriptorsOrMemoryBehind) {
  // Nothing may stay behind; the database pool may close idle connections meanwhile, so
  // the figures may also drop.
  // Warming up makes the process take what it keeps for good: a burst of operations on
  // one connection fills the worker pool and with it the database pool; a first round of
  // abrupt connections does the rest.
  {
    auto burst = open("graphql-transport-ws");
    constexpr int kBurst = 300;
    std::string frames;
    for (int i = 0; i < kBurst; ++i) {
      frames += WsClient::encodeFrame(kText, R"({"type":"subscribe","id":")" + std::to_string(i) + R"(","payload":)" +
                                                 kCheckDistance + "}");
    }
    burst->sendRaw(frames);
    for (int i = 0; i < 2 * kBurst; ++i) burst->readText();
  }
  abruptConnections(service_->port(), 200);
  auto settled = [&](const ProcessFigures& base) {
    return harness::eventually(
        [&] {
          ProcessFigures now = processFigures(service_->pid());
          return now.threads <= base.threads && now.fds <= base.fds;
        },
        std::chrono::seconds(15));
  };
  ProcessFigures before = processFigures(service_->pid());
  abruptConnections(service_->port(), 1000);
  EXPECT_TRUE(settled(before)) << "threads " << processFigures(service_->pid()).threads << " (before "
                               << before.threads << "), descriptors " << processFigures(service_->pid()).fds
                               << " (before " << before.fds << ")";
  ProcessFigures after = processFigures(service_->pid());
  std::printf("after 1000 abrupt connections: threads %ld -> %ld, descriptors %ld -> %ld, VmRSS %ld KiB -> %ld KiB "
              "(peak %ld KiB)\n",
              before.threads, after.threads, before.fds, after.fds, before.rssKiB, after.rssKiB, after.peakRssKiB);
  // Memory: what the connections used is given back; a little allocator slack may stay.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The service is built like this test. A sanitizer's allocator keeps freed memory back
  // (ASan holds it in quarantine to catch late uses) and maps shadow memory as it goes,
  // so VmRSS does not come down; leaks are LeakSanitizer's to find in that build.
  std::printf("VmRSS not compared: the service runs under a sanitizer\n");
#else
  EXPECT_LT(after.rssKiB - before.rssKiB, 4 * 1024) << "VmRSS grew from " << before.rssKiB << " to " << after.rssKiB;
#endif

  // And the service still answers.
  auto client = open("graphql-transport-ws");
  client->sendText(R"({"type":"subscribe","id":"after","payload":)" + kCheckDistance + "}");
  EXPECT_EQ(client->readText(), R"({"payload":)" + kCheckDistanceResult + R"(,"id":"after","type":"next"})");
}

// The service's only database connection is held by a login waiting for a row lock. A login
// of a WebSocket session waits for the connection, and the session closes: the operation
// leaves the queue then, so that a request sent after it gets the connection next, while a
// second row lock would have held the session's login, and the service with it, had it run.
TEST(WebsocketServiceBounds, AnOperationOfAClosedSessionStopsWaitingForAConnection) {
  std::string whyNot;
  auto live = LiveService::start(whyNot, {{"DB_MAX_CONNECTIONS", "1"}, {"DB_WAIT_TIMEOUT", "60s"}});
  if (!live) {
    if (!testing_support::testDbServer()) GTEST_SKIP() << whyNot;
    FAIL() << whyNot;
  }
  database::Limits one;
  one.maxOpen = 1;
  database::Pool holdsAndi(live->database().settings(), one);
  database::Pool holdsDewi(live->database().settings(), one);
  std::string id;
  for (auto [pool, staff] : {std::pair{&holdsAndi, "S1"}, std::pair{&holdsDewi, "S2"}}) {
    ASSERT_TRUE(pool->exec("START TRANSACTION").err.ok());
    ASSERT_TRUE(pool->queryRow("SELECT M_StaffID FROM m_staff WHERE M_StaffID = ? FOR UPDATE", {staff}).scan(&id).ok());
  }
  auto login = std::async(std::launch::async, [&] { return live->post(harness::requestBody(
      "mutation { loginAttendance(email: \"andi@example.com\", id_google_sign_in: \"google-andi-0001\") { staff_id } }")).body; });
  auto updatesLogged = [&](std::size_t n) {
    return harness::eventually([&] {
      const std::string log = live->log();
      std::size_t count = 0;
      for (std::size_t at = log.find("UPDATE m_staff SET M_StaffToken"); at != std::string::npos;
           at = log.find("UPDATE m_staff SET M_StaffToken", at + 1)) {
        ++count;
      }
      return count >= n;
    });
  };
  ASSERT_TRUE(updatesLogged(1));

  auto session = std::make_unique<WsClient>(live->port());
  ASSERT_EQ(session->upgrade("graphql-transport-ws").status, 101);
  session->sendText(R"({"type":"connection_init"})");
  ASSERT_EQ(session->readText(), R"({"type":"connection_ack"})");
  session->sendText(
      R"({"type":"subscribe","id":"dewi","payload":{"query":"mutation { loginAttendance(email: \"dewi@example.com\", )"
      R"(id_google_sign_in: \"google-dewi-0002\") { staff_id } }"}})");
  ASSERT_TRUE(updatesLogged(2));  // logged just before it asks for a connection
  session->sendClose(1000);
  std::optional<Frame> close;
  EXPECT_EQ(session->readUntilEnd(&close), std::vector<std::string>{}) << "no answer goes to the closed session";

  auto distance = std::async(std::launch::async, [&] { return live->post(harness::requestBody(
      "{ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"-6.175392\", "
      "CurrentLongitude: \"106.827153\") { status } }")).body; });
  ASSERT_TRUE(holdsAndi.exec("COMMIT").err.ok());
  EXPECT_NE(login.get().find("\"staff_id\":\"S1\""), std::string::npos);
  ASSERT_EQ(distance.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the closed session's login holds the connection";
  EXPECT_NE(distance.get().find("\"status\":\"OK\""), std::string::npos);
  ASSERT_TRUE(holdsDewi.exec("COMMIT").err.ok());
  std::optional<std::string> token;
  ASSERT_TRUE(live->pool().queryRow("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S2'").scan(&token).ok());
  EXPECT_FALSE(token.has_value()) << "the closed session's login ran";
  EXPECT_EQ(live->log().find("Error"), std::string::npos) << live->log();
}

}  // namespace
}  // namespace ws_test
