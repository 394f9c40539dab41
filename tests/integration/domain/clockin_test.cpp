// The clock-in against a real database and file system: the token check, the row with its
// ten values, the selfie file at a fixed clock, and each failure with what it leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/staff/staff.h"
#include "internal/transabsensi/transabsensi.h"
#include "tests/integration/domain/domain_fixture.h"

namespace {

using domain_test::entries;
using domain_test::loggedSql;
using model::TransAbsensiResponse;
using internal_test::entriesOf;
using internal_test::modeOf;
using internal_test::readFile;
using internal_test::ScopedUmask;
using transabsensi::kTokenQuery;

constexpr const char* kToken = "token-of-andi";
// A tiny JPEG header and its base64 form.
const std::string kPhotoBytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", 12);
// Four whole groups of four characters, so 12 bytes and no padding. clockInInChild relies on this
// when it repeats the text 1000 times and still expects one valid payload.
constexpr const char* kPhotoBase64 = "/9j/4AAQSkZJRgAB";
// The pieces are the prefix, the lower-cased staff number, then the fixture's clock: 14:03:09 on
// 2024-01-20 becomes 2024-01-20_14_03_09. It changes if the fixture's clock or the staff number of
// S1 changes.
constexpr const char* kFileName = "clockin_ab12_2024-01-20_14_03_09.jpg";
// Relative to the document folder, as the row stores it. The month folder 202401 comes from the
// same clock as the file name.
constexpr const char* kPhotoPath = "selfie_attachment/202401/clockin_ab12_2024-01-20_14_03_09.jpg";

// One t_transaction row as text, in column order (NULL as "NULL").
struct Transaction {
  // expectedRow fills these by position and they are all strings, so swapping two of them still
  // compiles and compares the wrong columns.
  std::string type, staff, company, clock, latitude, longitude, distance, fileName, photoPath, active;
  // The row's dates come from the real time, not from the fixed clock, so they are reduced to one
  // flag: true when T_TransactionDate lies within 120 seconds of the database's NOW() and equals
  // T_TransactionCreated.
  bool datesAreNow = false;
  friend bool operator==(const Transaction&, const Transaction&) = default;
};
// gtest finds this operator through the argument's namespace and uses it to show both rows when a
// comparison fails; without it the output would be raw bytes.
std::ostream& operator<<(std::ostream& out, const Transaction& t) {
  return out << "{" << t.type << "|" << t.staff << "|" << t.company << "|" << t.clock << "|"
             << t.latitude << "|" << t.longitude << "|" << t.distance << "|" << t.fileName << "|"
             << t.photoPath << "|" << t.active << "|" << t.datesAreNow << "}";
}

// Tests compare this with an optional, so a match also proves that a record came back.
// response("", "") means a record with two empty texts, which differs from the empty optional that
// a rejected token gives.
TransAbsensiResponse response(const std::string& status, const std::string& message) {
  TransAbsensiResponse r;
  r.Status = status;
  r.Message = message;
  return r;
}

// Adds to the domain fixture a known token for S1, a zero umask and helpers that send one standard
// clock-in and read back its row. clockIn and expectedRow must agree on the company, the
// coordinates and the distance.
class ClockInTest : public domain_test::DomainTest {
 protected:
  void SetUp() override {
    DomainTest::SetUp();
    // A skip inside the base SetUp returns from that function alone, so without this check the
    // UPDATE below would still run against a fixture that was not prepared.
    if (IsSkipped()) return;
    sql(std::string("UPDATE m_staff SET M_StaffToken = '") + kToken + "' WHERE M_StaffID = 'S1'");
    umask_.emplace(0);  // modes as asked for, whatever the mask of the test run
  }
  void TearDown() override {
    // Ends the zero mask before the base cleanup. After a skipped SetUp the optional is empty and
    // the reset does nothing.
    umask_.reset();
    DomainTest::TearDown();
  }

  // Callers vary the selfie, the flag, the token, the staff id and the pool; the rest is fixed.
  // ClockInAbsensi takes the token before the flag while this helper takes the flag first, and
  // both are strings, so a mix-up compiles.
  errors::Result<std::optional<TransAbsensiResponse>> clockIn(
      const std::string& selfie, const std::string& isSelfie, const std::string& token = kToken,
      const std::string& staffId = "S1", database::Pool* pool = nullptr) {
    return transabsensi::ClockInAbsensi(staffId, "C1", "-6.175392", "106.827153", "12.5", selfie,
                                        token, isSelfie, attendanceEnvironment(pool));
  }

  // Reads the document setting at the time of the call, so it follows a test that changes it. The
  // month is fixed, so a test with another clock has to spell out its own folder.
  std::string monthFolder() const { return text.at("document") + "selfie_attachment/202401/"; }

  // The only row of t_transaction, or none.
  std::optional<Transaction> onlyTransaction() {
    // Two rows give nullopt just as zero rows do, so comparing the result with expectedRow also
    // catches a clock-in that was stored twice.
    if (transactionCount() != "1") return std::nullopt;
    Transaction t;
    // The SQL comparison yields 1, 0 or, when a date is NULL, possibly NULL. The optional takes up
    // the NULL, which then compares unequal to 1 and leaves datesAreNow false.
    std::optional<std::int64_t> now;
    errors::Error err =
        pool()
            .queryRow("SELECT T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID, T_TransactionM_CompanyID, "
                      "T_TransactionClockAbsensi, T_TransactionCurrentLatitude, T_TransactionCurrentLongitude, "
                      "T_TransactionCurrentDistance, T_TransactionFileName, T_TransactionSelfiePhotoPath, "
                      "T_TransactionIsActive, ABS(TIMESTAMPDIFF(SECOND, T_TransactionDate, NOW())) < 120 "
                      "AND T_TransactionDate = T_TransactionCreated FROM t_transaction")
            .scan(&t.type, &t.staff, &t.company, &t.clock, &t.latitude, &t.longitude, &t.distance,
                  &t.fileName, &t.photoPath, &t.active, &now);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(err.ok()) << err.message();
    t.datesAreNow = now == 1;
    return t;
  }
  // The last value, true, demands fresh dates. Without a selfie the clock, the file name and the
  // path are all empty; with one they are all set.
  static Transaction expectedRow(const std::string& clock, const std::string& fileName,
                                 const std::string& photoPath) {
    return {"1", "S1", "C1", clock, "-6.175392", "106.827153", "12.5", fileName, photoPath, "Y", true};
  }
  // The log of a clock-in that stops at the token query: the statement, the error, then the query
  // text once more. An exact match also shows that no step after it logged anything.
  static std::vector<std::string> tokenFailureLog(const std::string& error) {
    return entries({loggedSql(kTokenQuery), "Error m_staff select token: " + error,
                    "Executing query: " + std::string(kTokenQuery) + "\n"});
  }

 private:
  std::optional<ScopedUmask> umask_;
};

TEST_F(ClockInTest, WithoutSelfieNothingIsStored) {
  // Only the exact text "TRUE" asks for a selfie.
  for (const char* flag : {"FALSE", "true", "True", "", "TRUE ", " TRUE", "YES"}) {
    SCOPED_TRACE(flag);
    // onlyTransaction accepts exactly one row, so the row of the previous flag has to go first.
    sql("DELETE FROM t_transaction");
    log.clear();
    // A valid selfie is sent with each flag, so an empty file name in the row is due to the flag
    // and not to a missing picture.
    auto got = clockIn(std::string("data:image/jpeg;base64,") + kPhotoBase64, flag);
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.value, response("OK", "Proses Absensi Masuk Berhasil"));
    EXPECT_EQ(onlyTransaction(), expectedRow("", "", ""));
    // The insert itself leaves no log line: a row exists, yet the token query is all that was
    // logged.
    EXPECT_EQ(log.lines(), entries({loggedSql(kTokenQuery)}));
  }
  // Checked once after the loop, which covers all seven flags: no folder was created and the clock
  // was not read.
  EXPECT_FALSE(std::filesystem::exists(text.at("document")));
  EXPECT_EQ(clockReads, 0);
}

TEST_F(ClockInTest, SelfieIsStoredAtTheFixedClock) {
  struct Case {
    const char* name;
    std::string selfie;
    std::string bytes;
  };
  // The payload is the text between the first comma and the second, if there is one. What stands
  // before the first comma is not examined, so "x," and "," work too. Line breaks are skipped, and
  // the decoded bytes are stored under a .jpg name whatever they are: aGVsbG8= becomes the five
  // bytes of hello.
  const Case cases[] = {
      {"data URL", std::string("data:image/jpeg;base64,") + kPhotoBase64, kPhotoBytes},
      {"line breaks in the payload", "data:image/jpeg;base64,/9j/\r\n4AAQ\nSkZJ\nRgAB\n", kPhotoBytes},
      {"further parts ignored", std::string("x,") + kPhotoBase64 + ",not base64 at all!", kPhotoBytes},
      {"bare comma", std::string(",") + kPhotoBase64, kPhotoBytes},
      {"empty payload writes an empty file", "data:image/jpeg;base64,", ""},
      {"payload that is not a JPEG", "data:text/plain;base64,aGVsbG8=", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM t_transaction");
    // With the tree removed, each case has to create all the folders itself, and a file left by
    // the case before cannot satisfy the checks.
    std::filesystem::remove_all(text.at("document"));
    log.clear();
    clockReads = 0;
    auto got = clockIn(c.selfie, "TRUE");
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    EXPECT_EQ(got.value, response("OK", "Proses Absensi Masuk Berhasil"));
    // One reading serves the row's clock, the file name and the month folder. With several
    // readings a clock-in at the turn of a second or a month could store parts that disagree.
    EXPECT_EQ(clockReads, 1);
    EXPECT_EQ(onlyTransaction(), expectedRow("14:03:09", kFileName, kPhotoPath));
    // Comparing the whole listing also shows that no temporary file stays next to the selfie.
    EXPECT_EQ(entriesOf(monthFolder()), std::set<std::string>{kFileName});
    EXPECT_EQ(readFile(monthFolder() + kFileName), c.bytes);
    // Reads the file again through the path stored in the row, which proves that document folder
    // plus stored path leads to the selfie.
    EXPECT_EQ(readFile(text.at("document") + kPhotoPath), c.bytes);
    // The umask is zero here, so 0644 and the 0755 below are the modes the code asks for, not a
    // wider mode cut down by the mask.
    EXPECT_EQ(modeOf(monthFolder() + kFileName), 0644);
    for (const std::string& folder : {text.at("document"), text.at("document") + "selfie_attachment",
                                      monthFolder()}) {
      EXPECT_EQ(modeOf(folder), 0755) << folder;
    }
    EXPECT_EQ(log.lines(), entries({loggedSql(kTokenQuery), "documentPath: " + monthFolder()}));
  }
}

TEST_F(ClockInTest, ClockGivesNamesAndFolder) {
  // The last seconds of a year, so the folder 202312 and the name differ from the fixture's usual
  // values in year, month, day and time.
  clock = domain_test::localTime(2023, 12, 31, 23, 59, 58);
  // Lower-casing reaches beyond ASCII: Ä becomes ä. The hyphen and the blank are kept as they are
  // in the file name.
  sql("UPDATE m_staff SET M_StaffNIP = 'Xy-ÄB 9' WHERE M_StaffID = 'S1'");
  auto got = clockIn("data:,QUJD", "TRUE");
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  const std::string name = "clockin_xy-äb 9_2023-12-31_23_59_58.jpg";
  EXPECT_EQ(onlyTransaction(), expectedRow("23:59:58", name, "selfie_attachment/202312/" + name));
  EXPECT_EQ(readFile(text.at("document") + "selfie_attachment/202312/" + name), "ABC");
}

TEST_F(ClockInTest, SelfieFailures) {
  // A regular file used as the parent folder makes the path unusable for root as well, so this
  // case needs no child process.
  const std::string plainFile = tmp.write("plain-file", "x");
  struct Case {
    const char* name;
    std::string selfie;
    std::string document;  // empty: the fixture's
    std::string error;
    std::vector<std::string> logAfterQuery;  // after the token query's line
  };
  // The default month folder, built from the temporary path and not from the setting, so it stays
  // the same when a case brings its own document folder.
  const std::string folder = tmp.path() + "/docs/selfie_attachment/202401/";
  // Offsets count from the start of the payload, after the comma. In /9j/4A!Q the bad character
  // has index 6; QUJDRA has six characters and ends at 6 where padding is due; in _9j_4AAQ index 0
  // is already outside the standard alphabet. Without a comma there is a log line but no error, so
  // the empty answer is the caller's sign that nothing was stored. The folder is logged before
  // decoding starts.
  const Case cases[] = {
      {"no comma", "data:image/jpeg;base64" + std::string(kPhotoBase64), "", "",
       {"Eror Tidak Sesuai Format <nil>"}},
      {"no selfie at all", "", "", "", {"Eror Tidak Sesuai Format <nil>"}},
      {"invalid base64", "data:image/jpeg;base64,/9j/4A!QSkZJRgAB", "",
       "illegal base64 data at input byte 6",
       {"documentPath: " + folder, "here illegal base64 data at input byte 6"}},
      {"base64 without its padding", "data:image/jpeg;base64,QUJDRA", "",
       "illegal base64 data at input byte 6",
       {"documentPath: " + folder, "here illegal base64 data at input byte 6"}},
      {"base64url instead of base64", "data:,_9j_4AAQ", "", "illegal base64 data at input byte 0",
       {"documentPath: " + folder, "here illegal base64 data at input byte 0"}},
      {"document folder below a plain file", std::string("data:,") + kPhotoBase64, plainFile + "/",
       "open " + plainFile + "/selfie_attachment/202401/" + kFileName + ": Not a directory",
       {"documentPath: " + plainFile + "/selfie_attachment/202401/",
        "here open " + plainFile + "/selfie_attachment/202401/" + kFileName + ": Not a directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each round, so the folder of one case does not carry over to the next.
    text["document"] = c.document.empty() ? tmp.path() + "/docs/" : c.document;
    log.clear();
    auto got = clockIn(c.selfie, "TRUE");
    EXPECT_EQ(got.err.message(), c.error);
    // The record is present with empty texts, unlike after a token failure, where there is no
    // record, and after a failed insert, where it says ERR.
    EXPECT_EQ(got.value, response("", ""));
    std::vector<std::string> want = entries({loggedSql(kTokenQuery)});
    for (const std::string& line : c.logAfterQuery) want.push_back(line + "\n");
    EXPECT_EQ(log.lines(), want);
    EXPECT_EQ(transactionCount(), "0");
    EXPECT_EQ(entriesOf(folder), std::set<std::string>{});  // the folder may exist, empty
  }
}

TEST_F(ClockInTest, StaffNumbersThatCannotBeFileNames) {
  struct Case {
    // An SQL expression with its own quotes, pasted into the UPDATE as it is, which lets one case
    // build a zero byte with CHAR(0).
    std::string nipSql;
    std::string logged;  // the lower-cased number, quoted
  };
  // The number is lower-cased before it is checked, so ETC is logged as etc. The backslash case
  // passes two levels of escaping: C++ turns it into 'a\\b', SQL stores a\b, and the log shows the
  // backslash doubled inside the quotes.
  const Case cases[] = {
      {"''", "\"\""},
      {"'.'", "\".\""},
      {"'..'", "\"..\""},
      {"'../../ETC'", "\"../../etc\""},
      {"'A/B'", "\"a/b\""},
      {"'a\\\\b'", "\"a\\\\b\""},
      {"CONCAT('a', CHAR(0), 'b')", "\"a\\x00b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nipSql);
    sql("UPDATE m_staff SET M_StaffNIP = " + c.nipSql + " WHERE M_StaffID = 'S1'");
    log.clear();
    auto got = clockIn(std::string("data:,") + kPhotoBase64, "TRUE");
    EXPECT_EQ(got.err.message(), "INVALID_STAFF_NUMBER");
    EXPECT_EQ(got.value, response("", ""));
    EXPECT_EQ(log.lines(), entries({loggedSql(kTokenQuery),
                                    "staff number " + c.logged + " cannot be part of a selfie file name"}));
    EXPECT_EQ(transactionCount(), "0");
    EXPECT_EQ(entriesOf(tmp.path()), std::set<std::string>{"keys"});  // nothing written
    // The number is refused before the clock is read and before any folder is made, so there is no
    // documentPath line in the log either.
    EXPECT_EQ(clockReads, 0);
  }
}

TEST_F(ClockInTest, TokenFailures) {
  // S2 and S3 get tokens of their own, so the cases that send these tokens fail although the token
  // exists in the table.
  sql("UPDATE m_staff SET M_StaffToken = 'token-of-dewi' WHERE M_StaffID = 'S2';"
      "UPDATE m_staff SET M_StaffToken = 'token-of-rudi' WHERE M_StaffID = 'S3';");
  struct Case {
    const char* name;
    std::string token, staffId;
  };
  // The match is exact and needs token and staff id together. A comparison that ignores case or
  // trailing blanks would let TOKEN-OF-ANDI or the token with a blank through. The SQL fragments
  // are compared as plain values, so they match no row.
  const Case cases[] = {
      {"unknown token", "no-such-token", "S1"},
      {"another member's token", "token-of-dewi", "S1"},
      {"own token under another id", kToken, "S2"},
      {"inactive member", "token-of-rudi", "S3"},
      {"empty token against a NULL one", "", "S2"},
      {"token differing in case", "TOKEN-OF-ANDI", "S1"},
      {"token with a trailing blank", std::string(kToken) + " ", "S1"},
      {"SQL in the token", "' OR '1'='1", "S1"},
      {"SQL in the staff id", kToken, "S1' OR '1'='1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto got = clockIn(std::string("data:,") + kPhotoBase64, "TRUE", c.token, c.staffId);
    // All the cases give the same error and the same log form, so the caller cannot tell a wrong
    // token from a wrong or inactive member.
    EXPECT_EQ(got.err.message(), database::kErrNoRows);
    EXPECT_FALSE(got.value.has_value());
    EXPECT_EQ(log.lines(), tokenFailureLog(std::string(database::kErrNoRows)));
  }
  // A valid selfie with the flag TRUE was sent each time, so the absent folder shows that the
  // token is checked before anything is written.
  EXPECT_EQ(transactionCount(), "0");
  EXPECT_FALSE(std::filesystem::exists(text.at("document")));
}

// Here the empty token matches the stored one and the query finds its row, but the clock-in is
// still refused. The error is ok while the value is empty, so callers must test the value too and
// not rely on the error alone.
TEST_F(ClockInTest, EmptyStoredTokenGivesNoRecordAndNoError) {
  sql("UPDATE m_staff SET M_StaffToken = '' WHERE M_StaffID = 'S1'");
  auto got = clockIn(std::string("data:,") + kPhotoBase64, "TRUE", "");
  EXPECT_TRUE(got.err.ok()) << got.err.message();
  EXPECT_FALSE(got.value.has_value());
  EXPECT_EQ(log.lines(), entries({loggedSql(kTokenQuery), "Error Token Kosong, Silahkan Login Dulu: <nil>",
                                  "Executing query: " + std::string(kTokenQuery) + "\n"}));
  EXPECT_EQ(transactionCount(), "0");
  EXPECT_FALSE(std::filesystem::exists(text.at("document")));
}

TEST_F(ClockInTest, TokenReplacedByALaterLogin) {
  staff::Environment env = staffEnvironment();
  auto first = staff::LoginAttendance("andi@example.com", "google-andi-0001", env);
  // The second login takes place one second later, and the environment is rebuilt after the change
  // of time. The two tokens have to differ, or the stale one below would still be accepted.
  now += std::chrono::seconds(1);
  env = staffEnvironment();
  auto second = staff::LoginAttendance("andi@example.com", "google-andi-0001", env);
  ASSERT_TRUE(first.err.ok() && second.err.ok());
  // Drops the lines of both logins, so that the comparison sees the stale clock-in alone.
  log.clear();
  auto stale = clockIn("", "FALSE", *first.value->Token);
  EXPECT_EQ(stale.err.message(), database::kErrNoRows);
  EXPECT_EQ(log.lines(), tokenFailureLog(std::string(database::kErrNoRows)));
  auto fresh = clockIn("", "FALSE", *second.value->Token);
  EXPECT_TRUE(fresh.err.ok()) << fresh.err.message();
  EXPECT_EQ(fresh.value, response("OK", "Proses Absensi Masuk Berhasil"));
  // One row for two attempts: the stale token stored nothing.
  EXPECT_EQ(transactionCount(), "1");
}

TEST_F(ClockInTest, RejectedInsertKeepsTheSelfie) {
  // The trigger makes the database refuse each insert while the token query still works, which
  // isolates the last step of a clock-in.
  sql("CREATE TRIGGER t_transaction_closed BEFORE INSERT ON t_transaction FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'attendance closed'");
  for (const char* flag : {"FALSE", "TRUE"}) {
    SCOPED_TRACE(flag);
    auto got = clockIn(std::string("data:,") + kPhotoBase64, flag);
    const std::string error = "Error 1644 (45000): attendance closed";
    EXPECT_EQ(got.err.message(), error);
    // A failed insert returns both the error and a record that repeats its text after "ERROR : ".
    // The selfie failures return a record with empty texts instead.
    EXPECT_EQ(got.value, response("ERR", "ERROR : " + error));
  }
  EXPECT_EQ(transactionCount(), "0");
  // Left by the TRUE round. The file is written before the insert and is not removed when the
  // insert fails.
  EXPECT_EQ(readFile(monthFolder() + kFileName), kPhotoBytes);  // no row refers to it
}

TEST_F(ClockInTest, ConcurrentClockInsOfOneSecondShareOneWholeFile) {
  // Each payload decodes to 300000 copies of one byte, a different byte for each.
  const char* groups[] = {"AAAA", "////", "qqqq", "VVVV", "MzMz", "ZmZm"};
  std::vector<std::string> selfies;
  for (const char* group : groups) {
    std::string payload;
    // Four characters decode to three bytes, so 100000 groups give 300000 bytes. AAAA stands for
    // 0x00, qqqq for 0xaa and MzMz for 0x33, for example.
    for (int i = 0; i < 100000; ++i) payload += group;
    selfies.push_back("data:image/jpeg;base64," + payload);
  }
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // the vector does not move.
  std::vector<std::string> errors(selfies.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < selfies.size(); ++i) {
    // The index is captured by value, because the loop changes it while the thread is running. The
    // messages are compared after the join, on the main thread.
    threads.emplace_back([&, i] { errors[i] = clockIn(selfies[i], "TRUE").err.message(); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  // Six rows but one distinct file name: same staff number, same second, same path.
  EXPECT_EQ(transactionCount(), "6");
  EXPECT_EQ(value("SELECT COUNT(DISTINCT T_TransactionFileName) FROM t_transaction"), "1");
  EXPECT_EQ(entriesOf(monthFolder()), std::set<std::string>{kFileName});
  const std::string stored = readFile(monthFolder() + kFileName);
  // Stops the test on a short file, which also keeps stored[0] below from reading an empty string.
  ASSERT_EQ(stored.size(), 300000u);
  // If all bytes equal the first, the file is the work of one writer. Which of the six it is stays
  // open.
  EXPECT_EQ(stored.find_first_not_of(stored[0]), std::string::npos) << "writes were mixed";
}

// ---- File system failures that need a process of their own ----

class ClockInChildTest : public ClockInTest {
 protected:
  enum class Limit { kNone, kUnprivileged, kFileSize };

  // Runs in the child process of a death test: clocks in with a selfie over a pool of the
  // child's own (the parent's connections stay untouched) under the given limit, and exits
  // 0 when the answer, the error and the log are as wanted.
  [[noreturn]] void clockInInChild(Limit limit, const std::string& wantError,
                                   const std::vector<std::string>& wantLogAfterQuery) {
    // The group goes first, since a process that has given up its root user id may no longer
    // change its group. Exit code 2 marks a failed preparation, 1 a wrong result.
    if (limit == Limit::kUnprivileged && ::geteuid() == 0) {
      // Root passes every permission check: become nobody first.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
    }
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with "File too large" instead, and that is the error under test.
    // 1024 bytes is well below the size of the selfie.
    if (limit == Limit::kFileSize) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit size {};
      size.rlim_cur = size.rlim_max = 1024;
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) std::_Exit(2);
    }
    // A forked child shares the sockets of its parent, so talking over the fixture's pool would
    // disturb the parent's sessions.
    database::Pool own(db().settings());
    log.clear();
    std::string payload;
    for (int i = 0; i < 1000; ++i) payload += kPhotoBase64;  // 12000 bytes
    auto got = clockIn("data:image/jpeg;base64," + payload, "TRUE", kToken, "S1", &own);
    std::vector<std::string> wantLog = entries({loggedSql(kTokenQuery)});
    for (const std::string& line : wantLogAfterQuery) wantLog.push_back(line + "\n");
    // Failed EXPECTs in a child do not reach the parent's result, so mismatches go to stderr and
    // into the exit code. All three checks run, so one failing run shows everything that differs.
    bool ok = true;
    if (got.err.message() != wantError) {
      std::cerr << "error [" << got.err.message() << "], want [" << wantError << "]\n";
      ok = false;
    }
    if (got.value != response("", "")) {
      std::cerr << "unexpected answer\n";
      ok = false;
    }
    if (log.lines() != wantLog) {
      for (const std::string& line : log.lines()) std::cerr << "log: " << line;
      ok = false;
    }
    // _Exit skips destructors and exit handlers. The child holds a copy of the fixture, and a
    // normal exit could clean up things the parent still uses.
    std::_Exit(ok ? 0 : 1);
  }
};

TEST_F(ClockInChildTest, MonthFolderThatCannotBeCreated) {
  const std::string document = tmp.at("readonly") + "/";
  std::filesystem::create_directory(document);
  // Readable and searchable but not writable, so the first mkdir inside it fails. This does not
  // stop root, hence kUnprivileged.
  ASSERT_EQ(::chmod(document.c_str(), 0555), 0);
  // The child may run as another user and needs search permission here; otherwise it could be
  // refused on the way to the folder instead of at the mkdir.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  text["document"] = document;
  // The message names selfie_attachment, the first missing folder, and not the whole month path.
  const std::string error = "mkdir " + document + "selfie_attachment: Permission denied";
  EXPECT_EXIT(clockInInChild(Limit::kUnprivileged, error,
                             {"documentPath: " + document + "selfie_attachment/202401/", "here " + error}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(transactionCount(), "0");
  EXPECT_EQ(entriesOf(document), std::set<std::string>{});
}

TEST_F(ClockInChildTest, ReadOnlyMonthFolder) {
  // The folder exists beforehand, so the failure moves from mkdir to opening the file.
  std::filesystem::create_directories(monthFolder());
  ASSERT_EQ(::chmod(monthFolder().c_str(), 0555), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string error = "open " + monthFolder() + kFileName + ": Permission denied";
  EXPECT_EXIT(clockInInChild(Limit::kUnprivileged, error, {"documentPath: " + monthFolder(), "here " + error}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(transactionCount(), "0");
  EXPECT_EQ(entriesOf(monthFolder()), std::set<std::string>{});
}

TEST_F(ClockInChildTest, WriteFailureLeavesNoFileAndNoRow) {
  const std::string error = "write " + monthFolder() + kFileName + ": File too large";
  // The limit is set in the child and ends with it, so the test process itself can go on writing
  // files of any size.
  EXPECT_EXIT(clockInInChild(Limit::kFileSize, error, {"documentPath: " + monthFolder(), "here " + error}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(transactionCount(), "0");
  // The first 1024 bytes fit below the limit, so a file has been started when the write fails; the
  // empty folder shows that it is removed again.
  EXPECT_EQ(entriesOf(monthFolder()), std::set<std::string>{});  // no partial file
}

// ---- The database going away between the token query and the insert ----

TEST_F(ClockInTest, DatabaseGoneBeforeTheInsert) {
  // A server of its own, because stopping the shared one would break the other tests.
  auto started = testing_support::PrivateDbServer::start();
  ASSERT_TRUE(started.err.ok()) << started.err.message();
  // Refers into started, which therefore has to outlive all uses of server below; the same holds
  // for privateDb and created.
  testing_support::PrivateDbServer& server = *started.value;
  auto created = testing_support::TestDatabase::create(server.server());
  ASSERT_TRUE(created.err.ok()) << created.err.message();
  testing_support::TestDatabase& privateDb = *created.value;
  // SetUp stored the token in the fixture's database; this one needs it as well, or the clock-in
  // would end at the token query.
  ASSERT_TRUE(privateDb.run(std::string("UPDATE m_staff SET M_StaffToken = '") + kToken +
                            "' WHERE M_StaffID = 'S1'").ok());
  database::Pool privatePool(privateDb.settings());

  // The clock is read after the token query and before the insert: stop the server there.
  transabsensi::Environment env = attendanceEnvironment(&privatePool);
  errors::Error stopped;
  // The callback serves as a hook at a known point of the clock-in. The result of the stop is kept
  // in a variable and checked after the call, once the clock-in has returned.
  env.localTime = [&] {
    stopped = server.stop();
    return clock;
  };
  auto got = transabsensi::ClockInAbsensi("S1", "C1", "-6.175392", "106.827153", "12.5",
                                          std::string("data:,") + kPhotoBase64, kToken, "TRUE", env);
  ASSERT_TRUE(stopped.ok()) << stopped.message();
  ASSERT_FALSE(got.err.ok());
  // The wording of a lost connection is not fixed here; what counts is that the record repeats the
  // returned error.
  EXPECT_EQ(got.value, response("ERR", "ERROR : " + got.err.message()));
  EXPECT_EQ(readFile(monthFolder() + kFileName), kPhotoBytes);  // the selfie stays

  // Back up: nothing was inserted, and the same pool serves the next clock-in.
  ASSERT_TRUE(server.restart().ok());
  // Replaces the hook, which would otherwise stop the server again whenever the clock is read.
  env.localTime = [this] { return clock; };
  auto again = transabsensi::ClockInAbsensi("S1", "C1", "-6.175392", "106.827153", "12.5", "", kToken,
                                            "FALSE", env);
  EXPECT_TRUE(again.err.ok()) << again.err.message();
  std::string count;
  // Counted over the private pool, since the row is in the private database. The one row belongs
  // to the second clock-in.
  ASSERT_TRUE(privatePool.queryRow("SELECT COUNT(*) FROM t_transaction").scan(&count).ok());
  EXPECT_EQ(count, "1");
}

}  // namespace
