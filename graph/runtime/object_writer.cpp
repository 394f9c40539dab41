/*
 * Builds the open-addressed name index that object tables search, and raises the fault for a name
 * without a row.
 */
#include "graph/runtime/object_writer.h"

#include "pkg/log/log.h"

namespace graph::runtime {

[[noreturn]] void unknownField(std::string_view name) { throw Fault("unknown field " + logging::quote(name)); }

FieldIndex::FieldIndex(std::span<const std::string_view> names) {
  // Three names get 8 slots, since 4 is less than 6 and doubles once.
  std::size_t size = 4;
  while (size < 2 * names.size()) size *= 2;
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) throw Fault("a field without a name");
    std::size_t s = slotOf(names[i]) & mask_;
    while (slots_[s].at >= 0) s = (s + 1) & mask_;
    slots_[s] = Slot{names[i], static_cast<std::int32_t>(i)};
  }
}

}  // namespace graph::runtime
