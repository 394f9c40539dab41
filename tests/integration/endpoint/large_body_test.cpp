// The budget of large bodies against the real binary: a body that holds its share must
// arrive whole within LARGE_BODY_TIMEOUT however steadily it trickles, and a body waiting
// for its share stops waiting when its client goes; either way the share passes on and an
// honest large body waiting behind is served.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "endpoint_fixture.h"
#include "integration/harness/raw_socket.h"

namespace endpoint_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The default budget, 32 MiB: a body declaring as much holds all of it.
constexpr std::size_t kWholeBudget = std::size_t{32} << 20;

std::string head(std::size_t contentLength) {
  return "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(contentLength) + "\r\n\r\n";
}

// A request of `size` bytes past the large-body size: {__typename} with a padding variable.
std::string largeRequest(std::size_t size) {
  const std::string start = R"({"query":"{ __typename }","variables":{"pad":")";
  const std::string end = R"("}})";
  return start + std::string(size - start.size() - end.size(), 'x') + end;
}

// Posts an honest 2 MiB body on a thread of its own; its answer's body.
std::future<std::string> postHonestLargeBody(LiveService& live) {
  return std::async(std::launch::async, [&live] { return live.post(largeRequest(std::size_t{2} << 20)).body; });
}

// A client declares the whole budget and sends one byte every 50 ms, each far within the body
// time limit: it is cut at the large-body limit, its share freed, and the honest body waiting
// for it is served.
TEST(LargeBodyBudget, ADrippingBodyIsCutAtItsLimitAndTheBodyBehindItIsServed) {
  if (!testing_support::testDbServer()) GTEST_SKIP() << testing_support::kNoTestDbReason;
  std::string whyNot;
  auto live = LiveService::start(whyNot, {{"LARGE_BODY_TIMEOUT", "500ms"}, {"BODY_TIMEOUT", "60s"}});
  ASSERT_TRUE(live) << whyNot;

  harness::RawSocket drip(live->port());
  ASSERT_TRUE(drip.connected());
  const auto start = Clock::now();
  ASSERT_TRUE(drip.send(head(kWholeBudget) + R"({"query":"{ __typename }","variables":{"pad":")"));
  // Its body is being read: it holds the whole budget.
  ASSERT_TRUE(harness::eventually([&] { return harness::serviceReadEverything(live->port(), drip.localPort()); }));
  std::atomic<bool> cut{false};
  std::thread dripping([&] {
    while (!cut && drip.send("x")) std::this_thread::sleep_for(50ms);  // the client's pace, not a wait
  });
  std::future<std::string> honest = postHonestLargeBody(*live);
  std::optional<std::string> dripAnswer = drip.readUntilClosed(20s);
  cut = true;
  dripping.join();
  ASSERT_TRUE(dripAnswer.has_value()) << "the dripping body still holds the budget";
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_NE(dripAnswer->find("could not get json request body: http: request body read timed out"), std::string::npos)
      << *dripAnswer;
  ASSERT_EQ(honest.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(honest.get(), R"({"data":{"__typename":"Query"}})");
}

// A body waiting for its share whose client leaves (ends its stream with the body unread)
// stops waiting: the service closes its connection at once instead of when the budget frees.
TEST(LargeBodyBudget, ABodyWaitingForItsShareStopsWaitingWhenItsClientGoes) {
  if (!testing_support::testDbServer()) GTEST_SKIP() << testing_support::kNoTestDbReason;
  std::string whyNot;
  auto live = LiveService::start(whyNot, {{"BODY_TIMEOUT", "60s"}});
  ASSERT_TRUE(live) << whyNot;

  harness::RawSocket holder(live->port());
  ASSERT_TRUE(holder.connected());
  ASSERT_TRUE(holder.send(head(kWholeBudget) + R"({"query":"{ __typename }","variables":{"pad":")"));
  ASSERT_TRUE(harness::eventually([&] { return harness::serviceReadEverything(live->port(), holder.localPort()); }));
  const std::string waiting = largeRequest(std::size_t{2} << 20);
  harness::RawSocket leaving(live->port());
  ASSERT_TRUE(leaving.connected());
  ASSERT_TRUE(leaving.send(head(waiting.size()) + waiting.substr(0, 1 << 16)));
  const auto left = Clock::now();
  leaving.shutdownSend();
  EXPECT_TRUE(leaving.readUntilClosed(10s).has_value()) << "the gone client's body still waits for the budget";
  EXPECT_LT(Clock::now() - left, 5s);

  // The holder's stream ends: its share is freed and the next large body goes through.
  holder.shutdownSend();
  EXPECT_TRUE(holder.readUntilClosed(10s).has_value());
  std::future<std::string> honest = postHonestLargeBody(*live);
  ASSERT_EQ(honest.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(honest.get(), R"({"data":{"__typename":"Query"}})");
}

}  // namespace
}  // namespace endpoint_test
