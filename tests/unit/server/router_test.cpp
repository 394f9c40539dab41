/*
 * Runs requests through a router in process: a method and a target become a request, the router's
 * finished handler answers it, and the recorded response and the handler's own record are compared
 * with the expected ones. The fixture registers its routes once in SetUp and takes the handler
 * afterwards; each call to serve clears the shared record first, so a result left by an earlier
 * case cannot pass for a new one. Separate tests cover path escaping and the order in which
 * middleware runs.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include "support/response_recorder.h"
#include "support/run_awaitable.h"

namespace {

using testing_support::ResponseRecorder;
using testing_support::runAwaitable;

struct Served {
  std::string route;
  std::vector<web::RouteParam> params;
};

// A router with the service's three routes; each handler records what it saw.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto recordAs = [this](std::string name) -> web::Handler {
      // The handler is a coroutine, so its captures live in the closure and not in the coroutine
      // frame. The closure has to outlive the run, which holds because the fixture's members keep
      // it.
      return [this, name](web::ResponseWriter& w, web::Request& r) -> boost::asio::awaitable<void> {
        served_ = Served{name, r.routeParams};
        co_await w.write(name);
      };
    };
    router_.handle("/img/{typeAbsensi}/{subfolder}/{imgname}", {"GET"}, recordAs("image"));
    // An empty method list does not mean that no method is allowed: the table below has POST and
    // TRACE reaching this route. Unknown methods such as FOO are still refused on a route
    // registered this way.
    router_.handle("/", {}, recordAs("playground"));
    router_.handle("/query", {}, recordAs("query"));
    handler_ = router_.handler();
  }

  ResponseRecorder serve(const std::string& method, const std::string& target) {
    web::Request r;
    r.method = method;
    r.target = target;
    // EXPECT and not ASSERT, because a googletest ASSERT returns without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(web::parseTarget(target, r)) << target;
    // The request holds only a pointer to this reader, so the reader has to stay in scope until
    // runAwaitable has finished.
    web::StringBodyReader body("");
    r.body = &body;
    ResponseRecorder w;
    served_.reset();
    runAwaitable(handler_(w, r));
    return w;
  }

  server::Router router_;
  web::Handler handler_;
  // Empty when no handler has run since the last call to serve, which is how the 404 and 405 cases
  // show that no route was entered.
  std::optional<Served> served_;
};

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string route;  // "" when no handler runs
};

TEST_F(RouterTest, AnswersByMethodAndPath) {
  // The method is judged before the path: FOO on /nowhere gives 405, while GET on /nowhere gives
  // 404. Registering GET does not admit HEAD, a trailing slash is a different path, and an empty
  // segment still fills a parameter, so /img///b.jpg matches.
  const std::vector<RouteCase> cases = {
      {"GET", "/img/clockin/a/b.jpg", 200, "image"},
      {"HEAD", "/img/clockin/a/b.jpg", 405, ""},
      {"POST", "/img/clockin/a/b.jpg", 405, ""},
      {"OPTIONS", "/img/clockin/a/b.jpg", 405, ""},
      {"POST", "/", 200, "playground"},
      {"TRACE", "/", 200, "playground"},
      {"GET", "/query", 200, "query"},
      {"PUT", "/query", 200, "query"},
      {"FOO", "/query", 405, ""},
      {"get", "/query", 405, ""},
      {"FOO", "/nowhere", 405, ""},
      {"GET", "/query/", 404, ""},
      {"GET", "/img/clockin/a", 404, ""},
      {"GET", "/img/clockin/a/", 404, ""},
      {"GET", "/img/clockin/a/b/c.jpg", 404, ""},
      {"GET", "/img//a/b.jpg", 200, "image"},
      {"GET", "/img///b.jpg", 200, "image"},
      {"GET", "/nowhere", 404, ""},
      {"GET", "", 404, ""},
      {"GET", "/query?x=1", 200, "query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    ResponseRecorder w = serve(c.method, c.target);
    EXPECT_EQ(w.code(), c.status);
    EXPECT_EQ(served_ ? served_->route : "", c.route);
    if (c.status == 405) {
      EXPECT_EQ(w.body(), "");
      EXPECT_FALSE(w.headers().has("Allow"));
    }
    if (c.status == 404) {
      EXPECT_EQ(w.body(), "404 page not found\n");
      EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff");
    }
  }
}

struct ParamCase {
  std::string target;
  std::string typeAbsensi, subfolder, imgname;
};

TEST_F(RouterTest, CapturesParametersFromTheMatchedText) {
  const std::vector<ParamCase> cases = {
      {"/img/clockin/2024-01/a.jpg", "clockin", "2024-01", "a.jpg"},
      {"/img//x/a.jpg", "", "x", "a.jpg"},
      {"/img/clockin//a.jpg", "clockin", "", "a.jpg"},
      // Standard escaping: matched on the decoded path.
      {"/img/clock%20in/a/b%20c.jpg", "clock in", "a", "b c.jpg"},
      // An escaped slash differs from the standard escaping: the raw path is matched and
      // the parameter keeps its escape.
      {"/img/clockin/2024%2F01/a.jpg", "clockin", "2024%2F01", "a.jpg"},
      // Lower-case hex digits differ from the standard escaping too.
      {"/img/clockin/a/b%2ejpg", "clockin", "a", "b%2ejpg"},
      // Escaping a character that needs none.
      {"/img/%63lockin/a/b.jpg", "%63lockin", "a", "b.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ResponseRecorder w = serve("GET", c.target);
    // The record and its size are asserted before they are used, since reading an empty optional
    // or indexing past the end would be undefined behaviour.
    ASSERT_TRUE(served_.has_value());
    ASSERT_EQ(served_->params.size(), 3u);
    EXPECT_EQ(served_->params[0].name, "typeAbsensi");
    EXPECT_EQ(served_->params[0].value, c.typeAbsensi);
    EXPECT_EQ(served_->params[1].value, c.subfolder);
    EXPECT_EQ(served_->params[2].value, c.imgname);
  }
}

TEST(EscapePath, EscapesWhatAPathCannotCarry) {
  // A bare ? or # would end the path, so they become %3F and %23. Bytes outside ASCII are escaped
  // one by one with upper-case digits.
  EXPECT_EQ(server::escapePath("/a b/c?d#e"), "/a%20b/c%3Fd%23e");
  EXPECT_EQ(server::escapePath("/x-_.~$&+,:;=@/"), "/x-_.~$&+,:;=@/");
  EXPECT_EQ(server::escapePath("/\xC3\xA9"), "/%C3%A9");
}

TEST(RouterMiddleware, RunsOutermostFirstAndEvenFor404And405) {
  server::Router router;
  std::vector<std::string> order;
  // Three layers: tag takes a name and gives a middleware, the middleware takes the next handler,
  // and the handler it returns notes the name before passing the request on.
  auto tag = [&order](std::string name) -> web::Middleware {
    return [&order, name](web::Handler next) -> web::Handler {
      return [&order, name, next](web::ResponseWriter& w,
                                  web::Request& r) -> boost::asio::awaitable<void> {
        order.push_back(name);
        co_await next(w, r);
      };
    };
  };
  router.use(tag("outer"));
  router.use(tag("inner"));
  router.handle("/query", {}, [](web::ResponseWriter&, web::Request&) -> boost::asio::awaitable<void> { co_return; });
  // Middleware has to be added before the first route; afterwards use throws, and "late" must not
  // turn up in the recorded order.
  EXPECT_THROW(router.use(tag("late")), std::logic_error);
  web::Handler h = router.handler();
  // The four combinations cover a served route, an unknown path and an unknown method on both
  // paths.
  for (std::string method : {"GET", "FOO"}) {
    for (std::string target : {"/query", "/missing"}) {
      order.clear();
      web::Request r;
      r.method = method;
      ASSERT_TRUE(web::parseTarget(target, r));
      ResponseRecorder w;
      runAwaitable(h(w, r));
      EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"})) << method << " " << target;
    }
  }
}

}  // namespace
