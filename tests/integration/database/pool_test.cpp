// The pool against a real server: statements, results, errors, reuse and concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/database_fixture.h"

namespace {

using database::Arg;

// Most tests here use the fixture's pool(). Those that measure one session's counters or watch one
// connection die open a Pool of their own with a limit of one: that limit is how many idle
// connections are kept, so statements run one after another meet the same session again.
class IntegrationDatabasePool : public testing_support::DatabaseFixture {
 protected:
  // An ASSERT in a helper returns from the helper alone: if the table can't be made, the calling
  // test still goes on to its own statements. All columns but the key and `name` accept NULL, so a
  // test may insert just the ones it looks at.
  void createScratchTable() {
    auto r = pool().exec(
        "CREATE TABLE scratch (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(200) NOT NULL, "
        "note MEDIUMTEXT NULL, amount DOUBLE NULL, ratio DECIMAL(5,2) NULL, at DATETIME NULL, "
        "at_ms DATETIME(3) NULL, flag CHAR(1) NULL)");
    ASSERT_TRUE(r.err.ok()) << r.err.message();
  }
};

TEST_F(IntegrationDatabasePool, ExecAndQueryRowRoundTripEveryColumnKind) {
  createScratchTable();
  // nullopt binds NULL, while the decimal and both dates travel as text and are converted by the
  // server. The optional holding "Y" shows that a filled optional binds its value.
  auto inserted = pool().exec(
      "INSERT INTO scratch (name, note, amount, ratio, at, at_ms, flag) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {"Budi \xF0\x9F\x98\x80", std::nullopt, 150.25, "1.50", "2024-01-01 08:00:00",
       "2024-01-01 08:00:00.123", std::optional<std::string>("Y")});
  ASSERT_TRUE(inserted.err.ok()) << inserted.err.message();
  EXPECT_EQ(inserted.rowsAffected, 1u);
  // The table was created a moment ago, so its AUTO_INCREMENT starts at 1; the SELECT below relies
  // on that id.
  EXPECT_EQ(inserted.lastInsertId, 1u);

  database::Row row =
      pool().queryRow("SELECT id, name, note, amount, ratio, at, at_ms, flag FROM scratch WHERE id = ?",
                      {std::int64_t{1}});
  std::int64_t id = 0;
  std::string name, ratio, at, atMs;
  // `note` starts filled and `flag` starts empty, each the opposite of what the row holds. A scan
  // that left its target alone on NULL, or failed to fill an optional, would be noticed.
  std::optional<std::string> note = "stale", flag;
  double amount = 0;
  ASSERT_TRUE(row.scan(&id, &name, &note, &amount, &ratio, &at, &atMs, &flag).ok())
      << row.err().message();
  EXPECT_EQ(id, 1);
  EXPECT_EQ(name, "Budi \xF0\x9F\x98\x80");  // utf8mb4 survives
  EXPECT_FALSE(note.has_value());
  // Comparing doubles exactly is sound here because 150.25 has an exact binary form (601 / 4); a
  // value such as 0.1 would test rounding as well.
  EXPECT_EQ(amount, 150.25);
  // DECIMAL is read as text, which keeps the trailing zero of its declared two places.
  EXPECT_EQ(ratio, "1.50");
  EXPECT_EQ(at, "2024-01-01 08:00:00");
  EXPECT_EQ(atMs, "2024-01-01 08:00:00.123");
  EXPECT_EQ(flag, "Y");
  EXPECT_EQ(row.columns(), (std::vector<std::string>{"id", "name", "note", "amount", "ratio", "at",
                                                     "at_ms", "flag"}));
}

TEST_F(IntegrationDatabasePool, TextsOfAnyLengthComeBackWhole) {
  createScratchTable();
  // Around the length that fits the statement's own buffers, and far beyond it.
  for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 1000u, 3u << 20}) {
    SCOPED_TRACE(length);
    std::string text;
    // The letters run from a to z and start over, so a piece that is lost, doubled or misplaced
    // changes the text unless it shifts by a multiple of 26. Each letter is one byte, which makes
    // the character count equal to `length`. The largest text, 3 << 20 = 3145728 bytes, still fits
    // MEDIUMTEXT.
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    auto inserted = pool().exec("INSERT INTO scratch (name, note) VALUES ('x', ?)", {text});
    ASSERT_TRUE(inserted.err.ok()) << inserted.err.message();
    std::string back;
    // The length as the server counts it tells the two directions apart: if it is wrong, the text
    // was damaged on its way in; if it is right but `back` differs, it was damaged on its way out.
    std::int64_t length_on_server = 0;
    ASSERT_TRUE(pool()
                    .queryRow("SELECT note, CHAR_LENGTH(note) FROM scratch WHERE id = ?",
                              {inserted.lastInsertId})
                    .scan(&back, &length_on_server)
                    .ok());
    EXPECT_EQ(length_on_server, static_cast<std::int64_t>(length));
    EXPECT_EQ(back, text);
  }
}

TEST_F(IntegrationDatabasePool, ScanFailsOnValuesItCannotRepresent) {
  struct Case {
    const char* query;
    const char* target;  // "int64", "string" or "double"
    const char* error;
  };
  // The expected texts name the column by its position from 0 and its label, hence the alias `v`
  // in each query. The literal 1.5 is a DECIMAL and arrives as text, so the message quotes it; the
  // same number cast to DOUBLE arrives as a number and stands without quotes.
  const Case cases[] = {
      {"SELECT NULL AS v", "int64", "sql: column 0 (v): cannot convert NULL to int64"},
      {"SELECT 1.5 AS v", "int64", "sql: column 0 (v): cannot convert \"1.5\" to int64"},
      {"SELECT CAST(1.5 AS DOUBLE) AS v", "int64", "sql: column 0 (v): cannot convert 1.5 to int64"},
      {"SELECT 'abc' AS v", "int64", "sql: column 0 (v): cannot convert \"abc\" to int64"},
      {"SELECT NULL AS v", "string", "sql: column 0 (v): cannot convert NULL to string"},
      {"SELECT NULL AS v", "double", "sql: column 0 (v): cannot convert NULL to double"},
      {"SELECT CAST(NULL AS DOUBLE) AS v", "double", "sql: column 0 (v): cannot convert NULL to double"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    database::Row row = pool().queryRow(c.query);
    // The query itself has to succeed, so that the error checked below can come from the
    // conversion in scan() and nowhere else.
    ASSERT_TRUE(row.err().ok()) << row.err().message();
    std::int64_t i = 0;
    std::string s;
    double d = 0;
    std::string target = c.target;
    // One scan runs, chosen by the target's name; a name that is neither "int64" nor "string"
    // falls through to double.
    errors::Error err = target == "int64" ? row.scan(&i) : target == "string" ? row.scan(&s) : row.scan(&d);
    EXPECT_EQ(err.message(), c.error);
  }
  // Whole numbers of every integer column type read as int64.
  std::int64_t a = 0, b = 0, c = 0;
  // A DOUBLE reads as int64 when it has no fraction: 100 passes here, while 1.5 was refused above.
  ASSERT_TRUE(pool().queryRow("SELECT CAST(-7 AS SIGNED), 100, CAST(100 AS DOUBLE)").scan(&a, &b, &c).ok());
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, 100);
  EXPECT_EQ(c, 100);
}

TEST_F(IntegrationDatabasePool, ASingleRowQueryWithoutARowSaysSo) {
  database::Row row = pool().queryRow(
      "SELECT M_CompanyLatitude FROM m_company WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?",
      {"NO-SUCH"});
  std::string latitude;
  // The missing row is an error of the Row itself: scan() hands it on, and err() reports the same
  // text, also when nothing was scanned, as in the last check.
  EXPECT_EQ(row.scan(&latitude).message(), "sql: no rows in result set");
  EXPECT_EQ(row.err().message(), "sql: no rows in result set");
  // A statement without a result has no row either.
  EXPECT_EQ(pool().queryRow("DO 1").err().message(), "sql: no rows in result set");
}

TEST_F(IntegrationDatabasePool, QueryRowTakesTheFirstRowAndLeavesTheConnectionClean) {
  std::string first;
  ASSERT_TRUE(pool().queryRow("SELECT M_StaffID FROM m_staff ORDER BY M_StaffID").scan(&first).ok());
  EXPECT_EQ(first, "S1");
  // The unread rows were consumed: the same connection runs the next statements.
  std::int64_t count = 0;
  ASSERT_TRUE(pool().queryRow("SELECT COUNT(*) FROM m_staff").scan(&count).ok());
  EXPECT_EQ(count, 4);
  // exec() has no use for rows, yet a SELECT sends them all the same; they too must be gone before
  // the next statement can use the connection.
  ASSERT_TRUE(pool().exec("SELECT M_StaffID FROM m_staff").err.ok());
  ASSERT_TRUE(pool().queryRow("SELECT COUNT(*) FROM m_company").scan(&count).ok());
  EXPECT_EQ(count, 2);
  // Correct answers alone would not prove the point, as a pool that closed the connection after
  // each unread result would give them too. One connect in total shows that it was kept.
  EXPECT_EQ(pool().stats().connects, 1u);
}

TEST_F(IntegrationDatabasePool, ProceduresWithSeveralResultsLeaveTheConnectionClean) {
  // CALL answers with two result sets and then a closing status. The client has to read all of it
  // before it can send another statement on the connection; otherwise it reports that commands are
  // out of sync.
  ASSERT_TRUE(pool().exec("CREATE PROCEDURE two_results() BEGIN SELECT 'first'; SELECT 'second'; END").err.ok());
  // The second pass sends the same texts over the same connection, so anything left over from the
  // first pass would surface there.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool().exec("CALL two_results()").err.ok());
    std::string first;
    database::Row row = pool().queryRow("CALL two_results()");
    ASSERT_TRUE(row.scan(&first).ok()) << row.err().message();
    EXPECT_EQ(first, "first");
    std::int64_t one = 0;
    ASSERT_TRUE(pool().queryRow("SELECT 1").scan(&one).ok());
  }
  EXPECT_EQ(pool().stats().connects, 1u);
}

TEST_F(IntegrationDatabasePool, ServerErrorsCarryCodeAndStateAndKeepTheConnection) {
  // Company C1 is already in the table, so the insert breaks the primary key.
  auto duplicate = pool().exec(
      "INSERT INTO m_company (M_CompanyID, M_CompanyLatitude, M_CompanyLongitude) VALUES (?, '0', '0')",
      {"C1"});
  EXPECT_EQ(duplicate.err.message(), "Error 1062 (23000): Duplicate entry 'C1' for key 'PRIMARY'");
  auto syntax = pool().exec("SELEKT 1");
  EXPECT_EQ(syntax.err.message().rfind("Error 1064 (42000): You have an error in your SQL syntax", 0), 0u)
      << syntax.err.message();
  // The server refuses an overlong value only in strict SQL mode; without it, the text would be
  // cut and the update would succeed with a warning.
  auto tooLong = pool().exec("UPDATE m_staff SET M_StaffIsLogin = ? WHERE M_StaffID = 'S1'", {"YES"});
  EXPECT_EQ(tooLong.err.message(), "Error 1406 (22001): Data too long for column 'M_StaffIsLogin' at row 1");
  std::int64_t one = 0;
  ASSERT_TRUE(pool().queryRow("SELECT 1").scan(&one).ok());
  // Three failed statements and a good one shared a single connection: an error in a statement
  // does not cost the session, unlike a kill.
  EXPECT_EQ(pool().stats().connects, 1u);
}

TEST_F(IntegrationDatabasePool, ArgumentCountMustMatchThePlaceholders) {
  auto r = pool().exec("UPDATE m_staff SET M_StaffIsLogin = ? WHERE M_StaffID = ?", {"Y"});
  // The text has no server code or SQLSTATE, unlike the errors the server reports. Too few
  // arguments and none at all are refused in the same way.
  EXPECT_EQ(r.err.message(), "sql: the statement takes 2 arguments, 1 given");
  EXPECT_EQ(pool().queryRow("SELECT ?").err().message(), "sql: the statement takes 1 arguments, 0 given");
}

TEST_F(IntegrationDatabasePool, ExecReportsChangedRowsOnly) {
  // rowsAffected counts rows whose values changed, not rows the WHERE clause matched. A caller
  // that gets 0 therefore can't tell a missing row from one that already had the value.
  const char* update = "UPDATE m_staff SET M_StaffIsLogin = ? WHERE M_StaffIsActive = 'Y' AND M_StaffID = ?";
  auto changed = pool().exec(update, {"Y", "S1"});
  ASSERT_TRUE(changed.err.ok()) << changed.err.message();
  EXPECT_EQ(changed.rowsAffected, 1u);
  auto same = pool().exec(update, {"Y", "S1"});
  ASSERT_TRUE(same.err.ok());
  EXPECT_EQ(same.rowsAffected, 0u);  // matched, but nothing changed
  auto inactive = pool().exec(update, {"Y", "S3"});
  ASSERT_TRUE(inactive.err.ok());
  EXPECT_EQ(inactive.rowsAffected, 0u);
}

TEST_F(IntegrationDatabasePool, ArgumentsAreDataNeverStatementText) {
  // Pasted into a statement, each of these would change its meaning: the first makes a condition
  // true, the second comments out what follows, the third adds a statement, and the fourth uses a
  // backslash to get past quoting that merely doubles quotes.
  const std::string attacks[] = {
      "' OR '1'='1",
      "andi@example.com' -- ",
      "x'; DROP TABLE m_staff; --",
      "\\' OR 1=1 #",
  };
  for (const std::string& attack : attacks) {
    SCOPED_TRACE(attack);
    std::string id;
    database::Row row = pool().queryRow(
        "SELECT M_StaffID FROM m_staff WHERE M_StaffIsActive = 'Y' AND M_StaffEmail = ? AND "
        "M_StaffIDGoogleSignIn = ?",
        {attack, attack});
    // The condition compares the whole text with a column, so no row matches. A row coming back
    // would mean that part of the text was read as SQL.
    EXPECT_EQ(row.scan(&id).message(), "sql: no rows in result set");
    // Storing the text and reading it back shows that quotes and backslashes are kept unchanged.
    // The cut at 30 leaves the present texts whole, the longest having 26 characters, and it is
    // applied to the comparison as well.
    auto stored = pool().exec("UPDATE m_staff SET M_StaffNoHp = ? WHERE M_StaffID = 'S2'",
                              {attack.substr(0, 30)});
    ASSERT_TRUE(stored.err.ok()) << stored.err.message();
    std::string back;
    ASSERT_TRUE(pool().queryRow("SELECT M_StaffNoHp FROM m_staff WHERE M_StaffID = 'S2'").scan(&back).ok());
    EXPECT_EQ(back, attack.substr(0, 30));
  }
  std::int64_t count = 0;
  ASSERT_TRUE(pool().queryRow("SELECT COUNT(*) FROM m_staff").scan(&count).ok());
  EXPECT_EQ(count, 4);
}

TEST_F(IntegrationDatabasePool, AStatementIsPreparedOncePerConnection) {
  // The server counts prepares per session, so both readings of the counter and the queries
  // between them must run on one connection.
  database::Pool single(db().settings(), 1);
  const char* status =
      "SELECT CAST(VARIABLE_VALUE AS SIGNED) FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'";
  const char* company =
      "SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM m_company "
      "WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?";
  std::int64_t before = 0, after = 0;
  ASSERT_TRUE(single.queryRow(status).scan(&before).ok());
  for (int i = 0; i < 3; ++i) {
    std::string lat, lon;
    std::int64_t max = 0;
    ASSERT_TRUE(single.queryRow(company, {"C1"}).scan(&lat, &lon, &max).ok());
    EXPECT_EQ(max, 100);
  }
  ASSERT_TRUE(single.queryRow(status).scan(&after).ok());
  // The server saw one prepare for the three company queries (the status query was
  // prepared before `before` was read and reused for `after`).
  EXPECT_EQ(after - before, 1);
  auto stats = single.stats();
  EXPECT_EQ(stats.connects, 1u);
  // The pool's own count agrees: five executions, two distinct texts, two prepares.
  EXPECT_EQ(stats.prepares, 2u);
}

TEST_F(IntegrationDatabasePool, OneStatementTakesArgumentsOfChangingKindsLengthsAndFailures) {
  // The function returns its argument, except that 'bad' makes it fail on the server. This puts a
  // failing execution in the midst of good ones without changing the statement's text.
  ASSERT_TRUE(pool()
                  .exec("CREATE FUNCTION checked(a VARCHAR(400)) RETURNS VARCHAR(400) DETERMINISTIC BEGIN "
                        "IF a = 'bad' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bad argument'; END IF; "
                        "RETURN a; END")
                  .err.ok());
  database::Pool single(db().settings(), 1);
  // One text serves all the cases, so a single prepared statement is bound again and again. The
  // angle brackets show where the value begins and ends: an empty text gives "<>", and leftovers
  // of a longer one would show before the ">". CONCAT gives NULL if an argument is NULL.
  const char* query = "SELECT CONCAT('<', checked(?), '>')";
  const std::string longText(300, 'x');  // beyond what the statement copies
  struct Case {
    const char* what;
    Arg arg;
    std::optional<std::string> want;  // absent: NULL
    const char* error = "";
  };
  // The order matters, since each case meets what the one before left bound. After forty y's, "z"
  // would drag some along if the old length stayed. 18446744073709551615 and -1 have the same 64
  // bits, so the step between them fails unless the sign flag is updated. The texts around NULL
  // and around the failure check that neither state sticks.
  const Case cases[] = {
      {"text", Arg("abc"), "<abc>"},
      {"text of the same kind", Arg("defgh"), "<defgh>"},
      {"longer text that moves the copy", Arg(std::string(40, 'y')), "<" + std::string(40, 'y') + ">"},
      {"shorter text again", Arg("z"), "<z>"},
      {"empty text", Arg(""), "<>"},
      {"text held by the caller", Arg(longText), "<" + longText + ">"},
      {"signed integer", Arg(std::int64_t{-7}), "<-7>"},
      {"unsigned integer", Arg(std::uint64_t{18446744073709551615u}), "<18446744073709551615>"},
      {"signed integer after unsigned", Arg(std::int64_t{-1}), "<-1>"},
      {"double", Arg(2.5), "<2.5>"},
      {"NULL", Arg(std::nullopt), std::nullopt},
      {"a failing execution", Arg("bad"), std::nullopt, "Error 1644 (45000): bad argument"},
      {"text after the failure", Arg("good"), "<good>"},
      {"NULL after text", Arg(nullptr), std::nullopt},
      {"text after NULL", Arg("back"), "<back>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database::Row row = single.queryRow(query, {c.arg});
    // `error` is empty unless a case sets it. The failing case has no value to scan, and the next
    // one reuses the same statement.
    if (*c.error) {
      EXPECT_EQ(row.err().message(), c.error);
      continue;
    }
    std::optional<std::string> got = "stale";
    ASSERT_TRUE(row.scan(&got).ok()) << row.err().message();
    EXPECT_EQ(got, c.want);
  }
  // The same text on a new connection: prepared and bound afresh there.
  std::int64_t id = 0;
  ASSERT_TRUE(single.queryRow("SELECT CONNECTION_ID()").scan(&id).ok());
  // The session kills itself, so the kill arrives during its own statement and the caller gets the
  // error.
  EXPECT_EQ(single.exec(fmt::format("KILL CONNECTION {}", id)).err.message(),
            "Error 1927 (70100): Connection was killed");
  std::string got;
  database::Row row = single.queryRow(query, {"again"});
  ASSERT_TRUE(row.scan(&got).ok()) << row.err().message();
  EXPECT_EQ(got, "<again>");
  // Two connects in all: the kill cost a connection, the 'bad' argument did not.
  EXPECT_EQ(single.stats().connects, 2u);
}

TEST_F(IntegrationDatabasePool, ParameterTypesTravelOnlyWhenTheyChange) {
  database::Pool single(db().settings(), 1);
  const char* received =
      "SELECT CAST(VARIABLE_VALUE AS SIGNED) FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'BYTES_RECEIVED'";
  const char* query = "SELECT CONCAT(?, ?)";
  // The bytes the server received for one execution, less those of reading the counter.
  auto bytesOf = [&](std::initializer_list<Arg> args) {
    std::int64_t before = 0, after = 0;
    EXPECT_TRUE(single.queryRow(received).scan(&before).ok());
    std::string ignored;
    EXPECT_TRUE(single.queryRow(query, args).scan(&ignored).ok());
    EXPECT_TRUE(single.queryRow(received).scan(&after).ok());
    return after - before;
  };
  // Without this run, the first measurement would also include the text sent to prepare the query.
  ASSERT_TRUE(single.queryRow(query, {"warm", "up"}).err().ok());  // prepared from here on
  std::int64_t counter = 0, counterTwice = 0, start = 0;
  // The first reading has the counter query's own prepare in it. The two differences taken after
  // it each cover one plain execution, and their being equal is what allows `reading` to be
  // subtracted as a constant.
  ASSERT_TRUE(single.queryRow(received).scan(&start).ok());
  ASSERT_TRUE(single.queryRow(received).scan(&counter).ok());
  ASSERT_TRUE(single.queryRow(received).scan(&counterTwice).ok());
  ASSERT_EQ(counter - start, counterTwice - counter);  // reading the counter costs the same each time
  const std::int64_t reading = counter - start;

  // Same kinds and lengths: only the values travel. Two bytes of type per parameter more
  // after a change of kind (integer, then text again, of the same encoded lengths).
  const std::int64_t same = bytesOf({"ab", "cd"}) - reading;
  EXPECT_EQ(bytesOf({"ef", "gh"}) - reading, same);
  // An integer and a two-letter text differ in encoded length, so `changed` can't be compared with
  // `same`. It is compared with a second integer run of equal lengths, which leaves the types as
  // the sole difference: 2 parameters at 2 bytes each, 4 in all.
  const std::int64_t changed = bytesOf({std::int64_t{1}, "cd"}) - reading;
  const std::int64_t integerAgain = bytesOf({std::int64_t{2}, "ef"}) - reading;
  EXPECT_EQ(changed - integerAgain, 4) << "same " << same << " changed " << changed << " again " << integerAgain;
  EXPECT_EQ(bytesOf({"ab", "cd"}) - reading, same + 4);
  EXPECT_EQ(bytesOf({"ij", "kl"}) - reading, same);
}

TEST_F(IntegrationDatabasePool, ManyThreadsAtOnce) {
  constexpr int kThreads = 24;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::string> firstFailure(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread checks its own position, so crossed results would show.
        std::string lat = fmt::format("-6.{:06}", 175392 + t * 10 + round);
        // The expected distance below is worked out from the latitudes alone, so it holds only
        // while this longitude equals that of company C1.
        std::string lon = "106.827153";
        std::string clat, clon;
        std::int64_t max = 0;
        double mine = 0, expected = 0;
        errors::Error err =
            pool()
                .queryRow("SELECT M_CompanyLatitude, M_CompanyLongitude, M_CompanyMaxDistance FROM "
                          "m_company WHERE M_CompanyIsActive = 'Y' AND M_CompanyID = ?",
                          {"C1"})
                .scan(&clat, &clon, &max);
        // From here on each step runs only if those before it went well, so `err` keeps the first
        // error of the round and no step works with coordinates that were never read.
        if (!err) err = pool().queryRow("SELECT distance_v2(?, ?, ?, ?)", {lat, lon, clat, clon}).scan(&mine);
        if (!err) {
          // Along one meridian the distance is the difference in latitude, in radians, times the
          // earth's radius: 0.0001 degrees give about 11.12 metres. The result is signed, hence
          // the abs() in the comparison.
          err = pool()
                    .queryRow("SELECT (CAST(? AS DOUBLE) - CAST(? AS DOUBLE)) * PI() / 180 * 6371000",
                              {clat, lat})
                    .scan(&expected);
        }
        if (!err) {
          // All threads write to the same row, so the updates also wait for each other's row lock.
          auto r = pool().exec("UPDATE m_staff SET M_StaffNoHp = ? WHERE M_StaffID = 'S2'",
                               {fmt::format("{}-{}", t, round)});
          err = r.err;
        }
        if (!err && std::abs(mine - std::abs(expected)) > 1e-6) {
          err = errors::Error(fmt::format("distance {} for {}, want {}", mine, lat, expected));
        }
        if (err) {
          // The increment is atomic, so exactly one thread sees 0 and writes, and it writes to its
          // own slot. The slots are read after the joins, which is why they need no mutex.
          if (failures++ == 0) firstFailure[t] = err.message();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string failure;
  for (auto& f : firstFailure) failure += f;
  EXPECT_EQ(failures.load(), 0) << failure;
  auto stats = pool().stats();
  // A thread runs one statement at a time and so needs at most one connection.
  EXPECT_LE(stats.open, static_cast<std::size_t>(kThreads));
  EXPECT_EQ(stats.open, stats.idle);  // nothing is in use once the threads are done
}

TEST_F(IntegrationDatabasePool, OpensWhatConcurrencyNeedsButKeepsOnlyMaxIdle) {
  constexpr int kWorkers = 6;
  database::Pool gate(db().settings(), 1);  // holds the lock the workers wait for
  database::Pool workers(db().settings(), 2);
  std::int64_t got = 0;
  // Named locks are shared by the whole server; the database name keeps runs on other databases
  // from meeting on this one.
  std::string lockName = "gate_" + db().name();
  // The lock belongs to the session, not to the statement. It stays held because the gate keeps
  // its one connection open while idle, and the release further down works because it runs on that
  // same session.
  ASSERT_TRUE(gate.queryRow("SELECT GET_LOCK(?, 0)", {lockName}).scan(&got).ok());
  ASSERT_EQ(got, 1);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    threads.emplace_back([&] {
      std::int64_t locked = 0, released = 0;
      // Taking and releasing the lock in one statement matters: a second statement might get
      // another connection, and a session that went back to the pool with the lock would block the
      // remaining workers. A true result from scan() means an error.
      if (workers.queryRow("SELECT GET_LOCK(?, 60), RELEASE_LOCK(?)", {lockName, lockName})
              .scan(&locked, &released))
        ++failures;
    });
  }
  // Wait until every worker holds a connection of its own. None can give it back before
  // the gate lets go of the lock, so all of them are open at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (workers.stats().open < kWorkers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT lets the test carry on to release the lock and join the workers; returning here would
  // destroy running threads, which ends the process.
  EXPECT_EQ(workers.stats().open, static_cast<std::size_t>(kWorkers));
  EXPECT_EQ(workers.stats().idle, 0u);
  ASSERT_TRUE(gate.queryRow("SELECT RELEASE_LOCK(?)", {lockName}).scan(&got).ok());
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto stats = workers.stats();
  EXPECT_EQ(stats.connects, static_cast<std::uint64_t>(kWorkers));
  // Six connections came back, two were kept and four were closed.
  EXPECT_EQ(stats.idle, 2u);
  EXPECT_EQ(stats.open, 2u);
}

TEST_F(IntegrationDatabasePool, AConnectionTheServerDroppedWhileIdleIsReplaced) {
  // The kill needs a session of its own, so that the victim sits idle in pool() when it comes.
  database::Pool admin(db().settings(), 1);
  std::int64_t id = 0;
  ASSERT_TRUE(pool().queryRow("SELECT CONNECTION_ID()").scan(&id).ok());
  const std::string kill = fmt::format("KILL CONNECTION {}", id);
  ASSERT_TRUE(admin.exec(kill).err.ok());
  // Repeat the kill until the server no longer knows the session: it is gone then.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  errors::Error again;
  while (std::chrono::steady_clock::now() < deadline) {
    again = admin.exec(kill).err;
    if (again) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The exact error matters: any other failure, such as the admin's own connection breaking, would
  // also end the loop without showing that the session is gone.
  ASSERT_EQ(again.message(), fmt::format("Error 1094 (HY000): Unknown thread id: {}", id));
  std::int64_t next = 0;
  // The pool still holds the dead connection at this point. The caller sees no error, just a
  // different session id and a second connect.
  database::Row row = pool().queryRow("SELECT CONNECTION_ID()");
  ASSERT_TRUE(row.scan(&next).ok()) << row.err().message();
  EXPECT_NE(next, id);
  EXPECT_EQ(pool().stats().connects, 2u);
}

TEST_F(IntegrationDatabasePool, AConnectionKilledDuringAStatementIsDropped) {
  database::Pool single(db().settings(), 1);
  std::int64_t id = 0;
  ASSERT_TRUE(single.queryRow("SELECT CONNECTION_ID()").scan(&id).ok());
  // A session that kills itself is hit during its own statement without a second thread or any
  // timing.
  auto killed = single.exec(fmt::format("KILL CONNECTION {}", id));
  EXPECT_EQ(killed.err.message(), "Error 1927 (70100): Connection was killed");
  // The broken connection is no longer counted as open, so the next statement starts on a new one.
  EXPECT_EQ(single.stats().open, 0u);
  std::int64_t next = 0;
  ASSERT_TRUE(single.queryRow("SELECT CONNECTION_ID()").scan(&next).ok());
  EXPECT_NE(next, id);
}

TEST_F(IntegrationDatabasePool, PingAndClose) {
  ASSERT_TRUE(pool().ping().ok());
  // ping() needs a connection, opens one if there is none, and leaves it idle for the next caller.
  EXPECT_EQ(pool().stats().idle, 1u);
  pool().close();
  EXPECT_EQ(pool().stats().open, 0u);
  // After close() the pool refuses work instead of connecting again, with the same text for all
  // three calls.
  EXPECT_EQ(pool().exec("DO 1").err.message(), "sql: database is closed");
  EXPECT_EQ(pool().queryRow("SELECT 1").err().message(), "sql: database is closed");
  EXPECT_EQ(pool().ping().message(), "sql: database is closed");
}

}  // namespace
