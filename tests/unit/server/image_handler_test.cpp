/*
 * Drives the image handler directly, without a router or socket, against folders and files in a
 * temporary directory. The fixture hands the handler a key lookup backed by a shared map, and each
 * request sets the route parameters itself, runs the coroutine to its end and returns the recorded
 * response. Tests edit the map or the files between requests to see what the handler picks up.
 * Failures to read an image are expected to give the configured not-found image with status 200;
 * empty parameters, a ".." sub-folder and a missing fallback image have answers of their own.
 */
#include "server/image_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_fixture.h"
#include "server/file_server.h"

namespace {

using files_test::makeRequest;
using testing_support::ResponseRecorder;
using testing_support::runAwaitable;

// The map and the lookup counter are held by shared pointers because the handler's lookup captures
// copies of them: both sides see the same data, and it lives as long as either needs it.
class ImageHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transparent comparator std::less<> lets find take the string_view key without building a
    // string first.
    keys = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    (*keys)["clockInFolder"] = tmp.mkdir("in") + "/";
    (*keys)["clockOutFolder"] = tmp.mkdir("out") + "/";
    (*keys)["cutiFolder"] = tmp.mkdir("cuti") + "/";
    (*keys)["ijinFolder"] = tmp.mkdir("ijin") + "/";
    (*keys)["notFoundImage"] = tmp.write("notfound.png", notFound);
    // Counting each lookup lets a test prove that a request was refused before any configuration
    // was read.
    handler = server::imageHandler([keys = keys, reads = reads](std::string_view key) {
      ++*reads;
      auto it = keys->find(key);
      return it == keys->end() ? std::string() : it->second;
    });
  }

  // The parameters are set by hand because no router runs here, so an empty value or ".." can
  // reach the handler unchanged. The request and the recorder both outlive the coroutine, which is
  // finished before this returns.
  ResponseRecorder request(const std::string& type, const std::string& subfolder,
                           const std::string& imgname,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    web::Request r =
        makeRequest("GET", "/img/" + type + "/" + subfolder + "/" + imgname, std::move(headers));
    r.routePattern = "/img/{typeAbsensi}/{subfolder}/{imgname}";
    r.routeParams = {{"typeAbsensi", type}, {"subfolder", subfolder}, {"imgname", imgname}};
    ResponseRecorder w;
    runAwaitable(handler(w, r));
    return w;
  }

  // The fallback is answered with 200, not 404, so the body is what tells it from a real image.
  void expectNotFoundImage(const ResponseRecorder& w, const std::string& label) {
    EXPECT_EQ(w.code(), 200) << label;
    EXPECT_EQ(w.body(), notFound) << label;
    EXPECT_EQ(w.headers().get("Content-Type"), "image/png") << label;
  }

  files_test::TempFolder tmp;
  // The explicit length is the 8-byte PNG signature plus the 9 characters of "not-found". SetUp
  // writes these bytes to disk and the tests compare bodies with them.
  const std::string notFound = std::string("\x89PNG\r\n\x1A\nnot-found", 17);
  std::shared_ptr<std::map<std::string, std::string, std::less<>>> keys;
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  web::Handler handler;
};

// Each round puts different bytes in its own folder, so a kind mapped to another kind's folder
// could not pass by accident.
TEST_F(ImageHandlerTest, EachKindReadsItsFolder) {
  const std::pair<std::string, std::string> kinds[] = {
      {"clockin", "in"}, {"clockout", "out"}, {"cuti", "cuti"}, {"ijin", "ijin"}};
  for (const auto& [kind, folder] : kinds) {
    const std::string bytes = "\xFF\xD8\xFF" + kind + " image";
    tmp.write(folder + "/2024-01/a.jpg", bytes);
    const ResponseRecorder w = request(kind, "2024-01", "a.jpg");
    EXPECT_EQ(w.code(), 200) << kind;
    EXPECT_EQ(w.body(), bytes) << kind;
    EXPECT_EQ(w.headers().get("Content-Type"), "image/jpeg") << kind;
    EXPECT_EQ(w.headers().get("Content-Length"), std::to_string(bytes.size())) << kind;
  }
}

TEST_F(ImageHandlerTest, PathIsPlainConcatenation) {
  // A folder value without a trailing "/" is a file-name prefix.
  (*keys)["clockInFolder"] = tmp.path("prefix-");
  // The folder value and the sub-folder are joined with nothing between them: "prefix-" and
  // "2024-01" give the directory "prefix-2024-01".
  tmp.write("prefix-2024-01/a.jpg", "prefixed");
  const ResponseRecorder w = request("clockin", "2024-01", "a.jpg");
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.body(), "prefixed");
}

TEST_F(ImageHandlerTest, UnreadableRequestsGetTheNotFoundImage) {
  // The image exists under the clockin folder, so the rows with an unknown or differently cased
  // kind fail because of the kind and not because the file is absent.
  tmp.write("in/2024-01/a.jpg", "present");
  tmp.write("in/2024-01/ClockIn.jpg", "present");
  tmp.mkdir("in/2024-01/folder.jpg");
  // Opening the link succeeds, since /dev/null is readable. Only a check of the file type can turn
  // it down.
  ASSERT_EQ(::symlink("/dev/null", tmp.path("in/2024-01/device.jpg").c_str()), 0);
  struct Case {
    std::string type, subfolder, imgname;
  };
  const Case cases[] = {
      {"clockin", "2024-01", "missing.jpg"},
      {"clockin", "2099-12", "a.jpg"},       // missing sub-folder
      {"sakit", "2024-01", "a.jpg"},         // not a kind
      {"ClockIn", "2024-01", "a.jpg"},       // kinds are case-sensitive
      {"CLOCKIN", "2024-01", "a.jpg"},
      {"clockin", "2024-01", "folder.jpg"},  // a folder
      {"clockin", "2024-01", "device.jpg"},  // not a regular file
      {"clockin", "2024-01", "a.jpg%00"},    // escapes are not decoded again
  };
  for (const Case& c : cases) {
    expectNotFoundImage(request(c.type, c.subfolder, c.imgname),
                        c.type + "/" + c.subfolder + "/" + c.imgname);
  }
}

TEST_F(ImageHandlerTest, AKindWithoutAFolderHasNoImages) {
  // Without a folder the path would be relative to the working directory.
  tmp.write("config.yaml", "secretkey: s3cret");
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  const std::string previous = std::filesystem::current_path();
  // From this directory "./config.yaml" does exist, so a handler that used a relative path would
  // return its text and fail the test.
  std::filesystem::current_path(tmp.root());
  keys->erase("clockOutFolder");
  (*keys)["cutiFolder"] = "";
  for (const char* kind : {"clockout", "cuti"}) {
    expectNotFoundImage(request(kind, ".", "config.yaml"), kind);
  }
  std::filesystem::current_path(previous);
}

// Root can read a file of mode 0000, so the check has to go through expectWithoutRoot. The
// temporary root is opened up and the fallback image made readable first; otherwise an
// unprivileged user could not reach the image that is expected as the answer.
TEST_F(ImageHandlerTest, UnreadableFileGetsTheNotFoundImage) {
  const std::string file = tmp.write("in/2024-01/secret.jpg", "secret");
  ASSERT_EQ(::chmod(file.c_str(), 0000), 0);
  std::filesystem::permissions(tmp.root(), std::filesystem::perms::all);
  ASSERT_EQ(::chmod((*keys)["notFoundImage"].c_str(), 0644), 0);
  // Reports through its return value and writes what it got to stderr, instead of using the EXPECT
  // macros.
  auto check = [&] {
    const ResponseRecorder w = request("clockin", "2024-01", "secret.jpg");
    if (w.code() == 200 && w.body() == notFound) return true;
    std::cerr << "got " << w.code() << " [" << w.body() << "]\n";
    return false;
  };
  files_test::expectWithoutRoot(check);
}

// The kind is checked first, then the sub-folder, and these answers carry status 200. An unknown
// kind such as "sakit" is not refused at this stage, so its empty sub-folder is what gets
// reported.
TEST_F(ImageHandlerTest, FixedAnswersForEmptyParameters) {
  struct Case {
    std::string type, subfolder, body;
  };
  const Case cases[] = {
      {"", "x", "Invalid typeAbsensi"},
      {"clockin", "", "Invalid subfolder"},
      {"", "", "Invalid typeAbsensi"},       // the kind's message wins
      {"", "..", "Invalid typeAbsensi"},     // before the ".." check
      {"sakit", "", "Invalid subfolder"},
  };
  for (const Case& c : cases) {
    const ResponseRecorder w = request(c.type, c.subfolder, "a.jpg");
    EXPECT_EQ(w.code(), 200) << c.body;
    EXPECT_EQ(w.body(), c.body) << c.type << "/" << c.subfolder;
    EXPECT_EQ(w.headers().get("Content-Type"), "text/plain; charset=utf-8") << c.body;
  }
  // The exact sizes show that these bodies end without a newline, unlike the "invalid URL path"
  // answer.
  EXPECT_EQ(request("", "x", "a.jpg").body().size(), 19u);
  EXPECT_EQ(request("clockin", "", "a.jpg").body().size(), 17u);
  EXPECT_EQ(*reads, 0);
}

TEST_F(ImageHandlerTest, DotDotSubfolderIs400WhetherOrNotTheFileExists) {
  // The round without the file has to come first, because the file written in the second round
  // stays. Equal answers in both rounds mean the response does not tell whether the file exists.
  for (bool exists : {false, true}) {
    if (exists) tmp.write("a.jpg", "outside the folder");  // in/../a.jpg
    const ResponseRecorder w = request("clockin", "..", "a.jpg");
    EXPECT_EQ(w.code(), 400) << exists;
    EXPECT_EQ(w.body(), "invalid URL path\n") << exists;
    EXPECT_EQ(w.headers().get("X-Content-Type-Options"), "nosniff") << exists;
  }
  // Rejected before any key (and so any file) is looked up.
  EXPECT_EQ(*reads, 0);
}

// First the fallback path names a file that does not exist, then it is left empty and the kind is
// unknown as well. Both end in a plain 404.
TEST_F(ImageHandlerTest, BothImagesMissingIs404) {
  (*keys)["notFoundImage"] = tmp.path("gone.png");
  const ResponseRecorder w = request("clockin", "2024-01", "a.jpg");
  EXPECT_EQ(w.code(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  (*keys)["notFoundImage"] = "";
  EXPECT_EQ(request("sakit", "2024-01", "a.jpg").code(), 404);
}

// The fallback has to be a regular file too: a folder is neither listed nor redirected to.
TEST_F(ImageHandlerTest, NotFoundImageConfiguredAsAFolderIs404) {
  (*keys)["notFoundImage"] = tmp.mkdir("images");
  const ResponseRecorder w = request("clockin", "2024-01", "a.jpg");
  EXPECT_EQ(w.code(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
}

// The same handler object is used throughout, so a folder or fallback path remembered from an
// earlier request would show up as old content here.
TEST_F(ImageHandlerTest, KeysAreReadOnEveryRequest) {
  tmp.write("in/2024-01/a.jpg", "first");
  tmp.write("in2/2024-01/a.jpg", "second");
  EXPECT_EQ(request("clockin", "2024-01", "a.jpg").body(), "first");
  (*keys)["clockInFolder"] = tmp.path("in2") + "/";
  EXPECT_EQ(request("clockin", "2024-01", "a.jpg").body(), "second");
  (*keys)["notFoundImage"] = tmp.write("other.gif", "GIF89a-other");
  const ResponseRecorder w = request("clockin", "2024-01", "missing.jpg");
  EXPECT_EQ(w.body(), "GIF89a-other");
  EXPECT_EQ(w.headers().get("Content-Type"), "image/gif");
}

TEST_F(ImageHandlerTest, RangeOfAnImage) {
  const std::string bytes = files_test::patternBytes(100);
  tmp.write("in/2024-01/a.jpg", bytes);
  // The range covers bytes 0 to 9 inclusive, so ten bytes of the pattern come back with status
  // 206.
  const ResponseRecorder w = request("clockin", "2024-01", "a.jpg", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(w.code(), 206);
  EXPECT_EQ(w.body(), bytes.substr(0, 10));
  EXPECT_EQ(w.headers().get("Content-Range"), "bytes 0-9/100");
}

// The redirect depends on the name alone. As the file is created only in the second round, the
// first shows that no lookup failure gets in before it.
TEST_F(ImageHandlerTest, IndexHtmlRedirects) {
  for (bool exists : {false, true}) {
    if (exists) tmp.write("in/2024-01/index.html", "<p>x</p>");
    const ResponseRecorder w = request("clockin", "2024-01", "index.html");
    EXPECT_EQ(w.code(), 301) << exists;
    EXPECT_EQ(w.headers().get("Location"), "./") << exists;
  }
}

TEST_F(ImageHandlerTest, TaskOutlivesTheHandlerObject) {
  // The coroutine keeps what it needs even when the handler object is gone.
  tmp.write("in/2024-01/a.jpg", "kept");
  web::Request r = makeRequest("GET", "/img/clockin/2024-01/a.jpg");
  r.routeParams = {{"typeAbsensi", "clockin"}, {"subfolder", "2024-01"}, {"imgname", "a.jpg"}};
  ResponseRecorder w;
  // The local copy is destroyed when the lambda returns, and the fixture's handler is emptied
  // before the task runs. A coroutine lambda reaches its captures through the closure object, so a
  // handler relying on them after a suspension would touch destroyed memory. The request and
  // recorder stay alive.
  auto task = [&] {
    web::Handler copy = handler;
    return copy(w, r);
  }();
  handler = nullptr;
  runAwaitable(std::move(task));
  EXPECT_EQ(w.body(), "kept");
}

// The file system changes right after the handler has opened the requested image: what
// was opened and checked is what gets sent, never a 404 and never another file.
TEST_F(ImageHandlerTest, TheCheckedFileIsServedWhenItsPathChangesAfterTheOpen) {
  const std::string bytes = "\xFF\xD8\xFF the image that was checked";
  struct Case {
    std::string label;
    std::function<void(const std::string& path)> change;
  };
  // On POSIX systems an open descriptor stays bound to its file when the name is removed, moved or
  // taken over by another file. The three changes cover each of these.
  const Case cases[] = {
      {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
      {"renamed away",
       [](const std::string& path) { ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0); }},
      {"replaced", [&](const std::string& path) {
         const std::string other = tmp.write("other.jpg", "another file");
         ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    // Written again in every round, since the previous change has removed, moved or overwritten
    // the file at this path.
    const std::string file = tmp.write("in/2024-01/a.jpg", bytes);
    int opens = 0;
    // The second argument supplies the function that opens files, which gives the test a point
    // between the open and the sending.
    web::Handler racing = server::imageHandler(
        [this](std::string_view key) {
          auto it = keys->find(key);
          return it == keys->end() ? std::string() : it->second;
        },
        [&](const std::string& path) {
          ++opens;
          // The open has to come before the change; the other way round, the handler would simply
          // find a missing or different file.
          const int fd = server::openForServing(path);
          if (path == file) c.change(path);
          return fd;
        });
    web::Request r = makeRequest("GET", "/img/clockin/2024-01/a.jpg");
    r.routeParams = {{"typeAbsensi", "clockin"}, {"subfolder", "2024-01"}, {"imgname", "a.jpg"}};
    ResponseRecorder w;
    runAwaitable(racing(w, r));
    // One open means that the path was not opened a second time to send it, and that the fallback
    // image was not tried.
    EXPECT_EQ(opens, 1) << c.label;
    EXPECT_EQ(w.code(), 200) << c.label;
    EXPECT_EQ(w.body(), bytes) << c.label;
    EXPECT_EQ(w.headers().get("Content-Type"), "image/jpeg") << c.label;
  }
}

}  // namespace
