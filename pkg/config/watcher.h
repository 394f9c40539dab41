// Watching the configuration file and reloading the store when it changes.
//
// The folder that holds the store's file is watched with inotify on a thread of its
// own. For every event in that folder the file's real path (symbolic links resolved)
// is computed again, and the store is reloaded when
//   - the event concerns the file itself and is a write (IN_MODIFY, IN_CLOSE_WRITE)
//     or a creation (IN_CREATE, IN_MOVED_TO), or
//   - the real path is not empty and differs from the remembered one, which then
//     becomes the remembered one (a link, or a link in the chain, was swapped).
// A failed reload keeps the previous contents. After every reload, failed or not,
// the change callback gets the event's absolute path.
//
// Watching ends for good when the file is removed or renamed away (IN_DELETE,
// IN_MOVED_FROM), when the folder itself goes (IN_DELETE_SELF, IN_IGNORED), or when
// inotify reports an error (including a queue overflow); later changes are not seen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/config/store.h"
#include "pkg/errors/errors.h"

struct inotify_event;

namespace config {

// The change callback that start-up installs: the log line
// "config file changed <path>".
void logFileChanged(std::string_view event_path);

class Watcher {
 public:
  using OnChange = std::function<void(const std::string& event_path)>;

  // Starts watching the folder of store.path(); the store must have been loaded from a
  // file and must outlive the watcher. Returns once the watch is in place; events from
  // then on are seen. Fails when inotify or the thread cannot be set up.
  static errors::Result<std::unique_ptr<Watcher>> start(Store& store, OnChange on_change);

  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();  // stop(), then waits for the thread

  // Hands a watcher over to the process: its thread runs on, detached, until watching
  // ends; the watcher and its descriptors are never released.
  static void keepForProcess(std::unique_ptr<Watcher> watcher);

  // Ends watching; the thread finishes without handling further events.
  void stop();

  // Returns once every event queued before the call has been handled, or watching has
  // ended. Lets a caller that changed the folder know that the watcher has caught up.
  void sync();

  // False once watching has ended, for whatever reason.
  bool watching() const { return watching_.load(std::memory_order_acquire); }

 private:
  Watcher(Store& store, OnChange on_change, int inotify_fd, int control_fd, std::string folder,
          std::string real_path);

  void run();
  void loop();  // returns when watching ends
  // Reads and handles the queued events until none is left; false ends watching.
  bool drainEvents();
  // Handles one event; false ends watching.
  bool handle(const inotify_event& event);
  void finish();

  Store& store_;
  OnChange on_change_;
  int inotify_fd_;
  int control_fd_;      // eventfd that wakes the thread for stop() and sync()
  std::string folder_;  // absolute, lexically normal
  std::string real_path_;

  std::atomic<bool> watching_{true};
  std::atomic<bool> stop_requested_{false};
  std::mutex mutex_;
  std::condition_variable synced_;
  std::uint64_t sync_requested_ = 0;  // guarded by mutex_
  std::uint64_t sync_done_ = 0;       // guarded by mutex_
  std::thread thread_;
};

}  // namespace config
