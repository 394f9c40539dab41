// Figures of a running process from /proc, for checking what a process holds after load.
#pragma once

#include <sys/types.h>

namespace ws_test {

// Threads, open file descriptors, resident memory (VmRSS) and its peak (VmHWM), in KiB.
struct ProcessFigures {
  long threads = -1;
  long fds = -1;
  long rssKiB = -1;
  long peakRssKiB = -1;
};
ProcessFigures processFigures(pid_t pid);

}  // namespace ws_test
