// The sizes of a JSON text's arrays and objects, found by one quick pass before the text is
// read, so that the reader can give each container its final room when it opens instead of
// gathering its values elsewhere and copying them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace graph::runtime {

// The element or member count of every array and object of `text`, in the order they open.
// Exact for a valid JSON text; for an invalid one the counts mean nothing (the reader, which
// checks the text, refuses it anyway).
std::vector<std::uint32_t> containerSizes(std::string_view text);

}  // namespace graph::runtime
