// The GraphQL endpoint of the real binary over HTTP: transports and their status rules,
// the exact answer bodies and key orders, oversized bodies, multipart forms, persisted
// queries, the query cache, introspection, the WebSocket slot and the Authorization header.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "integration/endpoint/endpoint_fixture.h"
#include "integration/harness/raw_socket.h"
#include "support/source_tree.h"

namespace endpoint_test {
namespace {

using harness::HttpResponse;

// One row of the table below: a request and what the endpoint must answer to it. The rows fill the
// fields by position, so a new field belongs at the end with a default value, as answerHeaders
// has, or every row has to change.
struct StatusCase {
  std::string name;
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  int status;
  std::string answer;                       // the exact body
  // Compared as an optional, so std::nullopt demands that the header is absent; it does not mean
  // that the header goes unchecked.
  std::optional<std::string> contentType;   // none: the answer carries no Content-Type
  Headers answerHeaders = {};               // further headers the answer must carry
};

// Percent-encodes the query text but appends `more` as it stands. The caller therefore writes the
// leading "&" and any escapes itself, which is what lets a row send a raw ";x=1" or the
// hand-escaped "%7B".
std::string getTarget(std::string_view query, std::string_view more = "") {
  return "/query?query=" + urlEncode(query) + std::string(more);
}

constexpr const char* kJson = "application/json";

// All rows run in order against the one service the fixture started for this test, each through
// its own fetch call. The bodies are compared as exact text, so a reordered key or a reworded
// message fails the row.
TEST_F(EndpointTest, AnswersEachRequestWithTheStatusAndBodyOfItsRule) {
  // For the POST and PUT rows in which the Content-Type is not the point; the rows that test that
  // header spell out their own.
  const Headers json = {{"Content-Type", "application/json"}};
  // The aliases differ so that the answer tells which operation ran: operationName=B must give the
  // key "b". Without a name the document is ambiguous and gives 422, with two spaces in "operation
  // not found" where the empty name stands.
  const std::string twoQueries = "query A { a: __typename } query B { b: __typename }";
  // Shows that GET is judged by the operation chosen and not by what else the document holds: Q
  // answers 200, while M from the same text is refused with 406.
  const std::string queryAndMutation = "query Q { __typename } mutation M { __typename }";
  // Three rules show in the statuses: input that cannot be decoded is 400, an operation that fails
  // parsing or validation is 422, and a mutation over GET is 406. A malformed URL query or a
  // request that no transport takes is refused without a Content-Type, whereas undecodable
  // variables or extensions are also 400 but carry the JSON type. Columns count from 1, so "$p" in
  // "query($p: Int)" stands at column 7.
  const std::vector<StatusCase> cases = {
      {"GET query", "GET", getTarget("{ __typename }"), {}, "", 200, R"({"data":{"__typename":"Query"}})", kJson},
      {"GET named operation", "GET", getTarget(twoQueries, "&operationName=B"), {}, "", 200,
       R"({"data":{"b":"Query"}})", kJson},
      {"GET variables", "GET",
       getTarget("query($n: String!) { __type(name: $n) { name } }", "&variables=" + urlEncode(R"({"n":"Staff"})")),
       {}, "", 200, R"({"data":{"__type":{"name":"Staff"}}})", kJson},
      {"GET mutation", "GET", getTarget("mutation { __typename }"), {}, "", 406,
       R"({"errors":[{"message":"GET requests only allow query operations"}],"data":null})", kJson},
      {"GET the query of a document with a mutation", "GET", getTarget(queryAndMutation, "&operationName=Q"), {}, "",
       200, R"({"data":{"__typename":"Query"}})", kJson},
      {"GET the mutation of that document", "GET", getTarget(queryAndMutation, "&operationName=M"), {}, "", 406,
       R"({"errors":[{"message":"GET requests only allow query operations"}],"data":null})", kJson},
      {"GET bad escape", "GET", "/query?query=%zz", {}, "", 400,
       R"({"errors":[{"message":"invalid URL escape \"%zz\""}],"data":null})", std::nullopt},
      {"GET semicolon", "GET", getTarget("{ __typename }", ";x=1"), {}, "", 400,
       R"({"errors":[{"message":"invalid semicolon separator in query"}],"data":null})", std::nullopt},
      {"GET variables not JSON", "GET", getTarget("{ __typename }", "&variables=nope"), {}, "", 400,
       R"({"errors":[{"message":"variables could not be decoded"}],"data":null})", kJson},
      {"GET variables an array", "GET", getTarget("{ __typename }", "&variables=%5B1%5D"), {}, "", 400,
       R"({"errors":[{"message":"variables could not be decoded"}],"data":null})", kJson},
      {"GET extensions not JSON", "GET", getTarget("{ __typename }", "&extensions=%7B"), {}, "", 400,
       R"({"errors":[{"message":"extensions could not be decoded"}],"data":null})", kJson},
      {"GET without query", "GET", "/query", {}, "", 422,
       R"({"errors":[{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"POST JSON with charset", "POST", "/query", {{"Content-Type", "application/json; charset=utf-8"}},
       requestBody("{ __typename }"), 200, R"({"data":{"__typename":"Query"}})", kJson},
      {"POST text/plain", "POST", "/query", {{"Content-Type", "text/plain"}}, requestBody("{ __typename }"), 400,
       R"({"errors":[{"message":"transport not supported"}],"data":null})", std::nullopt},
      {"POST without Content-Type", "POST", "/query", {}, requestBody("{ __typename }"), 400,
       R"({"errors":[{"message":"transport not supported"}],"data":null})", std::nullopt},
      {"PUT", "PUT", "/query", json, requestBody("{ __typename }"), 400,
       R"({"errors":[{"message":"transport not supported"}],"data":null})", std::nullopt},
      {"POST body cut short", "POST", "/query", json, R"({"query":)", 400,
       R"({"errors":[{"message":"json request body could not be decoded: unexpected end of JSON input body:{\"query\":"}],"data":null})",
       kJson},
      {"POST number as query", "POST", "/query", json, R"({"query":5})", 400,
       R"({"errors":[{"message":"json request body could not be decoded: cannot decode number into string field \"query\" body:{\"query\":5}"}],"data":null})",
       kJson},
      {"POST empty query", "POST", "/query", json, R"({"query":""})", 422,
       R"({"errors":[{"message":"no operation provided","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"POST two operations, no name", "POST", "/query", json, requestBody(twoQueries), 422,
       R"({"errors":[{"message":"operation  not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"POST unknown operation name", "POST", "/query", json,
       R"({"query":"query A { a: __typename } query B { b: __typename }","operationName":"C"})", 422,
       R"({"errors":[{"message":"operation C not found","extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"POST parse error", "POST", "/query", json, requestBody("{"), 422,
       R"({"errors":[{"message":"Syntax Error: Expected Name, found <EOF>.","locations":[{"line":1,"column":2}],"extensions":{"code":"GRAPHQL_PARSE_FAILED"}}],"data":null})",
       kJson},
      {"POST validation error", "POST", "/query", json, requestBody("{ nope }"), 422,
       R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":3}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"POST variable of the wrong type", "POST", "/query", json,
       requestBody("query($p: Int) { staffListBySearch(page: $p) { staff_id } }", R"({"p":"x"})"), 422,
       R"({"errors":[{"message":"Variable \"$p\" got invalid value \"x\"; Int cannot represent non-integer value: \"x\"","locations":[{"line":1,"column":7}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"POST null for a non-null variable", "POST", "/query", json,
       requestBody("query($e: String!) { searchStaffByEmail(email: $e) { staff_id } }", R"({"e":null})"), 422,
       R"({"errors":[{"message":"Variable \"$e\" of non-null type \"String!\" must not be null.","locations":[{"line":1,"column":7}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})",
       kJson},
      {"HEAD", "HEAD", "/query", {}, "", 405, "", std::nullopt},
      {"OPTIONS", "OPTIONS", "/query", {}, "", 200, "", std::nullopt, {{"Allow", "OPTIONS, GET, POST"}}},
      {"CORS preflight", "OPTIONS", "/query",
       {{"Origin", "http://app.example"}, {"Access-Control-Request-Method", "POST"}}, "", 204, "", std::nullopt,
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"}}},
      {"POST with an Origin", "POST", "/query", {{"Content-Type", "application/json"}, {"Origin", "http://app.example"}},
       requestBody("{ __typename }"), 200, R"({"data":{"__typename":"Query"}})", kJson,
       {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Credentials", "true"}, {"Vary", "Origin"}}},
  };
  for (const StatusCase& c : cases) {
    // The checks below are non-fatal, so one run reports every failing row; the trace puts the
    // row's name next to each failure.
    SCOPED_TRACE(c.name);
    HttpResponse r = harness::fetch(live().port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(r.header("Content-Type"), c.contentType);
    // header() gives an optional, so a header that the answer lacks fails the comparison just as a
    // wrong value does.
    for (const auto& [name, value] : c.answerHeaders) EXPECT_EQ(r.header(name), value) << name;
    if (c.method == "OPTIONS") {
      // Allow belongs to the plain OPTIONS answer (200) alone. A CORS preflight uses the same
      // method but answers 204, and must not carry it.
      EXPECT_EQ(r.header("Allow").has_value(), c.status == 200) << "Allow";
    }
  }
}

// The decode error quotes the request body, so a byte that is not UTF-8 would end up inside the
// answer and make that invalid JSON too. The test checks that the echo is repaired before it is
// written.
TEST_F(EndpointTest, InvalidUtf8InAnEchoedBodyStillGivesJson) {
  // The hex escape ends at "}" because that is no hex digit. If a digit or a letter from a to f
  // followed, it would be read as part of the escape.
  HttpResponse r = live().post(std::string("{\"query\":\xff}"));
  EXPECT_EQ(r.status, 400);
  boost::json::value v = parseJson(r.body);
  // parseJson returns null after a failed parse, and at() on null throws, so the test stops here
  // with the body in the message instead.
  ASSERT_TRUE(v.is_object()) << r.body;
  std::string message(v.at("errors").at(0).at("message").as_string());
  // Only the start and the end of the message are pinned; the JSON parser's own wording between
  // them is left free.
  EXPECT_EQ(message.rfind("json request body could not be decoded: ", 0), 0u) << message;
  EXPECT_TRUE(message.ends_with(" body:{\"query\":\xEF\xBF\xBD}")) << message;  // the bad byte as U+FFFD
}

// Shared by both halves of the next test: the refusal must read the same whether or not the client
// has begun to upload.
constexpr const char* kTooLargeAnswer =
    R"({"errors":[{"message":"could not get json request body: http: request body too large"}],"data":null})";

// The declared length is 64 * 1024 * 1024 + 1 = 67108865, one byte past the limit. Neither client
// below ever sends a body of that length, so the refusal has to rest on the Content-Length header.
TEST_F(EndpointTest, RefusesAJsonBodyDeclaredPast64MiBBeforeItIsUploaded) {
  const std::string head =
      "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 67108865\r\n";
  {
    // A client that waits for the go-ahead gets the refusal instead, without sending a byte.
    harness::RawSocket c(live().port());
    ASSERT_TRUE(c.connected());
    // `head` stops before the blank line that ends the headers, so each block can add its own last
    // header or none.
    ASSERT_TRUE(c.send(head + "Expect: 100-continue\r\n\r\n"));
    std::string answer = c.readUntilQuiet(std::chrono::seconds(2));
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    // The server leaves the declared body unread, so the connection cannot be used again: bytes of
    // that body still arriving would be taken for the next request.
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    // Requiring the blank line directly before the text pins the whole body: no chunk framing
    // around it, and no "100 Continue" or second answer after it.
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + kTooLargeAnswer)) << answer;
  }
  {
    // A client that streams its body gets the refusal after a small part of the 64 MiB.
    harness::RawSocket c(live().port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(head + "\r\n"));
    // Spaces are legal before a JSON value, so nothing in these bytes gives the server a syntax
    // reason to refuse; only the declared length does.
    const std::string chunk(64 * 1024, ' ');
    // Sends at most 16 * 64 KiB = 1 MiB, a 64th of the limit. The zero timeout only polls, so the
    // loop ends as soon as an answer is waiting.
    for (int i = 0; i < 16 && !c.readable(std::chrono::milliseconds(0)); ++i) {
      if (!c.send(chunk)) break;  // the server may already have closed
    }
    // Fatal, because the checks below mean nothing without an answer. A server that wanted the
    // full upload first would still be waiting at this point and would time out here.
    ASSERT_TRUE(c.readable(std::chrono::seconds(10))) << "no answer after 1 MiB of the body";
    std::string answer = c.readUntilQuiet(std::chrono::seconds(2));
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + kTooLargeAnswer)) << answer;
  }
  // The service goes on serving.
  EXPECT_EQ(graphql("{ __typename }").body, R"({"data":{"__typename":"Query"}})");
}

// A client that neither streams its body nor asks "Expect: 100-continue" gets the refusal
// at once: the server does not read the rest of a long body before answering.
TEST_F(EndpointTest, RefusesAnOversizedBodyToAClientThatWaitsWithoutExpect) {
  harness::RawSocket c(live().port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(
      "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 67108865\r\n\r\n"));
  // The headers are complete and not one byte of the body follows them, so anything readable
  // within the 5 seconds was sent on the strength of the headers alone.
  ASSERT_TRUE(c.readable(std::chrono::seconds(5)));
  EXPECT_EQ(c.readUntilQuiet(std::chrono::seconds(2)).rfind("HTTP/1.1 413 ", 0), 0u);
}

// Pins two failures that answer 200 with the error only in the body. They differ from their
// neighbours: a JSON body declared past its limit gets 413, and the broken forms of the multipart
// test get 422.
TEST_F(EndpointTest, AnUnreadableBodyAndAnOversizedFormAnswerWithoutAStatusOfTheirOwn) {
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  // In the first case the chunk of 5 bytes, {"que, is well formed and the next size line, "zz", is
  // not a hex number, so reading fails midway through the body. In the second the length is 32 *
  // 1024 * 1024 + 1 = 33554433, and the Expect header lets the client wait without sending any of
  // it.
  const std::vector<Case> cases = {
      {"JSON body with a broken chunk",
       "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"que\r\nzz\r\n",
       R"({"errors":[{"message":"could not get json request body: bad chunk"}],"data":null})"},
      {"form declared past 32 MiB",
       "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
       "Content-Length: 33554433\r\nExpect: 100-continue\r\n\r\n",
       R"({"errors":[{"message":"failed to parse multipart form, request body too large"}],"data":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Raw bytes are needed here: one request has broken framing, and the other declares a body
    // that is not sent.
    harness::HttpClient client(live().port());
    client.sendRaw(c.request);
    HttpResponse r = client.readResponse(false, false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

// A multipart body with one part per (name, filename, content); filename empty: a form field.
struct Part {
  std::string name;
  // A part with a filename also gets the type text/plain, which the service repeats when it
  // describes the upload in an error.
  std::string filename;
  std::string content;
};

// Writes the parts in the order given, since that order is itself under test. The boundary is
// fixed, so the request's Content-Type has to name e2e-boundary. With `closed` false the final
// delimiter is left off, and the caller can append a part written by hand, or leave the form cut
// short.
std::string multipartBody(const std::vector<Part>& parts, bool closed = true) {
  std::string body;
  for (const Part& p : parts) {
    body += "--e2e-boundary\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: text/plain";
    // The line break after the content belongs to the next delimiter and not to the file: "selfie
    // bytes" counts as 12 bytes in the answer.
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  if (closed) body += "--e2e-boundary--\r\n";
  return body;
}

// A request body with the Content-Type it is sent under, kept apart so that a row can leave out
// the boundary. The type of the answer has no field because the test expects the same one for all
// rows.
struct MultipartCase {
  std::string name;
  std::string contentType;
  std::string body;
  int status;
  std::string answer;
};

// The service wants the parts in a fixed sequence: operations, then map, then the files that the
// map names. Most rows break one step of it and expect the message of that step.
TEST_F(EndpointTest, MultipartFormsPlaceUploadsIntoVariablesAndRefuseBrokenForms) {
  const std::string form = "multipart/form-data; boundary=e2e-boundary";
  // `e` starts as null and is the slot the map's path "variables.e" points to. No String! accepts
  // an upload, so validation refuses it, and the refusal quotes the file name, size and type. That
  // proves the file reached the variable without needing a field that takes one.
  const std::string ops = R"({"query":"query($e: String!) { __type(name: $e) { name } }","variables":{"e":null}})";
  const std::string file = "selfie bytes";
  // The paths in the map fail in different ways: "query" does not lead into the variables at all,
  // while "variables.x.y" does but finds no value there to replace. The two have different
  // messages. For "file cut off" the form is left open and a part is appended whose content ends
  // without a closing delimiter.
  const std::vector<MultipartCase> cases = {
      {"no file", form, multipartBody({{"operations", "", R"({"query":"{ __typename }"})"}, {"map", "", "{}"}}), 200,
       R"({"data":{"__typename":"Query"}})"},
      {"a file into a String! variable", form,
       multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["variables.e"]})"}, {"0", "a.txt", file}}), 422,
       R"({"errors":[{"message":"Variable \"$e\" got invalid value { filename: \"a.txt\", size: 12, contentType: \"text/plain\" }; String cannot represent a non string value: { filename: \"a.txt\", size: 12, contentType: \"text/plain\" }","locations":[{"line":1,"column":7}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})"},
      {"no boundary", "multipart/form-data", multipartBody({{"operations", "", ops}}), 422,
       R"({"errors":[{"message":"failed to parse multipart form"}],"data":null})"},
      {"map first", form, multipartBody({{"map", "", "{}"}, {"operations", "", ops}}), 422,
       R"({"errors":[{"message":"first part must be operations"}],"data":null})"},
      {"operations not JSON", form, multipartBody({{"operations", "", "{"}, {"map", "", "{}"}}), 422,
       R"({"errors":[{"message":"operations form field could not be decoded"}],"data":null})"},
      {"no map", form, multipartBody({{"operations", "", ops}}), 422,
       R"({"errors":[{"message":"second part must be map"}],"data":null})"},
      {"map not JSON", form, multipartBody({{"operations", "", ops}, {"map", "", "[\"variables.e\"]"}}), 422,
       R"({"errors":[{"message":"map form field could not be decoded"}],"data":null})"},
      {"file cut off", form,
       multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["variables.e"]})"}}, false) +
           "--e2e-boundary\r\nContent-Disposition: form-data; name=\"0\"; filename=\"a.txt\"\r\n\r\nsel",
       422, R"({"errors":[{"message":"failed to parse part"}],"data":null})"},
      {"file not in the map", form,
       multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["variables.e"]})"}, {"1", "a.txt", file}}), 422,
       R"({"errors":[{"message":"invalid empty operations paths list for key 1"}],"data":null})"},
      {"path outside the variables", form,
       multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["query"]})"}, {"0", "a.txt", file}}), 422,
       R"({"errors":[{"message":"invalid operations paths for key 0"}],"data":null})"},
      {"path to a missing value", form,
       multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["variables.x.y"]})"}, {"0", "a.txt", file}}), 422,
       R"({"errors":[{"message":"path is missing \"variables.\" prefix, key: 0, path: variables.x.y"}],"data":null})"},
      {"file promised by the map but absent", form,
       multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["variables.e"]})"}}), 422,
       R"({"errors":[{"message":"failed to get key 0 from form"}],"data":null})"},
  };
  for (const MultipartCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = live().post(c.body, {}, c.contentType);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

// Lists the folder itself, not its subfolders. The iterator throws if the folder does not exist,
// which fails the test rather than passing as an empty list.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().string());
  return out;
}

// Covers the largest form still accepted, where the test above with 33554433 declared bytes covers
// the first size refused.
TEST_F(EndpointTest, AFormOf32MiBGoesThroughATemporaryFileThatIsRemoved) {
  // Declared at exactly 32 MiB, the form is accepted and its file copied to TMPDIR.
  const std::string ops = R"({"query":"query($e: String!) { __type(name: $e) { name } }","variables":{"e":null}})";
  // The last part is written by hand because multipartBody would give it the type text/plain, and
  // the answer is to show image/jpeg. The form is therefore built open and closed by `tail`.
  const std::string head = multipartBody({{"operations", "", ops}, {"map", "", R"({"0":["variables.e"]})"}}, false) +
                           "--e2e-boundary\r\nContent-Disposition: form-data; name=\"0\"; filename=\"big.jpg\"\r\n"
                           "Content-Type: image/jpeg\r\n\r\n";
  const std::string tail = "\r\n--e2e-boundary--\r\n";
  const std::size_t total = std::size_t{32} << 20;
  // The file takes what the framing leaves over, so the whole form comes to exactly 32 << 20 =
  // 33554432 bytes. Edits to `head` or `tail` change the file size, and the expected answer
  // follows because it is built from fileSize.
  const std::size_t fileSize = total - head.size() - tail.size();
  const std::string body = head + std::string(fileSize, 'j') + tail;
  ASSERT_EQ(body.size(), total);
  HttpResponse r = live().post(body, {}, "multipart/form-data; boundary=e2e-boundary");
  // The raw string keeps the backslashes before the quotes, since this text is compared inside a
  // JSON string. The message contains it twice, once as the value and once in the reason.
  const std::string upload =
      R"({ filename: \"big.jpg\", size: )" + std::to_string(fileSize) + R"(, contentType: \"image/jpeg\" })";
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"errors":[{"message":"Variable \"$e\" got invalid value )" + upload +
                        "; String cannot represent a non string value: " + upload +
                        R"(","locations":[{"line":1,"column":7}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})");
  // The removal may finish after the client already has its answer, so the folder is polled
  // instead of being checked once.
  EXPECT_TRUE(harness::eventually([&] { return folderEntries(live().tempFolder()).empty(); }))
      << folderEntries(live().tempFolder()).front();
}

// Compares raw text throughout. Parsed JSON objects compare equal whatever the order of their
// keys, so a test on parsed values could not see the order change.
TEST_F(EndpointTest, AnswerBodiesAndErrorRecordsKeepTheirKeyOrder) {
  // errors before data; message, locations, extensions.
  EXPECT_EQ(graphql("{ __typename nope }").body,
            R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":14}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})");
  // message, path; the data of a failed root field is null.
  EXPECT_EQ(graphql("mutation { who: loginAttendance(email: \"nobody@example.com\", id_google_sign_in: \"x\") "
                    "{ staff_id } }")
                .body,
            R"({"errors":[{"message":"sql: no rows in result set","path":["who"]}],"data":null})");
  // message, extensions.
  EXPECT_EQ(live()
                .post(R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":")" +
                      sha256Hex("{ never sent }") + R"("}}})")
                .body,
            R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})");
  // Fields in selection order, aliases as keys; a deferred fragment is written in place and
  // the answer has no hasNext.
  EXPECT_EQ(graphql("{ z: __typename ... @defer(label: \"later\") { a: __typename } __typename }").body,
            R"({"data":{"z":"Query","a":"Query","__typename":"Query"}})");
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, and a plain char may be signed, hence
  // the cast to unsigned char. For a hex hash only the letters a to f change.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The steps share one service and depend on their order: the hash is unknown until the second step
// sends it along with its text, and the third step works only because of that.
TEST_F(EndpointTest, PersistedQueriesInTheirFourSteps) {
  const std::string query = "query Persisted { __typename t: __type(name: \"Staff\") { name } }";
  const std::string hash = sha256Hex(query);
  // Returns the member without the enclosing braces, so a step can send it alone or after "query".
  // The version goes in unquoted, which lets one step send the number 1 and another the text "1".
  auto extensions = [](std::string_view version, std::string_view hashText) {
    return R"("extensions":{"persistedQuery":{"version":)" + std::string(version) + R"(,"sha256Hash":")" +
           std::string(hashText) + R"("}})";
  };
  const std::string executed = R"({"data":{"__typename":"Query","t":{"name":"Staff"}}})";
  const std::string notFound =
      R"({"errors":[{"message":"PersistedQueryNotFound","extensions":{"code":"PERSISTED_QUERY_NOT_FOUND"}}],"data":null})";
  struct Step {
    std::string name;
    std::string body;
    std::string answer;
  };
  // The mismatch step sends the query with one more space under the old hash. The last step then
  // asks for the true hash of that longer text and still gets "not found", so a refused text is
  // not stored. The upper-case step shows that the hash is compared by its exact letters.
  const std::vector<Step> steps = {
      {"hash alone, unknown", "{" + extensions("1", hash) + "}", notFound},
      {"hash and query", "{\"query\":" + jsonString(query) + "," + extensions("1", hash) + "}", executed},
      {"hash alone, known", "{" + extensions("1", hash) + "}", executed},
      {"hash of another text", "{\"query\":" + jsonString(query + " ") + "," + extensions("1", hash) + "}",
       R"({"errors":[{"message":"provided APQ hash does not match query"}],"data":null})"},
      {"upper-case hash", "{\"query\":" + jsonString(query) + "," + extensions("1", upper(hash)) + "}",
       R"({"errors":[{"message":"provided APQ hash does not match query"}],"data":null})"},
      {"version 2", "{\"query\":" + jsonString(query) + "," + extensions("2", hash) + "}",
       R"({"errors":[{"message":"unsupported APQ version"}],"data":null})"},
      {"version as text", "{\"query\":" + jsonString(query) + "," + extensions("\"1\"", hash) + "}",
       R"({"errors":[{"message":"invalid APQ extension data"}],"data":null})"},
      {"another hash alone", "{" + extensions("1", sha256Hex(query + " ")) + "}", notFound},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    HttpResponse r = live().post(s.body);
    // Even the refusals answer 200 here, so a client has to read the error from the body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, s.answer);
  }
  // GET finds the stored text as well.
  HttpResponse get = live().get("/query?extensions=" +
                                urlEncode(R"({"persistedQuery":{"version":1,"sha256Hash":")" + hash + "\"}}"));
  EXPECT_EQ(get.status, 200);
  // This runs after the refused steps, so it also shows that they did not replace or drop the text
  // stored in the second step.
  EXPECT_EQ(get.body, executed);
}

TEST_F(EndpointTest, TheSameQueryTextAnswersAlikeAndVariablesStayPerRequest) {
  const std::string query = "query($n: String!) { __type(name: $n) { name kind } }";
  // The first two rounds are identical, so the second can be served from whatever the first left
  // behind. The later rounds keep the text and change only the variable: if variables or answers
  // were kept along with the text, "__TypeKind" would still give Staff. The last round returns to
  // the first value.
  const std::vector<std::pair<std::string, std::string>> rounds = {
      {R"({"n":"Staff"})", R"({"data":{"__type":{"name":"Staff","kind":"OBJECT"}}})"},
      {R"({"n":"Staff"})", R"({"data":{"__type":{"name":"Staff","kind":"OBJECT"}}})"},
      {R"({"n":"__TypeKind"})", R"({"data":{"__type":{"name":"__TypeKind","kind":"ENUM"}}})"},
      {R"({"n":"Nothing"})", R"({"data":{"__type":null}})"},
      {R"({"n":"Staff"})", R"({"data":{"__type":{"name":"Staff","kind":"OBJECT"}}})"},
  };
  for (const auto& [variables, answer] : rounds) {
    SCOPED_TRACE(variables);
    HttpResponse r = graphql(query, variables);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, answer);
  }
  // A text that failed validation fails again in the same way.
  for (int i = 0; i < 2; ++i) {
    // The required argument is left out, so validation fails. The second pass must give the same
    // error, and must not run the text because it has been seen before.
    HttpResponse r = graphql("{ __type { name } }");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body,
              R"({"errors":[{"message":"Field \"__type\" argument \"name\" of type \"String!\" is required, but it was not provided.","locations":[{"line":1,"column":3}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})");
  }
}

using testing_support::readFile;

// Keeps the order of the list, so comparing the result checks order as well as content. An entry
// whose value is not a string becomes "<null>" and still takes its place; an entry without the key
// makes at() throw.
std::vector<std::string> names(const boost::json::value& list, std::string_view key = "name") {
  std::vector<std::string> out;
  for (const boost::json::value& item : list.as_array()) {
    out.emplace_back(item.at(key).is_string() ? std::string(item.at(key).as_string()) : std::string("<null>"));
  }
  return out;
}

// Returns a reference into `list`, valid only while the parsed document lives. Calls can be nested
// to walk from a type to a field to an argument. A name not found throws, which GoogleTest reports
// as a failure of the running test.
const boost::json::value& byName(const boost::json::value& list, std::string_view name) {
  for (const boost::json::value& item : list.as_array()) {
    if (item.at("name").is_string() && item.at("name").as_string() == name) return item;
  }
  throw std::runtime_error("no entry named " + std::string(name));
}

TEST_F(EndpointTest, IntrospectionGivesTheTypesAndDirectivesInTheirOrders) {
  const std::string query =
      readFile(testing_support::sourceDir() + "/tests/data/introspection.graphql");
  // An empty query would only come back as 422 "no operation provided", so the test stops here,
  // where the cause is plain.
  ASSERT_FALSE(query.empty());
  HttpResponse r = graphql(query);
  ASSERT_EQ(r.status, 200) << r.body;
  // Owns the whole answer. `schema`, `types`, `directives` and the others below are references
  // into it, so it must not be reassigned or moved while they are in use.
  boost::json::value v = parseJson(r.body);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.as_object().size(), 1u) << "no errors, no extensions";
  const boost::json::value& schema = v.at("data").at("__schema");
  EXPECT_EQ(boost::json::serialize(schema.at("queryType")), R"({"name":"Query"})");
  EXPECT_EQ(boost::json::serialize(schema.at("mutationType")), R"({"name":"Mutation"})");
  EXPECT_TRUE(schema.at("subscriptionType").is_null());
  // The types come sorted by byte value: capitals sort before the underscore, which puts the "__"
  // types last, and "ID" comes before "Int" because "D" is less than "n".
  EXPECT_EQ(names(schema.at("types")),
            (std::vector<std::string>{"Boolean", "Float", "ID", "Int", "Mutation", "Query", "Staff", "String",
                                      "TokenResponse", "TransAbsensiCheckDistanceResponse", "TransAbsensiResponse",
                                      "__Directive", "__DirectiveLocation", "__EnumValue", "__Field", "__InputValue",
                                      "__Schema", "__Type", "__TypeKind"}));
  const boost::json::value& directives = schema.at("directives");
  EXPECT_EQ(names(directives), (std::vector<std::string>{"defer", "deprecated", "include", "skip", "specifiedBy"}));
  EXPECT_EQ(boost::json::serialize(byName(directives, "include").at("locations")),
            R"(["FIELD","FRAGMENT_SPREAD","INLINE_FRAGMENT"])");
  EXPECT_EQ(boost::json::serialize(byName(directives, "defer").at("locations")),
            R"(["FRAGMENT_SPREAD","INLINE_FRAGMENT"])");
  // A default value is given as GraphQL source text within a JSON string. The string default
  // therefore keeps its own quotes, and the default of `if` below is the text "true", not a JSON
  // boolean.
  EXPECT_EQ(byName(byName(directives, "deprecated").at("args"), "reason").at("defaultValue"), "\"No longer supported\"");
  EXPECT_EQ(byName(byName(directives, "defer").at("args"), "if").at("defaultValue"), "true");

  const boost::json::value& types = schema.at("types");
  const boost::json::value& queryType = byName(types, "Query");
  // Unlike the types and directives, fields are not sorted by name: queryCheckDistance comes last.
  EXPECT_EQ(names(queryType.at("fields")),
            (std::vector<std::string>{"searchStaffByEmail", "staffGetByStaffId", "staffListBySearch",
                                      "queryCheckDistance"}));
  // Lists that do not apply to an object type are expected as empty arrays, not null; the same
  // goes for the fields of a scalar further down. Serializing first makes the difference show in
  // the comparison.
  EXPECT_EQ(boost::json::serialize(queryType.at("interfaces")), "[]");
  EXPECT_EQ(boost::json::serialize(queryType.at("possibleTypes")), "[]");
  EXPECT_EQ(boost::json::serialize(queryType.at("enumValues")), "[]");
  EXPECT_EQ(boost::json::serialize(queryType.at("inputFields")), "[]");
  EXPECT_EQ(names(byName(queryType.at("fields"), "staffListBySearch").at("args")),
            (std::vector<std::string>{"search", "page", "maxPerPage"}));
  const boost::json::value& string = byName(types, "String");
  EXPECT_EQ(string.at("kind"), "SCALAR");
  EXPECT_EQ(boost::json::serialize(string.at("fields")), "[]");
  const boost::json::value& staffId = byName(byName(types, "Staff").at("fields"), "staff_id");
  // A required field is described from the outside in: a NON_NULL wrapper that has no name of its
  // own, and the named type ID in its ofType.
  EXPECT_EQ(boost::json::serialize(staffId.at("type")),
            R"({"kind":"NON_NULL","name":null,"ofType":{"kind":"SCALAR","name":"ID","ofType":null}})");
  EXPECT_EQ(staffId.at("isDeprecated"), false);
  EXPECT_TRUE(staffId.at("deprecationReason").is_null());
  EXPECT_EQ(names(byName(types, "__TypeKind").at("enumValues")),
            (std::vector<std::string>{"SCALAR", "OBJECT", "INTERFACE", "UNION", "ENUM", "INPUT_OBJECT", "LIST",
                                      "NON_NULL"}));
  // Reads from the inside out: the type __Type, its field that is itself called "fields", and that
  // field's argument includeDeprecated.
  EXPECT_EQ(byName(byName(byName(types, "__Type").at("fields"), "fields").at("args"), "includeDeprecated")
                .at("defaultValue"),
            "false");

  // Single types, wrappers and names that no type has.
  EXPECT_EQ(graphql("{ s: __type(name: \"String\") { kind fields { name } ofType { name } specifiedByURL } "
                    "none: __type(name: \"Nope\") { name } "
                    "__schema { __typename queryType { __typename name } } }")
                .body,
            R"({"data":{"s":{"kind":"SCALAR","fields":[],"ofType":null,"specifiedByURL":null},"none":null,)"
            R"("__schema":{"__typename":"__Schema","queryType":{"__typename":"__Type","name":"Query"}}}})");
}

TEST_F(EndpointTest, IntrospectionAnswersInQueriesAndValidationRefusesItOnMutation) {
  // The same selection is sent under both operation types, so only the root type can account for
  // the different outcomes.
  const std::string fields = "__schema { queryType { name } } __type(name: \"Staff\") { name } __typename";
  EXPECT_EQ(graphql("query { " + fields + " }").body,
            R"({"data":{"__schema":{"queryType":{"name":"Query"}},"__type":{"name":"Staff"},"__typename":"Query"}})");
  EXPECT_EQ(graphql("mutation { __typename }").body, R"({"data":{"__typename":"Mutation"}})");
  HttpResponse r = graphql("mutation { " + fields + " }");
  EXPECT_EQ(r.status, 422);
  // One error for each refused field, and none for __typename, which any object type has.
  // "mutation { " is 11 characters long, so __schema starts at column 12; its selection with the
  // space after it takes 32 more, which puts __type at column 44.
  EXPECT_EQ(r.body,
            R"({"errors":[{"message":"Cannot query field \"__schema\" on type \"Mutation\".","locations":[{"line":1,"column":12}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}},)"
            R"({"message":"Cannot query field \"__type\" on type \"Mutation\".","locations":[{"line":1,"column":44}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}],"data":null})");
}

TEST_F(EndpointTest, AnUpgradeRequestGoesToTheWebSocketTransport) {
  // The accept value expected below is derived from this key by the WebSocket protocol, so the two
  // have to be changed together.
  const Headers upgrade = {{"Upgrade", "websocket"},
                           {"Connection", "Upgrade"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                           {"Sec-WebSocket-Protocol", "graphql-transport-ws"}};
  harness::HttpClient client(live().port());
  // The lambda is called on the spot to write one line per header; the last line break added after
  // it ends the header block.
  client.sendRaw("GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\n" + [&] {
    std::string lines;
    for (const auto& [name, value] : upgrade) lines += name + ": " + value + "\r\n";
    return lines;
  }() + "\r\n");
  HttpResponse r = client.readResponse(false, false);
  // Skips only on this exact status and body. Any other wrong answer goes on to the checks below
  // and fails them. A skip leaves the test at once, so the POST half does not run either.
  if (r.status == 400 && r.body == R"({"errors":[{"message":"transport not supported"}],"data":null})") {
    GTEST_SKIP() << "the service answers an Upgrade request on /query as no transport's (no WebSocket "
                    "transport is installed on the endpoint yet)";
  }
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(r.header("Sec-WebSocket-Protocol"), "graphql-transport-ws");

  // Whatever the method: a POST carrying Upgrade is the WebSocket transport's to refuse, and
  // its operation does not run.
  HttpResponse post = harness::fetch(live().port(), "POST", "/query",
                                     {{"Content-Type", "application/json"}, {"Connection", "Upgrade"}, {"Upgrade", "websocket"}},
                                     requestBody("{ __typename }"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Sec-WebSocket-Version"), "13");
  EXPECT_NE(post.body.find("unable to upgrade"), std::string::npos) << post.body;
  // Had the operation run, its answer would contain the key __typename.
  EXPECT_EQ(post.body.find("__typename"), std::string::npos) << post.body;
}

// Sends one query under different Authorization headers and expects the same status and body each
// time. What differs is the service's log, so that is where the test looks to see whether the
// token was accepted.
TEST_F(EndpointTest, AuthorizationHeadersChangeNoAnswer) {
  std::string token = login("andi@example.com", "google-andi-0001");
  // With an empty token the "Bearer " cases would no longer stand for a valid login, so the test
  // stops before them.
  ASSERT_FALSE(token.empty());
  const std::string query = "{ __typename d: queryCheckDistance(M_StaffID: \"S1\", M_CompanyID: \"C1\", "
                            "CurrentLatitude: \"-6.175392\", CurrentLongitude: \"106.827153\") { selfie } }";
  const std::string expected = R"({"data":{"__typename":"Query","d":{"selfie":"FALSE"}}})";
  struct Case {
    std::string header;
    // Whether the service has to log a ParseToken line for this header; when false, such a line is
    // a failure.
    bool logsInvalid;
  };
  // Only "Bearer", a single space and the intact token pass without a log line. A second space, a
  // lower-case scheme, a scheme without a token and a different scheme are each logged as invalid,
  // just like a damaged token. No header at all logs nothing.
  const std::vector<Case> cases = {
      {"", false},
      {"Bearer " + token, false},
      {"Bearer abc.def.ghi", true},
      {"Bearer " + token + "x", true},
      {"Bearer  " + token, true},
      {"bearer " + token, true},
      {"Bearer", true},
      {"Basic YW5kaTpwdw==", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Authorization: " + c.header);
    // The log covers the service's whole run, login included, so its length is noted first and
    // only what this request adds is examined.
    std::size_t before = live().log().size();
    Headers headers;
    // The empty case sends no header at all, which is not the same as sending one with an empty
    // value.
    if (!c.header.empty()) headers.emplace_back("Authorization", c.header);
    HttpResponse r = graphql(query, "", headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, expected);
    std::string lines = live().log().substr(before);
    // Compares two booleans, so the check works both ways: the line must be there for a bad header
    // and must not be there for a good one or none.
    EXPECT_EQ(lines.find("ParseToken: ") != std::string::npos, c.logsInvalid) << lines;
    if (c.logsInvalid) {
      EXPECT_NE(lines.find(" ParseToken: TOKEN_INVALID\n"), std::string::npos) << lines;
    }
  }
}

}  // namespace
}  // namespace endpoint_test
