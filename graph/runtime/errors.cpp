/*
 * Carries errors from the place they are raised to the JSON text of a response. ErrorList::add
 * fills in a missing path, lets the presenter build the final record, and stores it together with
 * a hash of its path, so that hasErrorAt can look a path up without scanning the list. Exceptions
 * take another way: a Fault keeps raw frame addresses from its construction, and defaultRecover
 * logs them and returns a generic record, which the caller still has to add. One mutex guards the
 * stored records and their index.
 */
#include "graph/runtime/errors.h"

#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>

#include <algorithm>
#include <functional>

#include "pkg/log/log.h"

namespace graph::runtime {
namespace {

// Frames kept of a trace.
constexpr std::size_t kMaxFrames = 64;

// Keeps bare addresses; turning them into readable text is left to formatFrames, so raising a
// Fault does not pay for symbol lookup.
std::vector<const void*> captureFrames(std::size_t skip) {
  boost::stacktrace::stacktrace st(skip + 1, kMaxFrames);  // + this function
  std::vector<const void*> frames;
  frames.reserve(st.size());
  for (const auto& f : st) frames.push_back(f.address());
  return frames;
}

std::string formatFrames(const std::vector<const void*>& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    boost::stacktrace::frame f(frames[i]);
    out += fmt::format("{:2}# {}\n", i, boost::stacktrace::to_string(f));
  }
  return out;
}

}  // namespace

const std::string& PathElement::name() const {
  // The result is a reference, so the empty name needs an object that outlives the call.
  static const std::string kEmpty;
  return isIndex() ? kEmpty : std::get<std::string>(v_);
}

// Replacing in place keeps the key's first position, and with it the order in which writeError
// prints the extensions.
void GraphqlError::setExtension(std::string key, JsonValue value) {
  for (auto& m : extensions) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  extensions.push_back(JsonMember{std::move(key), std::move(value)});
}

// The pointer leads into `extensions`, so a later setExtension that appends may leave it dangling.
const JsonValue* GraphqlError::extension(std::string_view key) const {
  for (const auto& m : extensions) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

GraphqlError defaultErrorPresenter(const Path& currentPath, RaisedError err) {
  // `currentPath` is ignored here; ErrorList::add has already given it to a record without a path.
  if (auto* rec = std::get_if<GraphqlError>(&err)) return std::move(*rec);
  return makeError(std::get<errors::Error>(err).message(), currentPath);
}

// Skipping one more frame leaves out this constructor, so the trace starts at the code that raised
// the fault.
Fault::Fault(std::string value) : value_(std::move(value)), frames_(captureFrames(1)) {}

std::string Fault::trace() const { return formatFrames(frames_); }

std::string faultValue(std::exception_ptr fault) {
  if (!fault) return "unknown fault";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

GraphqlError defaultRecover(const Path& currentPath, std::exception_ptr fault) {
  std::string trace;
  try {
    // Rethrowing is how the type behind an exception_ptr is found out. A null pointer must not be
    // rethrown; it falls through with an empty trace.
    if (fault) std::rethrow_exception(fault);
  } catch (const Fault& f) {
    trace = f.trace();
  } catch (...) {
  }
  if (trace.empty()) trace = formatFrames(captureFrames(1));
  // The real text goes to the log alone; the returned record carries just the fixed message.
  logging::print(faultValue(fault) + "\n\n" + trace);
  return makeError(std::string(kInternalSystemError), currentPath);
}

std::size_t hashPath(const Path& path) {
  std::size_t h = 0xcbf29ce484222325ULL;
  for (const auto& e : path) {
    // Indexes and names are hashed differently to keep them apart, yet collisions remain possible,
    // so equal hashes do not prove equal paths.
    const std::size_t x = e.isIndex() ? std::hash<std::size_t>{}(e.index()) * 31 + 1 : std::hash<std::string>{}(e.name());
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

ErrorList::ErrorList(ErrorPresenter presenter)
    : presenter_(presenter ? std::move(presenter) : ErrorPresenter(defaultErrorPresenter)) {}

void ErrorList::add(const Path& currentPath, RaisedError err) {
  if (auto* plain = std::get_if<errors::Error>(&err); plain != nullptr && plain->ok()) return;
  if (auto* rec = std::get_if<GraphqlError>(&err); rec != nullptr && rec->path.empty()) rec->path = currentPath;
  // The presenter runs outside the lock: it is the server's code and may take its time.
  GraphqlError stored = presenter_(currentPath, std::move(err));
  // Hashed after presenting, since a presenter may change the path and lookups compare with the
  // stored one.
  const std::size_t h = hashPath(stored.path);
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(stored));
  // Positions stay valid because records are only appended: the third record is indexed as 2. Both
  // containers change under the same lock, so no reader sees one without the other.
  byPath_.emplace(h, errors_.size() - 1);
}

bool ErrorList::hasErrorAt(const Path& path) const {
  const std::size_t h = hashPath(path);
  std::lock_guard lock(mu_);
  auto [first, last] = byPath_.equal_range(h);
  // Several records may share a path or a hash, hence the full comparison of each candidate.
  return std::any_of(first, last, [&](const auto& entry) { return errors_[entry.second].path == path; });
}

std::vector<GraphqlError> ErrorList::copy() const {
  std::lock_guard lock(mu_);
  return errors_;
}

std::size_t ErrorList::size() const {
  std::lock_guard lock(mu_);
  return errors_.size();
}

void writeError(JsonWriter& w, const GraphqlError& err) {
  w.beginObject();
  w.key("message");
  w.string(err.message);
  if (!err.path.empty()) {
    w.key("path");
    w.beginArray();
    for (const auto& e : err.path) {
      if (e.isIndex()) {
        // Indexes are written as numbers and names as strings, as in ["users",2,"name"].
        w.uint64(e.index());
      } else {
        w.string(e.name());
      }
    }
    w.endArray();
  }
  if (!err.locations.empty()) {
    w.key("locations");
    w.beginArray();
    for (const auto& l : err.locations) {
      w.beginObject();
      w.key("line");
      w.int64(l.line);
      w.key("column");
      w.int64(l.column);
      w.endObject();
    }
    w.endArray();
  }
  if (!err.extensions.empty()) {
    w.key("extensions");
    w.beginObject();
    for (const auto& m : err.extensions) {
      w.key(m.key);
      w.value(m.value);
    }
    w.endObject();
  }
  w.endObject();
}

void writeErrors(JsonWriter& w, std::span<const GraphqlError> errs) {
  w.beginArray();
  for (const auto& e : errs) writeError(w, e);
  w.endArray();
}

std::string errorJson(const GraphqlError& err) {
  JsonWriter w;
  writeError(w, err);
  return w.take();
}

}  // namespace graph::runtime
