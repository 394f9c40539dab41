/*
 * Runs requests through auth::Middleware around small test handlers, then checks what the handler
 * saw, the state of the request and the log. The fixture supplies a fake environment and issues
 * tokens with it; serve() sends them in and returns what the recording handler noted. A bad or
 * absent token doesn't stop a request: the next handler still runs and finds a record with empty
 * staff fields. Tests change the fake settings between issuing and serving, so the order of those
 * steps matters.
 */
#include "pkg/auth/middleware.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/response_recorder.h"
#include "support/run_awaitable.h"
#include "unit/pkg/jwt/test_environment.h"

namespace {

using jwt_test::FakeEnvironment;
using jwt_test::LogCapture;
using testing_support::ResponseRecorder;
using testing_support::runAwaitable;

constexpr std::int64_t kNow = 1700000000;

// What the next handler saw during its one call.
struct Seen {
  int calls = 0;
  // The pointers serve to compare identities after the run; the context may be gone by then, so
  // they aren't to be followed.
  const web::ResponseWriter* writer = nullptr;
  const web::Request* request = nullptr;
  const context::Context* ctx = nullptr;
  const context::Context* parent = nullptr;
  // A copy, since the original belongs to the context of the call. Empty means no record was
  // found, which differs from a record with empty staff fields.
  std::optional<auth::AuthRequest> record;
};

// The handler keeps a reference, so seen must outlive it. On repeated calls the count adds up
// while the pointers are overwritten.
web::Handler recordingHandler(Seen& seen) {
  return [&seen](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
    ++seen.calls;
    seen.writer = &w;
    seen.request = &r;
    seen.ctx = r.ctx;
    seen.parent = r.ctx->parent();
    if (const auth::AuthRequest* a = auth::fromContext(*r.ctx)) seen.record = *a;
    co_return;
  };
}

class MiddlewareTest : public ::testing::Test {
 protected:
  MiddlewareTest() {
    fake.text["secretkey"] = "middleware key";
    fake.ints["tokenExpiration"] = 60;
    fake.setNowSeconds(kNow);
  }

  // Uses the settings held by fake at the moment of the call. The check is an EXPECT because
  // ASSERT macros return without a value and can't be used in a function that returns one.
  std::string issue(const std::string& email, const std::string& id) {
    auto issued = jwt::GenerateToken(email, id, fake.env());
    EXPECT_TRUE(issued.err.ok());
    return issued.value.token;
  }

  // Runs one request with the given Authorization values through the middleware.
  Seen serve(const std::vector<std::string>& authorization) {
    Seen seen;
    web::Handler handler = auth::Middleware(fake.env())(recordingHandler(seen));
    web::Request request;
    for (const auto& value : authorization) request.headers.add("Authorization", value);
    const context::Context* before = request.ctx;
    ResponseRecorder w;
    runAwaitable(handler(w, request));
    EXPECT_EQ(seen.writer, &w);
    EXPECT_EQ(seen.request, &request);
    EXPECT_EQ(seen.parent, before) << "the record's context must be a child of the request's";
    EXPECT_EQ(request.ctx, before) << "the request's own context is restored afterwards";
    // The recording handler writes nothing itself, so any status, body or header here would come
    // from the middleware.
    EXPECT_EQ(w.status(), 0) << "the middleware never answers";
    EXPECT_EQ(w.body(), "");
    EXPECT_TRUE(w.headers().empty());
    return seen;
  }

  FakeEnvironment fake;
  LogCapture log;
};

TEST_F(MiddlewareTest, HeaderForms) {
  const std::string valid = issue("staff@example.com", "google-42");
  // Only the token issued next is affected: the first one keeps its expiry and still passes,
  // although the setting stays at -1 while the cases run.
  fake.ints["tokenExpiration"] = -1;
  const std::string expired = issue("staff@example.com", "google-42");
  std::string forged = valid;
  // Choosing A or B by the present character guarantees a different one, and the three segments
  // stay in place, so parsing gets as far as the signature.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';

  // Expected even when the header does hold a complete token, as with two blanks or a lower-case
  // scheme: a token in such a header isn't parsed as it stands. "Bearer abc" ends here too, having
  // one segment instead of three.
  const std::string invalidEmpty =
      "parse token 2: token is malformed: token contains an invalid number of segments\n";
  const std::string invalidLine = "ParseToken: TOKEN_INVALID\n";

  struct Case {
    std::string name;
    std::vector<std::string> header;  // the Authorization values sent, in order
    std::vector<std::string> lines;
    std::string email;
    std::string id;
  };
  const Case cases[] = {
      {"no header", {}, {}, "", ""},
      {"empty header", {""}, {}, "", ""},
      {"bearer and a valid token", {"Bearer " + valid}, {}, "staff@example.com", "google-42"},
      {"two blanks", {"Bearer  " + valid}, {invalidEmpty, invalidLine}, "", ""},
      {"lower-case scheme", {"bearer " + valid}, {invalidEmpty, invalidLine}, "", ""},
      {"upper-case scheme", {"BEARER " + valid}, {invalidEmpty, invalidLine}, "", ""},
      {"scheme alone", {"Bearer"}, {invalidEmpty, invalidLine}, "", ""},
      {"scheme and a blank", {"Bearer "}, {invalidEmpty, invalidLine}, "", ""},
      {"token alone", {valid}, {invalidEmpty, invalidLine}, "", ""},
      {"other scheme", {"Basic xyz"}, {invalidEmpty, invalidLine}, "", ""},
      {"three parts", {"Bearer " + valid + " x"}, {invalidEmpty, invalidLine}, "", ""},
      {"leading blank", {" Bearer " + valid}, {invalidEmpty, invalidLine}, "", ""},
      {"tab instead of a blank", {"Bearer\t" + valid}, {invalidEmpty, invalidLine}, "", ""},
      {"expired token", {"Bearer " + expired}, {"parse token 1: Token is expired\n", "ParseToken: TOKEN_EXPIRED\n"}, "", ""},
      {"forged signature", {"Bearer " + forged}, {"parse token 2: signature is invalid\n", invalidLine}, "", ""},
      {"garbage token", {"Bearer abc"}, {invalidEmpty, invalidLine}, "", ""},
      {"first of two values counts", {"Bearer " + valid, "Basic xyz"}, {}, "staff@example.com", "google-42"},
      {"first of two values counts, bad first", {"Basic xyz", "Bearer " + valid}, {invalidEmpty, invalidLine}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Seen seen = serve(c.header);
    EXPECT_EQ(seen.calls, 1);
    // An ASSERT, since the lines below dereference the record; a failure ends the test and leaves
    // the remaining cases unrun.
    ASSERT_TRUE(seen.record.has_value());
    // Stays false even for a valid token; success is told by the filled staff fields.
    EXPECT_FALSE(seen.record->isAuthenticated);
    model::Staff expected;
    expected.Email = c.email;
    expected.IDGoogleSignIn = c.id;
    EXPECT_EQ(seen.record->staff, expected);
    EXPECT_EQ(log.lines(), c.lines);
  }
}

TEST_F(MiddlewareTest, RecordIsFoundOnlyThroughItsKey) {
  const std::string valid = issue("a@example.com", "g");
  Seen seen;
  // Same name as the real key but another address; lookup goes by address, so this one must miss.
  const auth::contextKey lookalike{"user"};
  // Both flags start at the value the test rejects, so a handler that never ran couldn't pass.
  bool lookalikeFound = true;
  bool byKeyFound = false;
  web::Handler handler = auth::Middleware(fake.env())(
      [&](web::ResponseWriter&, web::Request& r) -> boost::asio::awaitable<void> {
        ++seen.calls;
        lookalikeFound = r.ctx->value<auth::AuthRequest>(&lookalike) != nullptr;
        const auth::AuthRequest* a = r.ctx->value<auth::AuthRequest>(auth::userCtxKey);
        byKeyFound = a != nullptr && a->staff.Email == "a@example.com";
        co_return;
      });
  web::Request request;
  request.headers.add("Authorization", "Bearer " + valid);
  ResponseRecorder w;
  runAwaitable(handler(w, request));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(auth::userCtxKey->name, "user");
  EXPECT_FALSE(lookalikeFound);
  EXPECT_TRUE(byKeyFound);
  EXPECT_EQ(auth::fromContext(*request.ctx), nullptr) << "nothing stays on the outer context";
}

TEST_F(MiddlewareTest, KeepsValuesOfTheOuterContextVisible) {
  static const int kOuterKey = 0;
  const context::Context outer(context::background(), &kOuterKey, std::string("outer value"));
  std::string seenOuter;
  web::Handler handler = auth::Middleware(fake.env())(
      [&](web::ResponseWriter&, web::Request& r) -> boost::asio::awaitable<void> {
        // The key was set on the outer context, so the lookup has to go on from the middleware's
        // child context to its parent.
        if (const std::string* v = r.ctx->value<std::string>(&kOuterKey)) seenOuter = *v;
        co_return;
      });
  web::Request request;
  request.ctx = &outer;
  ResponseRecorder w;
  runAwaitable(handler(w, request));
  EXPECT_EQ(seenOuter, "outer value");
  EXPECT_EQ(request.ctx, &outer);
}

TEST_F(MiddlewareTest, RestoresTheContextWhenTheNextHandlerThrows) {
  int calls = 0;
  web::Handler handler = auth::Middleware(fake.env())(
      [&](web::ResponseWriter&, web::Request&) -> boost::asio::awaitable<void> {
        ++calls;
        throw std::runtime_error("handler fault");
        // Unreachable, yet needed: a co_return makes the lambda a coroutine, so the exception
        // comes out when it is awaited and not when it is called.
        co_return;
      });
  web::Request request;
  const context::Context* before = request.ctx;
  ResponseRecorder w;
  EXPECT_THROW(runAwaitable(handler(w, request)), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request.ctx, before);
}

TEST_F(MiddlewareTest, ChecksTheTokenAtEachRequest) {
  const std::string valid = issue("a@example.com", "g");
  EXPECT_EQ(serve({"Bearer " + valid}).record->staff.Email, "a@example.com");
  // The second request carries the same token as the accepted one, so an outcome remembered from
  // the first would show here.
  fake.text["secretkey"] = "rotated";
  log.clear();
  Seen seen = serve({"Bearer " + valid});
  EXPECT_EQ(seen.record->staff.Email, "");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"parse token 2: signature is invalid\n",
                                                   "ParseToken: TOKEN_INVALID\n"}));
}

TEST_F(MiddlewareTest, WrapsEachNextHandlerSeparately) {
  Seen first, second;
  web::Middleware middleware = auth::Middleware(fake.env());
  web::Handler a = middleware(recordingHandler(first));
  web::Handler b = middleware(recordingHandler(second));
  // One request can serve all three runs because its context is restored after each.
  web::Request request;
  ResponseRecorder w;
  runAwaitable(a(w, request));
  runAwaitable(b(w, request));
  runAwaitable(b(w, request));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 2);
}

// The installed form reads the process configuration; these header forms lead to the
// same outcome whatever the configuration holds.
TEST(DefaultMiddleware, NeedsNoConfigurationForTokensThatCannotVerify) {
  LogCapture log;
  struct Case {
    std::vector<std::string> header;
    std::vector<std::string> lines;
  };
  // No case has three segments ("x.y" has two), so parsing ends before a signature key would
  // matter.
  const Case cases[] = {
      {{}, {}},
      {{"Basic xyz"},
       {"parse token 2: token is malformed: token contains an invalid number of segments\n",
        "ParseToken: TOKEN_INVALID\n"}},
      {{"Bearer x.y"},
       {"parse token 2: token is malformed: token contains an invalid number of segments\n",
        "ParseToken: TOKEN_INVALID\n"}},
  };
  for (const auto& c : cases) {
    log.clear();
    Seen seen;
    web::Handler handler = auth::Middleware()(recordingHandler(seen));
    web::Request request;
    for (const auto& v : c.header) request.headers.add("Authorization", v);
    ResponseRecorder w;
    runAwaitable(handler(w, request));
    EXPECT_EQ(seen.calls, 1);
    ASSERT_TRUE(seen.record.has_value());
    EXPECT_EQ(seen.record->staff, model::Staff{});
    EXPECT_EQ(log.lines(), c.lines);
  }
}

}  // namespace
