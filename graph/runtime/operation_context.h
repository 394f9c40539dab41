// The per-operation record: everything an operation's execution reads, made once when the
// operation is prepared and read-only while it runs.
//
// It holds the request's query text and operation name, the variables coerced against the
// operation, the parsed and validated document (shared with the query cache) and the
// chosen operation, the field and root-field middleware, the recover function, the error
// presenter, the introspection switch and the pool that runs concurrent fields. It also
// caches field collection for the operation (collect.h); that cache is safe for concurrent
// use, everything else is only read.
//
// It travels in the request context:
//
//   OperationContext op(document, *operation);
//   op.variables = coercedVariables;
//   context::Context ctx = withOperationContext(requestCtx, op);
//   ...
//   const OperationContext& same = getOperationContext(ctx);   // a Fault when absent
//
// The record must outlive every context made from it.
//
// Middleware. A field middleware wraps each call of a field's resolver; a root-field
// middleware wraps the execution of each root field. Both may replace the context they
// pass on (withBase() of field_context.h); whatever such a context refers to must stay
// alive until the operation has been written. With none installed (null), fields call
// their functions directly; see resolveField() and runRootField() in field_context.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "graph/runtime/answer_budget.h"
#include "graph/runtime/ast.h"
#include "graph/runtime/collect.h"
#include "graph/runtime/errors.h"
#include "graph/runtime/marshal.h"
#include "graph/runtime/values.h"
#include "pkg/context/context.h"
#include "pkg/errors/errors.h"

namespace concurrency {
class Allowance;
class WorkerPool;
}

namespace graph::runtime {

class FieldContext;

// Root fields, or list elements, of one object that run at once, at most, by default. An
// operation of this many fields or fewer runs them all side by side; a document of ten
// thousand aliases holds no more database connections than this.
inline constexpr std::size_t kDefaultMaxFieldsInFlight = 4;

// Fields, or list elements, that run beside the first of their object, over all operations
// at once, at most, by default. An object's first field always runs; the others take places
// from what is left and run one after another when none is. A few operations of many fields
// thus cannot hold most of the database's connections between them, while the single root
// field of most operations never waits for a place.
inline constexpr std::size_t kDefaultMaxSideBySideFields = 8;

// A reference to a callable, for callbacks that are called only during the call they are
// passed to. Copying it copies the reference.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& fn) noexcept  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(fn)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// A reference to a field's result, of whatever type its resolver returns, for middleware and
// child lookups that look at results without knowing their types. Empty: no value.
class ResultRef {
 public:
  ResultRef() noexcept = default;
  template <class T>
  static ResultRef of(const T& value) noexcept {
    return ResultRef(std::addressof(value), &typeid(T));
  }

  bool hasValue() const { return ptr_ != nullptr; }
  // The value when it is a T; null otherwise.
  template <class T>
  const T* get() const {
    return ptr_ != nullptr && *type_ == typeid(T) ? static_cast<const T*>(ptr_) : nullptr;
  }
  const void* pointer() const { return ptr_; }
  const std::type_info* type() const { return type_; }

 private:
  ResultRef(const void* ptr, const std::type_info* type) : ptr_(ptr), type_(type) {}
  const void* ptr_ = nullptr;
  const std::type_info* type_ = nullptr;
};

// The outcome of a resolver call: a reference to the result (kept by the caller), and the
// errors it reported (none on success).
struct Resolved {
  ResultRef value;
  std::vector<RaisedError> errors;

  Resolved() = default;
  explicit Resolved(ResultRef v) : value(v) {}
  // An empty `err` adds nothing.
  Resolved(ResultRef v, errors::Error err) : value(v) {
    if (err) errors.emplace_back(std::move(err));
  }
  Resolved(ResultRef v, GraphqlError err) : value(v) { errors.emplace_back(std::move(err)); }
  Resolved(ResultRef v, std::vector<GraphqlError> errs) : value(v) {
    errors.reserve(errs.size());
    for (auto& e : errs) errors.emplace_back(std::move(e));
  }

  bool failed() const { return !errors.empty(); }
};

using ResolverFn = FunctionRef<Resolved(const FieldContext& ctx)>;
// Wraps a resolver call: calls `next` (or not) with the context to resolve under.
using FieldMiddleware = std::function<Resolved(const FieldContext& ctx, ResolverFn next)>;

using RootFieldFn = FunctionRef<Written(const FieldContext& ctx)>;
// Wraps a root field: `next` writes the field's value; a middleware that does not call it
// leaves null in its place.
using RootFieldMiddleware = std::function<Written(const FieldContext& ctx, RootFieldFn next)>;

class OperationContext {
 public:
  // `operation` must be one of `document`'s definitions.
  OperationContext(std::shared_ptr<const ast::Document> document, const ast::OperationDefinition& operation);
  OperationContext(OperationContext&&) noexcept = default;
  OperationContext& operator=(OperationContext&&) noexcept = default;
  OperationContext(const OperationContext&) = delete;
  OperationContext& operator=(const OperationContext&) = delete;
  ~OperationContext();

  // The request's query text (a view of the document's own copy, which the context keeps
  // alive: a large text is not copied once more per operation) and operation name, as sent.
  std::string_view rawQuery;
  std::string operationName;
  // The variables coerced against the operation's definitions (JSON numbers keep their
  // literal text).
  VariableValues variables;
  // Null: none installed.
  FieldMiddleware fieldMiddleware;
  RootFieldMiddleware rootFieldMiddleware;
  RecoverFunc recover = defaultRecover;
  ErrorPresenter errorPresenter = defaultErrorPresenter;
  // Set: the introspection fields answer with an error. It starts set; the server's
  // introspection setting clears it.
  bool disableIntrospection = true;
  // The pool that runs concurrent fields and list elements; null runs everything in the
  // calling thread.
  concurrency::WorkerPool* pool = nullptr;
  // The most delayed fields, or list elements, of one object that run at once (0: no bound).
  std::size_t maxFieldsInFlight = kDefaultMaxFieldsInFlight;
  // The places shared by every operation for fields beside the first of their object
  // (kDefaultMaxSideBySideFields); null: no bound over the operations.
  concurrency::Allowance* sideBySideFields = nullptr;

  // The bound on the answer's size, shared by every writer of the operation's answer.
  AnswerBudget& answerBudget() const { return *answerBudget_; }

  const ast::Document& document() const { return *document_; }
  const std::shared_ptr<const ast::Document>& sharedDocument() const { return document_; }
  const ast::OperationDefinition& operation() const { return *operation_; }
  ast::OperationType operationType() const { return operation_->operation; }
  // "query", "mutation" or "subscription".
  std::string_view kind() const { return ast::operationTypeName(operation_->operation); }
  const ast::SelectionSet& selectionSet() const { return *operation_->selectionSet; }
  // The operation's selection set as the root object's selections (with its collection cache).
  const Selections& selections() const { return root_; }

  // The fragment of that name in the document, or null.
  const ast::FragmentDefinition* fragment(std::string_view name) const;

 private:
  std::shared_ptr<const ast::Document> document_;
  const ast::OperationDefinition* operation_;
  // Moves with the record: what it caches lives on the heap and stays where it is.
  Selections root_;
  std::vector<const ast::FragmentDefinition*> fragments_;  // sorted by name
  std::unique_ptr<AnswerBudget> answerBudget_;  // on the heap: writers hold its address
};

// A child of `parent` that carries `op`.
context::Context withOperationContext(const context::Context& parent, const OperationContext& op);

// The operation context `ctx` carries; a Fault "missing operation context" when none.
const OperationContext& getOperationContext(const context::Context& ctx);

// The operation context `ctx` carries, or null.
const OperationContext* findOperationContext(const context::Context& ctx) noexcept;

}  // namespace graph::runtime
