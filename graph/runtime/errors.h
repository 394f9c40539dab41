// GraphQL error records, the error list of one response, the error presenter and the
// recover function.
//
// An error record has a message, the path of the field or argument where it arose (field
// names or aliases, and list indexes), source locations, and extensions (an ordered list
// of keys and JSON values, for instance "code"). Written as JSON its keys come in the
// order "message", "path", "locations", "extensions"; each of the last three is left out
// when empty.
//
// Errors reach the list either as records already (from parsing, validation, or code that
// builds them) or as plain error values (errors::Error from resolvers and domain code).
// The list attaches the current path to a record that has none and then hands the error to
// the presenter, which makes the record that is stored.
//
// Faults: the GraphQL layer's unexpected failures are exceptions, caught by each field's
// executor. `Fault` is the exception the layer raises itself; it records the stack where
// it was raised. The recover function turns a caught fault (a Fault or any other
// exception) into the record "internal system error" and logs the fault.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/json_value.h"
#include "graph/runtime/json_writer.h"
#include "pkg/errors/errors.h"

namespace graph::runtime {

// One step of a path: a field's response name or a list index.
class PathElement {
 public:
  PathElement(std::string name) : v_(std::move(name)) {}  // NOLINT: implicit by design
  PathElement(std::string_view name) : v_(std::string(name)) {}
  PathElement(const char* name) : v_(std::string(name)) {}
  template <std::integral I>
    requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  PathElement(I index) : v_(static_cast<std::size_t>(index)) {}

  bool isIndex() const { return std::holds_alternative<std::size_t>(v_); }
  // The name; empty for an index.
  const std::string& name() const;
  // The index; 0 for a name.
  std::size_t index() const { return isIndex() ? std::get<std::size_t>(v_) : 0; }

  friend bool operator==(const PathElement&, const PathElement&) = default;

 private:
  std::variant<std::string, std::size_t> v_;
};

using Path = std::vector<PathElement>;

// A position in a document, both counted from 1.
struct Location {
  int line = 0;
  int column = 0;
  friend bool operator==(const Location&, const Location&) = default;
};

struct GraphqlError {
  std::string message;
  Path path;
  std::vector<Location> locations;
  std::vector<JsonMember> extensions;

  // Sets the extension `key`, replacing an earlier value in its place or appending.
  void setExtension(std::string key, JsonValue value);
  // The value of the extension `key`, or null.
  const JsonValue* extension(std::string_view key) const;

  friend bool operator==(const GraphqlError&, const GraphqlError&) = default;
};

// A record with just a message (and the path given).
inline GraphqlError makeError(std::string message, Path path = {}) {
  return GraphqlError{std::move(message), std::move(path), {}, {}};
}

// An error on its way into a list: a record, or a plain error value.
using RaisedError = std::variant<GraphqlError, errors::Error>;

// Makes the stored record of an error raised at `currentPath`.
using ErrorPresenter = std::function<GraphqlError(const Path& currentPath, RaisedError err)>;

// A record passes unchanged; a plain error becomes a record with the error's text as its
// message and `currentPath` as its path.
GraphqlError defaultErrorPresenter(const Path& currentPath, RaisedError err);

// The exception the GraphQL layer raises for an unexpected failure. The stack is recorded
// where it is constructed.
class Fault : public std::exception {
 public:
  explicit Fault(std::string value);
  const char* what() const noexcept override { return value_.c_str(); }
  const std::string& value() const { return value_; }
  // The stack at construction, one frame per line.
  std::string trace() const;

 private:
  std::string value_;
  std::vector<const void*> frames_;
};

constexpr std::string_view kInternalSystemError = "internal system error";

// Turns a caught fault into a record at `currentPath`.
using RecoverFunc = std::function<GraphqlError(const Path& currentPath, std::exception_ptr fault)>;

// Writes one log entry: the fault's value, an empty line, and the stack trace (where a
// Fault was raised; for other exceptions, where this is called). Returns the record
// "internal system error" at `currentPath`.
GraphqlError defaultRecover(const Path& currentPath, std::exception_ptr fault);

// The text of a caught fault: a Fault's or standard exception's what(), or "unknown fault".
std::string faultValue(std::exception_ptr fault);

// The errors of one response (or one deferred group: each gets a list of its own), safe to
// add to from concurrent tasks.
class ErrorList {
 public:
  explicit ErrorList(ErrorPresenter presenter = defaultErrorPresenter);

  ErrorList(const ErrorList&) = delete;
  ErrorList& operator=(const ErrorList&) = delete;

  // Records `err` raised at `currentPath`: a record without a path gets `currentPath`, then
  // the presenter makes the stored record. An empty errors::Error (no error) records nothing.
  void add(const Path& currentPath, RaisedError err);

  // Records a plain error with the formatted message.
  template <class... Args>
  void addf(const Path& currentPath, fmt::format_string<Args...> format, Args&&... args) {
    add(currentPath, errors::Error(fmt::format(format, std::forward<Args>(args)...)));
  }

  // Whether a record whose path equals `path` exactly has been stored.
  bool hasErrorAt(const Path& path) const;

  // The stored records, in the order they were added.
  std::vector<GraphqlError> copy() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  ErrorPresenter presenter_;
  mutable std::mutex mu_;
  std::vector<GraphqlError> errors_;
  std::unordered_multimap<std::size_t, std::size_t> byPath_;  // path hash -> index in errors_
};

// A path's hash, for finding records by path.
std::size_t hashPath(const Path& path);

// Writes one record as a JSON object.
void writeError(JsonWriter& w, const GraphqlError& err);
// Writes records as a JSON array.
void writeErrors(JsonWriter& w, std::span<const GraphqlError> errs);
// One record as JSON text.
std::string errorJson(const GraphqlError& err);

}  // namespace graph::runtime
