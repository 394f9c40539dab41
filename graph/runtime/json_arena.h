// The storage of JsonValue trees (json_value.h): one arena per decoded document or built
// value, holding the contents of its arrays, objects and longer texts, with one reference
// count for all of them.
//
// Values written into an arena are plain bits: the arena neither counts nor destroys them.
// A tree that takes in values of other arenas (an object built from decoded values) keeps
// those arenas alive instead of copying their contents.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "graph/runtime/json_value.h"

namespace graph::runtime {

// The bits of a value without a reference of its own: what an arena holds and hands out
// while a tree is being built. JsonArena::handle() makes a counted JsonValue of them.
struct JsonBits {
  alignas(8) unsigned char raw[16];
};

// What a string or number value with a body points to: the text follows.
struct JsonTextBody {
  JsonArena* owner;
  std::size_t size;
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

// What an array value points to: `count` values follow.
struct JsonArrayBody {
  JsonArena* owner;
  std::size_t count;
  JsonValue* elements() { return reinterpret_cast<JsonValue*>(this + 1); }
  const JsonValue* elements() const { return reinterpret_cast<const JsonValue*>(this + 1); }
};

// What an object value points to: `count` members follow. Objects of more than
// kIndexedObjectSize members have an open-addressing table of member positions.
struct JsonObjectBody {
  JsonArena* owner;
  std::size_t count;
  const std::uint32_t* table;  // null for small objects
  std::size_t tableMask;       // the table's size less one (a power of two)
  JsonMember* members() { return reinterpret_cast<JsonMember*>(this + 1); }
  const JsonMember* members() const { return reinterpret_cast<const JsonMember*>(this + 1); }
};

constexpr std::size_t kIndexedObjectSize = 8;

class JsonArena {
 public:
  // A new arena whose first block holds `firstBlock` bytes, referenced by no one yet.
  static JsonArena* create(std::size_t firstBlock);

  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }

  // A string or number value: inline when short, else its text copied here.
  JsonBits text(bool number, std::string_view text);
  // Room for an array of `count` values (null for none), to be written before it is read.
  JsonArrayBody* newArray(std::size_t count);
  // Room for an object of `count` members (null for none), written before finishObject().
  JsonObjectBody* newObject(std::size_t count);
  // Merges repeated keys of the first `filled` members (first place, last value) and
  // indexes a large object.
  void finishObject(JsonObjectBody* body, std::size_t filled);

  static JsonBits arrayValue(const JsonArrayBody* body);
  static JsonBits objectValue(const JsonObjectBody* body);
  static JsonBits boolean(bool value) { return bitsOf(JsonValue::boolean(value)); }
  static JsonBits null() { return bitsOf(JsonValue()); }

  // Writes the bits of `value` into `slot`, keeping the arena of `value` alive for as long
  // as this one lives.
  void adopt(JsonValue& slot, const JsonValue& value);
  void adopt(JsonKey& slot, const JsonKey& key) { adopt(slot.text_, key.text_); }
  // Writes bits of a value of this arena (or an inline one) into `slot`, which the arena
  // owns (nothing is counted or released).
  static void place(JsonValue& slot, const JsonBits& bits) { std::memcpy(slot.raw_, bits.raw, sizeof bits.raw); }
  static void place(JsonKey& slot, const JsonBits& text) { place(slot.text_, text); }
  static void place(JsonValue& slot, const JsonValue& value) { place(slot, bitsOf(value)); }

  // A handle to the value of `bits` (one reference more to its arena).
  static JsonValue handle(const JsonBits& bits);
  // The bits of a value, for reading or placing (no reference is taken).
  static JsonBits bitsOf(const JsonValue& value) {
    JsonBits b;
    std::memcpy(b.raw, value.raw_, sizeof b.raw);
    return b;
  }

 private:
  struct Block;
  explicit JsonArena(std::size_t firstBlock);
  ~JsonArena();
  void destroy();
  void* allocate(std::size_t bytes);
  static JsonBits bitsWith(JsonValue::Tag tag, const void* body);

  std::atomic<std::size_t> refs_{0};
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t nextBlock_;
  Block* blocks_ = nullptr;            // blocks after the first, newest first
  std::vector<JsonArena*> kept_;       // other arenas this one's values point into
};

// The value of the member `key` of a finished object, or null.
const JsonValue* findMember(const JsonObjectBody* body, std::string_view key);

}  // namespace graph::runtime
