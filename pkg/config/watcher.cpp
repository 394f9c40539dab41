/*
 * Runs a background thread that reloads the store when its file changes. start() opens an eventfd
 * for requests and an inotify watch on the file's folder, then launches the thread, which sits in
 * loop() until one of the two descriptors has something to read. Queued events go through
 * drainEvents() to handle(), whose false result travels back up and ends the watch. stop() and
 * sync() write to the eventfd, and finish() releases anyone still waiting in sync(). The mutex
 * guards the sync counters and orders the end of watching against those waiters.
 */
#include "pkg/config/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "pkg/log/log.h"

namespace config {
namespace {

// A write counts once the writer closes the file: IN_MODIFY would reload a half-written
// file, and it fires on every append to any file of the folder (a log file kept beside
// the configuration wakes the watcher for each line).
constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_DELETE | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
// IN_MOVED_TO matters for programs that save by writing a temporary file and renaming it over the
// old one: the file's own name then sees no close after writing.
constexpr std::uint32_t kWriteOrCreate = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t kRemoval = IN_DELETE | IN_MOVED_FROM;

// The real path of `path`, or "" when it cannot be resolved (it does not exist, say).
std::string realPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

void logFileChanged(std::string_view event_path) {
  std::string line = "config file changed ";
  line.append(event_path);
  logging::print(line);
}

errors::Result<std::unique_ptr<Watcher>> Watcher::start(Store& store, OnChange on_change) {
  if (store.path().empty()) return {nullptr, errors::New("config: the store was not loaded from a file")};
  // handle() compares whole path strings, so the folder is put in normal form here;
  // "/etc/app/./main.yaml" gives "/etc/app".
  std::string folder = std::filesystem::path(store.path()).parent_path().lexically_normal().string();

  int control_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (control_fd < 0) return {nullptr, errors::New(std::string("eventfd: ") + std::strerror(errno))};
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    // The error text is built before close(), which may overwrite errno.
    errors::Error err = errors::New(std::string("inotify_init1: ") + std::strerror(errno));
    ::close(control_fd);
    return {nullptr, err};
  }
  if (::inotify_add_watch(inotify_fd, folder.c_str(), kWatchMask) < 0) {
    errors::Error err = errors::New("inotify_add_watch " + folder + ": " + std::strerror(errno));
    ::close(inotify_fd);
    ::close(control_fd);
    return {nullptr, err};
  }

  // From here the watcher owns both descriptors, so the later failure path need not close them
  // itself.
  std::unique_ptr<Watcher> watcher(new Watcher(store, std::move(on_change), inotify_fd, control_fd,
                                                std::move(folder), realPath(store.path())));
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  } catch (const std::system_error& e) {
    watcher->watching_ = false;  // the destructor closes both descriptors
    return {nullptr, errors::New(std::string("config watcher thread: ") + e.what())};
  }
  return {std::move(watcher), {}};
}

Watcher::Watcher(Store& store, OnChange on_change, int inotify_fd, int control_fd, std::string folder,
                 std::string real_path)
    : store_(store),
      on_change_(std::move(on_change)),
      inotify_fd_(inotify_fd),
      control_fd_(control_fd),
      folder_(std::move(folder)),
      real_path_(std::move(real_path)) {}

Watcher::~Watcher() {
  // The order matters: stop() wakes the thread out of a poll that has no time-out, and the join
  // makes sure nobody uses the descriptors when they are closed. A thread that ran has already
  // closed the inotify descriptor in finish() and left -1, so the check below prevents a second
  // close.
  stop();
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  ::close(control_fd_);
}

void Watcher::keepForProcess(std::unique_ptr<Watcher> watcher) {
  static std::mutex kept_mutex;
  static std::vector<Watcher*>* kept = new std::vector<Watcher*>;  // never destroyed
  if (watcher == nullptr) return;
  // A joinable std::thread has to be joined or detached before it is destroyed; detaching lets the
  // loop go on using the watcher, which therefore stays allocated.
  if (watcher->thread_.joinable()) watcher->thread_.detach();
  std::lock_guard lock(kept_mutex);
  kept->push_back(watcher.release());
}

void Watcher::stop() {
  // The flag is set before the wake-up is written, so the thread finds it when it reads the
  // eventfd.
  stop_requested_.store(true, std::memory_order_release);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(control_fd_, &one, sizeof one);
}

void Watcher::sync() {
  // The lock is held from the check until the wait begins. finish() clears the flag under the same
  // mutex, so its notification cannot fall between the two. The change callback must not call
  // this, because the waiting thread would be the one that has to advance sync_done_.
  std::unique_lock lock(mutex_);
  if (!watching()) return;
  std::uint64_t ticket = ++sync_requested_;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(control_fd_, &one, sizeof one);
  synced_.wait(lock, [&] { return sync_done_ >= ticket || !watching(); });
}

void Watcher::run() {
  try {
    loop();
  } catch (...) {
    // Nothing may escape the thread; watching just ends.
  }
  // Placed after the try block so that it also runs when loop() threw; otherwise callers of sync()
  // would wait forever.
  finish();
}

void Watcher::loop() {
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {control_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      // Reading resets the eventfd counter, so several requests can share one wake-up. It comes
      // before the ticket is read: a request arriving later makes the descriptor readable again
      // and gets its own round.
      [[maybe_unused]] ssize_t n = ::read(control_fd_, &count, sizeof count);
      if (stop_requested_.load(std::memory_order_acquire)) return;
      std::uint64_t ticket;
      {
        std::lock_guard lock(mutex_);
        // Taken before draining, so only requests whose earlier events are covered get answered.
        // With callers holding tickets 1 and 2, reading 2 here releases both after one drain.
        ticket = sync_requested_;
      }
      // Everything the requester did before asking is already in the queue.
      if (!drainEvents()) return;
      {
        std::lock_guard lock(mutex_);
        sync_done_ = ticket;
      }
      synced_.notify_all();
      continue;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if ((fds[0].revents & POLLIN) && !drainEvents()) return;
  }
}

void Watcher::finish() {
  ::close(inotify_fd_);  // releases the watch and whatever the kernel still queues
  inotify_fd_ = -1;
  {
    std::lock_guard lock(mutex_);
    watching_.store(false, std::memory_order_release);
  }
  synced_.notify_all();
}

bool Watcher::drainEvents() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptor is non-blocking, so EAGAIN is the normal way out of this loop and keeps the
      // watch going.
      return errno == EAGAIN || errno == EWOULDBLOCK;  // empty queue, or an error of the watch
    }
    if (n == 0) return false;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + offset);
      if (!handle(*event)) return false;
      // The length counts the name's padding: "app.yaml" needs 9 bytes with its terminator and is
      // padded to 16, so the next event starts 16 + 16 = 32 bytes on.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

bool Watcher::handle(const inotify_event& event) {
  // After an overflow events have been lost, and after IN_IGNORED the kernel has dropped the
  // watch.
  if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED)) return false;

  std::filesystem::path event_path(folder_);
  // The name is padded with null bytes, which strnlen cuts off; an event about the folder itself
  // has no name and keeps the folder's path.
  if (event.len > 0) event_path /= std::string_view(event.name, ::strnlen(event.name, event.len));
  const std::string path = event_path.lexically_normal().string();
  const bool is_file = path == store_.path();

  std::string current = realPath(store_.path());
  // Catches a swap the event's name does not reveal: if main.yaml points through the link "data"
  // and "data" is replaced, the event names "data" only. An unresolvable path does not count, so
  // the remembered one survives until the link works again.
  const bool relinked = !current.empty() && current != real_path_;
  if ((is_file && (event.mask & kWriteOrCreate)) || relinked) {
    if (relinked) real_path_ = std::move(current);
    try {
      (void)store_.reload();  // a failed reload keeps the previous contents, silently
      if (on_change_) on_change_(path);
    } catch (...) {
      // Out of memory while reading, or a callback that threw: the watch goes on.
    }
    return true;
  }
  if (is_file && (event.mask & kRemoval)) return false;
  if (event.mask & IN_DELETE_SELF) return false;
  return true;
}

}  // namespace config
