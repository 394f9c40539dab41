/*
 * Checks how a configReader turns stored values into text and integers, and when an environment
 * variable takes the place of a value from the file. The tests fill a Store, from a config.yaml in
 * a temporary folder or a Map in memory, and query it with Get and GetInt. The reader's second
 * argument picks the source of variables: the process environment when left out, none for nullptr,
 * or a function called with the name.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pkg/config/config.h"
#include "pkg/config/store.h"
#include "tests/unit/pkg/config/fixtures.h"

namespace config {
namespace {

using testing::TempFolder;
using testing::writeFile;

// One file holding every kind of value, read back through Get and GetInt.
constexpr const char* kDocument = R"(
tokenExpiration: 60
text60: "60"
text60point0: "60.0"
single60point00: '60.00'
text60point5: "60.5"
texthex: "0x3C"
textoctal: "075"
texthours: "1h"
DBport: 3306
plainhex: 0x3C
plainoctal: 0o17
plainleadingzero: 075
plainfloat: 1.5
negativefloat: -2.75
hugefloat: 1e21
tenth: 0.1
sixtypoint0: 60.0
infinity: .inf
notanumber: .nan
yes: true
no: False
quotedtrue: "true"
wordyes: yes
list: [1, 2]
map: {a: 1}
block: [a, {b: c}]
tilde: ~
nothing:
quotedtilde: "~"
emptytext: ""
literal: |
  line one
  line two
folded: >
  folded
  text
taggedstr: !!str 60
taggedint: !!int "60"
custom: !thing 42
bigint: 9223372036854775807
toobigint: 9223372036854775808
spaced: "  padded  "
)";

TEST(ConfigReader, ConversionTable) {
  TempFolder dir;
  writeFile(dir / "config.yaml", kDocument);
  Store store;
  ASSERT_FALSE(store.load(dir.path()));
  configReader reader(store, nullptr);

  struct Case {
    const char* key;
    std::string text;
    std::int64_t integer;
  };
  // Quoting changes what GetInt gives. Quoted text must spell a whole number: "60.0" gives 60,
  // "60.5" gives 0, and "075" is octal, 7 * 8 + 5 = 61. Plain numbers are resolved as YAML first,
  // so 075 is decimal 75, and 1.5 and -2.75 are cut toward zero to 1 and -2. A number beyond 64
  // bits keeps its text but gives 0.
  const Case cases[] = {
      {"tokenExpiration", "60", 60},
      {"text60", "60", 60},
      {"text60point0", "60.0", 60},
      {"single60point00", "60.00", 60},
      {"text60point5", "60.5", 0},
      {"texthex", "0x3C", 60},
      {"textoctal", "075", 61},
      {"texthours", "1h", 0},
      {"DBport", "3306", 3306},
      {"plainhex", "60", 60},
      {"plainoctal", "15", 15},
      {"plainleadingzero", "75", 75},
      {"plainfloat", "1.5", 1},
      {"negativefloat", "-2.75", -2},
      {"hugefloat", "1000000000000000000000", 0},
      {"tenth", "0.1", 0},
      {"sixtypoint0", "60", 60},
      {"infinity", "+Inf", 0},
      {"notanumber", "NaN", 0},
      {"yes", "true", 1},
      {"no", "false", 0},
      {"quotedtrue", "true", 0},
      {"wordyes", "yes", 0},
      {"list", "", 0},
      {"map", "", 0},
      {"block", "", 0},
      {"tilde", "", 0},
      {"nothing", "", 0},
      {"quotedtilde", "~", 0},
      {"emptytext", "", 0},
      {"literal", "line one\nline two\n", 0},
      {"folded", "folded text\n", 0},
      {"taggedstr", "60", 60},
      {"taggedint", "60", 60},
      {"custom", "42", 42},
      {"bigint", "9223372036854775807", INT64_MAX},
      {"toobigint", "9223372036854775808", 0},
      {"spaced", "  padded  ", 0},
      {"absent", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader.Get(c.key), c.text) << "Get(\"" << c.key << "\")";
    EXPECT_EQ(reader.GetInt(c.key), c.integer) << "GetInt(\"" << c.key << "\")";
  }
}

TEST(ConfigReader, KeysAreCaseInsensitive) {
  for (const char* written : {"dbuser", "DBUSER", "DBuser", "dBuSeR"}) {
    // A fresh folder and store for each spelling, because all four fold to the same key and could
    // not be told apart in one file.
    TempFolder dir;
    writeFile(dir / "config.yaml", std::string(written) + ": app\n");
    Store store;
    ASSERT_FALSE(store.load(dir.path()));
    configReader reader(store, nullptr);
    for (const char* asked : {"DBuser", "dbuser", "DBUSER"}) {
      EXPECT_EQ(reader.Get(asked), "app") << "file key " << written << ", asked " << asked;
    }
  }
}

TEST(ConfigReader, LongKeysWork) {
  std::string key(200, 'K');
  Store store(Map{{std::string(200, 'k'), Value::text("long")}});
  // The 200 capitals must fold to the stored lower-case key. The reader on the next line also
  // looks in the environment, so there the long name is folded to upper case as well.
  EXPECT_EQ(configReader(store, nullptr).Get(key), "long");
  EXPECT_EQ(configReader(store).Get(key), "long");
}

// The real process environment, with variable names unique to this process.
class ConfigEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes from sharing names: with id 4711 the key
    // CfgTestHost4711 is overridden by the variable CFGTESTHOST4711.
    suffix_ = std::to_string(::getpid());
    host_key_ = "CfgTestHost" + suffix_;
    host_var_ = "CFGTESTHOST" + suffix_;
    ttl_key_ = "CfgTestTtl" + suffix_;
    ttl_var_ = "CFGTESTTTL" + suffix_;
    writeFile(dir_ / "config.yaml", host_key_ + ": filehost\n" + ttl_key_ + ": 60\n");
    ASSERT_FALSE(store_.load(dir_.path()));
  }
  void TearDown() override {
    ::unsetenv(host_var_.c_str());
    ::unsetenv(ttl_var_.c_str());
  }

  TempFolder dir_;
  Store store_;
  std::string suffix_, host_key_, host_var_, ttl_key_, ttl_var_;
};

TEST_F(ConfigEnvironment, SetNonEmptyWinsEmptyOrUnsetIsIgnored) {
  // One reader serves all cases, so each Get must look at the environment afresh; a value
  // remembered from an earlier case would fail the next one.
  configReader reader(store_);
  struct Case {
    const char* env;  // null: unset
    std::string want;
  };
  const Case cases[] = {
      {"envhost", "envhost"},
      {"", "filehost"},
      {nullptr, "filehost"},
      {" ", " "},
  };
  for (const Case& c : cases) {
    if (c.env == nullptr) {
      ::unsetenv(host_var_.c_str());
    } else {
      ::setenv(host_var_.c_str(), c.env, 1);
    }
    EXPECT_EQ(reader.Get(host_key_), c.want) << (c.env ? c.env : "(unset)");
    // The variable is named by the key in upper case, however the caller spells the key.
    EXPECT_EQ(reader.Get(host_var_), c.want);
  }
}

TEST_F(ConfigEnvironment, EnvironmentTextGoesThroughTheTextRules) {
  configReader reader(store_);
  struct Case {
    const char* env;
    std::int64_t want;
  };
  // The last case sets an empty variable, which is ignored, so its 60 comes from the file.
  const Case cases[] = {{"90", 90}, {"0x10", 16}, {"60.0", 60}, {"075", 61}, {"1h", 0}, {"", 60}};
  for (const Case& c : cases) {
    ::setenv(ttl_var_.c_str(), c.env, 1);
    EXPECT_EQ(reader.GetInt(ttl_key_), c.want) << '"' << c.env << '"';
  }
}

TEST_F(ConfigEnvironment, KeyOnlyInTheEnvironment) {
  configReader reader(store_);
  std::string key = "CfgTestOnlyEnv" + suffix_;
  std::string var = "CFGTESTONLYENV" + suffix_;
  EXPECT_EQ(reader.Get(key), "");
  ::setenv(var.c_str(), "42", 1);
  EXPECT_EQ(reader.Get(key), "42");
  EXPECT_EQ(reader.GetInt(key), 42);
  ::unsetenv(var.c_str());
}

TEST_F(ConfigEnvironment, SwitchedOff) {
  ::setenv(host_var_.c_str(), "envhost", 1);
  // The variable is set, yet nullptr leaves the reader with the file's value alone.
  EXPECT_EQ(configReader(store_, nullptr).Get(host_key_), "filehost");
}

// An injected environment sees the upper-cased name; names it cannot hold are not asked.
std::map<std::string, std::string>& fakeVariables() {
  // fakeEnvironment receives nothing but a name, so the test shares its table and the last name
  // asked through function-local statics.
  static std::map<std::string, std::string> vars;
  return vars;
}
std::string& lastAsked() {
  static std::string name;
  return name;
}
const char* fakeEnvironment(const char* name) {
  lastAsked() = name;
  auto it = fakeVariables().find(name);
  // The pointer refers to the string inside the map, so it holds only until that entry is changed
  // or the table is replaced.
  return it == fakeVariables().end() ? nullptr : it->second.c_str();
}

TEST(ConfigReader, InjectedEnvironment) {
  Store store(Map{{"secretkey", Value::text("file")}, {"a=b", Value::text("file a=b")}});
  configReader reader(store, fakeEnvironment);
  fakeVariables() = {{"SECRETKEY", "injected"}, {"TOKENEXPIRATION", "0b11"}};

  EXPECT_EQ(reader.Get("secretKey"), "injected");
  EXPECT_EQ(lastAsked(), "SECRETKEY");
  EXPECT_EQ(reader.GetInt("tokenExpiration"), 3);

  // Cleared so that the final check can prove neither key reached fakeEnvironment. A variable name
  // cannot contain '=' or a zero byte; the explicit length 3 keeps the zero byte in the key, which
  // would otherwise end at "a".
  lastAsked().clear();
  EXPECT_EQ(reader.Get("a=b"), "file a=b");
  EXPECT_EQ(reader.Get(std::string_view("a\0b", 3)), "");
  EXPECT_EQ(lastAsked(), "");
}

}  // namespace
}  // namespace config
