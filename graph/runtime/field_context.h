// Field contexts: where in the response the code that runs is, and what it works under.
//
// Execution passes one FieldContext by reference down the call chain; it is the request
// context of execution (resolvers receive it first). Pushing makes a child on the caller's
// stack that refers to its parent, so concurrent tasks of one operation each see their own
// chain, and through it the same operation context and response context (error list):
//
//   FieldContext root = FieldContext::forRequest(ctx);        // ctx: context::Context with
//                                                             // operation and response context
//   FieldContext query = root.pushObject("Query");            // the root object, no field
//   FieldContext inner = query.pushRootField("Query", f);     // what root-field middleware sees
//   FieldContext fc = inner.pushField("Query", f, true, true, staffChildren);
//   FieldContext element = fc.pushIndex(2, ResultRef::of(*list[2]));
//   FieldContext name = element.pushField("Staff", nameField);
//   name.path();                                              // ["staffListBySearch", 2, "name"]
//   FieldContext arg = fc.pushArgument("page");               // ["staffListBySearch", "page"]
//
// The links are plain structs rather than values of the generic context::Context chain:
// a link costs a few words on the stack and no allocation, and finding the operation or
// the error list takes no walk up the chain (every link carries them). base() is the
// request's own context::Context (the authentication record and whatever the HTTP layers
// attached); withBase() replaces it for a middleware.
//
// The path of a context is computed from its chain: a field link adds its response key,
// an element link its index, an argument link the argument's name; the request, object
// and root-field links add nothing. Paths are built only when an error needs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "graph/runtime/collect.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/operation_context.h"
#include "graph/runtime/response_context.h"
#include "graph/runtime/values.h"
#include "pkg/context/context.h"
#include "pkg/errors/errors.h"

namespace graph::runtime {

// ---- Coerced arguments ------------------------------------------------------------------------

// One coerced argument value: none, a text (String, ID, enum), an integer, a float, a truth
// value, or a raw value for lists and input objects.
using ArgumentValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, RawValue>;

// The coerced arguments of a field by name, in the order they were set (declaration order).
// Names are views that must outlive the map (schema or static names).
class FieldArguments {
 public:
  struct Entry {
    std::string_view name;
    ArgumentValue value;
  };

  // Sets `name`, replacing an earlier value.
  void set(std::string_view name, ArgumentValue value);
  // The entry's value, or null when the argument has no entry.
  const ArgumentValue* find(std::string_view name) const;

  // A text argument: its text; empty when absent, none or not a text.
  const std::string& text(std::string_view name) const;
  // An optional text argument: null when absent, none or not a text.
  const std::string* optionalText(std::string_view name) const;
  // An Int argument: none when absent, none or not an integer.
  std::optional<std::int64_t> integer(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;

  std::size_t size() const { return entries_.size(); }
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + entries_.size(); }

 private:
  boost::container::small_vector<Entry, 4> entries_;
};

// ---- Field contexts ---------------------------------------------------------------------------

class FieldContext {
 public:
  enum class Kind : std::uint8_t {
    Request,    // the top: the request's context, operation and response
    Object,     // an object with no field of its own (a root object)
    Field,      // a field of an object
    RootField,  // a root field as its middleware sees it, before its field context
    Index,      // an element of a list
    Argument,   // an argument of a field (a path element only)
  };

  // Builds the context of a child field from a selected sub-field of the result type.
  using ChildLookup = errors::Result<FieldContext> (*)(const FieldContext& self, const CollectedField& child);

  // Refers to nothing; only for places that need a value before one is known.
  FieldContext() noexcept = default;

  // The top of an execution: `base` must carry an operation context and a response context
  // (a Fault names the missing one).
  static FieldContext forRequest(const context::Context& base);
  static FieldContext forRequest(const context::Context& base, const OperationContext& op, ResponseContext& response);

  // Children. The child refers to this context, which must outlive it.
  FieldContext pushObject(std::string_view objectName) const {
    FieldContext c(*this, Kind::Object);
    c.object = objectName;
    return c;
  }
  FieldContext pushField(std::string_view objectName, const CollectedField& f, bool method = false,
                         bool resolver = false, ChildLookup children = nullptr) const {
    FieldContext c(*this, Kind::Field);
    c.object = objectName;
    c.field = &f;
    c.isMethod = method;
    c.isResolver = resolver;
    c.childLookup = children;
    return c;
  }
  FieldContext pushRootField(std::string_view objectName, const CollectedField& f) const {
    FieldContext c(*this, Kind::RootField);
    c.object = objectName;
    c.field = &f;
    return c;
  }
  FieldContext pushIndex(std::size_t i, ResultRef element = {}) const {
    FieldContext c(*this, Kind::Index);
    c.index_ = i;
    c.result = element;
    return c;
  }
  FieldContext pushArgument(std::string_view argumentName) const {
    FieldContext c(*this, Kind::Argument);
    c.argument_ = argumentName;
    return c;
  }

  // A copy of this context (same place, same parent) that runs under `base` instead.
  FieldContext withBase(const context::Context& newBase) const {
    FieldContext c = *this;
    c.base_ = &newBase;
    return c;
  }

  // ---- The record --------------------------------------------------------------------------
  // The object type the field belongs to ("Query", "Staff").
  std::string_view object;
  // The collected field; null for request, object and element links.
  const CollectedField* field = nullptr;
  // The field is backed by a method / a resolver call.
  bool isMethod = false;
  bool isResolver = false;
  // The coerced arguments, once parsed; null before (and for fields without).
  const FieldArguments* args = nullptr;
  // The field's result once known; for an element, the element.
  ResultRef result;
  ChildLookup childLookup = nullptr;

  // ---- The chain ---------------------------------------------------------------------------
  Kind kind() const { return kind_; }
  // The context this one was pushed on; null at the top.
  const FieldContext* link() const { return link_; }
  // The nearest enclosing object, field or element context (skipping root-field and
  // argument links); null when there is none.
  const FieldContext* parent() const;
  // An element link's index; 0 otherwise.
  std::size_t index() const { return index_; }
  // An argument link's name; empty otherwise.
  std::string_view argumentName() const { return argument_; }

  const context::Context& base() const { return *base_; }
  const OperationContext& operation() const { return *op_; }
  ResponseContext& response() const { return *response_; }

  // The current path.
  Path path() const;
  // Whether the path of this context equals `other` (without building it).
  bool pathEquals(const Path& other) const;

  // The context of a sub-field of this field's result, through childLookup.
  errors::Result<FieldContext> child(const CollectedField& f) const;

  // ---- Errors ------------------------------------------------------------------------------
  // Records `err` at this context's path (a record without a path gets it; the presenter runs).
  void addError(RaisedError err) const { response_->addError(path(), std::move(err)); }
  template <class... Args>
  void addErrorf(fmt::format_string<Args...> format, Args&&... args) const {
    response_->addError(path(), errors::Error(fmt::format(format, std::forward<Args>(args)...)));
  }
  // Whether an error whose path is exactly this context's path has been recorded.
  bool hasErrorHere() const { return response_->hasErrorAt(path()); }
  // A record with `message` at this path, not recorded (for errors handed back to a caller).
  GraphqlError errorHere(std::string message) const { return makeError(std::move(message), path()); }
  // The operation's recover function's record for `fault` at this path, not recorded.
  GraphqlError recoverFault(std::exception_ptr fault) const;
  // recoverFault() and record it.
  void recordFault(std::exception_ptr fault) const { addError(recoverFault(std::move(fault))); }

 private:
  const FieldContext* link_ = nullptr;
  const context::Context* base_ = nullptr;
  const OperationContext* op_ = nullptr;
  ResponseContext* response_ = nullptr;
  std::size_t index_ = 0;
  std::string_view argument_;
  Kind kind_ = Kind::Request;

  // A child link of `parent`.
  FieldContext(const FieldContext& parent, Kind kind) noexcept
      : link_(&parent), base_(parent.base_), op_(parent.op_), response_(parent.response_), kind_(kind) {}
};

// ---- Field execution helpers ------------------------------------------------------------------

inline constexpr std::string_view kMustNotBeNull = "must not be null";
inline constexpr std::string_view kNullNotAllowed = "the requested element is null which the schema does not allow";

// Calls `resolver` (Resolved(const FieldContext&)) through the operation's field middleware,
// or directly when none is installed. The resolver receives the context to run under.
template <class F>
Resolved resolveField(const FieldContext& fc, F&& resolver) {
  const FieldMiddleware& middleware = fc.operation().fieldMiddleware;
  if (!middleware) return resolver(fc);
  return middleware(fc, ResolverFn(resolver));
}

namespace detail {
bool recordErrorsAt(const FieldContext& fc, Resolved& outcome);
}

// Records the errors of a resolver outcome at `fc`'s path; true when there were any.
inline bool recordErrors(const FieldContext& fc, Resolved& outcome) {
  return !outcome.errors.empty() && detail::recordErrorsAt(fc, outcome);
}

namespace detail {
Written runRootFieldMiddleware(const FieldContext& inner, JsonWriter& w, RootFieldFn fn);
}

// Runs `fn` (Written(const FieldContext&), writing the root field's value into `w`) through
// the operation's root-field middleware, or directly when none is installed. When the
// middleware does not call it, null is written.
template <class F>
Written runRootField(const FieldContext& inner, JsonWriter& w, F&& fn) {
  if (!inner.operation().rootFieldMiddleware) return fn(inner);
  return detail::runRootFieldMiddleware(inner, w, RootFieldFn(fn));
}

// Fault protection for writing a field: runs `fn` (Written(JsonWriter&)); an exception
// records the recover function's error at `ctx`'s path, discards what `fn` wrote and
// writes null instead.
template <class F>
Written protect(const FieldContext& ctx, JsonWriter& w, F&& fn) {
  const JsonWriter::Mark mark = w.mark();
  try {
    return fn(w);
  } catch (...) {
    ctx.recordFault(std::current_exception());
    w.rollback(mark);
    return writeNull(w);
  }
}

// A null where the schema wants a value: records `message` at `ctx`'s path unless an error
// with exactly that path is recorded already, and writes null.
Written nullInNonNull(const FieldContext& ctx, JsonWriter& w, std::string_view message = kMustNotBeNull);

namespace detail {
template <class R>
struct ResolvedType {
  using type = R;
  static constexpr bool kWithError = false;
};
template <class T>
struct ResolvedType<errors::Result<T>> {
  using type = T;
  static constexpr bool kWithError = true;
};
}  // namespace detail

// The body of a field executor, on the field's own context `fc` (already pushed, with its
// arguments), all under fault protection (see protect()):
//  1. `resolve(ctx)` runs through the field middleware and gives the value, either as a T
//     or as errors::Result<T> (a value with an error);
//  2. errors (of the resolver or the middleware) are recorded at the field's path: null;
//  3. no value (a middleware kept it back): for a non-null field "must not be null" unless
//     an error with exactly this path is recorded, and null; for a nullable field null;
//  4. otherwise the value becomes fc.result and `write(ctx, value, w)` writes it, under
//     the context the middleware passed on.
// A middleware that hands back a value of another type than T is a fault.
//
//   FieldContext fc = ctx.pushField("Staff", f);
//   return executeField(fc, w, true, [&](const FieldContext&) { return &staff.Name; },
//                       [](const FieldContext&, const std::string* v, JsonWriter& o) {
//                         return marshalString(o, *v);
//                       });
template <class Resolve, class Write>
Written executeField(FieldContext& fc, JsonWriter& w, bool nonNull, Resolve&& resolve, Write&& write) {
  using Returned = std::invoke_result_t<Resolve&, const FieldContext&>;
  using Traits = detail::ResolvedType<std::remove_cvref_t<Returned>>;
  using T = typename Traits::type;
  return protect(fc, w, [&](JsonWriter& out) -> Written {
    std::optional<T> value;
    // The context the resolver ran under: fc itself, or a copy of the one a middleware
    // passed on (which may not outlive the middleware's call).
    const FieldContext* under = &fc;
    std::optional<FieldContext> replaced;
    Resolved outcome = resolveField(fc, [&](const FieldContext& c) -> Resolved {
      if (&c != &fc) under = &replaced.emplace(c);
      if constexpr (Traits::kWithError) {
        Returned r = resolve(c);
        value.emplace(std::move(r.value));
        return Resolved(ResultRef::of(*value), std::move(r.err));
      } else {
        value.emplace(resolve(c));
        return Resolved(ResultRef::of(*value));
      }
    });
    if (recordErrors(fc, outcome)) return writeNull(out);
    if (!outcome.value.hasValue()) return nonNull ? nullInNonNull(fc, out) : writeNull(out);
    const T* result = outcome.value.template get<T>();
    if (result == nullptr) throw Fault("field middleware returned a result of another type");
    fc.result = outcome.value;
    return write(*under, *result, out);
  });
}

}  // namespace graph::runtime
