/*
 * Hands out memory for the contents of JSON values from growing blocks, and gives it all back at
 * once when the last reference to the arena goes. A builder asks for room for a text, array or
 * object, writes plain bits into it, and wraps the body as bits for its parent; handle() then
 * makes a counted value of them. An object passes through finishObject() before findMember() reads
 * it, and the two must agree on hashing and probing.
 */
#include "graph/runtime/json_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>

namespace graph::runtime {
namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t) < 8 ? 8 : alignof(std::max_align_t);
constexpr std::size_t kMaxGrowth = std::size_t{1} << 20;
// Blocks from this size on are mapped from the kernel and unmapped when the arena goes:
// the allocator would keep freed large blocks around for later (its mapping threshold
// rises with every large block freed), and a burst of large bodies would leave the
// process that much larger for good.
constexpr std::size_t kMappedBlock = std::size_t{256} << 10;
// Marks a free slot in an object's table. Zero cannot serve, being the position of the first
// member.
constexpr std::uint32_t kEmptySlot = std::numeric_limits<std::uint32_t>::max();

// The mask works because kAlign is a power of two: with 16, a size of 17 becomes 32 and 16 stays
// 16.
std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

std::size_t hashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

struct JsonArena::Block {
  Block* next;
  std::size_t bytes;  // the whole block, this header included
  bool mapped;
  char* data() { return reinterpret_cast<char*>(this) + roundUp(sizeof(Block)); }
};

// The arena and its first block share one allocation, so that block is not listed in blocks_ and
// goes with the arena in destroy(). The count starts at zero, so a user must retain() before
// release() can free anything.
JsonArena* JsonArena::create(std::size_t firstBlock) {
  firstBlock = roundUp(firstBlock);
  void* memory = ::operator new(roundUp(sizeof(JsonArena)) + firstBlock);
  return new (memory) JsonArena(firstBlock);
}

JsonArena::JsonArena(std::size_t firstBlock) : nextBlock_(std::max<std::size_t>(firstBlock * 2, 1024)) {
  next_ = reinterpret_cast<char*>(this) + roundUp(sizeof(JsonArena));
  end_ = next_ + firstBlock;
}

JsonArena::~JsonArena() {
  for (JsonArena* other : kept_) other->release();
  for (Block* b = blocks_; b != nullptr;) {
    // Read before the block is freed, as the header lies inside that memory.
    Block* next = b->next;
    if (b->mapped) {
      ::munmap(b, b->bytes);
    } else {
      ::operator delete(b);
    }
    b = next;
  }
}

void JsonArena::destroy() {
  this->~JsonArena();
  ::operator delete(static_cast<void*>(this));
}

// With nextBlock_ at 1024, a request of 640 that no longer fits gets a block of its own, while one
// of 400 opens a shared block of 1024 and raises nextBlock_ to 2048. A shared block has room for
// the request that opens it, which is at most half its size.
void* JsonArena::allocate(std::size_t bytes) {
  bytes = roundUp(bytes);
  if (static_cast<std::size_t>(end_ - next_) >= bytes) {
    void* p = next_;
    next_ += bytes;
    return p;
  }
  // A request larger than half the next block gets a block of its own, so that the room
  // left in the current block stays in use.
  const bool own = bytes > nextBlock_ / 2;
  const std::size_t dataBytes = own ? bytes : nextBlock_;
  const std::size_t total = roundUp(sizeof(Block)) + dataBytes;
  Block* block;
  if (total >= kMappedBlock) {
    void* m = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    block = new (m) Block{blocks_, total, true};
  } else {
    block = new (::operator new(total)) Block{blocks_, total, false};
  }
  blocks_ = block;
  if (own) return block->data();
  nextBlock_ = std::min(nextBlock_ * 2, kMaxGrowth);
  next_ = block->data() + bytes;
  end_ = block->data() + dataBytes;
  return block->data();
}

JsonBits JsonArena::bitsWith(JsonValue::Tag tag, const void* body) {
  JsonBits b{};
  b.raw[0] = static_cast<unsigned char>(tag);
  std::memcpy(b.raw + 8, &body, sizeof body);
  return b;
}

JsonBits JsonArena::text(bool number, std::string_view text) {
  if (text.size() <= JsonValue::kInlineBytes) {
    JsonBits b{};
    b.raw[0] = static_cast<unsigned char>(number ? JsonValue::Tag::InlineNumber : JsonValue::Tag::InlineString);
    b.raw[1] = static_cast<unsigned char>(text.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(b.raw + 2, text.data(), text.size());
    return b;
  }
  auto* body = new (allocate(sizeof(JsonTextBody) + text.size())) JsonTextBody{this, text.size()};
  std::memcpy(const_cast<char*>(body->data()), text.data(), text.size());
  return bitsWith(number ? JsonValue::Tag::Number : JsonValue::Tag::String, body);
}

JsonArrayBody* JsonArena::newArray(std::size_t count) {
  if (count == 0) return nullptr;
  // The values are left unwritten: the caller writes every one before the array is read.
  return new (allocate(sizeof(JsonArrayBody) + count * sizeof(JsonValue))) JsonArrayBody{this, count};
}

JsonObjectBody* JsonArena::newObject(std::size_t count) {
  if (count == 0) return nullptr;
  // As for arrays, finishObject() reads only the members written.
  return new (allocate(sizeof(JsonObjectBody) + count * sizeof(JsonMember))) JsonObjectBody{this, count, nullptr, 0};
}

// Compacts the members in place: keys a, a, b with values 1, 2, 3 become a: 2, b: 3, with count 2.
// Members move as raw bytes because the arena counts no references for them.
void JsonArena::finishObject(JsonObjectBody* body, std::size_t filled) {
  if (body == nullptr) return;
  JsonMember* ms = body->members();
  std::size_t kept = 0;
  if (filled <= kIndexedObjectSize) {
    for (std::size_t i = 0; i < filled; ++i) {
      std::size_t j = 0;
      while (j < kept && ms[j].key.view() != ms[i].key.view()) ++j;
      if (j < kept) {
        place(ms[j].value, ms[i].value);
      } else {
        if (j != i) std::memcpy(static_cast<void*>(&ms[j]), &ms[i], sizeof(JsonMember));
        ++kept;
      }
    }
    body->count = kept;
    return;
  }
  // At least twice as many slots as members, so 9 members get 32 slots. The table is at most half
  // full, and every probe therefore ends at a free slot.
  std::size_t size = 16;
  while (size < 2 * filled) size *= 2;
  auto* table = static_cast<std::uint32_t*>(allocate(size * sizeof(std::uint32_t)));
  std::fill(table, table + size, kEmptySlot);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < filled; ++i) {
    const std::string_view key = ms[i].key.view();
    std::size_t slot = hashKey(key) & mask;
    while (table[slot] != kEmptySlot && ms[table[slot]].key.view() != key) slot = (slot + 1) & mask;
    if (table[slot] != kEmptySlot) {
      place(ms[table[slot]].value, ms[i].value);  // a repeated key: its first place, this value
      continue;
    }
    if (kept != i) std::memcpy(static_cast<void*>(&ms[kept]), &ms[i], sizeof(JsonMember));
    // A kept member does not move again, so its position can be recorded now.
    table[slot] = static_cast<std::uint32_t>(kept++);
  }
  body->count = kept;
  body->table = table;
  body->tableMask = mask;
}

JsonBits JsonArena::arrayValue(const JsonArrayBody* body) { return bitsWith(JsonValue::Tag::Array, body); }

JsonBits JsonArena::objectValue(const JsonObjectBody* body) { return bitsWith(JsonValue::Tag::Object, body); }

// Only the last kept arena is compared, which makes a run of values from one arena cost one
// reference. Values from arenas A, B, A keep A twice, and the destructor releases it twice to
// match.
void JsonArena::adopt(JsonValue& slot, const JsonValue& value) {
  place(slot, value);
  if (!value.hasBody()) return;
  JsonArena* other = value.owner();
  if (other == this || (!kept_.empty() && kept_.back() == other)) return;
  other->retain();
  kept_.push_back(other);
}

JsonValue JsonArena::handle(const JsonBits& bits) {
  JsonValue v;
  place(v, bits);
  v.retain();
  return v;
}

// ---- lookups that need the bodies -------------------------------------------------------------

const JsonValue* findMember(const JsonObjectBody* body, std::string_view key) {
  // An empty object has a null body, so the caller must rule that out first.
  const JsonMember* ms = body->members();
  if (body->table == nullptr) {
    for (std::size_t i = 0; i < body->count; ++i) {
      if (ms[i].key.view() == key) return &ms[i].value;
    }
    return nullptr;
  }
  // Follows the same probe sequence as finishObject(); a free slot proves the key absent, since
  // insertion would have used it.
  for (std::size_t slot = hashKey(key) & body->tableMask;; slot = (slot + 1) & body->tableMask) {
    const std::uint32_t at = body->table[slot];
    if (at == kEmptySlot) return nullptr;
    if (ms[at].key.view() == key) return &ms[at].value;
  }
}

}  // namespace graph::runtime
