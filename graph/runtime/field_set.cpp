#include "graph/runtime/field_set.h"

#include <memory>
#include <mutex>
#include <vector>

#include "pkg/concurrency/allowance.h"
#include "pkg/concurrency/fiber.h"

namespace graph::runtime {

namespace {

// The bound of one object's group of `tasks` computations (two or more): the first, plus as
// many of the others as `maxInFlight` allows (0: all of them) and as the places shared by
// every operation have left. The places are given back when the group is done.
class SideBySideShare {
 public:
  SideBySideShare(concurrency::Allowance* places, std::size_t maxInFlight, std::size_t tasks)
      : share_(places, (maxInFlight == 0 || maxInFlight > tasks ? tasks : maxInFlight) - 1) {}
  std::size_t groupBound() const { return share_.taken() + 1; }

 private:
  concurrency::AllowanceShare share_;
};

}  // namespace

// ---- FieldSet ---------------------------------------------------------------------------------

FieldSet::FieldSet(JsonWriter& out, const CollectedFields& fields)
    : out_(out), fields_(fields), mark_(out.mark()), slots_(fields.size()) {
  out_.beginObject();
}

FieldSet::~FieldSet() = default;

std::uint32_t FieldSet::newBuffer() {
  buffers_.push_back(out_.child());
  return static_cast<std::uint32_t>(buffers_.size() - 1);
}

void FieldSet::settle() {
  while (next_ < slots_.size() && slots_[next_].state == State::Buffered) {
    JsonWriter& part = buffers_[slots_[next_].buffer];
    out_.key(fields_[next_].alias);
    if (part.text().empty()) {
      out_.null();  // the computation wrote nothing
    } else {
      out_.join(part);
    }
    (void)part.take();  // its text is in the output now: the buffer goes (a move-assignment would keep it)
    slots_[next_].state = State::Emitted;
    ++next_;
  }
}

JsonWriter& FieldSet::at(std::size_t i) {
  settle();
  Slot& slot = slots_[i];
  if (i == next_) {
    out_.key(fields_[i].alias);
    slot.state = State::Emitted;
    ++next_;
    return out_;
  }
  slot.state = State::Buffered;
  slot.buffer = newBuffer();
  return buffers_[slot.buffer];
}

void FieldSet::delay(std::size_t i, Delayed fn) {
  settle();
  slots_[i].state = State::Delayed;
  delayed_.push_back(Pending{static_cast<std::uint32_t>(i), std::move(fn)});
}

void FieldSet::dispatch(const OperationContext& op) { dispatch(op.pool, op.maxFieldsInFlight, op.sideBySideFields); }

void FieldSet::dispatch(concurrency::WorkerPool* pool, std::size_t maxInFlight, concurrency::Allowance* sideBySide) {
  settle();
  if (delayed_.empty()) return;
  if (out_.overBudget()) {
    // The answer is past its bound already: nothing more is computed; the slots stay null.
    for (const Pending& p : delayed_) slots_[p.slot].state = State::Empty;
    delayed_.clear();
    return;
  }
  const bool firstDirect = delayed_[0].slot == next_;
  // Every buffer exists before any computation starts: tasks hold references into buffers_.
  for (std::size_t k = firstDirect ? 1 : 0; k < delayed_.size(); ++k) {
    slots_[delayed_[k].slot].buffer = newBuffer();
  }
  auto runFirst = [&] {
    Pending& first = delayed_[0];
    if (firstDirect) {
      out_.key(fields_[first.slot].alias);
      slots_[first.slot].state = State::Emitted;
      ++next_;
      first.fn(out_);
    } else {
      first.fn(buffers_[slots_[first.slot].buffer]);
    }
  };
  if (delayed_.size() == 1) {
    runFirst();
  } else if (pool == nullptr && !concurrency::inFiber()) {
    // Everything in this task, in order of registration: what a group without a pool
    // would do, without its bookkeeping. (In a fiber, the group runs them side by side.)
    runFirst();
    for (std::size_t k = 1; k < delayed_.size(); ++k) {
      Pending& p = delayed_[k];
      p.fn(buffers_[slots_[p.slot].buffer]);
    }
  } else {
    // The first is a task of the group too, so that the bound counts it. Whoever runs it may
    // write straight into the output: nothing else touches it until the group is done.
    // Each computation that ends moves what is ready, in order, into the output and frees
    // its buffer, so that an object of thousands of fields holds the text of those not yet
    // in order, not of all of them. While the first writes straight into the output, the
    // others only mark themselves done.
    std::mutex settling;
    bool outputBusy = firstDirect;
    const SideBySideShare places(sideBySide, maxInFlight, delayed_.size());
    concurrency::TaskGroup group(pool, places.groupBound());
    group.spawn([&] {
      runFirst();
      std::lock_guard lock(settling);
      if (!firstDirect) slots_[delayed_[0].slot].state = State::Buffered;
      outputBusy = false;
      settle();
    });
    for (std::size_t k = 1; k < delayed_.size(); ++k) {
      group.spawn([this, k, &settling, &outputBusy] {
        Pending& p = delayed_[k];
        JsonWriter& part = buffers_[slots_[p.slot].buffer];
        p.fn(part);
        part.countNow();
        std::lock_guard lock(settling);
        slots_[p.slot].state = State::Buffered;
        if (!outputBusy) settle();
      });
    }
    group.wait();
  }
  for (const Pending& p : delayed_) {
    if (slots_[p.slot].state == State::Delayed) slots_[p.slot].state = State::Buffered;
  }
  delayed_.clear();
  settle();
}

Written FieldSet::finish() {
  settle();
  while (next_ < slots_.size()) {
    if (slots_[next_].state == State::Buffered) {
      settle();
      continue;
    }
    out_.key(fields_[next_].alias);
    out_.null();
    slots_[next_].state = State::Emitted;
    ++next_;
  }
  out_.endObject();
  finished_ = true;
  if (invalids() > 0) {
    out_.rollback(mark_);
    return writeNull(out_);
  }
  return Written::Value;
}

// ---- Lists ------------------------------------------------------------------------------------

Written writeList(const FieldContext& listCtx, JsonWriter& w, std::size_t count, ListElementFn element,
                  ListOptions options) {
  const JsonWriter::Mark mark = w.mark();
  std::atomic<bool> faulted{false};
  // One element under its own context; a fault is recorded at the element's path.
  auto writeElement = [&](std::size_t i, JsonWriter& out) -> Written {
    FieldContext elementCtx = listCtx.pushIndex(i);
    const JsonWriter::Mark elementMark = out.mark();
    try {
      return element(elementCtx, i, out);
    } catch (...) {
      elementCtx.recordFault(std::current_exception());
      faulted.store(true, std::memory_order_relaxed);
      out.rollback(elementMark);
      return writeNull(out);
    }
  };

  bool anyNull = false;
  bool stopped = false;  // the answer passed its bound: the elements left are not written
  w.beginArray();
  const OperationContext& op = listCtx.operation();
  concurrency::WorkerPool* pool = op.pool;
  // Without a pool every element would run in this task in order anyway.
  if (count < 2 || options.mode == ListMode::Inline || pool == nullptr) {
    for (std::size_t i = 0; i < count && !stopped; ++i) {
      stopped = w.overBudget();
      if (!stopped) anyNull |= isNull(writeElement(i, w));
    }
  } else {
    std::vector<JsonWriter> parts;
    parts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) parts.push_back(w.child());
    std::unique_ptr<Written[]> results(new Written[count]);
    std::atomic<bool> overBudget{false};
    {
      const SideBySideShare places(op.sideBySideFields, op.maxFieldsInFlight, count);
      concurrency::TaskGroup group(pool, places.groupBound());
      for (std::size_t i = 0; i < count; ++i) {
        group.spawn([&, i] {
          if (parts[i].overBudget()) {
            overBudget.store(true, std::memory_order_relaxed);
            results[i] = Written::Value;
            return;
          }
          results[i] = writeElement(i, parts[i]);
          parts[i].countNow();  // elements are small: each counts when done
        });
      }
      group.wait();
    }
    stopped = overBudget.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) anyNull |= isNull(results[i]);
    if (!stopped && !faulted.load(std::memory_order_relaxed) && !(anyNull && options.nonNullElements)) {
      for (JsonWriter& part : parts) w.join(part);
    }
  }

  if (stopped || faulted.load(std::memory_order_relaxed)) {
    w.rollback(mark);
    w.beginArray();
    w.endArray();
    return Written::Value;
  }
  if (anyNull && options.nonNullElements) {
    w.rollback(mark);
    return writeNull(w);
  }
  w.endArray();
  return Written::Value;
}

}  // namespace graph::runtime
