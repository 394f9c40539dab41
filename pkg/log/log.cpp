#include "pkg/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>

namespace logging {
namespace {

void writeToStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Guards the choice of writer: entries for standard error share it, swapping the writer
// and writing through another writer take it exclusively.
std::shared_mutex& writerMutex() {
  static std::shared_mutex m;
  return m;
}

// Entries for standard error are written by one thread at a time. An entry that arrives
// while a write is under way joins the next write, which the writing thread makes before
// it returns: under load many entries share one write(2), no thread waits for the
// descriptor, and entries never interleave, however long.
class StderrBatcher {
 public:
  void add(std::string_view entry) {
    std::unique_lock lock(mutex_);
    // A reader that stopped draining the pipe: hold the callers back instead of growing.
    drained_.wait(lock, [&] { return pending_.size() < kMaxPending; });
    pending_.append(entry);
    if (!writing_) drain(lock);
  }

  // Returns once every entry added before has been written.
  void flush() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return !writing_; });
    if (!pending_.empty()) drain(lock);
  }

 private:
  static constexpr std::size_t kMaxPending = 1 << 20;

  void drain(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    std::string batch;
    while (!pending_.empty()) {
      batch.swap(pending_);  // the emptied buffer of the last batch collects the next one
      lock.unlock();
      writeToStderr(batch);
      batch.clear();
      lock.lock();
      drained_.notify_all();
    }
    writing_ = false;
    drained_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable drained_;
  std::string pending_;
  bool writing_ = false;
};

// Never destroyed: threads may still print while the process exits.
StderrBatcher& stderrBatcher() {
  static StderrBatcher* batcher = new StderrBatcher;
  return *batcher;
}

// Empty while entries go to standard error.
Writer& currentWriter() {
  static Writer w;
  return w;
}

bool& writingToStderr() {
  static bool direct = true;
  return direct;
}

// The prefix of the current second, kept per thread: localtime_r takes a process-wide lock.
const std::string& prefixNow() {
  struct Cached {
    std::time_t second = -1;
    std::string text;
  };
  thread_local Cached cached;
  std::time_t now = std::time(nullptr);
  if (now != cached.second) {
    std::tm local{};
    localtime_r(&now, &local);
    cached.text = prefix(local);
    cached.second = now;
  }
  return cached.text;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or
// length 0 when the bytes there are not valid UTF-8.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t len;
  char32_t r, min;
  if ((c & 0xE0) == 0xC0) { len = 2; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; r = c & 0x07; min = 0x10000; }
  else return {0, 0};
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
  return {r, len};
}

// Printable in the sense of letters, marks, numbers, punctuation, symbols and the
// ASCII space. Separators other than U+0020, format and private-use characters and
// non-characters are not printable.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;  // supplementary private use
  return true;
}

}  // namespace

Writer setWriter(Writer writer) {
  std::unique_lock lock(writerMutex());
  Writer previous = std::move(currentWriter());
  currentWriter() = std::move(writer);
  writingToStderr() = !currentWriter();
  return previous;
}

std::string prefix(const std::tm& t) {
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string entry(const std::tm& local, std::string_view message) {
  std::string out = prefix(local);
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

void print(std::string_view message) {
  const std::string& head = prefixNow();
  std::string whole;
  whole.reserve(head.size() + message.size() + 1);
  whole.append(head).append(message);
  if (message.empty() || message.back() != '\n') whole.push_back('\n');
  {
    std::shared_lock shared(writerMutex());
    if (writingToStderr()) {
      stderrBatcher().add(whole);
      return;
    }
  }
  std::unique_lock lock(writerMutex());
  currentWriter()(whole);
}

void flush() { stderrBatcher().flush(); }

std::string quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = decodeRune(s, i);
    if (len == 0) {  // a byte that is not valid UTF-8
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrintable(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out.push_back(kHex[r >> 4]);
            out.push_back(kHex[r & 0xF]);
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
          }
      }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string fixed6(double value) { return fmt::format("{:.6f}", value); }

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string errorText(const errors::Error& err) { return err.text(); }

std::string pad2(long long value) { return fmt::format("{:02}", value); }

}  // namespace logging
