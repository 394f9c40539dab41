/*
 * Checks the two ways the five connection keys are used: joined into a data source name, with the
 * password shown or masked, and turned into settings whose port is a number. The first takes the
 * keys as they are and has no error result. The second fills in a default host and port and
 * refuses a port it can't read.
 */
#include "pkg/database/database.h"

#include <gtest/gtest.h>

namespace {

using database::ConnectionKeys;

TEST(DatabaseDataSourceName, JoinsTheFiveKeysWithoutEscaping) {
  ConnectionKeys keys{"app", "apppw", "127.0.0.1", "3306", "absensi"};
  EXPECT_EQ(database::dataSourceName(keys), "app:apppw@tcp(127.0.0.1:3306)/absensi");
  // User and password hold the same characters that separate the parts and come out unchanged, so
  // such a name can't be split back into its keys with certainty.
  ConnectionKeys odd{"u@x", "p:w/@)", "db.local", "", ""};
  EXPECT_EQ(database::dataSourceName(odd), "u@x:p:w/@)@tcp(db.local:)/");
  EXPECT_EQ(database::dataSourceName(ConnectionKeys{}), ":@tcp(:)/");
}

TEST(DatabaseDataSourceName, RedactedFormHidesOnlyThePassword) {
  ConnectionKeys keys{"app", "s3cret", "db", "3307", "absensi"};
  std::string shown = database::redactedDataSourceName(keys);
  EXPECT_EQ(shown, "app:***@tcp(db:3307)/absensi");
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

TEST(DatabaseSettingsFromKeys, CopiesTheKeysAndParsesThePort) {
  auto r = database::settingsFromKeys(ConnectionKeys{"app", "pw", "db.local", "3307", "absensi"});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value.user, "app");
  EXPECT_EQ(r.value.password, "pw");
  EXPECT_EQ(r.value.host, "db.local");
  EXPECT_EQ(r.value.port, 3307u);
  EXPECT_EQ(r.value.database, "absensi");
}

// Only the settings get these defaults; in the data source name an empty host or port stays empty.
TEST(DatabaseSettingsFromKeys, EmptyHostAndPortMeanTheLocalDefaultServer) {
  auto r = database::settingsFromKeys(ConnectionKeys{"app", "pw", "", "", "absensi"});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value.host, "127.0.0.1");
  EXPECT_EQ(r.value.port, 3306u);
}

TEST(DatabaseSettingsFromKeys, PortMustBeADecimalNumberFrom1To65535) {
  struct PortCase {
    const char* port;
    unsigned want;  // 0: rejected
  };
  // 1 and 65535 pass while their outer neighbours 0 and 65536 don't. The text must be digits
  // throughout: 33a is refused and not read as port 33, and the long row of nines must fail
  // without wrapping round to a small number.
  const PortCase cases[] = {
      {"1", 1},     {"3306", 3306}, {"65535", 65535}, {"0", 0},    {"65536", 0},
      {"-1", 0},    {"+3306", 0},   {" 3306", 0},     {"3306 ", 0}, {"33a", 0},
      {"abc", 0},   {"0x10", 0},    {"99999999999999999999", 0},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.port);
    auto r = database::settingsFromKeys(ConnectionKeys{"u", "p", "h", c.port, "d"});
    // 0 can mark a rejection because it is never an accepted port.
    if (c.want == 0) {
      EXPECT_EQ(r.err.message(), std::string("invalid data source name: port \"") + c.port +
                                     "\" is not a number from 1 to 65535");
    } else {
      ASSERT_TRUE(r.err.ok()) << r.err.message();
      EXPECT_EQ(r.value.port, c.want);
    }
  }
}

}  // namespace
