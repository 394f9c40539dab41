// The client connections of one event loop, and what bounds them: the deadlines of their
// reads and writes, their eviction when the server is at its connection cap, and their
// closing when the server drains.
//
// Deadlines cost no timer per read: each connection keeps one deadline, set from the loop's
// coarse clock, and a sweep on the loop (a few times per shortest limit, at most once a
// second) closes the connections whose deadline has passed. A limit is thereby met between
// its value and its value plus two sweep periods.
//
// Everything here runs on the loop's own thread, except evictionRank() and the counter of
// open connections, which the acceptor reads from its thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/intrusive/list.hpp>

namespace web {

// Milliseconds on the steady clock.
using Ticks = std::int64_t;
inline constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

// What a connection is doing, as far as its limits go.
enum class ConnectionPhase : std::uint8_t {
  kIdle,     // waiting for the first byte of a request (fresh, or between requests)
  kHead,     // reading a request head
  kBusy,     // its handler runs; a body read or an answer write arms a deadline
  kSession,  // taken over by its handler (a WebSocket): no deadline, never evicted
};

// Why a connection's I/O was interrupted.
enum class ConnectionExpiry : std::uint8_t {
  kNone,
  kTimedOut,  // a deadline passed
  kEvicted,   // closed to make room for a new connection at the cap
  kDrained,   // closed while idle because the server drains
};

struct ConnectionTimeouts {
  std::chrono::milliseconds header{60000};
  std::chrono::milliseconds keepAlive{75000};
  std::chrono::milliseconds body{60000};
  std::chrono::milliseconds send{60000};
};

// Open client connections over every loop, counted from accept to the socket's close.
struct ConnectionCount {
  std::atomic<std::size_t> open{0};
  // Called (on any loop) when the count drops to zero while `watching` is set.
  std::atomic<bool> watching{false};
  std::function<void()> onEmpty;

  void add() { open.fetch_add(1, std::memory_order_relaxed); }
  void remove() {
    if (open.fetch_sub(1, std::memory_order_acq_rel) == 1 && watching.load(std::memory_order_acquire)) onEmpty();
  }
};

class LoopConnections;

// The part of a connection that the loop's bookkeeping sees. The connection calls the
// transitions as it goes; the loop calls interrupt() when the connection must stop waiting.
class ConnectionSlot {
 public:
  // `acceptedAt`: preciseClock() when the connection was accepted.
  ConnectionSlot(LoopConnections& loop, std::int64_t acceptedAt);
  virtual ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  ConnectionPhase phase() const { return phase_; }
  ConnectionExpiry expiry() const { return expiry_; }
  bool draining() const;

  // Waiting for the next request; the head limit when the connection is fresh, otherwise
  // the keep-alive limit until the first byte.
  void waitForRequest();
  // The first bytes of a head are there: the head limit runs (from accept for a fresh
  // connection, from now otherwise).
  void headStarted();
  void becomeBusy();
  void becomeSession();
  // In kBusy: one read or write is about to wait; it must make progress within `limit`.
  void arm(std::chrono::milliseconds limit);
  void disarm() { deadline_ = kNever; }
  // The loop's coarse clock `limit` from now, for a deadline of several reads.
  Ticks deadlineIn(std::chrono::milliseconds limit) const;
  // An armed wait must also end by `at` (from deadlineIn).
  void capDeadline(Ticks at);
  // The connection is about to close: it stops counting toward the cap, so that a client
  // that sees the close can count on its place being free. The destructor does it too.
  void leave();

 protected:
  // Makes the connection's pending I/O end at once (it then looks at expiry()).
  virtual void interrupt() = 0;
  // Tells a session that the server drains.
  virtual void drainSession() = 0;
  // Called by the sweep while kBusy: a look at whether the client has gone.
  virtual void checkPeer() {}
  // Whether bytes of a request wait unread (in the socket or the connection's buffer): a
  // connection that looks idle may hold a request that just arrived.
  virtual bool hasUnreadBytes() { return false; }

 private:
  friend class LoopConnections;
  void expire(ConnectionExpiry why);
  void leaveWaitList();

  boost::intrusive::list_member_hook<> allHook_;
  boost::intrusive::list_member_hook<> waitHook_;
  LoopConnections& loop_;
  Ticks acceptedAt_ = 0;
  std::int64_t waitingSince_ = 0;  // nanoseconds on the steady clock: the eviction order
  Ticks deadline_ = kNever;
  ConnectionPhase phase_ = ConnectionPhase::kIdle;
  ConnectionExpiry expiry_ = ConnectionExpiry::kNone;
  bool fresh_ = true;      // no request yet
  bool left_ = false;
};

class LoopConnections {
 public:
  // Only keeps `io`, which may be constructed after this and must be destroyed before it:
  // destroying the loop destroys the tasks that hold its connections.
  LoopConnections(boost::asio::io_context& io, ConnectionTimeouts timeouts, ConnectionCount& count);
  ~LoopConnections();

  boost::asio::io_context& io() { return io_; }
  const ConnectionTimeouts& timeouts() const { return timeouts_; }
  ConnectionCount& count() { return count_; }

  // Starts the sweep, a task of the loop that lives as long as the loop runs.
  void start();

  // The loop's coarse clock, and the sweep period that bounds its lag.
  Ticks now() const { return now_; }
  Ticks period() const { return period_; }

  // Which loop holds the best connection to evict, comparable across loops: lower ranks
  // first; kNever when this loop has none. Any thread.
  std::int64_t evictionRank() const { return rank_.load(std::memory_order_relaxed); }
  // Closes the connection that has waited longest for a request: one that has sent nothing
  // of its next request first, then one in the middle of a head. False when there is none.
  bool evictOne();

  // Closes every connection that waits for a request with nothing of it received, tells the
  // sessions, and makes every answer from now on the last of its connection.
  void drain();
  bool draining() const { return draining_; }

  std::size_t size() const { return all_.size(); }

 private:
  friend class ConnectionSlot;
  using AllList = boost::intrusive::list<
      ConnectionSlot, boost::intrusive::member_hook<ConnectionSlot, boost::intrusive::list_member_hook<>,
                                                    &ConnectionSlot::allHook_>>;
  using WaitList = boost::intrusive::list<
      ConnectionSlot, boost::intrusive::member_hook<ConnectionSlot, boost::intrusive::list_member_hook<>,
                                                    &ConnectionSlot::waitHook_>>;

  void sweep();
  void publishRank();

 public:
  // The steady clock in Ticks, and in nanoseconds.
  static Ticks clock();
  static std::int64_t preciseClock();

 private:

  boost::asio::io_context& io_;
  ConnectionTimeouts timeouts_;
  ConnectionCount& count_;
  Ticks period_;
  Ticks now_;
  bool draining_ = false;
  AllList all_;
  WaitList idle_;   // nothing received of the next request, oldest first
  WaitList heads_;  // a head in progress, oldest wait first
  std::atomic<std::int64_t> rank_{kNever};
};

}  // namespace web
