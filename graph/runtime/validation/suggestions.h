// "Did you mean ...?" suggestions, as the GraphQL reference implementation makes them.
//
//   suggestionList("nmae", {"name", "nickname", "id"})   -> {"name"}
//   didYouMean({"name"})                                  -> " Did you mean \"name\"?"
//   didYouMean("to use an inline fragment on", {"A", "B"})
//       -> " Did you mean to use an inline fragment on \"A\" or \"B\"?"
//
// An option is suggested when its lexical distance to the input (edits of one character:
// insertion, deletion, substitution, or transposition of neighbours; a change of case
// alone counts as one edit) is at most floor(length of input * 0.4) + 1. Suggestions
// are sorted by distance, then by naturalCompare().
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph::runtime::validation {

// At most this many suggestions are written by didYouMean().
inline constexpr std::size_t kMaxSuggestions = 5;

// The options close to `input`, closest first.
std::vector<std::string_view> suggestionList(std::string_view input, std::span<const std::string_view> options);
std::vector<std::string_view> suggestionList(std::string_view input, std::initializer_list<std::string_view> options);

// The lexical distance of two texts, or -1 when it exceeds `threshold`.
int lexicalDistance(std::string_view input, std::string_view option, int threshold);

// Compares texts with runs of digits compared by their numeric value ("a2" < "a10");
// otherwise by character code. Negative, zero or positive like strcmp.
int naturalCompare(std::string_view a, std::string_view b);

// " Did you mean \"a\", \"b\", or \"c\"?" with at most kMaxSuggestions names, with a
// leading space; empty for no suggestions. `subMessage` is put after "Did you mean ".
std::string didYouMean(std::span<const std::string_view> suggestions);
std::string didYouMean(std::string_view subMessage, std::span<const std::string_view> suggestions);

}  // namespace graph::runtime::validation
