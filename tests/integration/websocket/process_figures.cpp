/*
 * Reads a process's thread count and memory from /proc status lines and counts the entries of its
 * fd directory. A figure that cannot be read stays at -1.
 */
#include "integration/websocket/process_figures.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <sstream>

namespace ws_test {

ProcessFigures processFigures(pid_t pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string name;
    long value = -1;
    in >> name >> value;
    if (name == "Threads:") f.threads = value;
    if (name == "VmRSS:") f.rssKiB = value;
    if (name == "VmHWM:") f.peakRssKiB = value;
  }
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    f.fds = 0;
    while (dirent* e = ::readdir(d)) {
      // Skips "." and ".."; descriptors are named by number. A process measuring itself also
      // counts the descriptor opendir holds.
      if (e->d_name[0] != '.') ++f.fds;
    }
    ::closedir(d);
  }
  return f;
}

}  // namespace ws_test
