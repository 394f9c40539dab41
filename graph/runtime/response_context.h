// The response context: the error list of one response, with the error presenter and the
// recover function that fill it.
//
// The endpoint makes a fresh one for every call of an operation's response handler, and a
// deferred group gets a fresh one of its own (fresh()), so that each response carries the
// errors recorded while computing it and no others. Tasks of one operation record into the
// same list concurrently; the list locks internally.
//
//   ResponseContext response(op.errorPresenter, op.recover);
//   context::Context ctx = withResponseContext(opCtx, response);
//   ... execute under ctx ...
//   reply.errors = response.errors();
#pragma once

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "graph/runtime/errors.h"
#include "pkg/context/context.h"

namespace graph::runtime {

class ResponseContext {
 public:
  explicit ResponseContext(ErrorPresenter presenter = defaultErrorPresenter, RecoverFunc recover = defaultRecover);
  ResponseContext(const ResponseContext&) = delete;
  ResponseContext& operator=(const ResponseContext&) = delete;

  // An empty one with the same presenter and recover function (for a deferred group).
  ResponseContext fresh() const { return ResponseContext(presenter_, recover_); }

  // Records `err` raised at `path` (see ErrorList::add).
  void addError(const Path& path, RaisedError err) { errors_.add(path, std::move(err)); }
  template <class... Args>
  void addErrorf(const Path& path, fmt::format_string<Args...> format, Args&&... args) {
    errors_.addf(path, format, std::forward<Args>(args)...);
  }
  // Whether an error whose path equals `path` exactly has been recorded.
  bool hasErrorAt(const Path& path) const { return errors_.hasErrorAt(path); }

  // The recover function's record for a fault caught at `path` (not recorded by this).
  GraphqlError recover(const Path& path, std::exception_ptr fault) const;

  // A copy of the records so far, in the order they were recorded.
  std::vector<GraphqlError> errors() const { return errors_.copy(); }
  std::size_t errorCount() const { return errors_.size(); }

  const ErrorList& list() const { return errors_; }
  const ErrorPresenter& presenter() const { return presenter_; }
  const RecoverFunc& recoverFunc() const { return recover_; }

 private:
  ErrorPresenter presenter_;
  RecoverFunc recover_;
  ErrorList errors_;
};

// A child of `parent` that carries `response`.
context::Context withResponseContext(const context::Context& parent, ResponseContext& response);

// The response context `ctx` carries; a Fault "missing response context" when none.
ResponseContext& getResponseContext(const context::Context& ctx);

// The response context `ctx` carries, or null.
ResponseContext* findResponseContext(const context::Context& ctx) noexcept;

}  // namespace graph::runtime
