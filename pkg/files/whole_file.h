// Reading a small file (configuration, key) whole, with the errors its callers report.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "pkg/errors/errors.h"

namespace files {

// Reads the whole file at `path`, refusing one longer than `maxBytes`. The file is opened
// without blocking, so a named pipe without a writer reads as empty instead of hanging.
// Errors read "open <path>: <reason>" or "read <path>: <reason>", the reason being the
// system's description of errno, and "read <path>: file too large".
errors::Result<std::string> readWholeFile(const std::string& path,
                                          std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace files
