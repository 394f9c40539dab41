/*
 * Exercises the way from a folder to a usable configuration: findConfigFile picks the file,
 * parseDocument turns its YAML into a Map, and Store publishes that map through snapshot. A first
 * load must succeed before reload has a path to read again. Results carry an error that tests true
 * on failure, so EXPECT_FALSE on a load means success. Most tests work on real files in a
 * temporary folder, while the snapshot and parsing tests stay in memory.
 */
#include "pkg/config/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/config/config.h"
#include "pkg/config/parse.h"
#include "tests/unit/pkg/config/fixtures.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// Each case creates some entries in an empty folder and names the one that must be
// chosen ("" for none). Entries ending in "/" are folders.
TEST(ConfigFindFile, SearchOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string want;
  };
  // Pairs such as config.yaml then config.json create the loser first, so a search that followed
  // creation order would fail. The names are matched exactly, including case, and a folder with a
  // matching name does not stop the search.
  const Case cases[] = {
      {"only yml", {"config.yml"}, "config.yml"},
      {"json before yaml", {"config.yaml", "config.json"}, "config.json"},
      {"toml before yaml", {"config.yaml", "config.toml"}, "config.toml"},
      {"yaml before yml", {"config.yml", "config.yaml"}, "config.yaml"},
      {"props before prop", {"config.prop", "config.props"}, "config.props"},
      {"dotenv before env", {"config.env", "config.dotenv"}, "config.dotenv"},
      {"last of the twelve", {"config.ini", "config"}, "config.ini"},
      {"bare name last", {"config"}, "config"},
      {"folder skipped", {"config.yaml/", "config.yml"}, "config.yml"},
      {"folder for bare name", {"config/"}, ""},
      {"other names ignored", {"config.YAML", "Config.yaml", "config.yaml.bak", "config.txt"}, ""},
      {"empty folder", {}, ""},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    for (const std::string& entry : c.entries) {
      // The trailing slash is only a marker: "config.yaml/" creates a folder named config.yaml.
      if (entry.back() == '/') {
        fs::create_directory(dir / entry.substr(0, entry.size() - 1));
      } else {
        writeFile(dir / entry, "a: 1\n");
      }
    }
    auto found = findConfigFile(dir.path());
    if (c.want.empty()) {
      EXPECT_TRUE(found.err) << c.name << ": found " << found.value;
    } else {
      EXPECT_FALSE(found.err) << c.name << ": " << found.err.text();
      EXPECT_EQ(found.value, (dir / c.want).string()) << c.name;
    }
  }
}

// The json and toml names rank before yaml, so both unusable links are met before the good one.
// The result is the path of the link itself, not of target.txt.
TEST(ConfigFindFile, FollowsLinksAndSkipsDanglingOnes) {
  TempFolder dir;
  writeFile(dir / "target.txt", "a: 1\n");
  fs::create_symlink(dir / "missing", dir / "config.json");      // dangling: skipped
  fs::create_symlink(dir / "target.txt", dir / "config.yaml");   // to a file: chosen
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "sub", dir / "config.toml");          // to a folder: skipped
  auto found = findConfigFile(dir.path());
  ASSERT_FALSE(found.err) << found.err.text();
  EXPECT_EQ(found.value, (dir / "config.yaml").string());
}

TEST(ConfigFindFile, RelativeFolderIsMadeAbsolute) {
  TempFolder dir;
  writeFile(dir / "config.yml", "a: 1\n");
  fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  auto found = findConfigFile(".");
  // Restored before the assertion, which returns from the test on failure. Otherwise later tests
  // would run in a folder that no longer exists once dir is destroyed.
  fs::current_path(saved);
  ASSERT_FALSE(found.err) << found.err.text();
  EXPECT_EQ(found.value, (dir / "config.yml").string());
}

TEST(ConfigStoreLoad, AnyExtensionIsParsedAsYaml) {
  struct Case {
    const char* file;
    const char* text;
  };
  // Each file is valid YAML holding user = "app" whatever its name suggests.
  const Case cases[] = {
      {"config.json", "{\"user\": \"app\", \"list\": [1, 2]}"},
      {"config.toml", "user: app\n"},
      {"config.ini", "user: app  # a YAML comment\n"},
      {"config", "---\nuser: app\n...\n"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    writeFile(dir / c.file, c.text);
    Store store;
    ASSERT_FALSE(store.load(dir.path())) << c.file;
    EXPECT_EQ(store.path(), (dir / c.file).string());
    EXPECT_EQ(configReader(store, nullptr).Get("user"), "app") << c.file;
  }
}

// Files that fail to load; the store stays empty and remembers no path.
TEST(ConfigStoreLoad, FailuresLeaveTheStoreUntouched) {
  struct Case {
    const char* name;
    const char* text;
  };
  // The top-level list and text cases are well-formed YAML; they fail because a configuration must
  // be a map. The duplicate key case repeats the exact spelling, unlike keys that differ only in
  // case, which parseDocument accepts.
  const Case cases[] = {
      {"unclosed flow map", "{user: app\n"},
      {"unclosed flow list", "user: [app\n"},
      {"map value inside a plain scalar", "user: app: x\n"},
      {"reserved indicator", "user: @app\n"},
      {"stray flow end", "}\n"},
      {"unsupported YAML version", "%YAML 9.9\n---\nuser: app\n"},
      {"bad indentation", "user: app\n  other: x\n"},
      {"tab indentation", "parent:\n\tchild: 1\n"},
      {"top-level list", "- user\n- app\n"},
      {"top-level text", "user app\n"},
      {"top-level quoted text", "\"user: app\"\n"},
      {"duplicate key", "user: a\nuser: b\n"},
      {"undefined alias", "user: *nothing\n"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    writeFile(dir / "config.yaml", c.text);
    Store store;
    EXPECT_TRUE(store.load(dir.path())) << c.name;
    EXPECT_EQ(store.path(), "") << c.name;
    EXPECT_TRUE(store.snapshot()->empty()) << c.name;
  }
}

TEST(ConfigStoreLoad, UnreadableAndMissingFilesFail) {
  {
    TempFolder dir;
    Store store;
    EXPECT_TRUE(store.load(dir.path()));
  }
  {
    TempFolder dir;
    // Opening a pipe for reading normally blocks until a writer opens it, so a plain blocking open
    // in load would stall the whole test run here.
    ASSERT_EQ(::mkfifo((dir / "config.yaml").c_str(), 0600), 0);  // no writer: must not hang
    Store store;
    EXPECT_FALSE(store.load(dir.path()));  // a pipe without a writer reads as an empty document
    EXPECT_TRUE(store.snapshot()->empty());
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    TempFolder dir;
    writeFile(dir / "config.yaml", "user: app\n");
    // Removing the file later needs rights on the folder, not on the file, so TempFolder can still
    // clean up.
    fs::permissions(dir / "config.yaml", fs::perms::none);
    Store store;
    EXPECT_TRUE(store.load(dir.path()));
  }
}

TEST(ConfigStoreLoad, EmptyDocumentsAreEmptyConfigurations) {
  // The last text is an explicit null document, which counts as empty too. These loads succeed and
  // remember the path, whereas a reload of an empty file is refused.
  for (const char* text : {"", "\n", "# only a comment\n", "---\n", "~\n"}) {
    TempFolder dir;
    writeFile(dir / "config.yaml", text);
    Store store;
    EXPECT_FALSE(store.load(dir.path())) << '"' << text << '"';
    EXPECT_TRUE(store.snapshot()->empty());
    EXPECT_EQ(store.path(), (dir / "config.yaml").string());
  }
}

TEST(ConfigStoreReload, ReplacesOnSuccessKeepsOnFailure) {
  TempFolder dir;
  writeFile(dir / "config.yaml", "a: one\nb: kept\n");
  Store store;
  ASSERT_FALSE(store.load(dir.path()));
  configReader reader(store, nullptr);

  writeFile(dir / "config.yaml", "a: two\n");
  EXPECT_FALSE(store.reload());
  EXPECT_EQ(reader.Get("a"), "two");
  EXPECT_EQ(reader.Get("b"), "");  // the whole map was replaced, not merged

  // The empty text is an error here although a first load accepts it: a writer that truncates
  // before writing leaves the file empty for a moment, and the good values must survive that.
  for (const char* broken : {"a: [three\n", "- a\n", ""}) {
    writeFile(dir / "config.yaml", broken);
    EXPECT_TRUE(store.reload()) << '"' << broken << '"';
    EXPECT_EQ(reader.Get("a"), "two") << '"' << broken << '"';
  }

  // A missing file is one more failed reload, so the last good values stay.
  fs::remove(dir / "config.yaml");
  EXPECT_TRUE(store.reload());
  EXPECT_EQ(reader.Get("a"), "two");

  // Without an earlier load there is no path to read again.
  Store never_loaded;
  EXPECT_TRUE(never_loaded.reload());
}

TEST(ConfigStoreSnapshot, HeldSnapshotOutlivesReplacement) {
  Store store(Map{{"a", Value::text("old")}});
  // Replacing must install a new map rather than alter the current one, so a reader holding a
  // snapshot keeps a consistent view for as long as it needs.
  auto held = store.snapshot();
  store.replace(Map{{"a", Value::text("new")}});
  EXPECT_EQ(held->at("a"), Value::text("old"));
  EXPECT_EQ(store.snapshot()->at("a"), Value::text("new"));
}

TEST(ConfigParseDocument, KeysAreLowerCasedAndOnlyTopLevel) {
  auto parsed = parseDocument(
      "DBuser: first\n"
      "dbUSER: second\n"  // the same key after folding: the first one wins
      "Nested:\n"
      "  Inner: x\n"
      "? [complex, key]\n"
      ": skipped\n"
      "60: sixty\n");
  ASSERT_FALSE(parsed.err) << parsed.err.text();
  const Map& map = parsed.value;
  // The three entries are dbuser, nested and 60. The second spelling of dbuser is dropped, the
  // list used as a key is skipped, and Inner stays inside its parent, which is stored as a
  // composite value. The number 60 becomes the text key "60".
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("dbuser"), Value::text("first"));
  EXPECT_EQ(map.at("nested"), Value::composite());
  EXPECT_EQ(map.count("inner"), 0u);
  EXPECT_EQ(map.at("60"), Value::text("sixty"));
}

TEST(ConfigParseDocument, FirstDocumentOnly) {
  // The "---" line starts a second document, so b must not appear.
  auto parsed = parseDocument("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(parsed.err);
  EXPECT_EQ(parsed.value.size(), 1u);
  EXPECT_EQ(parsed.value.at("a"), Value::integer(1));
}

TEST(ConfigParseDocument, DeepNestingIsAnErrorNotACrash) {
  // The brackets balance, so depth is the only thing wrong with this input. A parser that recursed
  // once per level without a limit could exhaust the stack on 100000 levels.
  std::string deep = "a: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_TRUE(parseDocument(deep).err);
}

}  // namespace
}  // namespace config
