// Field sets and lists: writing an object's fields, or a list's elements, in order, some of
// them computed concurrently, with null propagation.
//
// A FieldSet writes one JSON object into a JsonWriter: one slot per collected field, keys
// being the response keys in collected order. A slot is either set at once, in the calling
// task (at(i) gives the writer to write its one value into), or delayed (delay(i, fn)
// registers a computation that runs on dispatch()). dispatch() runs the delayed ones: a
// single one in the calling task; with several, all but the first as tasks on the pool and
// the first in the calling task, which then waits for the rest (running those no pool
// thread has started yet itself, see concurrency::TaskGroup). finish() ends the object.
//
// A slot whose non-null field came out null counts as invalid (addInvalid(), atomic); with
// any invalid slot finish() takes back the object's whole text and writes null in its
// place. Nothing outside the object is touched, so a null spreads one object at a time.
//
//   Written _Staff(const FieldContext& ctx, const Selections& sel, const Staff& obj, JsonWriter& w) {
//     const CollectedFields& fields = collectFields(ctx.operation(), sel, kStaffImplementors);
//     FieldSet out(w, fields);
//     for (std::size_t i = 0; i < fields.size(); ++i) {
//       const CollectedField& f = fields[i];
//       if (f.name == "__typename") marshalString(out.at(i), "Staff");
//       else if (f.name == "name" && isNull(_Staff_name(ctx, f, obj, out.at(i)))) out.addInvalid();
//       ...
//     }
//     out.dispatch(ctx.operation().pool);
//     return out.finish();
//   }
//
// Text goes straight into the caller's writer while the slots are set in order; a slot set
// out of order (after a delayed one) or computed in a task of its own is written into a
// buffer of its own and copied in when its turn comes. A FieldSet is used by one task;
// delayed computations write only into the writer they are handed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/container/small_vector.hpp>

#include "graph/runtime/collect.h"
#include "graph/runtime/field_context.h"
#include "graph/runtime/json_writer.h"
#include "graph/runtime/marshal.h"
#include "pkg/concurrency/task_group.h"

namespace concurrency {
class Allowance;
class WorkerPool;
}

namespace graph::runtime {

class FieldSet {
 public:
  // Writes one value into the writer it is given; may run in another thread.
  using Delayed = concurrency::InlineFunction<void(JsonWriter&)>;

  // Begins the object in `out`; `fields` must outlive the set.
  FieldSet(JsonWriter& out, const CollectedFields& fields);
  FieldSet(const FieldSet&) = delete;
  FieldSet& operator=(const FieldSet&) = delete;
  ~FieldSet();

  std::size_t size() const { return fields_.size(); }
  const CollectedField& field(std::size_t i) const { return fields_[i]; }

  // The writer for slot `i`, set at once: write exactly one value into it before the next
  // call on this set. Each slot is set once, by at() or delay().
  JsonWriter& at(std::size_t i);

  // Registers `fn` to write slot `i` on dispatch().
  void delay(std::size_t i, Delayed fn);
  std::size_t delayedCount() const { return delayed_.size(); }

  // Counts a slot that must not be null but is; safe from any task.
  void addInvalid() noexcept { invalids_.fetch_add(1, std::memory_order_relaxed); }
  std::uint32_t invalids() const noexcept { return invalids_.load(std::memory_order_relaxed); }

  // Runs the delayed computations (see the top) and waits for them; `pool` null runs all of
  // them in the calling task. At most `maxInFlight` run at once (0: no bound). An exception
  // that escapes a computation is rethrown here, after all of them have ended. When the
  // answer has passed its bound (answer_budget.h) none runs and their slots stay null.
  // `sideBySide`, when set, gives the places for computations beside the first.
  void dispatch(concurrency::WorkerPool* pool, std::size_t maxInFlight = 0,
                concurrency::Allowance* sideBySide = nullptr);
  // With the operation's pool and its bound on fields in flight.
  void dispatch(const OperationContext& op);

  // Ends the object: `}` and Written::Value, or, with an invalid slot, the object's text
  // taken back, null written and Written::Null. A slot never set is written as null.
  Written finish();

 private:
  enum class State : std::uint8_t { Empty, Emitted, Buffered, Delayed };
  struct Slot {
    State state = State::Empty;
    std::uint32_t buffer = 0;  // index into buffers_ when Buffered or Delayed
  };
  struct Pending {
    std::uint32_t slot;
    Delayed fn;
  };

  // Copies buffered slots that are next in order into the output.
  void settle();
  std::uint32_t newBuffer();

  JsonWriter& out_;
  const CollectedFields& fields_;
  JsonWriter::Mark mark_;
  std::size_t next_ = 0;  // the first slot not yet in out_
  boost::container::small_vector<Slot, 8> slots_;
  boost::container::small_vector<JsonWriter, 2> buffers_;
  boost::container::small_vector<Pending, 2> delayed_;
  std::atomic<std::uint32_t> invalids_{0};
  bool finished_ = false;
};

// ---- Lists ------------------------------------------------------------------------------------

// Writes an element: (FieldContext& element, std::size_t index, JsonWriter& w) -> Written.
// The element's context (an index link on the list field's context) may be given its
// result by the callback.
using ListElementFn = FunctionRef<Written(FieldContext& element, std::size_t index, JsonWriter& w)>;

enum class ListMode : std::uint8_t {
  // Lists of two or more elements are written one task per element on the operation's
  // pool, at most the operation's maxFieldsInFlight at once; the calling task waits (and
  // runs elements no pool thread has taken). Without a pool the elements are written in
  // order in the calling task.
  Concurrent,
  // Every element in the calling task (for pure in-memory work, where a task gains nothing).
  Inline,
};

struct ListOptions {
  // The element type is non-null: a null element makes the whole list null.
  bool nonNullElements = true;
  ListMode mode = ListMode::Concurrent;
};

// Writes a list of `count` elements under the list field's context `listCtx`: `[`, the
// elements separated by `,`, `]`. A list of one element is always written in the calling
// task. With non-null elements, a null element makes the whole list null (its text taken
// back). A fault while writing an element records the recover function's error at the
// element's path, and the list is then written as `[]`. So is a list during which the
// answer passes its bound (answer_budget.h): the elements after that are not written.
Written writeList(const FieldContext& listCtx, JsonWriter& w, std::size_t count, ListElementFn element,
                  ListOptions options = {});

}  // namespace graph::runtime
