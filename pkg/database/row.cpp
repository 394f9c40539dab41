/*
 * Converts the cells of one fetched row into the types a caller scans into. A cell holds NULL,
 * text or a double, and the overload for the target's type switches on that kind. The overloads
 * for optional targets handle NULL themselves and pass other cells to the plain overload. A failed
 * conversion leaves the target as it was and returns an error naming the column. The index is not
 * checked against the cells here, so callers must keep it below the column count.
 */
#include "pkg/database/pool.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace database {
namespace {

// Gives the fewest digits that still parse back to the same double, so 0.1 reads "0.1".
std::string shortestText(double value) { return fmt::format("{}", value); }

}  // namespace

errors::Error Row::countMismatch(std::size_t targets) const {
  return errors::Error(fmt::format("sql: the row has {} columns, scan was given {} targets",
                                   cells_.size(), targets));
}

errors::Error Row::failure(std::size_t index, std::string_view what) const {
  return errors::Error(
      fmt::format("sql: column {} ({}): {}", index, names_.at(index), what));
}

errors::Error Row::read(std::size_t index, std::string* target) const {
  const Cell& cell = cells_[index];
  switch (cell.kind) {
    case Cell::Kind::kNull: return failure(index, "cannot convert NULL to string");
    case Cell::Kind::kText: *target = cell.text; return {};
    case Cell::Kind::kDouble: *target = shortestText(cell.number); return {};
  }
  return {};
}

errors::Error Row::read(std::size_t index, std::optional<std::string>* target) const {
  if (cells_[index].kind == Cell::Kind::kNull) {
    target->reset();
    return {};
  }
  // Reading into a local first keeps the target unchanged when the conversion fails.
  std::string text;
  errors::Error err = read(index, &text);
  if (!err) *target = std::move(text);
  return err;
}

errors::Error Row::read(std::size_t index, std::int64_t* target) const {
  const Cell& cell = cells_[index];
  switch (cell.kind) {
    case Cell::Kind::kNull:
      return failure(index, "cannot convert NULL to int64");
    // Only whole numbers in range convert: 3.0 gives 3, while 3.5, NaN and infinity fail. The
    // upper bound is exclusive because 2^63 does not fit an int64, whereas -2^63 does.
    case Cell::Kind::kDouble: {
      double v = cell.number;
      // 2^63 is exactly representable; every double below it in magnitude that is whole
      // converts exactly.
      if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 &&
          v < 9223372036854775808.0) {
        *target = static_cast<std::int64_t>(v);
        return {};
      }
      return failure(index, fmt::format("cannot convert {} to int64", shortestText(v)));
    }
    case Cell::Kind::kText: {
      const std::string& text = cell.text;
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // Tested first so that digits too large for an int64, such as "99999999999999999999", get
      // their own message.
      if (ec == std::errc::result_out_of_range) {
        return failure(index, fmt::format("value {} is out of range for int64", logging::quote(text)));
      }
      // The whole text must be the number: "12abc" stops at "a" and fails, and so do " 12" and
      // "+12", since from_chars skips neither spaces nor a plus sign.
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return failure(index, fmt::format("cannot convert {} to int64", logging::quote(text)));
      }
      *target = value;
      return {};
    }
  }
  return {};
}

errors::Error Row::read(std::size_t index, std::optional<std::int64_t>* target) const {
  if (cells_[index].kind == Cell::Kind::kNull) {
    target->reset();
    return {};
  }
  std::int64_t value = 0;
  errors::Error err = read(index, &value);
  if (!err) *target = value;
  return err;
}

errors::Error Row::read(std::size_t index, double* target) const {
  const Cell& cell = cells_[index];
  switch (cell.kind) {
    case Cell::Kind::kNull:
      return failure(index, "cannot convert NULL to double");
    case Cell::Kind::kDouble:
      *target = cell.number;
      return {};
    case Cell::Kind::kText: {
      const std::string& text = cell.text;
      double value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // Here an out-of-range value such as "1e999" gets the same message as malformed text.
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return failure(index, fmt::format("cannot convert {} to double", logging::quote(text)));
      }
      *target = value;
      return {};
    }
  }
  return {};
}

errors::Error Row::read(std::size_t index, std::optional<double>* target) const {
  if (cells_[index].kind == Cell::Kind::kNull) {
    target->reset();
    return {};
  }
  double value = 0;
  errors::Error err = read(index, &value);
  if (!err) *target = value;
  return err;
}

}  // namespace database
