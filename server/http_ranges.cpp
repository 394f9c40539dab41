/*
 * Turns header text and a file's size and modification time into the decisions behind a file
 * answer: whether the client's copy is still good, and which bytes to send. Dates become seconds
 * since the epoch, so the precondition and If-Range checks are plain integer comparisons. The
 * three date parsers share one cursor class and yield raw fields, and a single later step checks
 * their ranges and converts them. Range parsing walks the list once, clips what it keeps to the
 * file size, and decides between part, whole and error after the walk. The functions keep no state
 * between calls, and the ones that judge headers take the current time as an argument.
 */
#include "server/http_ranges.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include "pkg/text/ascii.h"
#include "pkg/web/header_grammar.h"

namespace server {
namespace {

// Sunday comes first because formatHttpDate indexes this table with a weekday number in which 0 is
// Sunday. The entries view string literals, so their data() is NUL-terminated and can go to "%s".
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t kSecondsPerDay = 86400;


bool isDigit(char c) { return c >= '0' && c <= '9'; }

namespace chr = std::chrono;

// The calendar date of a day count since 1970-01-01 (proleptic Gregorian).
chr::year_month_day dateOfDay(std::int64_t days) {
  return chr::year_month_day(chr::sys_days(chr::days(days)));
}

// A cursor over the date text that consumes the grammar's pieces exactly.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  bool literal(std::string_view s) {
    // A mismatch leaves the cursor where it was, which lets parseAsctimeDate try a literal and
    // then go another way. The cursor moves only past matched text, so pos_ never exceeds the size
    // and substr cannot throw.
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }

  // Exactly `count` digits.
  bool digits(int count, int& out) {
    if (pos_ + count > text_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }

  // One of `names`, matched case-sensitively; gives its index.
  template <std::size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    // No name in these tables is a prefix of another in the same table, so the first match is the
    // only one.
    for (std::size_t i = 0; i < N; ++i) {
      if (text_.substr(pos_, names[i].size()) == names[i]) {
        pos_ += names[i].size();
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // "HH:MM:SS"
  bool timeOfDay(int& hour, int& minute, int& second) {
    // Checks the shape only: "29:99:99" passes here and is turned down by toUnixSeconds.
    return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") &&
           digits(2, second);
  }

  bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Fields as read from the text; they may name an impossible date or time until toUnixSeconds has
// checked them.
struct DateFields {
  std::int64_t year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

std::optional<std::int64_t> toUnixSeconds(const DateFields& f) {
  // Checked before the chrono types are built, as those hold only small values. The ok() test
  // below then catches days that a given month lacks, such as 31 April or 29 February outside a
  // leap year.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
  const chr::year_month_day date(chr::year(static_cast<int>(f.year)), chr::month(static_cast<unsigned>(f.month)),
                                 chr::day(static_cast<unsigned>(f.day)));
  if (!date.ok()) return std::nullopt;
  // A second of 60 is the grammar's leap second; it counts as the next minute's first.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // For 06 Nov 1994 08:49:37 the date is day 9075, so the result is 9075 * 86400 + 31777 =
  // 784111777.
  return chr::sys_days(date).time_since_epoch().count() * kSecondsPerDay + f.hour * 3600 +
         f.minute * 60 + f.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<DateFields> parseImfFixdate(std::string_view text) {
  DateScanner s(text);
  DateFields f;
  int dayName = 0;
  int month = 0;
  int year = 0;
  if (!s.name(kDayNames, dayName) || !s.literal(", ") || !s.digits(2, f.day) ||
      !s.literal(" ") || !s.name(kMonthNames, month) || !s.literal(" ") || !s.digits(4, year) ||
      !s.literal(" ") || !s.timeOfDay(f.hour, f.minute, f.second) || !s.literal(" GMT") ||
      !s.atEnd()) {
    return std::nullopt;
  }
  f.month = month + 1;
  f.year = year;
  return f;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<DateFields> parseRfc850Date(std::string_view text, std::int64_t nowYear) {
  DateScanner s(text);
  DateFields f;
  int dayName = 0;
  int month = 0;
  int yy = 0;
  if (!s.name(kLongDayNames, dayName) || !s.literal(", ") || !s.digits(2, f.day) ||
      !s.literal("-") || !s.name(kMonthNames, month) || !s.literal("-") || !s.digits(2, yy) ||
      !s.literal(" ") || !s.timeOfDay(f.hour, f.minute, f.second) || !s.literal(" GMT") ||
      !s.atEnd()) {
    return std::nullopt;
  }
  f.month = month + 1;
  // The year with these last two digits that lies within 50 years of now, preferring
  // the past: RFC 9110 section 5.6.7.
  const std::int64_t century = (nowYear >= 0 ? nowYear : nowYear - 99) / 100 * 100;
  // With nowYear 2024 and "94", the first guess is 2094; that is past 2074, so it becomes 1994.
  std::int64_t year = century + yy;
  if (year > nowYear + 50) year -= 100;
  // The opposite case, late in a century: with nowYear 2070 and "10", the guess 2010 is not after
  // 2020 and becomes 2110.
  if (year <= nowYear - 50) year += 100;
  f.year = year;
  return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<DateFields> parseAsctimeDate(std::string_view text) {
  DateScanner s(text);
  DateFields f;
  int dayName = 0;
  int month = 0;
  int year = 0;
  if (!s.name(kDayNames, dayName) || !s.literal(" ") || !s.name(kMonthNames, month) ||
      !s.literal(" ")) {
    return std::nullopt;
  }
  // The separator after the month is already consumed, so a second blank here means a padded day
  // such as "Nov  6".
  if (s.literal(" ")) {  // a one-digit day is padded with a blank
    if (!s.digits(1, f.day)) return std::nullopt;
  } else if (!s.digits(2, f.day)) {
    return std::nullopt;
  }
  if (!s.literal(" ") || !s.timeOfDay(f.hour, f.minute, f.second) || !s.literal(" ") ||
      !s.digits(4, year) || !s.atEnd()) {
    return std::nullopt;
  }
  f.month = month + 1;
  f.year = year;
  return f;
}

std::int64_t currentUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Floor division of seconds into days, also for times before the epoch.
std::int64_t floorDays(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  // Division truncates toward zero, so -1 second gives day 0 with remainder -1; the step down
  // makes it day -1.
  if (seconds % kSecondsPerDay < 0) --days;
  return days;
}

// Parses a run of decimal digits; values too large for int64 saturate at its maximum,
// which is past the end of any file.
bool parsePosition(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const int d = c - '0';
    // Tests before multiplying, so the product cannot overflow. Once at kMax the value stays
    // there, while the loop goes on checking that the remaining characters are digits.
    value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
  }
  out = value;
  return true;
}

// The opening characters are enough to tell a tag from a date, since no HTTP-date form starts with
// a quote or "W/".
bool isEntityTag(std::string_view v) { return v.starts_with("\"") || v.starts_with("W/"); }

// The value of a conditional header, or nullopt when it is absent or blank.
std::optional<std::string> conditionValue(const web::Headers& headers, std::string_view name) {
  auto value = combinedHeader(headers, name);
  // Treating a blank value as absent matters for precedence: a blank If-Match does not switch off
  // If-Unmodified-Since.
  if (!value || text::trimBlanks(*value).empty()) return std::nullopt;
  return std::string(text::trimBlanks(*value));
}

}  // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
  // Flooring keeps secondOfDay within 0..86399 even before 1970: -1 gives day -1 and second 86399,
  // printed as "Wed, 31 Dec 1969 23:59:59 GMT".
  const std::int64_t days = floorDays(unixSeconds);
  const std::int64_t secondOfDay = unixSeconds - days * kSecondsPerDay;
  const chr::year_month_day date = dateOfDay(days);
  const unsigned weekday = chr::weekday(chr::sys_days(chr::days(days))).c_encoding();  // 0 is Sunday
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                kDayNames[weekday].data(), static_cast<unsigned>(date.day()),
                kMonthNames[static_cast<unsigned>(date.month()) - 1].data(), static_cast<long long>(int(date.year())), static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
  return buffer;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text, std::int64_t nowUnixSeconds) {
  text = text::trimBlanks(text);
  // The text after the day name differs in each form, so at most one parser accepts a given text.
  // A text that fits a form but names an impossible date is not retried; toUnixSeconds gives
  // nullopt.
  std::optional<DateFields> fields = parseImfFixdate(text);
  if (!fields) {
    fields = parseRfc850Date(text, int(dateOfDay(floorDays(nowUnixSeconds)).year()));
  }
  if (!fields) fields = parseAsctimeDate(text);
  if (!fields) return std::nullopt;
  return toUnixSeconds(*fields);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  return parseHttpDate(text, currentUnixSeconds());
}

// For a size of 1000, "bytes=0-99,900-,-50" keeps {0, 100}, {900, 100} and {950, 50}; their 250
// bytes fit in the file, so the outcome is kPartial.
RangeRequest parseRange(std::string_view value, std::int64_t size, std::size_t maxRanges) {
  RangeRequest whole;
  value = text::trimBlanks(value);
  if (value.empty()) return whole;
  const auto eq = value.find('=');
  if (eq == std::string_view::npos) return {RangeOutcome::kInvalid, {}};
  if (!text::equalsIgnoreCase(value.substr(0, eq), "bytes")) return whole;

  std::string_view rest = value.substr(eq + 1);
  std::vector<ByteRange> kept;
  bool anyElement = false;
  bool emptyFileSuffix = false;
  bool tooMany = false;
  // The rest of a list that is too long is still checked against the grammar.
  auto keep = [&](ByteRange range) {
    if (kept.size() < maxRanges) {
      kept.push_back(range);
    } else {
      tooMany = true;
    }
  };
  while (true) {
    const auto comma = rest.find(',');
    std::string_view element = text::trimBlanks(rest.substr(0, comma));
    if (!element.empty()) {
      anyElement = true;
      // Splitting at the first dash leaves any further dash in lastText, where parsePosition
      // rejects it, so "1-2-3" and "--5" are both invalid.
      const auto dash = element.find('-');
      if (dash == std::string_view::npos) return {RangeOutcome::kInvalid, {}};
      std::string_view firstText = element.substr(0, dash);
      std::string_view lastText = element.substr(dash + 1);
      if (firstText.empty()) {
        // "-suffix": the last `suffix` bytes.
        std::int64_t suffix = 0;
        if (!parsePosition(lastText, suffix)) return {RangeOutcome::kInvalid, {}};
        if (suffix > 0) {
          // A zero-length range is not kept, because its last() would lie before its start; the
          // flag remembers the suffix for the decision after the loop.
          if (size == 0) {
            emptyFileSuffix = true;
          } else {
            // With size 100, "-30" gives {70, 30} and "-500" gives {0, 100}.
            const std::int64_t length = suffix < size ? suffix : size;
            keep({size - length, length});
          }
        }
      } else {
        std::int64_t first = 0;
        if (!parsePosition(firstText, first)) return {RangeOutcome::kInvalid, {}};
        // An open end such as "90-" starts as the largest position and is clipped below like any
        // other end past the file.
        std::int64_t last = std::numeric_limits<std::int64_t>::max();
        if (!lastText.empty()) {
          if (!parsePosition(lastText, last)) return {RangeOutcome::kInvalid, {}};
          if (last < first) return {RangeOutcome::kInvalid, {}};
        }
        if (first < size) {
          // Clipping has to come before the length is computed: for "0-" the unclipped last + 1
          // would overflow. With size 100, "90-200" becomes {90, 10}.
          if (last > size - 1) last = size - 1;
          keep({first, last - first + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!anyElement) return {RangeOutcome::kInvalid, {}};
  if (kept.empty()) {
    return emptyFileSuffix ? whole : RangeRequest{RangeOutcome::kUnsatisfiable, {}};
  }
  // Looked at only after the loop, so a malformed element beyond the limit still gives kInvalid.
  if (tooMany) return whole;
  std::int64_t total = 0;
  for (const ByteRange& r : kept) {
    // Only the sum counts, not overlap as such. With size 100, "0-59,40-99" adds up to 120 and
    // sends the whole file, while "0-9,0-9" adds up to 20 and stays partial.
    total += r.length;
    if (total > size) return whole;  // overlapping or repeated ranges
  }
  return {RangeOutcome::kPartial, std::move(kept)};
}

std::string contentRangeValue(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.last()) + "/" +
         std::to_string(size);
}

std::string unsatisfiedContentRange(std::int64_t size) {
  return "bytes */" + std::to_string(size);
}

// Joining also settles repeated date headers: two dates become one text with a comma between them,
// which parseHttpDate rejects, so that condition is ignored.
std::optional<std::string> combinedHeader(const web::Headers& headers, std::string_view name) {
  const auto values = headers.values(name);
  if (values.empty()) return std::nullopt;
  std::string out(values.front());
  for (std::size_t i = 1; i < values.size(); ++i) {
    out += ", ";
    out += values[i];
  }
  return out;
}

Precondition evaluatePreconditions(const web::Headers& headers, std::string_view method,
                                   std::optional<std::int64_t> modified,
                                   std::int64_t nowUnixSeconds) {
  const bool getOrHead = method == "GET" || method == "HEAD";

  // Steps 1 and 2: If-Match, else If-Unmodified-Since.
  if (auto ifMatch = conditionValue(headers, "If-Match")) {
    // Without an entity tag only "*" (any current representation) can match.
    if (*ifMatch != "*") return Precondition::kFailed;
  } else if (auto ifUnmodified = conditionValue(headers, "If-Unmodified-Since")) {
    auto date = parseHttpDate(*ifUnmodified, nowUnixSeconds);
    // Equal seconds pass: a file modified at 1000 fails against a date of 999 but not against
    // 1000.
    if (date && modified && *modified > *date) return Precondition::kFailed;
  }

  // Steps 3 and 4: If-None-Match, else If-Modified-Since.
  if (auto ifNoneMatch = conditionValue(headers, "If-None-Match")) {
    // Without an entity tag only "*" matches, which makes the condition false.
    if (*ifNoneMatch == "*") {
      return getOrHead ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (getOrHead) {
    if (auto ifModified = conditionValue(headers, "If-Modified-Since")) {
      auto date = parseHttpDate(*ifModified, nowUnixSeconds);
      // Equality counts as unchanged, so a client that sends back the Last-Modified value it was
      // given gets a 304.
      if (date && modified && *modified <= *date) return Precondition::kNotModified;
    }
  }
  // A list of tags in If-None-Match ends up here without If-Modified-Since being looked at, even
  // if that date alone would have given a 304.
  return Precondition::kProceed;
}

bool ifRangeHolds(std::string_view value, std::optional<std::int64_t> modified,
                  std::int64_t nowUnixSeconds) {
  value = text::trimBlanks(value);
  if (isEntityTag(value)) return false;
  auto date = parseHttpDate(value, nowUnixSeconds);
  // Exact equality, unlike the If-Modified-Since test: a file replaced by one with an older time
  // is different too, and its bytes must not be joined to those the client already holds. An
  // unknown modification time gives false.
  return date && modified && *date == *modified;
}

}  // namespace server
