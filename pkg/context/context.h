// Request-scoped values that travel down the call chain explicitly.
//
// A context is a chain of key/value links. A layer that adds a value makes a child that
// refers to its parent; lookups walk up the chain and compare keys by identity (the key
// object's address), so only holders of a key can find its value. A child must not
// outlive its parent; a request's contexts live on the frames of the handlers that made them.
#pragma once

#include <any>
#include <utility>

namespace context {

class Context {
 public:
  // The root context: holds nothing.
  Context() = default;

  // A child of `parent` that adds `value` under `key`.
  Context(const Context& parent, const void* key, std::any value)
      : parent_(&parent), key_(key), value_(std::move(value)) {}

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The nearest value stored under `key` with type T, or null.
  template <class T>
  const T* value(const void* key) const {
    for (const Context* c = this; c != nullptr; c = c->parent_) {
      if (c->key_ == key && key != nullptr) return std::any_cast<T>(&c->value_);
    }
    return nullptr;
  }

  const Context* parent() const { return parent_; }

 private:
  const Context* parent_ = nullptr;
  const void* key_ = nullptr;
  std::any value_;
};

// The root context shared by everything that starts without one.
inline const Context& background() {
  static const Context root;
  return root;
}

}  // namespace context
