/*
 * Finds the media type for a path by binary search in a table fixed at compile time. The path is
 * cut to its last element and that to the text from its last dot, which is lowercased and looked
 * up. An empty view means no match; the other results point at string literals, so they stay valid
 * for the whole run.
 */
#include "server/media_types.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "pkg/text/ascii.h"

namespace server {
namespace {

// Sorted by extension for binary search. Registered (IANA) names are used where one
// exists; text types are served as UTF-8.
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> kMediaTypes = {{
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
}};

// The binary search needs the table in this same byte order, so a row added out of place stops the
// build instead of making lookups miss.
static_assert(std::is_sorted(kMediaTypes.begin(), kMediaTypes.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

std::string_view mediaTypeForPath(std::string_view path) {
  // Cutting at the slash first keeps a dot in a directory name from starting an extension:
  // "v1.2/readme" becomes "readme", which has none.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = text::asciiLowered(name.substr(dot));
  const auto it = std::lower_bound(kMediaTypes.begin(), kMediaTypes.end(), ext,
                                   [](const auto& entry, const std::string& key) {
                                     return entry.first < key;
                                   });
  // lower_bound gives the first entry not below the key, so a near miss must be ruled out: ".jpe"
  // lands on ".jpeg".
  if (it == kMediaTypes.end() || it->first != ext) return {};
  return it->second;
}

}  // namespace server
