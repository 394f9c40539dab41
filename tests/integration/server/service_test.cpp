// The real service binary: start-up, exit statuses, router and CORS answers, the image
// route and configuration reloading, over real sockets with a real MariaDB.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/harness/http_client.h"
#include "integration/harness/service_process.h"
#include "support/database_fixture.h"

namespace {

using harness::fetch;
using harness::HttpResponse;
using harness::ServiceProcess;
using harness::TempDir;

// Runs the service binary as a child process against a real database and checks it from outside,
// through its exit status, its log text and its HTTP answers. The fixture prepares a database and
// a temporary directory with a configuration and images; start() then launches the service on a
// free port and stores that port for get(). Tests of failing or special start-ups skip start() and
// build their own ServiceProcess with other settings. Because the service works on its own
// threads, effects are awaited by polling instead of being checked at once.
std::string configFor(const testing_support::DbServer& db, const std::string& dbName,
                      const std::string& dir, const std::string& password = "") {
  // An empty password argument means the server's own password, so the wrong-password case must
  // pass a non-empty one. The password and port are quoted so that YAML reads them as strings even
  // when they consist of digits.
  return "DBuser: " + db.user + "\nDBpass: \"" + (password.empty() ? db.password : password) +
         "\"\nDBhost: 127.0.0.1\nDBport: \"" + std::to_string(db.port) + "\"\nDBname: " + dbName +
         "\nnotFoundImage: " + dir + "/notfound.png\nclockInFolder: " + dir +
         "/clockin/\nclockOutFolder: " + dir + "/clockout/\ncutiFolder: " + dir +
         "/cuti/\nijinFolder: " + dir + "/ijin/\n";
}

// The newline is part of the text, so a match proves that the whole line was written with nothing
// added at its end.
std::string startupLine(int port) {
  return "connect to http://localhost:" + std::to_string(port) + "/ for GraphQL playground\n";
}

// Leaves the service stopped after SetUp, so a test can still change the directory or environment,
// or expect the start to fail.
class ServiceTest : public testing_support::DatabaseFixture {
 protected:
  ServiceTest() : DatabaseFixture(testing_support::FreshDatabase::Contents::kSchema) {}

  void SetUp() override {
    DatabaseFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the lines below would go on to use a server and database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    dir_.write("config.yaml", configFor(server(), db().name(), dir_.path()));
    dir_.write("notfound.png", "NOT-FOUND-IMAGE");
    dir_.write("notfound2.png", "SECOND-NOT-FOUND-IMAGE");
    // 4 + 2000 = 2004 bytes, the total that the Content-Range checks expect.
    photo_ = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'j');
    dir_.write("clockin/2024-01/a.jpg", photo_);
    dir_.write("cuti/x/leave.png", "PNG-BYTES");
    // A directory whose name looks like an image: the path exists but is no file to serve, and the
    // image route must answer it with the fallback.
    std::filesystem::create_directories(dir_.path() + "/clockin/2024-01/folder.jpg");
  }

  // Must run before get(), which relies on the port chosen here.
  void start() {
    port_ = harness::freePort();
    service_ = std::make_unique<ServiceProcess>(
        ServiceProcess::Options{dir_.path(), {{"PORT", std::to_string(port_)}}});
    ASSERT_TRUE(service_->waitForLog(startupLine(port_))) << service_->log();
    // The start-up line alone does not prove that the port accepts connections, since the service
    // logs it even when binding fails. So the port is tried until a client can connect; the
    // HttpClient constructor throws while it cannot.
    ASSERT_TRUE(harness::eventually([&] {
      try {
        harness::HttpClient c(port_);
        return true;
      } catch (...) {
        return false;
      }
    }));
  }

  HttpResponse get(const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return fetch(port_, "GET", target, headers);
  }

  // Declared before service_, and so destroyed after it: the process object goes first, then the
  // directory it was using.
  TempDir dir_;
  std::string photo_;
  // 0 until start() picks a port.
  int port_ = 0;
  // Null in the tests that launch their own process instead of calling start().
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ServiceTest, StartsWithOneLineAndAnswersTheRouterAndCorsCases) {
  start();
  std::string log = service_->log();
  // With a five-digit port the line has 58 characters, so the log must hold exactly 78. A single
  // extra warning at start-up fails this.
  ASSERT_EQ(log.size(), 20 + startupLine(port_).size()) << log;  // the prefix and the line, nothing else

  auto notFound = get("/nowhere");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_EQ(notFound.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(notFound.header("X-Content-Type-Options"), "nosniff");
  // Compares the full list of Vary values, so a second Vary header would fail too.
  EXPECT_EQ(notFound.headerValues("Vary"), std::vector<std::string>{"Origin"});
  // The request carried no Origin, so no origin is granted, although Vary still names it.
  EXPECT_FALSE(notFound.header("Access-Control-Allow-Origin"));

  // The image route refuses HEAD, unlike the root page, and the 405 names no allowed methods.
  auto head = fetch(port_, "HEAD", "/img/clockin/a/b.jpg");
  EXPECT_EQ(head.status, 405);
  EXPECT_FALSE(head.header("Allow"));
  auto post = fetch(port_, "POST", "/img/clockin/a/b.jpg", {}, "x");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "");
  // A made-up method is treated like a known but unsupported one: 405, not a parse error.
  EXPECT_EQ(fetch(port_, "FOO", "/img/clockin/a/b.jpg").status, 405);
  // The route needs a kind, a subfolder and a non-empty file name. An empty last segment gives
  // 404, whereas an empty kind or subfolder does reach the handler, as the image cases show.
  EXPECT_EQ(get("/img/clockin/a/").status, 404);
  EXPECT_EQ(get("/img/clockin/a").status, 404);

  // The path has no route, yet the preflight succeeds: CORS is answered before the router gets to
  // say 404.
  auto preflight = fetch(port_, "OPTIONS", "/nowhere",
                         {{"Origin", "http://app.example"}, {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type,authorization"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "POST");
  // The names come back in canonical case and joined by a comma and a space, not as the client
  // spelled them.
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(preflight.header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");

  // An ordinary request with an Origin gets its CORS headers on a real route as well, not just on
  // preflights.
  auto withOrigin = get("/img/clockin/2024-01/a.jpg", {{"Origin", "http://app.example"}});
  EXPECT_EQ(withOrigin.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(withOrigin.header("Access-Control-Allow-Credentials"), "true");

  // A forged bearer token changes nothing for the image route.
  auto forged = get("/img/clockin/2024-01/a.jpg", {{"Authorization", "Bearer abc.def.ghi"}});
  EXPECT_EQ(forged.status, 200);
  EXPECT_EQ(forged.body, photo_);
}

TEST_F(ServiceTest, ServesThePlaygroundOnTheRootForEveryMethod) {
  start();
  auto page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(page.body.find("<title>GraphQL playground</title>"), std::string::npos);
  // The method, a request body and a query string make no difference: the page is byte for byte
  // the one GET returned.
  EXPECT_EQ(fetch(port_, "POST", "/", {}, "ignored").body, page.body);
  EXPECT_EQ(fetch(port_, "PUT", "/?x=1").body, page.body);
  auto head = fetch(port_, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  // HEAD must announce the length of the page that GET would send.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(page.body.size()));
  // The playground sits at the exact path "/" and does not catch other paths.
  EXPECT_EQ(get("/index.html").status, 404);
}

// One request to the image route with its expected answer. The status is compared in each case, so
// a case with empty strings, such as the 416 one, checks the status alone.
struct ImageCase {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string body;         // exact body, when not empty
  std::string contentType;  // exact, when not empty
};

TEST_F(ServiceTest, ServesImagesByKindWithTheNotFoundFallback) {
  start();
  // Unknown kinds, a kind in other letter case, missing files and directories all give 200 with
  // the fallback image, whose own type is sent: missing.jpg comes back as image/png. An empty kind
  // is reported before an empty subfolder, as "/img///a.jpg" shows. ".." is refused both plain and
  // percent-encoded, so the check sees the decoded path. Of the 2004 bytes, "bytes=-5" selects the
  // last five, 1999 to 2003, while 99999 lies past the end and gives 416.
  const std::vector<ImageCase> cases = {
      {"/img/clockin/2024-01/a.jpg", {}, 200, photo_, "image/jpeg"},
      {"/img/cuti/x/leave.png", {}, 200, "PNG-BYTES", "image/png"},
      {"/img/clockin/2024-01/missing.jpg", {}, 200, "NOT-FOUND-IMAGE", "image/png"},
      {"/img/sakit/2024-01/a.jpg", {}, 200, "NOT-FOUND-IMAGE", ""},
      {"/img/ClockIn/2024-01/a.jpg", {}, 200, "NOT-FOUND-IMAGE", ""},
      {"/img/clockin/2024-01/folder.jpg", {}, 200, "NOT-FOUND-IMAGE", ""},
      {"/img//x/a.jpg", {}, 200, "Invalid typeAbsensi", "text/plain; charset=utf-8"},
      {"/img/clockin//a.jpg", {}, 200, "Invalid subfolder", "text/plain; charset=utf-8"},
      {"/img///a.jpg", {}, 200, "Invalid typeAbsensi", ""},
      {"/img/clockin/../a.jpg", {}, 400, "invalid URL path\n", "text/plain; charset=utf-8"},
      {"/img/clockin/%2E%2E/a.jpg", {}, 400, "invalid URL path\n", ""},
      {"/img/clockin/x/index.html", {}, 301, "", ""},
      {"/img/clockin/2024-01/a.jpg", {{"Range", "bytes=0-9"}}, 206, photo_.substr(0, 10), "image/jpeg"},
      {"/img/clockin/2024-01/a.jpg", {{"Range", "bytes=-5"}}, 206, photo_.substr(photo_.size() - 5), ""},
      {"/img/clockin/2024-01/a.jpg", {{"Range", "bytes=99999-"}}, 416, "", ""},
  };
  for (const auto& c : cases) {
    // Several cases share one target and differ just in their Range, so its value joins the label.
    // The test for empty headers guards the access to the first one.
    SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " " + c.headers[0].second));
    auto r = get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body);
    if (!c.contentType.empty()) EXPECT_EQ(r.header("Content-Type"), c.contentType);
  }
  auto multi = get("/img/clockin/2024-01/a.jpg", {{"Range", "bytes=0-1,1000-1003"}});
  EXPECT_EQ(multi.status, 206);
  // The boundary is not known in advance, so just the start of the header is compared.
  EXPECT_EQ(multi.header("Content-Type")->rfind("multipart/byteranges; boundary=", 0), 0u);
  // Range ends are inclusive: 0-1 is two bytes and 1000-1003 is four. The blank line ends the
  // part's headers, and the last line break comes before the next boundary.
  EXPECT_NE(multi.body.find("Content-Range: bytes 0-1/2004\r\n\r\n" + photo_.substr(0, 2) + "\r\n"), std::string::npos);
  EXPECT_NE(multi.body.find("Content-Range: bytes 1000-1003/2004\r\n\r\n" + photo_.substr(1000, 4) + "\r\n"), std::string::npos);

  auto redirect = get("/img/clockin/x/index.html?v=1");
  // The redirect is relative to the requested folder and keeps the query string.
  EXPECT_EQ(redirect.header("Location"), "./?v=1");
  auto full = get("/img/clockin/2024-01/a.jpg");
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(full.header("Last-Modified").has_value());
  // Sends the service's own timestamp back. The file is not newer than that, so the answer is 304
  // without a body.
  auto notModified = get("/img/clockin/2024-01/a.jpg", {{"If-Modified-Since", *full.header("Last-Modified")}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");

  // Comes last because the cases above need this file. The 404 that follows shows that the
  // fallback is looked up while serving, not held in memory from start-up.
  std::filesystem::remove(dir_.path() + "/notfound.png");
  auto bothMissing = get("/img/clockin/2024-01/missing.jpg");
  EXPECT_EQ(bothMissing.status, 404);
  EXPECT_EQ(bothMissing.body, "404 page not found\n");
}

TEST_F(ServiceTest, ReloadsTheConfigurationWhileServing) {
  start();
  // Establishes the old value first, so that the later change can only come from the reload.
  EXPECT_EQ(get("/img/clockin/2024-01/missing.jpg").body, "NOT-FOUND-IMAGE");
  std::string config = configFor(server(), db().name(), dir_.path());
  std::string changed = config;
  // 12 is the length of "notfound.png". If configFor stopped writing that name, find would return
  // npos and replace would throw.
  changed.replace(changed.find("notfound.png"), 12, "notfound2.png");
  dir_.write("config.yaml", changed);
  // The service notices the file on its own schedule, so the request is repeated until the new
  // image appears.
  EXPECT_TRUE(harness::eventually(
      [&] { return get("/img/clockin/2024-01/missing.jpg").body == "SECOND-NOT-FOUND-IMAGE"; }));
  EXPECT_TRUE(service_->waitForLog("config file changed " + dir_.path() + "/config.yaml\n"));

  // Invalid YAML keeps the values in force.
  dir_.write("config.yaml", "notFoundImage: [unclosed\n");
  // Checking the image at once could pass merely because the broken file had not been noticed yet,
  // so the test first waits until the log holds at least two change lines.
  EXPECT_TRUE(harness::eventually([&] {
    std::string log = service_->log();
    size_t n = 0;
    // Each search resumes one character past the last match, so no match is counted twice.
    for (size_t p = log.find("config file changed"); p != std::string::npos; p = log.find("config file changed", p + 1)) ++n;
    return n >= 2;
  }));
  EXPECT_EQ(get("/img/clockin/2024-01/missing.jpg").body, "SECOND-NOT-FOUND-IMAGE");
  EXPECT_EQ(get("/img/clockin/2024-01/a.jpg").body, photo_);
}

TEST_F(ServiceTest, ExitsWithStatusOneWhenThePortIsInUse) {
  // This socket holds the port on the IPv6 wildcard address for as long as the service tries to
  // start.
  int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  int port = harness::freePort();
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ServiceProcess service({dir_.path(), {{"PORT", std::to_string(port)}}});
  EXPECT_EQ(service.waitForExit(), 1);
  ::close(blocker);
  std::string log = service.log();
  // The start-up line appears although the bind then fails, which is why start() does not rely on
  // it alone.
  EXPECT_NE(log.find(startupLine(port)), std::string::npos) << log;
  EXPECT_NE(log.find("listen tcp :" + std::to_string(port) + ": bind: address already in use\n"), std::string::npos) << log;
}

// Status 2 is kept for database failures; a missing configuration or a port in use gives 1.
TEST_F(ServiceTest, ExitsWithStatusTwoWhenTheDatabaseCannotBeReached) {
  struct Case {
    std::string name;
    std::string config;
    std::string logText;
  };
  unsigned closedPort = testing_support::freePort();
  // A copy with just the port changed, so user, password and host stay valid and the refused
  // connection is the sole cause of failure.
  testing_support::DbServer closed = server();
  closed.port = closedPort;
  // The three cases fail at successive stages: connecting, logging in and selecting the database.
  const std::vector<Case> cases = {
      {"closed port", configFor(closed, db().name(), dir_.path()),
       "Can't connect to server on '127.0.0.1'"},
      {"wrong password", configFor(server(), db().name(), dir_.path(), "wrong-password"),
       "Access denied for user 'app'@"},
      {"unknown database", configFor(server(), "no_such_database_here", dir_.path()), "no_such_database_here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own config.yaml, so the fixture's directory is left as it is.
    TempDir dir;
    dir.write("config.yaml", c.config);
    int port = harness::freePort();
    ServiceProcess service({dir.path(), {{"PORT", std::to_string(port)}}});
    EXPECT_EQ(service.waitForExit(), 2);
    std::string log = service.log();
    EXPECT_NE(log.find(c.logText), std::string::npos) << log;
    // Exactly one line break: the failure is a single log line, without retries or a trace after
    // it.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Checked in all three cases, though the text occurs just in the second configuration.
    EXPECT_EQ(log.find("wrong-password"), std::string::npos) << "the password must not be logged";
    // The database is tried before the start-up line is logged, so that line must be absent.
    EXPECT_EQ(log.find("connect to http"), std::string::npos);
  }
}

// Uses no fixture, because the service stops before it could need a database. The directory is
// left empty, so there is no config.yaml to find.
TEST(ServiceWithoutConfig, StopsWithALogLineAndStatusOne) {
  TempDir dir;
  ServiceProcess service({dir.path(), {{"PORT", std::to_string(harness::freePort())}}});
  EXPECT_EQ(service.waitForExit(), 1);
  std::string log = service.log();
  EXPECT_NE(log.find("config"), std::string::npos) << log;
  EXPECT_EQ(log.find("connect to http"), std::string::npos) << log;
}

// Threads of the process named `name`.
int threadsNamed(pid_t pid, const std::string& name) {
  int count = 0;
  // Linux lists each thread of a process as a directory under task, whose comm file holds the
  // thread's name and a line break.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread may end between the listing and this read; its file then yields no line and it is
    // not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The event loops: IO_THREADS of them when set, else half the cores, rounded up. The first
// loop runs on the main thread, the others on threads named "http-io".
TEST_F(ServiceTest, RunsIoThreadsEventLoopsOrHalfTheCores) {
  // hardware_concurrency may return 0 when the count is unknown; this takes it as one core.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // An empty setting counts as unset. (cores + 1) / 2 rounds up: 8 cores give 4 loops, 5 give 3
  // and 1 gives 1. 1024 is the largest value allowed.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", (cores + 1) / 2}, {"1", 1}, {"3", 3}, {"1024", 1024}};
  for (const auto& [setting, loops] : cases) {
    SCOPED_TRACE("IO_THREADS=" + setting);
    int port = harness::freePort();
    ServiceProcess service({dir_.path(), {{"PORT", std::to_string(port)}, {"IO_THREADS", setting}}});
    ASSERT_TRUE(service.waitForLog(startupLine(port))) << service.log();
    // One loop runs on the main thread, so 1024 loops mean 1023 named threads. Polling gives them
    // time to start and take their name.
    EXPECT_TRUE(harness::eventually([&] { return threadsNamed(service.pid(), "http-io") == loops - 1; }))
        << threadsNamed(service.pid(), "http-io");
    EXPECT_EQ(fetch(port, "GET", "/img/clockin/2024-01/a.jpg").body, photo_);
  }
}

TEST_F(ServiceTest, RefusesAnIoThreadsValueThatIsNotACountFrom1To1024) {
  // 0 and 1025 lie just outside the range. "4 " begins with a valid count, so the whole text must
  // be parsed, not just its leading digits. The last value does not fit in 64 bits and must be
  // refused, not wrapped or clamped.
  for (const std::string setting : {"0", "1025", "-2", "two", "4 ", "0x4", "99999999999999999999999"}) {
    SCOPED_TRACE("IO_THREADS=" + setting);
    ServiceProcess service({dir_.path(), {{"PORT", std::to_string(harness::freePort())}, {"IO_THREADS", setting}}});
    EXPECT_EQ(service.waitForExit(), 1);
    std::string log = service.log();
    // The value is quoted back unchanged, so a trailing space is visible in the log.
    EXPECT_NE(log.find("IO_THREADS: want a whole number from 1 to 1024, got \"" + setting + "\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("connect to http"), std::string::npos) << log;
  }
}

TEST_F(ServiceTest, RefusesTimeLimitsAndConnectionCapsThatAreNotNumbersInRange) {
  // Fractions as such are allowed, as the 0.3 in the next test shows, but 0.0001 is too small.
  // Exponents, units and leading spaces are refused, and so is 86401.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HEADER_TIMEOUT", "0"},        {"HEADER_TIMEOUT", "60x"},    {"BODY_TIMEOUT", "-1"},
      {"SEND_TIMEOUT", "0.0001"},     {"KEEPALIVE_TIMEOUT", "1e3"}, {"DRAIN_TIMEOUT", "86401"},
      {"DRAIN_TIMEOUT", " 30"},       {"MAX_CONNECTIONS", "0"},     {"MAX_CONNECTIONS", "ten"},
      {"MAX_CONNECTIONS", "99999999"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name + "=" + value);
    ServiceProcess service({dir_.path(), {{"PORT", std::to_string(harness::freePort())}, {name, value}}});
    EXPECT_EQ(service.waitForExit(), 1);
    std::string log = service.log();
    // Just the common start of the message is compared, since time limits and connection counts
    // are different kinds of value.
    EXPECT_NE(log.find(name + ": want a "), std::string::npos) << log;
    EXPECT_NE(log.find("got \"" + value + "\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("connect to http"), std::string::npos) << log;
  }
}

// The limits set in the environment are the ones the server keeps.
TEST_F(ServiceTest, TakesItsTimeLimitsAndConnectionCapFromTheEnvironment) {
  int port = harness::freePort();
  ServiceProcess service({dir_.path(),
                          {{"PORT", std::to_string(port)}, {"HEADER_TIMEOUT", "0.3"}, {"MAX_CONNECTIONS", "2"}}});
  ASSERT_TRUE(service.waitForLog(startupLine(port))) << service.log();
  ASSERT_TRUE(harness::eventually([&] {
    try {
      return fetch(port, "GET", "/img/clockin/2024-01/a.jpg").body == photo_;
    } catch (...) {
      return false;
    }
  }));
  // A connection that sends nothing is closed after 0.3 s.
  harness::HttpClient silent(port);
  auto start = std::chrono::steady_clock::now();
  // Nothing is sent before the close, not even a 408. The close also matters below: an open silent
  // connection would take one of the two places.
  EXPECT_EQ(silent.readUntilClosed(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Two idle keep-alive connections hold the cap of two: a third client gets in, and one of
  // them goes.
  harness::HttpClient first(port);
  harness::HttpClient second(port);
  // Completing a request on each connection leaves both idle, which makes them candidates for
  // closing.
  EXPECT_EQ(first.request("GET", "/nowhere").status, 404);
  EXPECT_EQ(second.request("GET", "/nowhere").status, 404);
  EXPECT_EQ(fetch(port, "GET", "/img/clockin/2024-01/a.jpg").body, photo_);
  int closed = 0;
  // Uses each connection again to learn its state: the closed one throws, the other still answers.
  for (harness::HttpClient* client : {&first, &second}) {
    try {
      EXPECT_EQ(client->request("GET", "/nowhere").status, 404);
    } catch (const std::runtime_error&) {
      ++closed;
    }
  }
  EXPECT_EQ(closed, 1);
}

// The "Max open files" soft and hard limits of a process, from /proc/PID/limits.
std::pair<std::string, std::string> openFilesLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    // rfind from position 0 can match just at the start of the line, so this is a prefix test.
    if (line.rfind("Max open files", 0) != 0) continue;
    // The label itself contains spaces, so it is cut off by length before the two limits are read
    // as words. They stay text because a limit can read "unlimited".
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Started with the common soft limit of 1024 descriptors, the service takes what the hard
// limit allows: many clients need more.
TEST_F(ServiceTest, RaisesItsDescriptorLimitToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // With a hard limit of 1024 a raised soft limit would look the same as the low one, and with a
  // smaller one setrlimit would refuse a soft limit of 1024.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 1024) GTEST_SKIP() << "the hard limit is 1024 or less";
  rlimit low = saved;
  // Just the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
  // again.
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  int port = harness::freePort();
  ServiceProcess service({dir_.path(), {{"PORT", std::to_string(port)}}});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);  // the child has inherited the low one
  ASSERT_TRUE(service.waitForLog(startupLine(port))) << service.log();
  auto [soft, hard] = openFilesLimits(service.pid());
  // Two empty strings would count as equal below, so a missing limits line must fail here.
  ASSERT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "1024");
}

TEST_F(ServiceTest, ListensOn8080WhenPortIsUnset) {
  // Binds the port briefly to learn whether it is free, and must let go of it before the service
  // starts.
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(8080);
  bool free8080 = ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(probe);
  if (!free8080) GTEST_SKIP() << "port 8080 is taken on this machine";
  // PORT missing and PORT empty both mean 8080.
  for (const auto& env : std::vector<std::map<std::string, std::string>>{{}, {{"PORT", ""}}}) {
    ServiceProcess service({dir_.path(), env});
    ASSERT_TRUE(service.waitForLog(startupLine(8080))) << service.log();
    EXPECT_TRUE(harness::eventually([&] {
      try {
        return fetch(8080, "GET", "/img/clockin/2024-01/a.jpg").body == photo_;
      } catch (...) {
        return false;
      }
    }));
  }
}

}  // namespace
