// The handler of "/img/{typeAbsensi}/{subfolder}/{imgname}": sends a stored attendance
// image, or the configured not-found image when the requested one cannot be read.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/config/config.h"
#include "pkg/web/handler.h"

namespace server {

// Reads one configuration key; an absent key gives "".
using KeyReader = std::function<std::string(std::string_view key)>;

// The image handler. It reads the keys clockInFolder, clockOutFolder, cutiFolder,
// ijinFolder and notFoundImage through `getKey` on every request, and writes no log.
//
// - An empty typeAbsensi answers 200 "Invalid typeAbsensi", else an empty subfolder
//   answers 200 "Invalid subfolder" (plain text, no line feed).
// - A ".." element in the decoded request path answers 400 "invalid URL path" before the
//   file system is touched.
// - The kind picks the folder ("clockin", "clockout", "cuti", "ijin", case-sensitive);
//   the file is folder + subfolder + "/" + imgname, joined as they are.
// - When that file cannot be read (unknown kind, missing, unreadable, a folder or other
//   non-regular file), the not-found image is served instead; serveFile answers the rest.
//   The descriptor that was checked is the one sent: a file renamed or removed after
//   the check is still served whole.
web::Handler imageHandler(KeyReader getKey);

// Opens a requested image for reading: a descriptor, or -1 with errno set.
using FileOpener = std::function<int(const std::string& path)>;

// The same handler with the requested images opened by `open` (the not-found image is
// opened by serveFile). Tests use this to change the file system right after the open.
web::Handler imageHandler(KeyReader getKey, FileOpener open);

// The handler wired to the process-wide configuration (config::Data).
inline web::Handler imageHandler() { return imageHandler(config::loadedSetting); }

}  // namespace server
