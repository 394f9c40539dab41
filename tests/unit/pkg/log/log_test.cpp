#include "pkg/log/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures whole entries for the duration of a test.
using Capture = testing_support::LogCapture;

TEST(LogPrefix, IsDateAndTimeWithSlashesAndColons) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 8;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(logging::prefix(t), "2024/01/05 08:03:09 ");
  EXPECT_EQ(logging::entry(t, "hello"), "2024/01/05 08:03:09 hello\n");
  EXPECT_EQ(logging::entry(t, "hello\n"), "2024/01/05 08:03:09 hello\n");
  EXPECT_EQ(logging::entry(t, ""), "2024/01/05 08:03:09 \n");
  EXPECT_EQ(logging::entry(t, "a\nb"), "2024/01/05 08:03:09 a\nb\n");
}

TEST(LogPrint, WritesOneWholeEntryWithTheCurrentLocalTime) {
  Capture capture;
  logging::print("config file changed /x/config.yaml");
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      entries[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config file changed /x/config.yaml\n)")))
      << entries[0];
}

TEST(LogPrint, ConcurrentEntriesStayWhole) {
  Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logging::printf("thread {} line {}\nsecond line {}", t, i, i);
    });
  }
  for (auto& th : threads) th.join();
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1600u);
  std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d line (\d+)\nsecond line \1\n)");
  for (const auto& e : entries) ASSERT_TRUE(std::regex_match(e, whole)) << e;
}

// Standard error redirected into a pipe that a reader drains while the threads write:
// short entries (one write each) and entries longer than the pipe's atomic size.
TEST(LogPrint, EntriesOnStandardErrorStayWholeThroughAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[1], 2), 2);
  ::close(fds[1]);
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  const std::string longTail(9000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &longTail] {
      for (int i = 0; i < 300; ++i) {
        if (i % 10 == 0) {
          logging::printf("thread {} long {} {}", t, i, longTail);
        } else {
          logging::printf("thread {} short {}", t, i);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ::dup2(saved, 2);  // closes the pipe's last write end: the reader sees its end
  ::close(saved);
  reader.join();
  ::close(fds[0]);

  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d (short \d+|long \d+ x{9000}))");
  size_t count = 0;
  size_t start = 0;
  while (start < received.size()) {
    size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last entry has no line feed";
    std::string entry = received.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(entry, line)) << entry.substr(0, 200);
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 2400u);
}

// One thread is stuck writing into a full pipe that nobody reads. Another thread's entry
// must not wait for the descriptor: it joins the stuck thread's next write. flush() then
// returns only once both entries are in the pipe. A capture swapped in and out before
// leaves standard error as it was.
TEST(LogPrint, AnEntryPrintedDuringAStuckWriteReturnsAndFlushDeliversIt) {
  { Capture before; }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[1], 2), 2);
  ::close(fds[1]);

  const std::string longTail(3 * capacity, 'x');
  std::thread stuck([&] { logging::printf("long {}", longTail); });
  int queued = 0;
  for (int i = 0; i < 10000 && queued < capacity; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
  }
  ASSERT_EQ(queued, capacity) << "the long entry never filled the pipe";

  auto printed = std::async(std::launch::async, [] { logging::print("marker"); });
  const bool returned = printed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;

  std::string received;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  logging::flush();
  ::dup2(saved, 2);  // the pipe's last write end: the reader sees its end
  ::close(saved);
  reader.join();
  stuck.join();
  printed.wait();
  ::close(fds[0]);

  EXPECT_TRUE(returned) << "print waited for another thread's write";
  // Two whole entries, the long one first. (The long line is compared as text: a regular
  // expression repeating over thousands of characters recurses once per character in
  // libstdc++, which overflows the stack in sanitizer builds.)
  const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  constexpr std::size_t kStamp = 20;  // "2024/01/20 14:03:09 "
  const std::size_t firstEnd = received.find('\n');
  ASSERT_NE(firstEnd, std::string::npos) << received.substr(0, 80);
  const std::string first = received.substr(0, firstEnd + 1);
  const std::string second = received.substr(firstEnd + 1);
  ASSERT_GT(first.size(), kStamp);
  ASSERT_GT(second.size(), kStamp);
  EXPECT_TRUE(std::regex_match(first.substr(0, kStamp), stamp)) << first.substr(0, 80);
  EXPECT_TRUE(first.substr(kStamp) == "long " + longTail + "\n") << first.substr(0, 80) << "...";
  EXPECT_TRUE(std::regex_match(second.substr(0, kStamp), stamp)) << second;
  EXPECT_EQ(second.substr(kStamp), "marker\n");
  EXPECT_EQ(received.find(longTail), received.find("long ") + 5);
}

TEST(LogQuote, EscapesLikeADoubleQuotedLiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab", "\"ab\""},
      {"", "\"\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {std::string("\a\b\f\v", 4), R"("\a\b\f\v")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},           // printable UTF-8 stays
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},   // so does an emoji
      {"\xC3\x28", R"("\xc3(")"},                      // invalid UTF-8 byte by byte
      {"\xFF", R"("\xff")"},
      {"\xC2\xA0", R"("\u00a0")"},                     // no-break space is not printable
      {"\xE2\x80\x8B", R"("\u200b")"},                 // zero-width space
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},         // private use plane
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},           // an encoded surrogate is invalid
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(logging::quote(in), out) << in;
}

TEST(LogRenderings, NumbersBooleansAndErrors) {
  EXPECT_EQ(logging::fixed6(1.5), "1.500000");
  EXPECT_EQ(logging::fixed6(2.5), "2.500000");
  EXPECT_EQ(logging::fixed6(-0.0000004), "-0.000000");
  EXPECT_EQ(logging::fixed6(123456789.125), "123456789.125000");
  EXPECT_EQ(logging::boolText(true), "true");
  EXPECT_EQ(logging::boolText(false), "false");
  EXPECT_EQ(logging::pad2(5), "05");
  EXPECT_EQ(logging::pad2(12), "12");
  EXPECT_EQ(logging::pad2(123), "123");
  EXPECT_EQ(logging::errorText(errors::Error()), "<nil>");
  EXPECT_EQ(logging::errorText(errors::New("TOKEN_INVALID")), "TOKEN_INVALID");
  EXPECT_EQ(logging::errorText(errors::New("")), "");
}

}  // namespace
