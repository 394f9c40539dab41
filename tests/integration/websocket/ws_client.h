// A small WebSocket client over a plain blocking socket, for exact-frame tests: it sends
// the upgrade request and frames byte for byte as told, and reads the server's frames as
// they arrive (close frames with any code, also ones a conforming client would refuse).
// Every read waits at most the client's deadline and then throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ws_test {

enum Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

struct Frame {
  std::uint8_t opcode = 0;
  bool fin = true;
  std::string payload;

  bool isClose() const { return opcode == kClose; }
  // For a close frame: the code (0 when the body is empty) and the reason.
  std::uint16_t closeCode() const;
  std::string closeReason() const;
};

struct UpgradeAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // for refusals (by Content-Length)
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

// A key that is the base64 form of 16 bytes.
inline constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

class WsClient {
 public:
  explicit WsClient(int port, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Sends "GET <target>" with Host, Connection, Upgrade, Sec-WebSocket-Version and -Key, the
  // subprotocol list when not empty, and `extra` fields; reads the answer's head (and the
  // body of a refusal). `trailing` bytes go out in the same write, right after the head.
  UpgradeAnswer upgrade(const std::string& protocols = "",
                        const std::vector<std::pair<std::string, std::string>>& extra = {},
                        const std::string& trailing = "", const std::string& target = "/query");
  // Sends a whole request as given and reads the answer's head and body.
  UpgradeAnswer rawRequest(const std::string& request);

  // A masked frame, as a client must send.
  static std::string encodeFrame(std::uint8_t opcode, const std::string& payload, bool fin = true);
  void sendFrame(std::uint8_t opcode, const std::string& payload, bool fin = true);
  void sendText(const std::string& text) { sendFrame(kText, text); }
  void sendClose(std::uint16_t code, const std::string& reason = "");
  void sendRaw(const std::string& bytes);

  // The next frame; nothing when the server ended the connection first. Throws at the
  // deadline.
  std::optional<Frame> readFrame();
  // The next text frame's payload; throws when the next frame is of another kind or the
  // connection ended.
  std::string readText();
  // Reads frames until the connection ends; returns the text frames seen before it and,
  // through `close`, the close frame when one came (answered with a close frame of the
  // same code, as a client does).
  std::vector<std::string> readUntilEnd(std::optional<Frame>* close = nullptr);
  // Half-closes the sending side (the server reads end of stream).
  void shutdownSend();
  // Ends the connection at once with a reset.
  void reset();

 private:
  bool fill();  // more bytes into buffer_; false at end of stream
  std::string take(std::size_t n);

  int fd_ = -1;
  std::chrono::milliseconds deadline_;
  std::string buffer_;
};

}  // namespace ws_test
