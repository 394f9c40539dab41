#include "graph/runtime/object_writer.h"

#include "pkg/log/log.h"

namespace graph::runtime {

[[noreturn]] void unknownField(std::string_view name) { throw Fault("unknown field " + logging::quote(name)); }

FieldIndex::FieldIndex(std::span<const std::string_view> names) : names_(names.begin(), names.end()) {
  if (names.size() > kCapacity) throw Fault("an object type of more than 48 fields needs a larger field index");
  slots_.fill(kEmpty);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].empty()) throw Fault("a field without a name");
    std::size_t s = slotOf(names_[i]);
    while (slots_[s] != kEmpty) s = (s + 1) % kSlots;
    slots_[s] = static_cast<std::int8_t>(i);
  }
}

}  // namespace graph::runtime
