// How a connection taken over by its handler (a WebSocket) learns that the server drains:
// it should finish what it is doing and close, as a peer that goes away.
#pragma once

#include <functional>
#include <utility>

namespace web {

class DrainNotice {
 public:
  // `callback` runs on the connection's loop when draining starts, or at once when it has
  // started already. One callback at a time: a later call replaces it, an empty one
  // clears it (do that before whatever the callback refers to goes away).
  void onDrain(std::function<void()> callback) {
    callback_ = std::move(callback);
    if (draining_ && callback_) callback_();
  }
  bool draining() const { return draining_; }

  // The server's side: draining has started.
  void notify() {
    if (draining_) return;
    draining_ = true;
    if (callback_) callback_();
  }

 private:
  std::function<void()> callback_;
  bool draining_ = false;
};

}  // namespace web
