// A pipe whose read end a fiber waits on, through FdWatch, for the fiber and task-group tests.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/concurrency/fd_watch.h"

namespace concurrency_test {

struct FiberPipe {
  int fds[2];
  FiberPipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~FiberPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  FiberPipe(const FiberPipe&) = delete;
  FiberPipe& operator=(const FiberPipe&) = delete;

  void put(char c = 'x') const { ASSERT_EQ(::write(fds[1], &c, 1), 1); }
  // Waits (giving the thread away when on a fiber) until a byte is there, and takes it.
  char take() const {
    concurrency::FdWatch watch;
    watch.wait(fds[0], false);
    char c = 0;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
    return c;
  }
};

}  // namespace concurrency_test
