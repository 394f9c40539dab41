/*
 * Implements the chain of contexts that leads from a field, list index or argument back to its
 * request, and the lookups on coerced arguments. Each context points to the one it was pushed on,
 * so paths are not stored but worked out by walking the links towards the root. The helpers at the
 * end use those paths to record a resolver's errors, to run root field middleware and to report a
 * null where none is allowed. Since links are plain pointers, an outer context must outlive the
 * ones below it.
 */
#include "graph/runtime/field_context.h"

#include <boost/container/small_vector.hpp>

namespace graph::runtime {
namespace {

// Whether a link adds an element to the path.
bool addsPathElement(const FieldContext& c) {
  switch (c.kind()) {
    // A Field link without a collected field adds nothing, which also keeps later code from
    // reading its alias.
    case FieldContext::Kind::Field: return c.field != nullptr;
    case FieldContext::Kind::Index:
    case FieldContext::Kind::Argument: return true;
    default: return false;
  }
}

// Call this just for links that pass addsPathElement: the default case reads `c.field` unchecked.
bool elementEquals(const FieldContext& c, const PathElement& e) {
  switch (c.kind()) {
    case FieldContext::Kind::Index: return e.isIndex() && e.index() == c.index();
    case FieldContext::Kind::Argument: return !e.isIndex() && e.name() == c.argumentName();
    default: return !e.isIndex() && e.name() == c.field->alias;
  }
}

}  // namespace

// ---- FieldArguments ---------------------------------------------------------------------------

void FieldArguments::set(std::string_view name, ArgumentValue value) {
  for (Entry& e : entries_) {
    if (e.name == name) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Entry{name, std::move(value)});
}

const ArgumentValue* FieldArguments::find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.name == name) return &e.value;
  }
  return nullptr;
}

// An absent argument, a none value and a value of another type all give the same empty text; use
// optionalText to tell them from a real empty string.
const std::string& FieldArguments::text(std::string_view name) const {
  static const std::string kEmpty;
  const std::string* t = optionalText(name);
  return t != nullptr ? *t : kEmpty;
}

const std::string* FieldArguments::optionalText(std::string_view name) const {
  const ArgumentValue* v = find(name);
  return v != nullptr ? std::get_if<std::string>(v) : nullptr;
}

// There is no conversion: a value held as another type, such as a floating-point number or text,
// gives nullopt.
std::optional<std::int64_t> FieldArguments::integer(std::string_view name) const {
  const ArgumentValue* v = find(name);
  if (v == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
  return std::nullopt;
}

std::optional<bool> FieldArguments::boolean(std::string_view name) const {
  const ArgumentValue* v = find(name);
  if (v == nullptr) return std::nullopt;
  if (const auto* b = std::get_if<bool>(v)) return *b;
  return std::nullopt;
}

// ---- FieldContext -----------------------------------------------------------------------------

FieldContext FieldContext::forRequest(const context::Context& base) {
  const OperationContext& op = getOperationContext(base);
  ResponseContext& response = getResponseContext(base);
  return forRequest(base, op, response);
}

FieldContext FieldContext::forRequest(const context::Context& base, const OperationContext& op,
                                      ResponseContext& response) {
  FieldContext c;
  // Just addresses are kept, so the base context, operation and response must live as long as this
  // context and those pushed on it.
  c.base_ = &base;
  c.op_ = &op;
  c.response_ = &response;
  c.kind_ = Kind::Request;
  return c;
}

// Starts above this context and passes over Request and Argument links, so an argument's parent is
// the field it belongs to.
const FieldContext* FieldContext::parent() const {
  for (const FieldContext* c = link_; c != nullptr; c = c->link_) {
    if (c->kind_ == Kind::Object || c->kind_ == Kind::Field || c->kind_ == Kind::Index) return c;
  }
  return nullptr;
}

Path FieldContext::path() const {
  // Links come leaf first and are then read backwards. For users, index 2, name they are gathered
  // as name, 2, users, and the path becomes users, 2, name. Up to 16 fit without a heap
  // allocation.
  boost::container::small_vector<const FieldContext*, 16> links;
  for (const FieldContext* c = this; c != nullptr; c = c->link_) {
    if (addsPathElement(*c)) links.push_back(c);
  }
  Path p;
  p.reserve(links.size());
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    const FieldContext& c = **it;
    switch (c.kind_) {
      case Kind::Index: p.emplace_back(c.index_); break;
      case Kind::Argument: p.emplace_back(c.argument_); break;
      default: p.emplace_back(c.field->alias); break;
    }
  }
  return p;
}

// Compares without building a Path, so nothing is allocated.
bool FieldContext::pathEquals(const Path& other) const {
  std::size_t n = 0;
  for (const FieldContext* c = this; c != nullptr; c = c->link_) n += addsPathElement(*c);
  // Equal lengths guarantee that the countdown below stays in range: with three elements `--n`
  // visits 2, 1 and 0, matching the walk from leaf to root.
  if (n != other.size()) return false;
  for (const FieldContext* c = this; c != nullptr; c = c->link_) {
    if (!addsPathElement(*c)) continue;
    if (!elementEquals(*c, other[--n])) return false;
  }
  return true;
}

errors::Result<FieldContext> FieldContext::child(const CollectedField& f) const {
  // A field without a lookup yields an error instead of a call through a null pointer; "?" stands
  // in when the context has no field.
  if (childLookup == nullptr) {
    return {FieldContext(), errors::Error(fmt::format("field {} of type {} has no child fields",
                                                      field != nullptr ? field->name : std::string_view("?"), object))};
  }
  return childLookup(*this, f);
}

GraphqlError FieldContext::recoverFault(std::exception_ptr fault) const {
  // The operation's own recover function takes precedence over the response's.
  if (op_->recover) return op_->recover(path(), std::move(fault));
  return response_->recover(path(), std::move(fault));
}

// ---- Helpers ----------------------------------------------------------------------------------

namespace detail {

bool recordErrorsAt(const FieldContext& fc, Resolved& outcome) {
  const Path path = fc.path();
  for (RaisedError& e : outcome.errors) fc.response().addError(path, std::move(e));
  // The errors were moved from, so they are dropped; a second call with the same outcome then
  // records nothing.
  outcome.errors.clear();
  return true;
}

Written runRootFieldMiddleware(const FieldContext& inner, JsonWriter& w, RootFieldFn fn) {
  // Taken before the middleware runs, so that everything written from here on can be undone.
  const JsonWriter::Mark mark = w.mark();
  bool called = false;
  // The callback refers to locals of this function, so a middleware must call it before returning
  // and not keep it.
  Written result = inner.operation().rootFieldMiddleware(inner, [&](const FieldContext& ctx) {
    // A middleware that runs the field again replaces what the first run wrote.
    if (called) w.rollback(mark);
    called = true;
    return fn(ctx);
  });
  // If the field never ran, anything the middleware wrote itself is discarded along with its
  // result, and the field becomes null.
  if (!called) {
    w.rollback(mark);
    return writeNull(w);
  }
  return result;
}

}  // namespace detail

Written nullInNonNull(const FieldContext& ctx, JsonWriter& w, std::string_view message) {
  const Path path = ctx.path();
  // A resolver that failed has usually left an error at this path already; the check keeps the
  // null it caused from being reported a second time.
  if (!ctx.response().hasErrorAt(path)) ctx.response().addError(path, errors::Error(std::string(message)));
  return writeNull(w);
}

}  // namespace graph::runtime
