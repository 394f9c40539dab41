// A ResponseWriter that keeps everything in memory, for handler tests.
#pragma once

#include <string>

#include "pkg/web/response_writer.h"

namespace testing_support {

class ResponseRecorder : public web::ResponseWriter {
 public:
  web::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  boost::asio::awaitable<errors::Error> write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    co_return errors::Error();
  }
  boost::asio::awaitable<errors::Error> flush() override { co_return errors::Error(); }
  int status() const override { return status_; }

  // The status as the client would see it (200 when the handler wrote nothing).
  int code() const { return status_ == 0 ? 200 : status_; }
  const std::string& body() const { return body_; }
  const web::Headers& headers() const { return headers_; }

 private:
  web::Headers headers_;
  int status_ = 0;
  std::string body_;
};

}  // namespace testing_support
