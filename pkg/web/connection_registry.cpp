#include "pkg/web/connection_registry.h"

#include <algorithm>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace web {

namespace {

// A connection in the middle of a head is evicted only after every one that has sent
// nothing: ranks of the second kind lie above every rank of the first.
constexpr std::int64_t kHeadRank = std::int64_t{1} << 61;

Ticks ticksOf(std::chrono::milliseconds d) { return static_cast<Ticks>(d.count()); }

// A few sweeps per shortest limit, so that a limit is met with a lag of a fraction of it;
// never more than one per second, which is plenty for limits of a minute.
Ticks sweepPeriod(const ConnectionTimeouts& t) {
  Ticks shortest = std::min({ticksOf(t.header), ticksOf(t.keepAlive), ticksOf(t.body), ticksOf(t.send)});
  return std::clamp<Ticks>(shortest / 8, 5, 1000);
}

}  // namespace

ConnectionSlot::ConnectionSlot(LoopConnections& loop, std::int64_t acceptedAt) : loop_(loop) {
  loop_.all_.push_back(*this);
  acceptedAt_ = acceptedAt / 1000000;
  waitingSince_ = acceptedAt;
}

ConnectionSlot::~ConnectionSlot() {
  leave();
  loop_.all_.erase(loop_.all_.iterator_to(*this));
}

void ConnectionSlot::leave() {
  leaveWaitList();
  deadline_ = kNever;
  if (left_) return;
  left_ = true;
  loop_.count_.remove();
}

bool ConnectionSlot::draining() const { return loop_.draining_; }

void ConnectionSlot::leaveWaitList() {
  if (!waitHook_.is_linked()) return;
  LoopConnections::WaitList& list = phase_ == ConnectionPhase::kIdle ? loop_.idle_ : loop_.heads_;
  const bool first = &list.front() == this;
  list.erase(list.iterator_to(*this));
  if (first) loop_.publishRank();
}

void ConnectionSlot::waitForRequest() {
  leaveWaitList();
  phase_ = ConnectionPhase::kIdle;
  if (fresh_) {
    // The head limit counts from accept.
    deadline_ = acceptedAt_ + ticksOf(loop_.timeouts_.header) + loop_.period_;
  } else {
    // The exact time (a cheap clock read once per request) orders evictions across loops;
    // the deadline needs only the coarse one.
    waitingSince_ = LoopConnections::preciseClock();
    deadline_ = loop_.now_ + ticksOf(loop_.timeouts_.keepAlive) + loop_.period_;
  }
  const bool first = loop_.idle_.empty();
  loop_.idle_.push_back(*this);
  if (first) loop_.publishRank();
}

void ConnectionSlot::headStarted() {
  if (phase_ != ConnectionPhase::kIdle) return;
  leaveWaitList();
  phase_ = ConnectionPhase::kHead;
  if (!fresh_) deadline_ = loop_.now_ + ticksOf(loop_.timeouts_.header) + loop_.period_;
  const bool first = loop_.heads_.empty();
  // Ordered by waitingSince_: the head list keeps its order because each connection joins it
  // after waiting, and waits that began earlier mostly end earlier; evictOne looks only
  // at its front, an approximation that costs nothing on the way in.
  loop_.heads_.push_back(*this);
  if (first) loop_.publishRank();
}

void ConnectionSlot::becomeBusy() {
  leaveWaitList();
  phase_ = ConnectionPhase::kBusy;
  deadline_ = kNever;
  fresh_ = false;
}

void ConnectionSlot::becomeSession() {
  leaveWaitList();
  phase_ = ConnectionPhase::kSession;
  deadline_ = kNever;
  if (loop_.draining_) drainSession();
}

void ConnectionSlot::arm(std::chrono::milliseconds limit) {
  deadline_ = loop_.now_ + ticksOf(limit) + loop_.period_;
}

Ticks ConnectionSlot::deadlineIn(std::chrono::milliseconds limit) const { return loop_.now_ + ticksOf(limit); }

void ConnectionSlot::capDeadline(Ticks at) {
  if (at != kNever) deadline_ = std::min(deadline_, at + loop_.period_);
}

void ConnectionSlot::expire(ConnectionExpiry why) {
  leaveWaitList();
  if (expiry_ == ConnectionExpiry::kNone) expiry_ = why;
  deadline_ = kNever;
  interrupt();
}

LoopConnections::LoopConnections(boost::asio::io_context& io, ConnectionTimeouts timeouts, ConnectionCount& count)
    : io_(io),
      timeouts_(timeouts),
      count_(count),
      period_(sweepPeriod(timeouts)),
      now_(clock()) {}

LoopConnections::~LoopConnections() {
  // The loop's tasks, and the connections on their frames, are gone before this.
  idle_.clear();
  heads_.clear();
  all_.clear();
}

Ticks LoopConnections::clock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t LoopConnections::preciseClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LoopConnections::start() {
  boost::asio::co_spawn(
      io_,
      [this]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(io_);
        for (;;) {
          timer.expires_after(std::chrono::milliseconds(period_));
          auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
          if (ec) co_return;
          sweep();
        }
      },
      boost::asio::detached);
}

void LoopConnections::sweep() {
  now_ = clock();
  for (auto it = all_.begin(); it != all_.end(); ++it) {
    if (it->deadline_ <= now_) {
      it->expire(ConnectionExpiry::kTimedOut);
    } else if (it->phase_ == ConnectionPhase::kBusy) {
      it->checkPeer();
    }
  }
}

void LoopConnections::publishRank() {
  std::int64_t rank = kNever;
  if (!idle_.empty()) {
    rank = idle_.front().waitingSince_;
  } else if (!heads_.empty()) {
    rank = kHeadRank + heads_.front().waitingSince_;
  }
  rank_.store(rank, std::memory_order_relaxed);
}

bool LoopConnections::evictOne() {
  WaitList& from = !idle_.empty() ? idle_ : heads_;
  if (from.empty()) return false;
  from.front().expire(ConnectionExpiry::kEvicted);
  return true;
}

void LoopConnections::drain() {
  draining_ = true;
  // Idle connections close at once, but for those whose next request has already arrived:
  // closing them would reset a request that the client (a proxy, say) has just sent. They
  // are answered, and their answer is their last.
  std::vector<ConnectionSlot*> closing;
  for (ConnectionSlot& slot : idle_) {
    if (!slot.hasUnreadBytes()) closing.push_back(&slot);
  }
  for (ConnectionSlot* slot : closing) slot->expire(ConnectionExpiry::kDrained);
  for (auto& slot : all_) {
    if (slot.phase_ == ConnectionPhase::kSession) slot.drainSession();
  }
}

}  // namespace web
