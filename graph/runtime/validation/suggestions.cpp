/*
 * Ranks the options whose spelling is close to a given text and phrases them as a question to
 * append to an error message. suggestionList() derives a distance limit from the input's length,
 * lets lexicalDistance() reject what exceeds it, and sorts the rest, with naturalCompare()
 * breaking ties. didYouMean() only formats and keeps the order it is given. Nothing is kept
 * between calls, and the returned views point at the caller's option texts, which must outlive
 * them.
 */
#include "graph/runtime/validation/suggestions.h"

#include <algorithm>
#include <utility>

#include "pkg/text/ascii.h"

namespace graph::runtime::validation {
namespace {

// Takes an int so that the -1 charAt() gives past the end is no digit, which ends a run of digits
// at the end of the text.
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The character at `i`, or -1 past the end.
int charAt(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; }

}  // namespace

int lexicalDistance(std::string_view input, std::string_view option, int threshold) {
  if (input == option) return 0;
  std::string a = text::asciiLowered(option);
  std::string b = text::asciiLowered(input);
  // Any change of case counts as a single edit.
  if (a == b) return 1;
  if (a.size() < b.size()) std::swap(a, b);
  const std::size_t aLength = a.size();
  const std::size_t bLength = b.size();
  // The swap above makes this unsigned subtraction safe from wrapping. Each missing character
  // costs at least one edit, so a length difference beyond the threshold settles the answer
  // without filling the matrix.
  if (static_cast<long>(aLength - bLength) > threshold) return -1;

  // Three rows of the edit matrix: the transposition looks two rows back.
  std::vector<int> storage(3 * (bLength + 1));
  // Row i overwrites row i - 3, which is no longer read: a cell needs only the current row and the
  // two before it.
  auto row = [&](std::size_t i) { return storage.data() + (i % 3) * (bLength + 1); };
  for (std::size_t j = 0; j <= bLength; ++j) row(0)[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= aLength; ++i) {
    int* up = row(i - 1);
    int* current = row(i);
    int smallest = current[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= bLength; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int cell = std::min({up[j] + 1, current[j - 1] + 1, up[j - 1] + cost});
      // With a = "name" and b = "nmae", i = 3 and j = 3 find "am" against "ma" and take row(1)[1]
      // + 1 = 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cell = std::min(cell, row(i - 2)[j - 2] + 1);
      }
      smallest = std::min(smallest, cell);
      current[j] = cell;
    }
    // No later row can be smaller than this row's smallest cell.
    if (smallest > threshold) return -1;
  }
  const int distance = row(aLength)[bLength];
  return distance <= threshold ? distance : -1;
}

int naturalCompare(std::string_view a, std::string_view b) {
  std::size_t ai = 0;
  std::size_t bi = 0;
  while (ai < a.size() && bi < b.size()) {
    int ac = charAt(a, ai);
    int bc = charAt(b, bi);
    if (isDigit(ac) && isDigit(bc)) {
      // A run of digits compares as a number; a leading zero ends its run.
      double an = 0;
      // The body runs before the test, so a zero is consumed before it ends the run: "a01" yields
      // 0 against the 1 of "a1" and sorts first. A double lets long runs grow without integer
      // overflow, at the price of precision.
      do {
        ++ai;
        an = an * 10 + (ac - '0');
        ac = charAt(a, ai);
      } while (isDigit(ac) && an > 0);
      double bn = 0;
      do {
        ++bi;
        bn = bn * 10 + (bc - '0');
        bc = charAt(b, bi);
      } while (isDigit(bc) && bn > 0);
      if (an < bn) return -1;
      if (an > bn) return 1;
    } else {
      if (ac < bc) return -1;
      if (ac > bc) return 1;
      ++ai;
      ++bi;
    }
  }
  // Reached once either text is used up with no difference found, so the one with characters left
  // is the greater: "a" comes before "a1".
  const long diff = static_cast<long>(a.size()) - static_cast<long>(b.size());
  return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

std::vector<std::string_view> suggestionList(std::string_view input, std::span<const std::string_view> options) {
  // Integer division does the rounding down: 4 characters give 16 / 10 + 1 = 2, and an empty input
  // still allows 1.
  const int threshold = static_cast<int>(input.size() * 4 / 10) + 1;
  std::vector<std::pair<int, std::string_view>> found;
  for (std::string_view option : options) {
    const int distance = lexicalDistance(input, option, threshold);
    if (distance < 0) continue;
    // An option listed twice counts once.
    auto same = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.second == option; });
    if (same == found.end()) found.emplace_back(distance, option);
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return naturalCompare(x.second, y.second) < 0;
  });
  std::vector<std::string_view> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

// The span refers to the list's own array, which lasts for the call; the result refers to the
// characters, not to that array.
std::vector<std::string_view> suggestionList(std::string_view input, std::initializer_list<std::string_view> options) {
  return suggestionList(input, std::span<const std::string_view>(options.begin(), options.size()));
}

std::string didYouMean(std::span<const std::string_view> suggestions) { return didYouMean({}, suggestions); }

std::string didYouMean(std::string_view subMessage, std::span<const std::string_view> suggestions) {
  // The empty result lets a caller append it to a message without checking first.
  if (suggestions.empty()) return {};
  std::string message = " Did you mean ";
  if (!subMessage.empty()) {
    message += subMessage;
    message += ' ';
  }
  auto quoted = [&](std::string_view s) {
    message += '"';
    message += s;
    message += '"';
  };
  if (suggestions.size() == 1) {
    quoted(suggestions[0]);
  } else if (suggestions.size() == 2) {
    quoted(suggestions[0]);
    message += " or ";
    quoted(suggestions[1]);
  } else {
    // At least three suggestions get here, so n is 3 to 5. Given seven, four are written with
    // commas, the fifth follows "or ", and the last two are dropped.
    const std::size_t n = std::min(suggestions.size(), kMaxSuggestions);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      quoted(suggestions[i]);
      message += ", ";
    }
    message += "or ";
    quoted(suggestions[n - 1]);
  }
  message += '?';
  return message;
}

}  // namespace graph::runtime::validation
