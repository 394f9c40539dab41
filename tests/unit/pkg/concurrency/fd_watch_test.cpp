#include "pkg/concurrency/fd_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "pkg/concurrency/fiber.h"

namespace {

namespace asio = boost::asio;

// A pipe with a non-blocking read end, read the way a client library reads a socket: try,
// and wait only when the try found nothing.
struct Pipe {
  int fds[2];
  Pipe() {
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void put(char c) const { ASSERT_EQ(::write(fds[1], &c, 1), 1); }
  bool tryTake(char* c) const { return ::read(fds[0], c, 1) == 1; }
};

// In a fiber on `io`: `rounds` times, finds the pipe empty, has the loop fill it once the
// fiber waits, waits, and takes the byte. Gives how many rounds ended with the byte.
int waitRounds(asio::io_context& io, concurrency::FdWatch& watch, const Pipe& pipe, int rounds) {
  int done = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await concurrency::runInFiber([&] {
      for (int i = 0; i < rounds; ++i) {
        char c = 0;
        if (pipe.tryTake(&c)) return;  // nothing may be there yet
        asio::post(io, [&pipe, i] { pipe.put(static_cast<char>('a' + i)); });
        do watch.wait(pipe.fds[0], false);  // may end early: try again
        while (!pipe.tryTake(&c));
        if (c != 'a' + i) return;
        if (watch.loop() != &io) return;
        ++done;
      }
    });
  }, asio::detached);
  io.run_for(std::chrono::seconds(30));
  return done;
}

// The registration is kept between waits: every later wait still sees the new byte, which
// only shows as a change of state to a registration that stays.
TEST(FdWatch, RepeatedWaitsOnOneLoopEachSeeTheNextByte) {
  Pipe pipe;
  asio::io_context io(1);
  concurrency::FdWatch watch;
  EXPECT_EQ(watch.loop(), nullptr);
  EXPECT_EQ(waitRounds(io, watch, pipe, 5), 5);
  EXPECT_EQ(watch.loop(), &io);
}

TEST(FdWatch, AWaitFromAnotherLoopMovesTheRegistration) {
  Pipe pipe;
  asio::io_context first(1), second(1);
  concurrency::FdWatch watch;
  EXPECT_EQ(waitRounds(first, watch, pipe, 2), 2);
  EXPECT_EQ(waitRounds(second, watch, pipe, 2), 2);
  EXPECT_EQ(watch.loop(), &second);
  first.restart();
  EXPECT_EQ(waitRounds(first, watch, pipe, 2), 2);  // and back
}

// A loop that ends drops what was registered with it; the descriptor stays open, and the
// watch is still usable.
TEST(FdWatch, ALoopThatEndsDropsItsRegistrations) {
  Pipe pipe;
  concurrency::FdWatch watch;
  {
    auto io = std::make_unique<asio::io_context>(1);
    EXPECT_EQ(waitRounds(*io, watch, pipe, 1), 1);
    EXPECT_EQ(watch.loop(), io.get());
  }
  EXPECT_EQ(watch.loop(), nullptr);
  EXPECT_NE(::fcntl(pipe.fds[0], F_GETFD), -1) << "the descriptor was closed";
  asio::io_context next(1);
  EXPECT_EQ(waitRounds(next, watch, pipe, 1), 1);
  watch.forget();
  EXPECT_EQ(watch.loop(), nullptr);
  EXPECT_NE(::fcntl(pipe.fds[0], F_GETFD), -1);
}

TEST(FdWatch, OutsideAFiberAWaitPollsAndLeavesTheRegistration) {
  Pipe pipe;
  asio::io_context io(1);
  concurrency::FdWatch watch;
  EXPECT_EQ(waitRounds(io, watch, pipe, 1), 1);
  pipe.put('z');
  watch.wait(pipe.fds[0], false);
  char c = 0;
  EXPECT_TRUE(pipe.tryTake(&c));
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(watch.loop(), &io);
  EXPECT_EQ(concurrency::FdWatch::currentLoop(), nullptr);
}

}  // namespace
