// The real service binary drained by SIGTERM while it works: over real sockets, with a real
// MariaDB whose distance function waits behind a gate that the test opens.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "integration/harness/http_client.h"
#include "integration/harness/live_service.h"
#include "integration/websocket/ws_client.h"

namespace {

using namespace std::chrono_literals;
using harness::HttpClient;
using harness::LiveService;
using Clock = std::chrono::steady_clock;

// distance_v2 waits (at most half a minute) while the test holds the gate, a named lock (the
// name carries the database's, so that tests sharing the server do not meet), then gives 42.
// A lock rather than a row: a statement reads rows as they were when it began.
constexpr std::string_view kGatedDistance = R"(
DELIMITER //
CREATE OR REPLACE FUNCTION distance_v2(lat1 VARCHAR(255), lon1 VARCHAR(255), lat2 VARCHAR(255), lon2 VARCHAR(255))
RETURNS DOUBLE NOT DETERMINISTIC NO SQL
BEGIN
  DECLARE waited INT DEFAULT 0;
  WHILE IS_USED_LOCK(CONCAT(DATABASE(), '.gate')) IS NOT NULL AND waited < 1200 DO
    DO SLEEP(0.025);
    SET waited = waited + 1;
  END WHILE;
  RETURN 42;
END //
DELIMITER ;
)";

// The quotes carry backslashes because this text is pasted as it is into a JSON string, both in
// the HTTP body and in the WebSocket subscribe message.
const std::string kDistanceQuery =
    R"({ queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", CurrentLatitude: \"-6.2\", )"
    R"(CurrentLongitude: \"106.8\") { status current_distance } })";
const std::string kDistanceBody = R"({"query":")" + kDistanceQuery + R"("})";
// The 42 comes from the gated function, so this answer shows that the check really went through
// it.
const std::string kDistanceData = R"({"data":{"queryCheckDistance":{"status":"OK","current_distance":"42"}}})";

// Holds database work still so that a signal can arrive while it runs. start brings up the
// service, replaces the distance function and takes the gate; a test then sends its checks, waits
// until waitingAtTheGate counts them, and only then signals. openGate lets them finish.
class DrainTest : public ::testing::Test {
 protected:
  void start(const std::string& drainTimeout) {
    std::string whyNot;
    service_ = LiveService::start(whyNot, {{"DRAIN_TIMEOUT", drainTimeout}});
    if (!service_) {
      // A missing database server skips the test; with a server there, a failed start is an error.
      if (!testing_support::testDbServer()) GTEST_SKIP() << whyNot;
      FAIL() << whyNot;
    }
    ASSERT_FALSE(service_->database().run(std::string(kGatedDistance)));
    // The gate's own pool, used by this thread alone, keeps to one connection: the lock's.
    gate_ = std::make_unique<database::Pool>(service_->database().settings());
    std::optional<std::int64_t> locked;
    // The timeout of 0 makes GET_LOCK answer at once: 1 when taken, 0 when another connection
    // holds it, NULL on an error, hence the optional.
    ASSERT_FALSE(gate_->queryRow("SELECT GET_LOCK(CONCAT(DATABASE(), '.gate'), 0)").scan(&locked));
    ASSERT_EQ(locked, 1);
  }
  void TearDown() override {
    // Without this, a check left behind a closed gate would go on sleeping for up to 1200 rounds
    // of 0.025 s, 30 s in all.
    if (service_) openGate();  // nothing of the test keeps running in the database
  }

  void openGate() {
    // The pool is dropped after the release, so the call from TearDown does nothing when a test
    // has already opened the gate.
    if (!gate_) return;
    std::optional<std::int64_t> released;
    ASSERT_FALSE(gate_->queryRow("SELECT RELEASE_LOCK(CONCAT(DATABASE(), '.gate'))").scan(&released));
    // RELEASE_LOCK gives 1 only on the connection that took the lock.
    ASSERT_EQ(released, 1) << "the gate was taken on another connection";
    gate_.reset();
  }

  // Distance checks of the service waiting behind the gate.
  long waitingAtTheGate() {
    // The process list may show either the statement inside the function or the query calling it,
    // so both patterns are looked for. This query contains both texts itself and is left out by
    // its connection id. A failed query is reported and counts as 0.
    std::optional<std::int64_t> n;
    errors::Error err =
        service_->pool()
            .queryRow("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> CONNECTION_ID() "
                      "AND (INFO LIKE '%SLEEP(0.025)%' OR INFO LIKE '%distance_v2(%')",
                      {service_->database().name()})
            .scan(&n);
    EXPECT_FALSE(err) << err.message();
    return n.value_or(0);
  }

  // Written out by hand for sendRaw, because HttpClient::request would block on an answer that
  // cannot come while the gate is shut.
  std::string distanceRequest() const {
    return "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(kDistanceBody.size()) + "\r\n\r\n" + kDistanceBody;
  }

  std::unique_ptr<LiveService> service_;
  // Declared after service_, so it is destroyed before the database it connects to.
  std::unique_ptr<database::Pool> gate_;
};

// Puts three connections in different states, signals, and checks how each one ends: the idle one
// without a byte, the busy one after its answer, the WebSocket after its result and a close frame.
TEST_F(DrainTest, SigtermFinishesWorkInFlightClosesTheRestAndExitsZero) {
  start("20");
  HttpClient idle(service_->port());
  // A full exchange first, so that this connection is idle between requests rather than never
  // used.
  ASSERT_EQ(idle.request("GET", "/nowhere").status, 404);

  ws_test::WsClient socket(service_->port(), 20s);
  ASSERT_EQ(socket.upgrade("graphql-transport-ws").status, 101);
  socket.sendText(R"({"type":"connection_init"})");
  ASSERT_EQ(socket.readText(), R"({"type":"connection_ack"})");
  socket.sendText(R"({"id":"1","type":"subscribe","payload":{"query":")" + kDistanceQuery + R"("}})");

  HttpClient busy(service_->port());
  busy.sendRaw(distanceRequest());
  // One check comes over the WebSocket and one over HTTP; both must be running before the signal
  // for the test to mean anything.
  ASSERT_TRUE(harness::eventually([&] { return waitingAtTheGate() == 2; })) << waitingAtTheGate() << service_->log();

  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  // The three are idle, socket and busy. Waiting for this line also ensures that the listener is
  // closed before the next connection attempt.
  ASSERT_TRUE(service_->waitForLog("http: draining: listener closed, 3 connections open")) << service_->log();
  EXPECT_THROW(HttpClient refused(service_->port()), std::runtime_error) << "a new connection is refused";
  EXPECT_EQ(idle.readUntilClosed(), "") << "the idle keep-alive connection is closed";

  // Opened only after the drain has begun, so both answers are produced while draining.
  openGate();
  harness::HttpResponse answer;
  try {
    answer = busy.readResponse();
  } catch (const std::exception& e) {
    FAIL() << e.what() << "\n" << service_->log();
  }
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kDistanceData);
  EXPECT_EQ(answer.header("Connection"), "close");
  EXPECT_TRUE(busy.closedByServer());

  // The order matters: the running operation delivers its result and completes before the server
  // says it is going away.
  EXPECT_EQ(socket.readText(), R"({"payload":)" + kDistanceData + R"(,"id":"1","type":"next"})");
  EXPECT_EQ(socket.readText(), R"({"id":"1","type":"complete"})");
  std::optional<ws_test::Frame> close = socket.readFrame();
  ASSERT_TRUE(close.has_value());
  ASSERT_TRUE(close->isClose());
  EXPECT_EQ(close->closeCode(), 1001);
  EXPECT_EQ(close->closeReason(), "going away");
  // Answers the server's close frame, which completes the WebSocket closing handshake.
  socket.sendClose(1001);

  EXPECT_EQ(service_->waitForExit(20s), 0) << service_->log();
  // Staying under the 20 s drain limit shows that the service ended because its work was done.
  EXPECT_LT(Clock::now() - signalled, 20s);
  const std::string log = service_->log();
  EXPECT_NE(log.find("http: drained: every connection closed after "), std::string::npos) << log;
}

// The other subprotocol, and SIGINT in place of SIGTERM: both signals lead to the same close code
// and exit status.
TEST_F(DrainTest, AWebSocketWithNothingRunningClosesWith1001AtOnce) {
  start("20");
  ws_test::WsClient socket(service_->port(), 20s);
  ASSERT_EQ(socket.upgrade("graphql-ws").status, 101);
  socket.sendText(R"({"type":"connection_init"})");
  ASSERT_EQ(socket.readText(), R"({"type":"connection_ack"})");
  // With graphql-ws a keep-alive message follows the acknowledgement; it is read here so that it
  // is out of the way.
  ASSERT_EQ(socket.readText(), R"({"type":"ka"})");
  ASSERT_EQ(::kill(service_->pid(), SIGINT), 0);
  std::optional<ws_test::Frame> close;
  socket.readUntilEnd(&close);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->closeCode(), 1001);
  EXPECT_EQ(service_->waitForExit(20s), 0) << service_->log();
}

// The gate stays shut until TearDown, so the request cannot finish and only the limit can end the
// drain.
TEST_F(DrainTest, ExitsZeroAtTheDrainTimeLimitWhenWorkDoesNotFinish) {
  start("0.5");
  HttpClient busy(service_->port());
  busy.sendRaw(distanceRequest());
  ASSERT_TRUE(harness::eventually([&] { return waitingAtTheGate() == 1; }));
  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  EXPECT_EQ(service_->waitForExit(20s), 0) << service_->log();
  // The lower bound shows that the service waited out its 0.5 s. The upper bound of 10 s is well
  // below the 30 s the gated function can wait, so the exit did not come from the check finishing.
  EXPECT_GE(Clock::now() - signalled, 500ms);
  EXPECT_LT(Clock::now() - signalled, 10s);
  const std::string log = service_->log();
  EXPECT_NE(log.find("http: drain time limit of 0.500s passed with 1 connections open; closing them"),
            std::string::npos)
      << log;
}

// Neither the 60 s limit nor the function's 30 s wait can explain an exit within 10 s, which
// leaves the second signal.
TEST_F(DrainTest, ASecondSignalEndsTheDrainAtOnce) {
  start("60");
  HttpClient busy(service_->port());
  busy.sendRaw(distanceRequest());
  ASSERT_TRUE(harness::eventually([&] { return waitingAtTheGate() == 1; }));
  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  // The first signal must have been handled before the second is sent: two pending SIGTERMs merge
  // into one.
  ASSERT_TRUE(service_->waitForLog("http: draining: "));
  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  EXPECT_EQ(service_->waitForExit(10s), 0) << service_->log();
  EXPECT_NE(service_->log().find("http: asked again to stop: closing every connection now"), std::string::npos);
}

}  // namespace
