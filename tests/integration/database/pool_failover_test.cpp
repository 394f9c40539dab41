// Connections that the server kills: between statements the next statement goes through on a
// new connection; during a statement the caller gets an error and the statement is not sent
// again unless it is declared safe to repeat. Sessions can be told to wait for the cluster.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/database_fixture.h"
#include "tests/integration/database/loop_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// The state of a session inside SLEEP().
constexpr const char* kSleeping = "User sleep";

class IntegrationDatabaseFailover : public testing_support::DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = std::make_unique<database::Pool>(db().settings(), 1);
  }
  void TearDown() override { admin_.reset(); }

  // Kills the session and waits until the server has let it go.
  void killSession(std::int64_t id) {
    const std::string kill = fmt::format("KILL CONNECTION {}", id);
    ASSERT_TRUE(admin_->exec(kill).err.ok());
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (admin_->exec(kill).err.ok()) {
      ASSERT_LT(Clock::now(), deadline) << "session " << id << " stays";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The session running a statement that starts with `text` in this database, once it runs
  // (and, when `state` is given, is in that state); 0 after 30 s. The server shows a prepared
  // statement with its arguments in place, and a trigger's statement while the trigger runs.
  std::int64_t sessionRunning(std::string text, const std::string& state = "%") {
    if (auto mark = text.find('?'); mark != std::string::npos) text.resize(mark);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      std::int64_t id = 0;
      database::Row row = admin_->queryRow(
          "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = ? AND INFO LIKE CONCAT(?, '%') AND "
          "STATE LIKE ?",
          {db().name(), text, state});
      if (row.scan(&id).ok()) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  }

  std::int64_t count(const std::string& table) {
    std::int64_t n = -1;
    EXPECT_TRUE(admin_->queryRow("SELECT COUNT(*) FROM " + table).scan(&n).ok());
    return n;
  }

  std::unique_ptr<database::Pool> admin_;
};

TEST_F(IntegrationDatabaseFailover, AKillBetweenStatementsIsInvisibleToTheNextInsert) {
  ASSERT_TRUE(pool().exec("CREATE TABLE ledger (id INT AUTO_INCREMENT PRIMARY KEY, note TEXT)").err.ok());
  constexpr const char* kInsert = "INSERT INTO ledger (note) VALUES (?)";
  LoopThread loop;
  for (bool inFiber : {false, true}) {
    SCOPED_TRACE(inFiber ? "fiber" : "thread");
    auto run = [&](const char* note) {
      auto statement = [&, note] { return pool().exec(kInsert, {note}).err.message(); };
      return inFiber ? loop.inFiber(statement).get() : statement();
    };
    ASSERT_EQ(run("before"), "");
    std::int64_t id = 0;
    ASSERT_TRUE(pool().queryRow("SELECT CONNECTION_ID()").scan(&id).ok());
    const auto connects = pool().stats().connects;
    killSession(id);
    EXPECT_EQ(run("after"), "");
    EXPECT_EQ(pool().stats().connects, connects + 1);
  }
  EXPECT_EQ(count("ledger"), 4);
}

TEST_F(IntegrationDatabaseFailover, AStatementKilledWhileItRunsFailsAndIsNotSentAgain) {
  const std::string sleep = "SELECT SLEEP(5)";
  LoopThread loop;
  for (bool inFiber : {false, true}) {
    SCOPED_TRACE(inFiber ? "fiber" : "thread");
    const auto retries = pool().stats().retries;
    auto start = Clock::now();
    auto statement = [&] { return pool().queryRow(sleep).err().message(); };
    std::future<std::string> result = inFiber ? loop.inFiber(statement) : std::async(std::launch::async, statement);
    std::int64_t id = sessionRunning(sleep, kSleeping);
    ASSERT_NE(id, 0);
    killSession(id);
    std::string message = result.get();
    EXPECT_TRUE(message == "Error 1927 (70100): Connection was killed" ||
                message.rfind("Lost connection to server during query", 0) == 0)
        << message;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(pool().stats().retries, retries);
  }
}

// A table without transactions keeps a row inserted before the kill came: the insert took
// effect, but its answer was lost. A second attempt would add a second row.
TEST_F(IntegrationDatabaseFailover, AnInsertWhoseAnswerWasLostIsNeverRepeated) {
  ASSERT_TRUE(pool().exec("CREATE TABLE ledger (id INT AUTO_INCREMENT PRIMARY KEY, note TEXT) ENGINE=MyISAM").err.ok());
  ASSERT_TRUE(db().run("CREATE TRIGGER ledger_slow AFTER INSERT ON ledger FOR EACH ROW SET @slept = SLEEP(5);").ok());
  const std::string insert = "INSERT INTO ledger (note) VALUES ('clock-in')";
  auto result = std::async(std::launch::async, [&] { return pool().exec(insert).err.message(); });
  std::int64_t id = sessionRunning("SET @slept = SLEEP(5)", kSleeping);
  ASSERT_NE(id, 0);
  killSession(id);
  EXPECT_NE(result.get(), "");
  EXPECT_EQ(count("ledger"), 1);
  EXPECT_EQ(pool().stats().retries, 0u);
}

// The same kill during an update declared safe to repeat: it runs again on a new connection
// and its caller sees success. The update sleeps while a named lock is taken, so that its
// second run does not.
TEST_F(IntegrationDatabaseFailover, AStatementDeclaredSafeToRepeatRunsAgainAfterAKill) {
  const std::string lock = "pause_" + db().name();
  const std::string update =
      "UPDATE m_staff SET M_StaffToken = ? WHERE M_StaffID = 'S1' AND SLEEP(IF(IS_FREE_LOCK(?), 0, 5)) = 0";
  for (bool idempotent : {false, true}) {
    SCOPED_TRACE(idempotent ? "declared safe to repeat" : "not declared");
    std::int64_t taken = 0;
    ASSERT_TRUE(admin_->queryRow("SELECT GET_LOCK(?, 0)", {lock}).scan(&taken).ok());
    ASSERT_EQ(taken, 1);
    ASSERT_TRUE(admin_->exec("UPDATE m_staff SET M_StaffToken = 'old' WHERE M_StaffID = 'S1'").err.ok());
    const auto retries = pool().stats().retries;
    database::StatementOptions options;
    options.idempotent = idempotent;
    auto result =
        std::async(std::launch::async, [&] { return pool().exec(update, {"new", lock}, options).err.message(); });
    std::int64_t id = sessionRunning(update, kSleeping);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(admin_->queryRow("SELECT RELEASE_LOCK(?)", {lock}).scan(&taken).ok());
    killSession(id);
    std::string message = result.get();
    std::string token;
    ASSERT_TRUE(admin_->queryRow("SELECT M_StaffToken FROM m_staff WHERE M_StaffID = 'S1'").scan(&token).ok());
    if (idempotent) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(token, "new");
      EXPECT_EQ(pool().stats().retries, retries + 1);
    } else {
      EXPECT_NE(message, "");
      EXPECT_EQ(token, "old");  // the killed update was rolled back
      EXPECT_EQ(pool().stats().retries, retries);
    }
  }
}

// A deadlock's victim is rolled back whole: a statement declared safe to repeat runs again
// and succeeds once the other transaction is done; one not declared gets the deadlock.
TEST_F(IntegrationDatabaseFailover, ADeadlockVictimDeclaredSafeToRepeatRunsAgain) {
  ASSERT_TRUE(pool().exec("CREATE TABLE pair (id INT PRIMARY KEY, v TEXT)").err.ok());
  ASSERT_TRUE(pool().exec("INSERT INTO pair VALUES (1, 'a'), (2, 'a')").err.ok());
  ASSERT_TRUE(pool().exec("CREATE TABLE bulk (id INT PRIMARY KEY, v INT)").err.ok());
  ASSERT_TRUE(pool().exec("INSERT INTO bulk SELECT seq, 0 FROM seq_1_to_200").err.ok());
  const std::string update = "UPDATE pair SET v = ? WHERE id IN (1, 2) ORDER BY id";
  for (bool idempotent : {false, true}) {
    SCOPED_TRACE(idempotent ? "declared safe to repeat" : "not declared");
    // The other transaction holds row 2 and many rows besides, so that the server picks the
    // pool's statement (the lighter one) as the victim.
    ASSERT_TRUE(admin_->exec("START TRANSACTION").err.ok());
    ASSERT_TRUE(admin_->exec("UPDATE bulk SET v = v + 1").err.ok());
    ASSERT_TRUE(admin_->exec("UPDATE pair SET v = 'other' WHERE id = 2").err.ok());
    const auto retries = pool().stats().retries;
    database::StatementOptions options;
    options.idempotent = idempotent;
    auto result = std::async(std::launch::async, [&] { return pool().exec(update, {"mine"}, options).err.message(); });
    ASSERT_NE(sessionRunning(update), 0);
    // Wait until the statement holds row 1 and waits for row 2.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (std::int64_t waits = 0; waits == 0;) {
      if (Clock::now() >= deadline) {
        // Say what the statement did instead of waiting, and whether the other transaction
        // still holds its rows.
        std::string state = "-";
        std::int64_t open = -1;
        (void)admin_->queryRow("SELECT IFNULL(MAX(STATE), '-') FROM information_schema.PROCESSLIST WHERE DB = ? AND "
                               "INFO LIKE 'UPDATE pair%'", {db().name()}).scan(&state);
        (void)admin_->queryRow("SELECT @@in_transaction").scan(&open);
        const bool returned = result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        FAIL() << "the statement never waited for row 2: "
               << (returned ? "it returned \"" + result.get() + "\"" : "its state is " + state)
               << "; the other transaction is " << (open == 1 ? "open" : "gone")
               << " (its pool connected " << admin_->stats().connects << " times)";
      }
      // InnoDB refreshes its transaction table only once it has gone unread for 0.1 s: reads
      // closer together would see the table as it was at the first read, before the wait began.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      ASSERT_TRUE(admin_->queryRow("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'")
                      .scan(&waits)
                      .ok());
    }
    auto closing = admin_->exec("UPDATE pair SET v = 'other' WHERE id = 1");
    ASSERT_TRUE(closing.err.ok()) << closing.err.message();
    ASSERT_TRUE(admin_->exec("COMMIT").err.ok());
    std::string message = result.get();
    std::string values;
    ASSERT_TRUE(admin_->queryRow("SELECT GROUP_CONCAT(v ORDER BY id) FROM pair").scan(&values).ok());
    if (idempotent) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(values, "mine,mine");
      EXPECT_EQ(pool().stats().retries, retries + 1);
    } else {
      EXPECT_EQ(message, "Error 1213 (40001): Deadlock found when trying to get lock; try restarting transaction");
      EXPECT_EQ(values, "other,other");
      EXPECT_EQ(pool().stats().retries, retries);
    }
  }
}

TEST_F(IntegrationDatabaseFailover, SessionsWaitForTheClusterOnlyWhenAsked) {
  auto syncWait = [](database::Pool& pool) {
    std::int64_t value = -1;
    errors::Error err = pool.queryRow("SELECT @@SESSION.wsrep_sync_wait").scan(&value);
    return err ? -1 : value;
  };
  std::int64_t global = -1;
  ASSERT_TRUE(pool().queryRow("SELECT @@GLOBAL.wsrep_sync_wait").scan(&global).ok());
  EXPECT_EQ(syncWait(pool()), global);
  database::Limits limits;
  limits.syncWait = global == 3 ? 1 : 3;
  database::Pool waiting(db().settings(), limits);
  EXPECT_EQ(syncWait(waiting), *limits.syncWait);
  LoopThread loop;
  EXPECT_EQ(loop.inFiber([&] { return syncWait(waiting); }).get(), *limits.syncWait);
}

}  // namespace
