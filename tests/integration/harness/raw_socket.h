// A plain TCP connection to 127.0.0.1 that does only what the test tells it: for cases that
// look at the socket between writes (a trickled head, a body cut short, an answer before the
// upload ends) where an HTTP client would hide what the server did.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace harness {

class RawSocket {
 public:
  explicit RawSocket(int port);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  // The client's own port.
  int localPort() const;
  // Sends all of `bytes`; false when the connection refuses some of them.
  bool send(std::string_view bytes);
  // Whether something (data or the end of the stream) is there to read within `wait`.
  bool readable(std::chrono::milliseconds wait);
  // What one read gives within `wait`; "" at the end of the stream or when nothing came.
  std::string readSome(std::chrono::milliseconds wait);
  // Everything received until the peer closes (or resets), or none when it has not closed
  // within `deadline`.
  std::optional<std::string> readUntilClosed(std::chrono::milliseconds deadline);
  // Everything received until the peer closes or sends nothing more for `quiet`.
  std::string readUntilQuiet(std::chrono::milliseconds quiet);
  // Ends the sending side: the server reads the end of the stream, and may still answer.
  void shutdownSend();

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Whether the service has read every byte that reached its end of the connection from
// `clientPort` to `servicePort`: the kernel's receive queue of that socket is empty. Bytes a
// server leaves unread on purpose (a body waiting for its turn) show there.
bool serviceReadEverything(int servicePort, int clientPort);

}  // namespace harness
