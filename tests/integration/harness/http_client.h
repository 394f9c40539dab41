// A small HTTP/1.1 client over a plain socket, for exact-byte tests against the service.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
  // Every value of a header, in order.
  std::vector<std::string> headerValues(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends bytes as they are.
  void sendRaw(const std::string& bytes);
  // Reads one response; `head` says the request was HEAD (no body follows). Throws
  // when the connection ends before a whole response arrived.
  // Interim 1xx answers are skipped unless `skipInterim` is false.
  HttpResponse readResponse(bool head = false, bool skipInterim = true);
  // Everything the server sends until it closes the connection.
  std::string readUntilClosed();
  // True when the server has closed the connection (reads end of stream).
  bool closedByServer();

  // Sends a request with "Host" and, for a body, "Content-Length", and reads the answer.
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "");

 private:
  bool fill();  // reads more bytes into buffer_; false at end of stream
  std::string readLine();

  int fd_ = -1;
  int port_;
  std::string buffer_;
};

// One request on a fresh connection.
HttpResponse fetch(int port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = "");

}  // namespace harness
