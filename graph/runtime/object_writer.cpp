#include "graph/runtime/object_writer.h"

#include "pkg/log/log.h"

namespace graph::runtime {

[[noreturn]] void unknownField(std::string_view name) { throw Fault("unknown field " + logging::quote(name)); }

FieldIndex::FieldIndex(std::span<const std::string_view> names) : names_(names.begin(), names.end()) {
  std::size_t size = 4;
  while (size < 2 * names_.size()) size *= 2;
  slots_.assign(size, kEmpty);
  mask_ = size - 1;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].empty()) throw Fault("a field without a name");
    std::size_t s = slotOf(names_[i]) & mask_;
    while (slots_[s] != kEmpty) s = (s + 1) & mask_;
    slots_[s] = static_cast<std::int32_t>(i);
  }
}

}  // namespace graph::runtime
