// The process-wide logger and the text renderings its entries use.
//
// Every entry goes to standard error whole: the local date and time ("2024/01/31 08:05:09 "),
// the message, and a line feed when the message lacks one. Concurrent entries never
// interleave; one entry may span several lines.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/errors/errors.h"

namespace logging {

// Writes one entry.
void print(std::string_view message);

// print may return while its entry waits for the write another thread is making; flush
// returns once every entry printed before it is on standard error. Call it before leaving
// the process.
void flush();

// Formats with {fmt} and writes one entry.
template <class... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  print(fmt::format(format, std::forward<Args>(args)...));
}

// The entry prefix for a local time: "YYYY/MM/DD HH:MM:SS ".
std::string prefix(const std::tm& local);

// The whole entry as written: prefix, message, and a trailing line feed when missing.
std::string entry(const std::tm& local, std::string_view message);

// Renderings of values inside messages.
std::string quote(std::string_view text);          // "%q": double-quoted with escapes
std::string fixed6(double value);                  // "%f": six decimals
std::string boolText(bool value);                  // "%t": "true" / "false"
std::string errorText(const errors::Error& err);   // "%v" of an error: message or "<nil>"
std::string pad2(long long value);                 // "%02d"

// Where entries go; an empty writer stands for file descriptor 2, the default. Tests swap
// in a capture; the returned value is the previous writer, to restore.
using Writer = std::function<void(std::string_view whole_entry)>;
Writer setWriter(Writer writer);

}  // namespace logging
