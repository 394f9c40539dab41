// The service's own schema, from the sources compiled in from graphqls/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graph/runtime/schema.h"
#include "graph/runtime/schema_loader.h"
#include "graphqls/sources.h"
#include "schema_test_util.h"
#include "support/source_tree.h"

namespace graph::runtime {
namespace {

using testing::names;
using testing::signatures;

using testing_support::readFile;

std::string sourceDir() { return testing_support::sourceTree(); }

using testing::serviceSchema;

TEST(GraphqlsSources, AreTheThreeFilesInLoadingOrderWithTheirContents) {
  auto sources = graphqls::sources();
  ASSERT_EQ(sources.size(), 3u);
  const std::vector<std::string> expected = {"schema.graphqls", "staff.graphqls", "transabsensi.graphqls"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sources[i].first, "../graphqls/" + expected[i]);
    EXPECT_EQ(sources[i].second, readFile(sourceDir() + "/graphqls/" + expected[i])) << expected[i];
  }
  EXPECT_EQ(sources[0].second, "");
}

TEST(ServiceSchema, HasExactlyTheDeclaredAndBuiltInTypesSortedByName) {
  EXPECT_EQ(names(serviceSchema().types()),
            (std::vector<std::string>{"Boolean", "Float", "ID", "Int", "Mutation", "Query", "Staff", "String",
                                      "TokenResponse", "TransAbsensiCheckDistanceResponse", "TransAbsensiResponse",
                                      "__Directive", "__DirectiveLocation", "__EnumValue", "__Field", "__InputValue",
                                      "__Schema", "__Type", "__TypeKind"}));
}

TEST(ServiceSchema, RootTypesAreTakenByName) {
  const Schema& schema = serviceSchema();
  ASSERT_NE(schema.queryType(), nullptr);
  ASSERT_NE(schema.mutationType(), nullptr);
  EXPECT_EQ(schema.queryType(), schema.type("Query"));
  EXPECT_EQ(schema.mutationType(), schema.type("Mutation"));
  EXPECT_EQ(schema.subscriptionType(), nullptr);
  EXPECT_EQ(schema.rootType(ast::OperationType::Subscription), nullptr);
  EXPECT_EQ(schema.description(), "");
}

TEST(ServiceSchema, QueryFieldsInOrderWithTheIntrospectionFieldsLast) {
  EXPECT_EQ(signatures(*serviceSchema().queryType()),
            (std::vector<std::string>{
                "searchStaffByEmail(email: String!): Staff!",
                "staffGetByStaffId(staff_id: ID!): Staff!",
                "staffListBySearch(search: String, page: Int, maxPerPage: Int): [Staff!]!",
                "queryCheckDistance(M_StaffID: String!, M_CompanyID: String!, CurrentLatitude: String!, "
                "CurrentLongitude: String!): TransAbsensiCheckDistanceResponse!",
                "__schema: __Schema!",
                "__type(name: String!): __Type",
            }));
}

TEST(ServiceSchema, MutationFieldsInOrder) {
  EXPECT_EQ(signatures(*serviceSchema().mutationType()),
            (std::vector<std::string>{
                "loginAttendance(email: String!, id_google_sign_in: String!): Staff!",
                "mutationClockInAttendance(T_TransactionM_StaffID: String!, T_TransactionM_CompanyID: String!, "
                "T_TransactionCurrentLatitude: String!, T_TransactionCurrentLongitude: String!, "
                "T_TransactionCurrentDistance: String!, T_TransactionSelfiePhoto: String, token: String!, "
                "isSelfie: String!): TransAbsensiResponse!",
            }));
}

TEST(ServiceSchema, ObjectTypesHaveTheirFieldsInOrder) {
  const Schema& schema = serviceSchema();
  struct Case {
    std::string type;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"Staff",
       {"staff_id: ID!", "nip: String!", "name: String!", "email: String!", "phone_number: String",
        "company_id: ID!", "company_name: String", "is_active: String", "is_login: String", "token: String",
        "expired: String", "id_google_sign_in: String!", "display_name_google_sign_in: String",
        "created_at: String", "last_updated_at: String"}},
      {"TokenResponse", {"token: String", "message: String"}},
      {"TransAbsensiResponse", {"status: String", "message: String"}},
      {"TransAbsensiCheckDistanceResponse",
       {"status: String", "message: String", "selfie: String", "max_distance: String", "current_distance: String",
        "unit: String"}},
  };
  for (const Case& c : cases) {
    const NamedType* type = schema.type(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    EXPECT_EQ(type->kind(), TypeKind::Object) << c.type;
    EXPECT_EQ(signatures(*type), c.fields) << c.type;
    EXPECT_TRUE(type->interfaces().empty()) << c.type;
  }
}

TEST(ServiceSchema, SourcesDeclareNoDescriptionsDeprecationsDefaultsOrDirectives) {
  for (const NamedType* type : serviceSchema().types()) {
    if (type->isBuiltIn()) continue;
    EXPECT_EQ(type->description(), "") << type->name();
    EXPECT_TRUE(type->directives().empty()) << type->name();
    for (const Field& field : type->fields()) {
      if (field.name().starts_with("__")) continue;
      EXPECT_EQ(field.description(), "") << type->name() << "." << field.name();
      EXPECT_FALSE(field.isDeprecated());
      EXPECT_TRUE(field.directives().empty());
      for (const InputValue& arg : field.arguments()) {
        EXPECT_EQ(arg.description(), "") << field.name() << "(" << arg.name() << ":)";
        EXPECT_EQ(arg.defaultValue(), nullptr);
        EXPECT_FALSE(arg.defaultValueText());
      }
    }
  }
}

TEST(ServiceSchema, WrapperTypesAreSharedObjects) {
  const Schema& schema = serviceSchema();
  const Type& staffList = schema.queryType()->field("staffListBySearch")->type();
  const Type& staff = schema.queryType()->field("searchStaffByEmail")->type();
  // [Staff!]! wraps the same Staff! object that searchStaffByEmail returns.
  EXPECT_EQ(staffList.ofType()->ofType(), &staff);
  EXPECT_EQ(&schema.mutationType()->field("loginAttendance")->type(), &staff);
  EXPECT_EQ(schema.type("Staff")->nonNullWrapper(), &staff);
  EXPECT_EQ(staff.listWrapper(), staffList.ofType());
  // String! of the email argument is the String! of Staff.nip.
  EXPECT_EQ(&schema.queryType()->field("searchStaffByEmail")->argument("email")->type(),
            &schema.type("Staff")->field("nip")->type());
}

TEST(ServiceSchema, OmittableArgumentsAreExactlyTheNullableOnes) {
  const Schema& schema = serviceSchema();
  std::vector<std::string> optional;
  for (const NamedType* root : {schema.queryType(), schema.mutationType()}) {
    for (const Field& field : root->fields()) {
      for (const InputValue& arg : field.arguments()) {
        if (!arg.isRequired()) optional.push_back(std::string(field.name()) + "." + std::string(arg.name()));
      }
    }
  }
  EXPECT_EQ(optional, (std::vector<std::string>{"staffListBySearch.search", "staffListBySearch.page",
                                                "staffListBySearch.maxPerPage",
                                                "mutationClockInAttendance.T_TransactionSelfiePhoto"}));
}

}  // namespace
}  // namespace graph::runtime
