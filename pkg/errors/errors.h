// Error values returned across module boundaries.
//
// A function that can fail returns its result together with an `Error`; an empty
// error means success. The message is the exact text a caller (and in the end the
// client) sees, so it is passed up unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace errors {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message) : message_(std::move(message)) {}

  // True when this holds an error.
  explicit operator bool() const { return message_.has_value(); }
  bool ok() const { return !message_.has_value(); }

  // The error's text; empty for no error.
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }

  // The "%v" rendering: the message, or "<nil>" for no error.
  std::string text() const { return message_ ? *message_ : std::string("<nil>"); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::optional<std::string> message_;
};

inline Error New(std::string_view message) { return Error(std::string(message)); }

// A value together with the error of producing it; `value` is meaningful only when `err` is empty.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace errors
