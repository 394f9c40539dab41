/*
 * Checks multipart form handling at three depths: finding the boundary in a content type, pulling
 * parts one by one from a text, and reading a whole request whose files are placed into its
 * GraphQL variables. The helpers build bodies around the fixed boundary B, and readRequest wraps
 * such a body in a web request and runs the awaitable to its result. The resulting variables are
 * turned back into text, so one comparison covers the whole tree. Files that go to disk belong to
 * a TempFiles object, which the caller creates before reading and keeps for as long as the files
 * are needed.
 */
#include "transport/multipart_form.h"
#include "transport/multipart_request.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "graph/runtime/json_reader.h"
#include "support/run_awaitable.h"
#include "transport/upload_paths.h"

namespace {

namespace rt = graph::runtime;
using testing_support::runAwaitable;

TEST(FormDataBoundary, ReadsTheParameter) {
  // Media type and parameter name match in any letter case, and quotes let a boundary hold a space
  // or a semicolon. An empty boundary counts as none. The 71 x's are one more than the 70
  // characters the MIME standard allows.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(transport::formDataBoundary(in), out) << in;
}

// Frames one part. Each extra header must bring its own CRLF, because the CRLF added after them
// forms the blank line that ends the headers. The CRLF after the body belongs to the next
// delimiter, so the result must be followed by another part or by "--B--" to be complete.
std::string part(const std::string& disposition, const std::string& body,
                 const std::string& extraHeaders = "") {
  return "--B\r\nContent-Disposition: " + disposition + "\r\n" + extraHeaders + "\r\n" + body + "\r\n";
}

TEST(MultipartReader, WalksPartsWithHeadersAndBodies) {
  // The text before the first delimiter and after the closing one must not show up as parts. After
  // C++ unescaping the file name still has doubled backslashes; the header's quoting halves them
  // to C:\dir\a.txt, and only the last element, a.txt, is expected back.
  std::string text = "preamble\r\n" + part("form-data; name=\"operations\"", "{}") +
                     part("form-data; name=\"0\"; filename=\"C:\\\\dir\\\\a.txt\"", "line1\r\nline2",
                          "Content-Type: text/plain\r\n") +
                     "--B--\r\nepilogue";
  transport::MultipartReader reader(text, "B");
  auto p1 = reader.nextPart();
  ASSERT_FALSE(p1.err) << p1.err.message();
  ASSERT_TRUE(p1.value);
  EXPECT_EQ(p1.value->formName(), "operations");
  EXPECT_EQ(p1.value->body, "{}");
  auto p2 = reader.nextPart();
  ASSERT_TRUE(p2.value);
  EXPECT_EQ(p2.value->formName(), "0");
  EXPECT_EQ(p2.value->fileName(), "a.txt");
  EXPECT_EQ(p2.value->headers.get("content-type"), "text/plain");
  // A line break inside the body stays; only the one just before the delimiter is dropped.
  EXPECT_EQ(p2.value->body, "line1\r\nline2");
  // The end of the form is a third outcome, with neither an error nor a value. A caller has to
  // look at err first and then at value, since a missing value alone does not tell the end from a
  // failure.
  auto end = reader.nextPart();
  EXPECT_FALSE(end.err);
  EXPECT_FALSE(end.value);
}

TEST(MultipartReader, BrokenBodiesAreErrors) {
  // Only the first nextPart call is checked, so each text has to break before its first part is
  // complete. A row that breaks in a later part would fail here.
  const std::vector<std::string> broken = {
      "",
      "no delimiter at all",
      "--B",
      "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n",  // headers never end
      "--B\r\nbad header line\r\n\r\nbody\r\n--B--",
      "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nbody without end",
      "--Bjunk\r\n",
  };
  for (const auto& text : broken) {
    transport::MultipartReader reader(text, "B");
    auto r = reader.nextPart();
    EXPECT_TRUE(r.err) << text;
  }
  // A body cut short by a read error reports that error.
  transport::MultipartReader cut("--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\npartial", "B",
                                 errors::New("http: request body too large"));
  EXPECT_EQ(cut.nextPart().err.message(), "http: request body too large");
}

// Filled by position. Rows that expect an error stop after the message and take the default status
// 422. Rows that expect success must write the 422 out to reach expectedVariables, although the
// status is not compared for them.
struct RequestCase {
  std::string name;
  std::string body;
  std::string expectedError;  // "" for success
  int expectedStatus = 422;
  std::string expectedVariables;  // compact JSON, when successful
};

// Writes a value as JSON without spaces, recursing into lists and objects and keeping members in
// the order members() gives them. Numbers keep their own text. Strings are not escaped, so
// expectations should only use texts and keys without quotes, backslashes or control characters.
std::string compact(const rt::JsonValue& v) {
  switch (v.kind()) {
    case rt::JsonKind::Null: return "null";
    case rt::JsonKind::Bool: return v.asBool() ? "true" : "false";
    case rt::JsonKind::Number: return std::string(v.numberText());
    case rt::JsonKind::String: return "\"" + std::string(v.asString()) + "\"";
    case rt::JsonKind::Array: {
      std::string s = "[";
      for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + compact(v.at(i));
      return s + "]";
    }
    case rt::JsonKind::Object: {
      std::string s = "{";
      bool first = true;
      for (const auto& m : v.members()) {
        // The separator carries the opening quote of the key, so the first member gets a quote and
        // later ones a comma and a quote.
        s += (first ? "\"" : ",\"") + m.key.str() + "\":" + compact(m.value);
        first = false;
      }
      return s + "}";
    }
  }
  return "";
}

// The declared length is separate from the body so that a test can make the two disagree: 101 for
// a five-byte body, or -1 for a length that is not known.
transport::MultipartResult readRequest(const std::string& body, std::int64_t declaredLength,
                                       transport::TempFiles& temps,
                                       const transport::MultipartLimits& limits = {}) {
  web::Request r;
  r.method = "POST";
  r.headers.add("Content-Type", "multipart/form-data; boundary=B");
  r.contentLength = declaredLength;
  web::StringBodyReader reader(body);
  // The request only points at the reader. Both are locals, which works because runAwaitable hands
  // back the finished result before they go out of scope.
  r.body = &reader;
  return runAwaitable(transport::readMultipartRequest(r, temps, limits));
}

// Shared operations part with a null in each kind of place a file can go: a variable, a list
// element and a member of a nested object. The expected variables below spell out this whole tree,
// so a change here changes them too.
const std::string kOps = part("form-data; name=\"operations\"",
                              R"({"query":"mutation($f: String, $l: [String]) { x }","variables":{"f":null,"l":[null,null],"o":{"a":null}}})");

// The name serves as both the form key and the file name: file("0", "hello") is sent under key 0
// as 0.txt with size 5.
std::string file(const std::string& name, const std::string& content) {
  return part("form-data; name=\"" + name + "\"; filename=\"" + name + ".txt\"", content,
              "Content-Type: text/plain\r\n");
}

TEST(MultipartRequest, AnswersEveryStep) {
  // Matches file("0", "hello") only: the size is the five bytes of that content, so a row with
  // another content needs its own text.
  const std::string upload0 = R"({"filename":"0.txt","size":5,"contentType":"text/plain"})";
  // The rows follow the order in which a request is read: operations first, then the map, then the
  // files, then keys of the map for which no file came. Each error row is sound up to the step it
  // names, so that no earlier step answers in its place.
  const std::vector<RequestCase> cases = {
      {"one file into a variable", kOps + part("form-data; name=\"map\"", R"({"0":["variables.f"]})") + file("0", "hello") + "--B--", "", 422,
       R"({"f":)" + upload0 + R"(,"l":[null,null],"o":{"a":null}})"},
      {"one file at two paths, list and nested object",
       kOps + part("form-data; name=\"map\"", R"({"0":["variables.l.1","variables.o.a"]})") + file("0", "hello") + "--B--", "", 422,
       R"({"f":null,"l":[null,)" + upload0 + R"(],"o":{"a":)" + upload0 + "}}"},
      {"a new key on an object", kOps + part("form-data; name=\"map\"", R"({"0":["variables.new"]})") + file("0", "hello") + "--B--", "", 422,
       R"({"f":null,"l":[null,null],"o":{"a":null},"new":)" + upload0 + "}"},
      {"no parts at all", "--B--", "first part must be operations"},
      {"first part named otherwise", part("form-data; name=\"map\"", "{}") + "--B--", "first part must be operations"},
      {"operations not JSON", part("form-data; name=\"operations\"", "{nope") + "--B--", "operations form field could not be decoded"},
      {"operations of the wrong shape", part("form-data; name=\"operations\"", R"({"query":1})") + "--B--", "operations form field could not be decoded"},
      {"map missing", kOps + "--B--", "second part must be map"},
      {"second part named otherwise", kOps + file("0", "x") + "--B--", "second part must be map"},
      {"map not JSON", kOps + part("form-data; name=\"map\"", "[") + "--B--", "map form field could not be decoded"},
      {"map of the wrong shape", kOps + part("form-data; name=\"map\"", R"({"0":"variables.f"})") + "--B--", "map form field could not be decoded"},
      {"map paths not texts", kOps + part("form-data; name=\"map\"", R"({"0":[1]})") + "--B--", "map form field could not be decoded"},
      {"a file the map does not name", kOps + part("form-data; name=\"map\"", "{}") + file("9", "x") + "--B--", "invalid empty operations paths list for key 9"},
      {"a file with an empty path list", kOps + part("form-data; name=\"map\"", R"({"0":[]})") + file("0", "x") + "--B--", "invalid empty operations paths list for key 0"},
      {"a path without the prefix", kOps + part("form-data; name=\"map\"", R"({"0":["f"]})") + file("0", "x") + "--B--", "invalid operations paths for key 0"},
      {"a path through a missing value", kOps + part("form-data; name=\"map\"", R"({"0":["variables.nothing.here"]})") + file("0", "x") + "--B--",
       "path is missing \"variables.\" prefix, key: 0, path: variables.nothing.here"},
      {"an index on an object", kOps + part("form-data; name=\"map\"", R"({"0":["variables.o.0"]})") + file("0", "x") + "--B--", "internal system error"},
      {"a name on a list", kOps + part("form-data; name=\"map\"", R"({"0":["variables.l.a"]})") + file("0", "x") + "--B--", "internal system error"},
      {"an index out of range", kOps + part("form-data; name=\"map\"", R"({"0":["variables.l.5"]})") + file("0", "x") + "--B--", "internal system error"},
      {"a negative index", kOps + part("form-data; name=\"map\"", R"({"0":["variables.l.-1"]})") + file("0", "x") + "--B--", "internal system error"},
      {"a broken file part", kOps + part("form-data; name=\"map\"", R"({"0":["variables.f"]})") + "--B\r\nno headers end", "failed to parse part"},
      {"a mapped file never sent", kOps + part("form-data; name=\"map\"", R"({"0":["variables.f"],"1":["variables.l.0"]})") + file("0", "x") + "--B--",
       "failed to get key 1 from form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so the check at the end of the loop sees only the files of this row.
    transport::TempFiles temps;
    auto r = readRequest(c.body, static_cast<std::int64_t>(c.body.size()), temps);
    if (c.expectedError.empty()) {
      ASSERT_FALSE(r.failure) << r.failure->message;
      EXPECT_EQ(compact(r.params.variables), c.expectedVariables);
      EXPECT_EQ(r.params.query, "mutation($f: String, $l: [String]) { x }");
    } else {
      ASSERT_TRUE(r.failure);
      EXPECT_EQ(r.failure->message, c.expectedError);
      EXPECT_EQ(r.failure->status, c.expectedStatus);
    }
    // These bodies are small enough for the default limits to keep files in memory, so nothing may
    // reach the disk, whether the row succeeds or fails.
    EXPECT_TRUE(temps.paths().empty());
  }
}

// Many paths: each file lands at every one of its paths, in lists, nested objects and new
// members, and a path repeated many times gives the same value as given once.
TEST(UploadPlacer, ValuesThePathsDoNotReachAreSharedNotCopied) {
  // One mebibyte makes copying show: 1000 placements that each copied the variables would move
  // about a gigabyte.
  const std::string big(1 << 20, 'a');
  auto parsed = rt::parseJson(R"({"s":")" + big + R"(","list":[null,"a text past the inline limit"],"f":null})");
  ASSERT_FALSE(parsed.err);
  const rt::JsonValue variables = parsed.value;
  transport::UploadPlacer placer(variables);
  const rt::JsonValue upload = transport::uploadValue("a.txt", 5, "text/plain");
  // place returns something that tests false on success. Placing at the same path again replaces
  // the value there.
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(placer.place(upload, "0", "variables.f"));
  ASSERT_FALSE(placer.place(upload, "1", "variables.list.0"));
  const rt::JsonValue placed = placer.take();
  EXPECT_EQ(*placed.find("f"), upload);
  EXPECT_EQ(placed.find("list")->at(0), upload);
  // What no path went into is the decoded text itself, not a copy of it.
  EXPECT_EQ(placed.find("s")->asString().data(), variables.find("s")->asString().data());
  // The list itself had to change for element 0, yet its neighbour still shares its text. The text
  // must be longer than the inline limit, as a short one would sit inside the value and have a
  // different address in each.
  EXPECT_EQ(placed.find("list")->at(1).asString().data(), variables.find("list")->at(1).asString().data());
  // The original variables are unchanged.
  EXPECT_TRUE(variables.find("f")->isNull());
  // The list was not edited in place, even though its new version shares elements with it.
  EXPECT_TRUE(variables.find("list")->at(0).isNull());
}

TEST(MultipartRequest, ManyPathsPlaceEveryFile) {
  // Even elements take file 0 and odd ones file 1, so a file placed one element off shows in the
  // comparison.
  constexpr int kElements = 3000;
  std::string list = "[";
  for (int i = 0; i < kElements; ++i) list += i == 0 ? "null" : ",null";
  list += "]";
  const std::string ops = part("form-data; name=\"operations\"",
                               R"({"query":"q","variables":{"big":")" + std::string(100000, 'b') +
                                   R"(","l":)" + list + R"(,"o":{"a":{"b":null}}}})");
  std::string paths0 = "[";
  for (int i = 0; i < kElements; i += 2) paths0 += (i == 0 ? "\"variables.l." : ",\"variables.l.") + std::to_string(i) + "\"";
  // The same path 5000 times over, which must end as a single value at o.a.b.
  for (int i = 0; i < 5000; ++i) paths0 += ",\"variables.o.a.b\"";
  paths0 += "]";
  std::string paths1 = "[";
  for (int i = 1; i < kElements; i += 2) paths1 += (i == 1 ? "\"variables.l." : ",\"variables.l.") + std::to_string(i) + "\"";
  paths1 += ",\"variables.o.added\"]";
  const std::string body = ops + part("form-data; name=\"map\"", R"({"0":)" + paths0 + R"(,"1":)" + paths1 + "}") +
                           file("0", "zero") + file("1", "one1") + "--B--";
  transport::TempFiles temps;
  auto r = readRequest(body, static_cast<std::int64_t>(body.size()), temps);
  ASSERT_FALSE(r.failure) << r.failure->message;
  const std::string upload0 = R"({"filename":"0.txt","size":4,"contentType":"text/plain"})";
  const std::string upload1 = R"({"filename":"1.txt","size":4,"contentType":"text/plain"})";
  std::string want = R"({"big":")" + std::string(100000, 'b') + R"(","l":[)";
  // Both contents are four bytes long, so the two expected values differ only in the file name.
  for (int i = 0; i < kElements; ++i) want += (i == 0 ? "" : ",") + (i % 2 == 0 ? upload0 : upload1);
  want += R"(],"o":{"a":{"b":)" + upload0 + R"(},"added":)" + upload1 + "}}";
  EXPECT_EQ(compact(r.params.variables), want);
}

// A new key can be added to an existing object, but here there is no variables object to add it
// to, so even a well-formed path fails.
TEST(MultipartRequest, WithoutVariablesEveryPathIsMissing) {
  std::string body = part("form-data; name=\"operations\"", R"({"query":"{x}"})") +
                     part("form-data; name=\"map\"", R"({"0":["variables.f"]})") + file("0", "x") + "--B--";
  transport::TempFiles temps;
  auto r = readRequest(body, static_cast<std::int64_t>(body.size()), temps);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->message, "path is missing \"variables.\" prefix, key: 0, path: variables.f");
}

TEST(MultipartRequest, RefusesDeclaredBodiesOverTheLimitWithoutAStatus) {
  transport::TempFiles temps;
  transport::MultipartLimits limits;
  limits.maxUploadSize = 100;
  // The body is only five bytes and the limit 100, so the refusal can come only from the declared
  // 101. Had the body been read, the answer would be that the first part must be operations.
  auto r = readRequest("--B--", 101, temps, limits);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->message, "failed to parse multipart form, request body too large");
  EXPECT_EQ(r.failure->status, 0);
}

TEST(MultipartRequest, CutsOffUndeclaredBodiesAtTheLimit) {
  transport::TempFiles temps;
  transport::MultipartLimits limits;
  limits.maxUploadSize = 300;
  // Operations and map take about 240 bytes, so the cut at 300 falls inside the file part and that
  // part is the one reported. A longer kOps could move the cut into an earlier part and change the
  // message.
  std::string body = kOps + part("form-data; name=\"map\"", R"({"0":["variables.f"]})") + file("0", std::string(1000, 'z')) + "--B--";
  auto r = readRequest(body, -1, temps, limits);  // chunked: no declared length
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->message, "failed to parse part");
}

TEST(MultipartRequest, WithoutABoundaryThereIsNoForm) {
  web::Request r;
  r.method = "POST";
  r.headers.add("Content-Type", "multipart/form-data");
  web::StringBodyReader reader("");
  r.body = &reader;
  transport::TempFiles temps;
  // The media type is right but the boundary parameter is absent. Unlike a body over the declared
  // limit, this failure carries a status.
  auto result = runAwaitable(transport::readMultipartRequest(r, temps));
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->message, "failed to parse multipart form");
  EXPECT_EQ(result.failure->status, 422);
}

TEST(MultipartRequest, LargeBodiesKeepFilesInTemporaryFilesUntilTheRequestEnds) {
  // A writable array, because mkdtemp replaces the X's in place; from then on pattern is the path
  // of the new folder.
  char pattern[] = "/tmp/multipart-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  transport::MultipartLimits limits;
  limits.maxMemory = 10;  // every body here is "large"
  limits.tempDir = pattern;
  std::string body = kOps + part("form-data; name=\"map\"", R"({"0":["variables.f"]})") + file("0", "temporary bytes") + "--B--";
  // Outlives the block below, so the path can still be checked after temps is gone.
  std::string stored;
  {
    transport::TempFiles temps;
    auto r = readRequest(body, static_cast<std::int64_t>(body.size()), temps, limits);
    ASSERT_FALSE(r.failure) << r.failure->message;
    ASSERT_EQ(temps.paths().size(), 1u);
    stored = temps.paths()[0];
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(stored.rfind(std::string(pattern) + "/graphql-upload-", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(std::filesystem::file_size(stored), 15u);
  }
  // The end of the block destroyed temps, and that is what removes the file; nothing else here
  // deletes it.
  EXPECT_FALSE(std::filesystem::exists(stored));
  // A folder that cannot take files gives the creation message.
  limits.tempDir = std::string(pattern) + "/missing";
  transport::TempFiles temps;
  auto r = readRequest(body, static_cast<std::int64_t>(body.size()), temps, limits);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->message, "failed to create temp file for key 0");
  std::filesystem::remove_all(pattern);
}

}  // namespace
