// The resolvers on their own and behind the executable schema: the root and the resolvers
// it makes, and the three queries without an implementation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/executable/executable_schema.h"
#include "graph/resolver/resolver.h"
#include "graph/runtime/errors.h"
#include "support/log_capture.h"
#include "unit/graph/executable/layer_support.h"

namespace {

using layer_test::execute;

// Both query resolvers are held at once, so different addresses prove that Query() builds a new
// object for each call instead of handing out a shared one. The casts to the concrete types show
// which classes stand behind the interfaces.
TEST(Resolver, RootMakesFreshResolversThatReachEachOther) {
  resolver::Resolver root;
  std::unique_ptr<executable::QueryResolver> q1 = root.Query();
  std::unique_ptr<executable::QueryResolver> q2 = root.Query();
  std::unique_ptr<executable::MutationResolver> m = root.Mutation();
  ASSERT_NE(q1, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(q1.get(), q2.get());
  auto* query = dynamic_cast<resolver::queryResolver*>(q1.get());
  auto* mutation = dynamic_cast<resolver::mutationResolver*>(m.get());
  ASSERT_NE(query, nullptr);
  ASSERT_NE(mutation, nullptr);
  // The pointer is only compared within this expression, so nothing here depends on how long the
  // object behind it lives.
  EXPECT_NE(dynamic_cast<resolver::mutationResolver*>(query->Mutation().get()), nullptr);
  EXPECT_NE(dynamic_cast<resolver::queryResolver*>(mutation->Query().get()), nullptr);
  // Addresses are compared, not contents: a root made without arguments must refer to the default
  // environments themselves, and an equal copy would fail.
  EXPECT_EQ(&root.staffEnvironment(), &staff::defaultEnvironment());
  EXPECT_EQ(&root.attendanceEnvironment(), &transabsensi::defaultEnvironment());
}

TEST(Resolver, UnimplementedQueriesRaiseFaultsWithTheirTexts) {
  resolver::Resolver root;
  std::unique_ptr<executable::QueryResolver> q = root.Query();
  const graph::runtime::FieldContext ctx;
  // A Fault becomes its text, and a normal return becomes a marker that no expected text equals.
  // An exception of another type is not caught here and fails the test.
  auto faultOf = [](auto call) -> std::string {
    try {
      call();
    } catch (const graph::runtime::Fault& f) {
      return f.value();
    }
    return "<returned>";
  };
  EXPECT_EQ(faultOf([&] { q->SearchStaffByEmail(ctx, "andi@example.com"); }),
            "not implemented: SearchStaffByEmail - searchStaffByEmail");
  EXPECT_EQ(faultOf([&] { q->StaffGetByStaffID(ctx, "S1"); }),
            "not implemented: StaffGetByStaffID - staffGetByStaffId");
  EXPECT_EQ(faultOf([&] { q->StaffListBySearch(ctx, "a", 1, 10); }),
            "not implemented: StaffListBySearch - staffListBySearch");
}

TEST(Resolver, UnimplementedQueriesGiveAnInternalSystemErrorAndNullData) {
  auto schema = executable::NewExecutableSchema({.resolvers = std::make_shared<resolver::Resolver>()});
  struct Case {
    const char* query;
    const char* expected;
    const char* logged;
  };
  // In the second case the error path carries the alias byId, while the logged text names the
  // method and the schema field. There __typename succeeds as well, yet the one failed field still
  // makes data null.
  const Case cases[] = {
      {R"({ searchStaffByEmail(email: "andi@example.com") { name } })",
       R"({"errors":[{"message":"internal system error","path":["searchStaffByEmail"]}],"data":null})",
       "not implemented: SearchStaffByEmail - searchStaffByEmail\n\n"},
      {R"({ __typename byId: staffGetByStaffId(staff_id: 1) { name } })",
       R"({"errors":[{"message":"internal system error","path":["byId"]}],"data":null})",
       "not implemented: StaffGetByStaffID - staffGetByStaffId\n\n"},
      {R"({ staffListBySearch(search: "a", page: 1) { name } })",
       R"({"errors":[{"message":"internal system error","path":["staffListBySearch"]}],"data":null})",
       "not implemented: StaffListBySearch - staffListBySearch\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new capture for each case, in place before the query runs, so that the count of one line
    // below covers this case alone.
    testing_support::LogCapture log;
    EXPECT_EQ(execute(*schema, c.query), c.expected);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because the stack trace after it differs between builds.
    EXPECT_TRUE(lines[0].starts_with(c.logged)) << lines[0];
    EXPECT_GT(lines[0].size(), std::string(c.logged).size()) << "a stack trace follows the empty line";
  }
}

}  // namespace
