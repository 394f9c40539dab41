// The pure parts of serving a file over HTTP: HTTP dates, byte-range requests and the
// evaluation of conditional request headers (RFC 9110 sections 5.6.7, 13 and 14).
//
// Nothing here touches the file system or the network; the file server feeds these
// functions the request headers and the file's size and modification time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/web/headers.h"

namespace server {

// ---- HTTP dates ----

// Formats seconds since the Unix epoch as an IMF-fixdate in GMT,
// for example "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::int64_t unixSeconds);

// Parses an HTTP-date in any of its three forms: IMF-fixdate, the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form ("Sun Nov  6 08:49:37 1994").
// Leading and trailing blanks are ignored; anything else that does not follow the grammar
// exactly (a list of dates, a bad day of the month, a zone other than "GMT") gives nullopt.
// `nowUnixSeconds` places the two-digit year of the RFC 850 form: a year that would lie
// more than 50 years after now is taken from the century before.
std::optional<std::int64_t> parseHttpDate(std::string_view text, std::int64_t nowUnixSeconds);

// The same, with the current time from the system clock.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// ---- Byte ranges ----

// One satisfiable range of a file, already clipped to the file's size.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  std::int64_t last() const { return start + length - 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeOutcome {
  kWholeFile,      // no usable Range: send the whole file with 200
  kPartial,        // send `ranges` with 206
  kInvalid,        // the "bytes" ranges do not follow the grammar: 416
  kUnsatisfiable,  // no range overlaps the file: 416
};

// The most ranges one request may ask for by default. Clients that read parts of a file
// (media players, PDF readers, resuming downloads) ask for one or a few.
inline constexpr std::size_t kDefaultMaxRanges = 100;

struct RangeRequest {
  RangeOutcome outcome = RangeOutcome::kWholeFile;
  std::vector<ByteRange> ranges;  // in the order requested; only for kPartial
};

// Interprets the value of a Range header for a file of `size` bytes.
//
// - An empty value, or a range unit other than "bytes" (compared case-insensitively),
//   is ignored: kWholeFile.
// - "bytes=" must be followed by a comma-separated list of "first-last", "first-" and
//   "-suffix" ranges, with optional blanks around the commas and empty elements skipped.
//   Anything else, a range whose last position lies before its first, or a value without
//   "=" at all, is kInvalid.
// - Ranges starting at or past the end of the file, and "-0", are dropped; when none is
//   left the answer is kUnsatisfiable. Last positions past the end are clipped.
// - When the kept ranges add up to more bytes than the file holds (overlapping or
//   repeated ranges), the header is ignored and the whole file is sent.
// - More than `maxRanges` satisfiable ranges are ignored the same way: the whole file.
//   Each range of a multipart answer costs a part head and a write of its own, so a long
//   list of tiny ranges would make an answer many times the size of the file.
// - A file of zero bytes has no satisfiable range except a non-zero suffix, which can
//   only mean the whole (empty) file: kWholeFile.
RangeRequest parseRange(std::string_view value, std::int64_t size,
                        std::size_t maxRanges = kDefaultMaxRanges);

// The Content-Range value of one part: "bytes 0-9/100".
std::string contentRangeValue(const ByteRange& range, std::int64_t size);

// The Content-Range value of a 416 answer: "bytes */100".
std::string unsatisfiedContentRange(std::int64_t size);

// ---- Conditional requests ----

enum class Precondition {
  kProceed,      // answer the request normally
  kNotModified,  // 304 Not Modified
  kFailed,       // 412 Precondition Failed
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since in the
// order and with the precedence of RFC 9110 section 13.2.2, for a representation that
// exists, carries no entity tag and was last modified at `modified` (seconds since the
// epoch; nullopt when unknown, in which case the date conditions are ignored). Dates
// are compared at one-second resolution; a header whose value is not a single valid
// HTTP-date is ignored, and so is a header whose value is empty.
//
// Without an entity tag, "If-Match: *" holds and any list of tags fails; "If-None-Match: *"
// fails (304 for GET and HEAD, 412 otherwise) and any list of tags holds. A present
// If-Match disables If-Unmodified-Since, a present If-None-Match disables If-Modified-Since,
// and If-Modified-Since counts only for GET and HEAD.
Precondition evaluatePreconditions(const web::Headers& headers, std::string_view method,
                                   std::optional<std::int64_t> modified,
                                   std::int64_t nowUnixSeconds);

// Whether the If-Range value `value` lets a Range be honoured. An entity tag never
// matches (no entity tags are generated); a date matches only when it equals `modified`
// to the second. An invalid value does not match.
bool ifRangeHolds(std::string_view value, std::optional<std::int64_t> modified,
                  std::int64_t nowUnixSeconds);

// The value of header `name` as one text: several fields of that name are joined with
// ", " as a list, the way RFC 9110 section 5.3 combines them. nullopt when absent.
std::optional<std::string> combinedHeader(const web::Headers& headers, std::string_view name);

}  // namespace server
