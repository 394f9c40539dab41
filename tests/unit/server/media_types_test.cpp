/*
 * Checks the media type chosen from a path's extension. Only the path text is passed in, so the
 * files need not exist, and one parameterized test compares each row's result with the expected
 * string.
 */
#include "server/media_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty want means that no type is known for the path.
struct MediaTypeCase {
  std::string path;
  std::string want;
};

// Prints the path in quotes, so that the row with an empty path is still visible in the test
// output.
void PrintTo(const MediaTypeCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class MediaTypeTest : public ::testing::TestWithParam<MediaTypeCase> {};

TEST_P(MediaTypeTest, ByExtension) {
  EXPECT_EQ(server::mediaTypeForPath(GetParam().path), GetParam().want) << GetParam().path;
}

// Only the text after the last dot of the final path segment decides. "a.jpg.exe" therefore yields
// no type and does not fall back to ".jpg", and "backup.tar.gz" is looked up as "gz". Text types
// carry a charset, while JSON and SVG are expected without one.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaTypeTest,
    ::testing::Values(
        MediaTypeCase{"/img/clockin/2024-01/a.jpg", "image/jpeg"},
        MediaTypeCase{"a.jpeg", "image/jpeg"},
        MediaTypeCase{"a.JPG", "image/jpeg"},      // extensions ignore case
        MediaTypeCase{"a.JpEg", "image/jpeg"},
        MediaTypeCase{"a.png", "image/png"},
        MediaTypeCase{"a.gif", "image/gif"},
        MediaTypeCase{"a.webp", "image/webp"},
        MediaTypeCase{"a.avif", "image/avif"},
        MediaTypeCase{"a.svg", "image/svg+xml"},
        MediaTypeCase{"a.ico", "image/vnd.microsoft.icon"},
        MediaTypeCase{"a.bmp", "image/bmp"},
        MediaTypeCase{"style.css", "text/css; charset=utf-8"},
        MediaTypeCase{"index.html", "text/html; charset=utf-8"},
        MediaTypeCase{"index.htm", "text/html; charset=utf-8"},
        MediaTypeCase{"app.js", "text/javascript; charset=utf-8"},
        MediaTypeCase{"app.mjs", "text/javascript; charset=utf-8"},
        MediaTypeCase{"data.json", "application/json"},
        MediaTypeCase{"doc.pdf", "application/pdf"},
        MediaTypeCase{"notes.txt", "text/plain; charset=utf-8"},
        MediaTypeCase{"feed.xml", "text/xml; charset=utf-8"},
        MediaTypeCase{"mod.wasm", "application/wasm"},
        MediaTypeCase{"font.woff2", "font/woff2"},
        MediaTypeCase{"clip.mp4", "video/mp4"},
        MediaTypeCase{"backup.tar.gz", "application/gzip"},  // the last extension counts
        MediaTypeCase{"a.jpg.exe", ""},
        MediaTypeCase{"README", ""},                         // no extension
        MediaTypeCase{"dir.jpg/file", ""},                   // a folder's dot does not count
        MediaTypeCase{"a.", ""},
        MediaTypeCase{"a.unknownext", ""},
        MediaTypeCase{"", ""}));

}  // namespace
