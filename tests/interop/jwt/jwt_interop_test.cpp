// Tokens checked against an independent HS256 implementation on Python's standard
// library (jwt_cross_check.py beside this file): ours verify there, and theirs here.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "pkg/jwt/jwt.h"
#include "unit/pkg/jwt/test_environment.h"

extern char** environ;

namespace {

using jwt_test::FakeEnvironment;
using jwt_test::LogCapture;

// The fake clock stands at this second, so the times in the tokens are written as offsets from it.
constexpr std::int64_t kNow = 1700000000;

// started stays false when no child could be spawned; exitCode is also -1 for a child that a
// signal ended.
struct ProcessResult {
  bool started = false;
  int exitCode = -1;
  std::string out;
};

// Runs a program without a shell, so arguments need no quoting; collects its output.
ProcessResult run(const std::vector<std::string>& args) {
  ProcessResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, while its standard error stays that of the test.
  // The two original descriptors are then closed in the child, as descriptor 1 replaces them.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or read would never report the end of the stream
  // after the child exits.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;
  char buffer[4096];
  // The output is drained before waitpid: a child writing more than the pipe holds would block
  // while the parent waited for its exit.
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class JwtInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Importing the modules makes the probe fail also for a python3 that lacks one of them. A skip
    // in SetUp keeps the test body from running.
    ProcessResult probe = run({"python3", "-c", "import hmac, hashlib, base64, json"});
    if (!probe.started || probe.exitCode != 0) GTEST_SKIP() << "python3 is not available";
    const char* source = std::getenv("ATTENDANCE_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ATTENDANCE_SOURCE_DIR names the source tree";
    script_ = std::string(source) + "/tests/interop/jwt/jwt_cross_check.py";
    fake.ints["tokenExpiration"] = 60;
    fake.setNowSeconds(kNow);
  }

  // Sends a batch of requests to the script in one run; returns its answers in order.
  boost::json::array python(const boost::json::array& requests) {
    ProcessResult r = run({"python3", script_, boost::json::serialize(requests)});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    boost::json::error_code ec;
    boost::json::value answers = boost::json::parse(r.out, ec);
    EXPECT_FALSE(ec) << r.out;
    // Callers index the result by request, so a bad answer is recorded as a failure and replaced
    // by an array of nulls of the expected size, which keeps those indexes in range.
    if (!answers.is_array() || answers.get_array().size() != requests.size()) {
      ADD_FAILURE() << "unexpected answer: " << r.out;
      return boost::json::array(requests.size());
    }
    return answers.get_array();
  }

  // Gives an empty string for anything but a string, so a null from a failed run leads to a failed
  // expectation and not to an exception.
  static std::string text(const boost::json::value& v) {
    return v.is_string() ? std::string(v.get_string()) : std::string();
  }

  std::string script_;
  FakeEnvironment fake;
  LogCapture log;
};

struct Identity {
  std::string email;
  std::string id;
  std::string key;
};

// The values strain the JSON encoding on both sides: an id of 21 digits, too large for a 64-bit
// integer, then quotes, a backslash and control characters, then text outside ASCII with an emoji
// beyond 16 bits.
const Identity kIdentities[] = {
    {"staff@example.com", "108234567890123456789", "plain key"},
    {"q\"uo\\te@example.com", "id\nwith\tcontrols", "key with \"quotes\""},
    {"ünï@例え.jp", "😀-id", "ключ"},
    {"empty-key@example.com", "g", ""},
};

TEST_F(JwtInterop, OurTokensVerifyThere) {
  // Per identity: the token as issued, with a changed signature, and under another key.
  boost::json::array requests;
  for (const auto& who : kIdentities) {
    fake.text["secretkey"] = who.key;
    auto issued = jwt::GenerateToken(who.email, who.id, fake.env());
    ASSERT_TRUE(issued.err.ok());
    std::string forged = issued.value.token;
    forged.back() = forged.back() == 'A' ? 'B' : 'A';
    requests.push_back({{"op", "verify"}, {"key", who.key}, {"token", issued.value.token}});
    requests.push_back({{"op", "verify"}, {"key", who.key}, {"token", forged}});
    // The appended "x" makes the key differ from the one that signed the token.
    requests.push_back({{"op", "verify"}, {"key", who.key + "x"}, {"token", issued.value.token}});
  }
  boost::json::array reports = python(requests);
  // Each identity made three requests, so its answers start at 3 * i: the second identity owns 3,
  // 4 and 5.
  for (std::size_t i = 0; i < std::size(kIdentities); ++i) {
    const Identity& who = kIdentities[i];
    SCOPED_TRACE(who.email);
    boost::json::object report = reports[3 * i].is_object() ? reports[3 * i].get_object() : boost::json::object();
    EXPECT_EQ(report["segments"], 3);
    EXPECT_EQ(report["signature_ok"], true);
    EXPECT_EQ(report["unpadded"], true);
    EXPECT_EQ(report["header_raw"], R"({"alg":"HS256","typ":"JWT"})");
    // Arrays compare position by position, so the order of the names counts too.
    EXPECT_EQ(report["claim_names"], (boost::json::array{"M_StaffEmail", "M_StaffIDGoogleSignIn", "exp"}));
    EXPECT_EQ(text(report["claims"].as_object()["M_StaffEmail"]), who.email);
    EXPECT_EQ(text(report["claims"].as_object()["M_StaffIDGoogleSignIn"]), who.id);
    // SetUp sets tokenExpiration to 60, and the 3600 seconds expected here show that it counts in
    // minutes.
    EXPECT_EQ(report["claims"].as_object()["exp"], kNow + 3600);
    EXPECT_EQ(report["exp_is_int"], true);
    // The check there can fail: a changed signature or another key is caught.
    ASSERT_TRUE(reports[3 * i + 1].is_object() && reports[3 * i + 2].is_object());
    EXPECT_EQ(reports[3 * i + 1].get_object().at("signature_ok"), false);
    EXPECT_EQ(reports[3 * i + 2].get_object().at("signature_ok"), false);
  }
}

TEST_F(JwtInterop, TheirTokensVerifyHere) {
  struct Made {
    const Identity* who;
    std::string form;
  };
  std::vector<Made> made;
  boost::json::array requests;
  for (const auto& who : kIdentities) {
    // Four spellings of the same claims per identity, 16 requests for the four identities, all
    // sent in one run of Python. made grows in step with requests, so that index i names the
    // identity and the form behind token i.
    for (bool ascii : {true, false}) {
      for (bool compact : {true, false}) {
        made.push_back({&who, std::string(ascii ? "ascii" : "utf-8") + (compact ? " compact" : " spaced")});
        requests.push_back(
            {{"op", "issue"},
             {"key", who.key},
             {"ascii", ascii},
             {"compact", compact},
             {"claims", {{"exp", kNow + 60}, {"M_StaffIDGoogleSignIn", who.id}, {"M_StaffEmail", who.email}}}});
      }
    }
  }
  boost::json::array tokens = python(requests);
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(made[i].who->email + " " + made[i].form);
    // The environment is shared by the whole loop, so the key has to be switched to the signer's
    // before its token is parsed.
    fake.text["secretkey"] = made[i].who->key;
    auto parsed = jwt::ParseToken(text(tokens[i]), fake.env());
    ASSERT_TRUE(parsed.err.ok()) << parsed.err.text() << " " << text(tokens[i]);
    EXPECT_EQ(parsed.value.email, made[i].who->email);
    EXPECT_EQ(parsed.value.idGoogleSignIn, made[i].who->id);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(JwtInterop, TheirFaultyTokensFailHere) {
  fake.text["secretkey"] = "shared";
  // Starts from a complete pair of staff claims and lets extra add to them or replace them, so a
  // row states only what sets it apart.
  auto claims = [](std::initializer_list<std::pair<boost::json::string_view, boost::json::value_ref>> extra) {
    boost::json::object c{{"M_StaffEmail", "a@example.com"}, {"M_StaffIDGoogleSignIn", "g"}};
    for (const auto& [k, v] : boost::json::object(extra)) c[k] = v;
    return c;
  };
  // error is the exact message expected from ParseToken, and line the one log line it should
  // leave; with line empty, the log has to stay empty.
  struct Case {
    std::string name;
    boost::json::object request;
    std::string error;
    std::string line;
  };
  // The expired row puts exp one second before the clock, while the "other key" row has exp equal
  // to the clock and is reported for its signature alone. The iat and nbf rows lie five seconds
  // ahead and carry no exp, and their log lines name only the time that is too early. The last row
  // builds its claims without the helper, which would have filled in the email.
  const Case cases[] = {
      {"padded segments", {{"key", "shared"}, {"padded", true}, {"claims", claims({{"exp", kNow}})}}, "", ""},
      {"fractional exp", {{"key", "shared"}, {"claims", claims({{"exp", kNow + 0.75}})}}, "", ""},
      {"expired", {{"key", "shared"}, {"claims", claims({{"exp", kNow - 1}})}}, "TOKEN_EXPIRED", "parse token 1: Token is expired\n"},
      {"other key", {{"key", "not shared"}, {"claims", claims({{"exp", kNow}})}}, "TOKEN_INVALID", "parse token 2: signature is invalid\n"},
      {"HS512", {{"key", "shared"}, {"alg", "HS512"}, {"claims", claims({})}}, "TOKEN_INVALID", "parse token 2: token is unverifiable: signing method is not HS256\n"},
      {"HS384", {{"key", "shared"}, {"alg", "HS384"}, {"claims", claims({})}}, "TOKEN_INVALID", "parse token 2: token is unverifiable: signing method is not HS256\n"},
      {"issued in the future", {{"key", "shared"}, {"claims", claims({{"iat", kNow + 5}})}}, "TOKEN_INVALID", "parse token 2: token used before issued\n"},
      {"not yet valid", {{"key", "shared"}, {"claims", claims({{"nbf", kNow + 5}})}}, "TOKEN_INVALID", "parse token 2: token is not valid yet\n"},
      {"no email", {{"key", "shared"}, {"claims", {{"M_StaffIDGoogleSignIn", "g"}}}}, "TOKEN_INVALID", ""},
  };
  boost::json::array requests;
  for (const auto& c : cases) {
    // The table is const, so the operation is added to a copy.
    boost::json::object r = c.request;
    r["op"] = "issue";
    requests.push_back(std::move(r));
  }
  boost::json::array tokens = python(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Clearing first makes the comparison below cover the lines of this token only.
    log.clear();
    auto parsed = jwt::ParseToken(text(tokens[i]), fake.env());
    EXPECT_EQ(parsed.err.message(), c.error);
    std::vector<std::string> lines;
    if (!c.line.empty()) lines.push_back(c.line);
    EXPECT_EQ(log.lines(), lines);
  }
}

}  // namespace
