/*
 * Runs serveFile on real files in a temporary folder and reads the answer back from a recorder,
 * covering whole bodies, ranges, conditions, redirects and error answers. The URL and the file
 * path are separate inputs: the URL decides the ".." and index.html cases, the path decides what
 * is opened. Most tests use a fixture whose helpers build a request and run the coroutine to its
 * end before anything is checked. The mapping from errno to an answer and the ".." test are also
 * checked directly, without files.
 */
#include "server/file_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "file_fixture.h"
#include "server/http_ranges.h"

namespace {

using files_test::makeRequest;
using files_test::patternBytes;
using testing_support::ResponseRecorder;
using testing_support::runAwaitable;

// The temporary folder helper adds a quarter of a second to each file time, so this value matches
// kMtimeText only when whole seconds are compared. Number and text must change together.
constexpr std::int64_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
const char* const kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";

// Records the size of every write, to show that bodies are streamed in bounded pieces.
class ChunkRecorder : public ResponseRecorder {
 public:
  // Notes the size, then lets the base class collect the data, so one response can be checked for
  // both piece sizes and contents.
  boost::asio::awaitable<errors::Error> write(std::string_view data) override {
    writes.push_back(data.size());
    co_return co_await ResponseRecorder::write(data);
  }
  std::vector<std::size_t> writes;
};

// GoogleTest creates a new fixture object for each test, so every test starts with an empty folder
// of its own.
class ServeFileTest : public ::testing::Test {
 protected:
  // The recorder is returned only after the coroutine has finished, since the coroutine writes
  // into it.
  ResponseRecorder serve(const web::Request& r, const std::string& path) {
    ResponseRecorder w;
    runAwaitable(server::serveFile(w, r, path));
    return w;
  }
  // The URL is fixed and has neither a ".." element nor a final index.html, so the 400 and 301
  // answers cannot get in the way and the result depends on the file, the headers and the method.
  ResponseRecorder get(const std::string& path,
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       const std::string& method = "GET") {
    return serve(makeRequest(method, "/img/clockin/2024-01/a.jpg", std::move(headers)), path);
  }

  files_test::TempFolder tmp;
  // The range tests hard-code this size of 1000. The bytes count up modulo 251, so a slice taken
  // from a wrong offset differs unless it is off by a multiple of 251.
  const std::string content = patternBytes(1000);
};

TEST_F(ServeFileTest, WholeFileWithHeaders) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  const ResponseRecorder w = get(file);
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), content);
  EXPECT_EQ(w.headers().get("Content-Type"), "image/jpeg");
  EXPECT_EQ(w.headers().get("Content-Length"), "1000");
  EXPECT_EQ(w.headers().get("Accept-Ranges"), "bytes");
  EXPECT_EQ(w.headers().get("Last-Modified"), kMtimeText);
  EXPECT_FALSE(w.headers().has("Content-Range"));
}

TEST_F(ServeFileTest, LargeFileIsStreamedInChunks) {
  // Three full chunks and 123 bytes more: with no write above the chunk size, at least four writes
  // are needed.
  const std::string big = patternBytes(3 * server::kFileChunkSize + 123);
  const std::string file = tmp.write("big.png", big);
  ChunkRecorder w;
  runAwaitable(server::serveFile(w, makeRequest("GET", "/img/a/b/big.png"), file));
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), big);
  EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(big.size()));
  // Must stop the test on failure, because the next line dereferences the largest element and an
  // empty list has none.
  ASSERT_GE(w.writes.size(), 4u);
  EXPECT_LE(*std::max_element(w.writes.begin(), w.writes.end()), server::kFileChunkSize);
}

TEST_F(ServeFileTest, HeadSendsHeadersOnly) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  const ResponseRecorder w = get(file, {}, "HEAD");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), "");
  // The length is that of the body a GET would receive, although none is sent.
  EXPECT_EQ(w.headers().get("Content-Length"), "1000");
  EXPECT_EQ(w.headers().get("Content-Type"), "image/jpeg");
  EXPECT_EQ(w.headers().get("Last-Modified"), kMtimeText);
}

TEST_F(ServeFileTest, EpochModificationTimeIsNotSent) {
  // A modification time in second 0 counts as unknown.
  const std::string file = tmp.write("a.jpg", content, 0);
  const ResponseRecorder w = get(file);
  EXPECT_EQ(w.code(), 200);
  EXPECT_FALSE(w.headers().has("Last-Modified"));
  // Without a modification time, date conditions cannot apply.
  const ResponseRecorder cond = get(file, {{"If-Modified-Since", kMtimeText}});
  // kMtimeText is later than the epoch, so a comparison with time 0 would have given 304. The 200
  // shows that the condition was skipped.
  EXPECT_EQ(cond.code(), 200);
  EXPECT_EQ(cond.body(), content);
}

TEST_F(ServeFileTest, ContentTypeBySniffingOrByCaller) {
  struct Case {
    std::string name;
    std::string contents;
    std::string want;
  };
  // A missing or unknown extension leads to a look at the first bytes, and an empty file counts as
  // text. The contents of "page.css" look like HTML, yet the extension decides.
  const Case cases[] = {
      {"noext-png", std::string("\x89PNG\r\n\x1A\n", 8) + patternBytes(600), "image/png"},
      {"noext-text", "halo\n", "text/plain; charset=utf-8"},
      {"photo.unknown", std::string("\xFF\xD8\xFF\xE0", 4) + patternBytes(10), "image/jpeg"},
      {"empty", "", "text/plain; charset=utf-8"},
      // The extension wins over the contents.
      {"page.css", "<html>", "text/css; charset=utf-8"},
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = get(tmp.write(c.name, c.contents));
    EXPECT_EQ(w.code(), 200) << c.name;
    EXPECT_EQ(w.headers().get("Content-Type"), c.want) << c.name;
    // Also shows that the bytes read for sniffing are still sent, from the start of the file.
    EXPECT_EQ(w.body(), c.contents) << c.name;
  }

  // A type the caller set is kept.
  ResponseRecorder w;
  // Set before serveFile runs; the .jpg extension would otherwise give image/jpeg.
  w.header().set("Content-Type", "application/x-custom");
  runAwaitable(server::serveFile(w, makeRequest("GET", "/f"), tmp.write("x.jpg", "abc")));
  EXPECT_EQ(w.headers().get("Content-Type"), "application/x-custom");
}

TEST_F(ServeFileTest, SingleRange) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  struct Case {
    std::string range;
    std::int64_t start, length;
  };
  // With 1000 bytes, "-5" means the last five and starts at 995, and "990-5000" is cut at the end
  // of the file, leaving 10. In "0-9,2000-" the second range starts past the end and is dropped,
  // so one range remains and the answer is a plain 206, not multipart.
  const Case cases[] = {
      {"bytes=0-9", 0, 10}, {"bytes=-5", 995, 5}, {"bytes=990-5000", 990, 10},
      {"bytes=500-", 500, 500}, {"bytes=0-9,2000-", 0, 10},
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = get(file, {{"Range", c.range}});
    EXPECT_EQ(w.code(), 206) << c.range;
    EXPECT_EQ(w.body(), content.substr(c.start, c.length)) << c.range;
    // The last position is inclusive: start 995 and length 5 give "bytes 995-999/1000".
    EXPECT_EQ(w.headers().get("Content-Range"),
              "bytes " + std::to_string(c.start) + "-" + std::to_string(c.start + c.length - 1) +
                  "/1000")
        << c.range;
    EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(w.headers().get("Content-Type"), "image/jpeg") << c.range;
    EXPECT_EQ(w.headers().get("Last-Modified"), kMtimeText) << c.range;
  }
}

TEST_F(ServeFileTest, MultipleRangesAsMultipart) {
  const std::string file = tmp.write("a.jpg", content);
  // The blank after the comma is accepted, and "-3" resolves to 997-999.
  const ResponseRecorder w = get(file, {{"Range", "bytes=0-9, 500-504,-3"}});
  ASSERT_EQ(w.code(), 206);
  const std::string type(w.headers().get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  // The boundary is cut off right after this prefix, so the test cannot go on without it.
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // Covers delimiters and part headers as well as the 18 data bytes, so it must be computed before
  // the body is sent.
  EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(w.body().size()));
  EXPECT_FALSE(w.headers().has("Content-Range"));

  // Walk the body part by part.
  const std::string& body = w.body();
  struct Part {
    std::string range;
    std::string data;
  };
  const Part want[] = {
      {"bytes 0-9/1000", content.substr(0, 10)},
      {"bytes 500-504/1000", content.substr(500, 5)},
      {"bytes 997-999/1000", content.substr(997, 3)},
  };
  std::size_t pos = 0;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    // The line break before a delimiter belongs to the delimiter, not to the preceding data. The
    // first delimiter has nothing before it and starts without one.
    const std::string head = std::string(i == 0 ? "" : "\r\n") + "--" + boundary + "\r\n" +
                             "Content-Type: image/jpeg\r\n" + "Content-Range: " + want[i].range +
                             "\r\n\r\n";
    // Stopping at the first mismatch keeps pos within the body; substr throws when it starts past
    // the end.
    ASSERT_EQ(body.substr(pos, head.size()), head) << "part " << i;
    pos += head.size();
    ASSERT_EQ(body.substr(pos, want[i].data.size()), want[i].data) << "part " << i;
    pos += want[i].data.size();
  }
  // Compares all that is left, so stray bytes after the closing delimiter fail as well.
  EXPECT_EQ(body.substr(pos), "\r\n--" + boundary + "--\r\n");
  // The boundary does not occur inside the data.
  EXPECT_EQ(content.find(boundary), std::string::npos);
}

TEST_F(ServeFileTest, RangesExceedingTheFileGetTheWholeFile) {
  const std::string file = tmp.write("a.jpg", content);
  // The two ranges add up to 2000 bytes, more than the file's 1000, so sending the file once is
  // cheaper than honouring them.
  const ResponseRecorder w = get(file, {{"Range", "bytes=0-,0-"}});
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), content);
}

TEST_F(ServeFileTest, TooManyRangesGetTheWholeFile) {
  const std::string file = tmp.write("a.jpg", content);
  // Builds one-byte ranges: a count of 3 gives "bytes=0-0,1-1,2-2". Their sum stays small, so only
  // their number can cause the fallback to the whole file.
  auto ranges = [](std::size_t count) {
    std::string header = "bytes=";
    for (std::size_t i = 0; i < count; ++i) header += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
    return header;
  };
  const std::size_t limit = server::maxRangesPerRequest();
  // Keeps every range inside the file and the sum within its size, even with one range over the
  // limit. Otherwise the 200 below could come from the size rule instead.
  ASSERT_LE(limit + 1, content.size());
  EXPECT_EQ(get(file, {{"Range", ranges(limit)}}).code(), 206);
  const ResponseRecorder w = get(file, {{"Range", ranges(limit + 1)}});
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), content);
  EXPECT_FALSE(w.headers().has("Content-Range"));
}

TEST_F(ServeFileTest, UnsatisfiableAndInvalidRanges) {
  const std::string file = tmp.write("a.jpg", content);
  // The first three ask for nothing that exists: they start at or after byte 1000, or want the
  // last zero bytes. The others are malformed after a known unit, which is answered in the same
  // way and not ignored.
  for (const char* range : {"bytes=1000-", "bytes=-0", "bytes=5000-6000,1000-", "bytes=abc",
                            "bytes=9-1", "bytes="}) {
    const ResponseRecorder w = get(file, {{"Range", range}});
    EXPECT_EQ(w.code(), 416) << range;
    EXPECT_EQ(w.headers().get("Content-Range"), "bytes */1000") << range;
    EXPECT_EQ(w.body(), "416 Range Not Satisfiable\n") << range;
    // The error text replaces the image as the body, so the type has to follow it.
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8") << range;
  }
}

TEST_F(ServeFileTest, RangeIgnoredWhenNotApplicable) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  struct Case {
    std::string label;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // An unknown unit is ignored, unlike a malformed "bytes" range, which gives 416. The If-Range
  // dates lie one second either side of the file time, so both an older and a newer date void the
  // range.
  const Case cases[] = {
      {"unknown unit", "GET", {{"Range", "lines=0-9"}}},
      {"if-range older date", "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 14 Nov 2023 22:13:19 GMT"}}},
      {"if-range newer date", "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 14 Nov 2023 22:13:21 GMT"}}},
      {"if-range entity tag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}}},
      {"if-range invalid", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "soon"}}},
      {"post", "POST", {{"Range", "bytes=0-9"}}},
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = get(file, c.headers, c.method);
    EXPECT_EQ(w.code(), 200) << c.label;
    EXPECT_EQ(w.body(), content) << c.label;
    EXPECT_FALSE(w.headers().has("Content-Range")) << c.label;
  }
  // HEAD gets the whole file's headers.
  const ResponseRecorder head = get(file, {{"Range", "bytes=0-9"}}, "HEAD");
  EXPECT_EQ(head.code(), 200);
  EXPECT_EQ(head.headers().get("Content-Length"), "1000");
  EXPECT_EQ(head.body(), "");
}

TEST_F(ServeFileTest, IfRangeWithTheModificationDateHonoursTheRange) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  // Same request as in the ignored cases above, but with exactly the file's date, so the range
  // counts.
  const ResponseRecorder w = get(file, {{"Range", "bytes=0-9"}, {"If-Range", kMtimeText}});
  EXPECT_EQ(w.code(), 206);
  EXPECT_EQ(w.body(), content.substr(0, 10));
}

TEST_F(ServeFileTest, NotModified) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  // The first date equals the file time and the second is later; both mean that the client's copy
  // is current.
  for (const char* date : {kMtimeText, "Wed, 15 Nov 2023 00:00:00 GMT"}) {
    for (const char* method : {"GET", "HEAD"}) {
      const ResponseRecorder w = get(file, {{"If-Modified-Since", date}}, method);
      EXPECT_EQ(w.code(), 304) << date << " " << method;
      EXPECT_EQ(w.body(), "") << date;
      // A 304 has no body, so headers describing one are left out, while Last-Modified stays.
      EXPECT_FALSE(w.headers().has("Content-Type")) << date;
      EXPECT_FALSE(w.headers().has("Content-Length")) << date;
      EXPECT_EQ(w.headers().get("Last-Modified"), kMtimeText) << date;
    }
  }
  // A Range does not turn a 304 into a 206.
  EXPECT_EQ(get(file, {{"If-Modified-Since", kMtimeText}, {"Range", "bytes=0-1"}}).code(), 304);
  // "*" matches whatever exists, and for GET a match means not modified.
  EXPECT_EQ(get(file, {{"If-None-Match", "*"}}).code(), 304);
  // Modified since: the file.
  const ResponseRecorder w = get(file, {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}});
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), content);
  // An invalid date is ignored.
  EXPECT_EQ(get(file, {{"If-Modified-Since", "14 Nov 2023"}}).code(), 200);
}

TEST_F(ServeFileTest, PreconditionFailed) {
  const std::string file = tmp.write("a.jpg", content, kMtime);
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}, {"If-Match", "\"abc\""}}) {
    // The Range would give 206 by itself, so the 412 shows that preconditions are decided first.
    const ResponseRecorder w = get(file, {header, {"Range", "bytes=0-1"}});
    EXPECT_EQ(w.code(), 412) << header.first;
    EXPECT_EQ(w.body(), "412 Precondition Failed\n") << header.first;
    EXPECT_FALSE(w.headers().has("Content-Range")) << header.first;
  }
  // An equal date means unchanged since then, so the condition holds.
  const ResponseRecorder ok = get(file, {{"If-Unmodified-Since", kMtimeText}});
  EXPECT_EQ(ok.code(), 200);
  EXPECT_EQ(ok.body(), content);
}

TEST_F(ServeFileTest, NothingToServeIs404) {
  tmp.write("a.jpg", content);
  tmp.mkdir("folder");
  const std::string fifo = tmp.path("pipe");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The last path holds a zero byte, kept by giving the length 5. Passed on as a C string it would
  // end at "a.jpg" and serve that file, so it has to be refused before opening.
  const std::string cases[] = {
      tmp.path("missing.jpg"),
      tmp.path("a.jpg/inside.jpg"),  // ENOTDIR
      tmp.path("folder"),            // folders are not listed
      tmp.path("folder/"),
      fifo,                          // not a regular file, and opening it must not wait
      "",
      tmp.path("a.jpg") + std::string("\0.txt", 5),
  };
  for (const std::string& path : cases) {
    const ResponseRecorder w = get(path);
    EXPECT_EQ(w.code(), 404) << path;
    EXPECT_EQ(w.body(), "404 page not found\n") << path;
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff") << path;
  }
}

TEST_F(ServeFileTest, OtherOpenFailuresAre500) {
  const std::string loop = tmp.path("loop");
  // A link to itself makes open fail with ELOOP, which means neither missing nor forbidden.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const ResponseRecorder w = get(loop);
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), "500 Internal Server Error\n");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8");
}

// Unreadable for its user: 403. Root reads any file, so as root the request runs in a
// child process that has given up root first.
TEST_F(ServeFileTest, UnreadableFileIs403) {
  const std::string file = tmp.write("secret.jpg", content);
  ASSERT_EQ(::chmod(file.c_str(), 0000), 0);
  // Lets a user other than the owner pass through this folder, so that the refusal comes from the
  // file's own mode.
  ASSERT_EQ(::chmod(tmp.root().c_str(), 0755), 0);
  // Gives a bool instead of using EXPECT macros, because as root it runs in a child process and
  // only the exit code reaches the parent. The actual answer goes to stderr to explain a failure.
  auto check = [&] {
    const ResponseRecorder w = get(file);
    if (w.code() == 403 && w.body() == "403 Forbidden\n" &&
        w.headers().get("Content-Type") == "text/plain; charset=utf-8") {
      return true;
    }
    std::cerr << "got " << w.code() << " [" << w.body() << "]\n";
    return false;
  };
  files_test::expectWithoutRoot(check);
}

TEST(OpenFailureAnswer, ByErrno) {
  struct Case {
    int err;
    int status;
    std::string text;
  };
  // Only errors that speak about the path or its permissions become 404 or 403. EMFILE, for
  // example, means that the process has run out of descriptors; a 404 would wrongly tell the
  // client that the file is gone.
  const Case cases[] = {
      {ENOENT, 404, "404 page not found"}, {ENOTDIR, 404, "404 page not found"},
      {EACCES, 403, "403 Forbidden"},      {EPERM, 403, "403 Forbidden"},
      {ELOOP, 500, "500 Internal Server Error"},  {EIO, 500, "500 Internal Server Error"},
      {EMFILE, 500, "500 Internal Server Error"}, {ENAMETOOLONG, 500, "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    const auto got = server::openFailureAnswer(c.err);
    EXPECT_EQ(got.status, c.status) << c.err;
    EXPECT_EQ(got.text, c.text) << c.err;
  }
}

TEST(DotDotElement, Forms) {
  struct Case {
    std::string path;
    bool want;
  };
  // Both slash and backslash separate elements, and an element must be exactly "..". So
  // "/img/..\a.jpg" splits into "img", ".." and "a.jpg" and matches, while "..b.jpg" and "..." are
  // plain names.
  const Case cases[] = {
      {"/img/clockin/../a.jpg", true}, {"/..", true},           {"..", true},
      {"/a/..", true},                 {"../a", true},          {"/img/..\\a.jpg", true},
      {"/img/a\\..\\b", true},         {"\\..", true},          {"/img/a/..\\", true},
      {"/img/a/..b.jpg", false},       {"/img/a/b..jpg", false}, {"/img/.../a", false},
      {"/img/./a", false},             {"", false},             {"/", false},
      {"/img/a/.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(server::hasDotDotElement(c.path), c.want) << c.path;
}

TEST_F(ServeFileTest, DotDotInThePathIs400) {
  const std::string file = tmp.write("a.jpg", content);
  // The check works on the decoded path: "..%2Fa.jpg" becomes "../a.jpg", and %5C becomes a
  // backslash.
  for (const char* target : {"/img/clockin/../a.jpg", "/img/clockin/%2e%2e/a.jpg",
                             "/img/clockin/..%2Fa.jpg", "/img/clockin/..%5Ca.jpg",
                             "/img/clockin/x/..%5C", "/img/..\\/x/a.jpg", "/.."}) {
    // The file exists and is readable, so the 400 can only come from the URL.
    const ResponseRecorder w = serve(makeRequest("GET", target), file);
    EXPECT_EQ(w.code(), 400) << target;
    EXPECT_EQ(w.body(), "invalid URL path\n") << target;
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff") << target;
  }
  // Dots that are not a ".." element are ordinary names.
  EXPECT_EQ(serve(makeRequest("GET", "/img/clockin/..a/b...jpg"), file).code(), 200);
}

TEST_F(ServeFileTest, IndexHtmlRedirects) {
  const std::string file = tmp.write("index.html", "<html></html>");
  struct Case {
    std::string target;
    std::string location;
  };
  // The target is relative to the request's own folder. A query is carried over as written, with
  // "%20" left encoded, while a bare "?" is dropped.
  const Case cases[] = {
      {"/img/clockin/a/index.html", "./"},
      {"/index.html", "./"},
      {"/img/clockin/a/index.html?x=1&y=%20", "./?x=1&y=%20"},
      {"/img/clockin/a/index.html?", "./"},
      {"/img/clockin/a/index%2Ehtml", "./"},  // decided on the decoded path
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = serve(makeRequest("GET", c.target), file);
    EXPECT_EQ(w.code(), 301) << c.target;
    EXPECT_EQ(w.headers().get("Location"), c.location) << c.target;
    EXPECT_EQ(w.body(), "") << c.target;
  }
  // Only a whole "index.html" element redirects, and a missing file does not matter.
  EXPECT_EQ(serve(makeRequest("GET", "/img/a/myindex.html"), file).code(), 200);
  // This file was never created; a 301 instead of 404 shows that the redirect does not depend on
  // opening it.
  EXPECT_EQ(serve(makeRequest("GET", "/img/a/index.html"), tmp.path("none")).code(), 301);
}

}  // namespace
