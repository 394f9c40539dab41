// The message codec of both subprotocols: the type table in both directions, the shape a
// frame must have, and the exact text of the frames the server writes.
#include "transport/websocket_codec.h"

#include <gtest/gtest.h>

namespace transport {
namespace {

using graph::runtime::JsonValue;

// One frame and its expected outcome. Rows that expect a failure leave kind at its default, and
// the test doesn't compare it for them.
struct DecodeCase {
  WebsocketSubprotocol protocol;
  std::string frame;
  DecodeFailure failure;
  MessageKind kind = MessageKind::kInit;  // when it decodes
};

// The two protocols use different words for some of the same kinds: an operation begins with
// "start" here and with "subscribe" in kModern, and both decode to kStart.
constexpr auto kLegacy = WebsocketSubprotocol::kGraphqlWs;
constexpr auto kModern = WebsocketSubprotocol::kGraphqlTransportWs;

// Checks three outcomes: a type that decodes, a known type that kModern accepts only from a
// server, and a type the protocol doesn't have.
TEST(WebsocketCodec, ReadsEveryTypeOfTheTableAsItsKind) {
  // The same word can mean different kinds: "complete" decodes to kComplete in kLegacy but to
  // kStop in kModern, where a client sends it to end its operation. kLegacy also decodes the words
  // a server sends, such as "data". An unknown type gives kInvalidJson although its frame is
  // well-formed JSON.
  const std::vector<DecodeCase> cases = {
      {kLegacy, R"({"type":"connection_init"})", DecodeFailure::kNone, MessageKind::kInit},
      {kLegacy, R"({"type":"connection_ack"})", DecodeFailure::kNone, MessageKind::kAck},
      {kLegacy, R"({"type":"ka"})", DecodeFailure::kNone, MessageKind::kKeepAlive},
      {kLegacy, R"({"type":"connection_error"})", DecodeFailure::kNone, MessageKind::kConnectionError},
      {kLegacy, R"({"type":"connection_terminate"})", DecodeFailure::kNone, MessageKind::kTerminate},
      {kLegacy, R"({"type":"start"})", DecodeFailure::kNone, MessageKind::kStart},
      {kLegacy, R"({"type":"stop"})", DecodeFailure::kNone, MessageKind::kStop},
      {kLegacy, R"({"type":"data"})", DecodeFailure::kNone, MessageKind::kData},
      {kLegacy, R"({"type":"complete"})", DecodeFailure::kNone, MessageKind::kComplete},
      {kLegacy, R"({"type":"error"})", DecodeFailure::kNone, MessageKind::kError},
      {kLegacy, R"({"type":"ping"})", DecodeFailure::kInvalidJson},
      {kLegacy, R"({"type":"pong"})", DecodeFailure::kInvalidJson},
      {kLegacy, R"({"type":"subscribe"})", DecodeFailure::kInvalidJson},
      {kLegacy, R"({"type":"next"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"connection_init"})", DecodeFailure::kNone, MessageKind::kInit},
      {kModern, R"({"type":"ping"})", DecodeFailure::kNone, MessageKind::kPing},
      {kModern, R"({"type":"pong"})", DecodeFailure::kNone, MessageKind::kPong},
      {kModern, R"({"type":"subscribe"})", DecodeFailure::kNone, MessageKind::kStart},
      {kModern, R"({"type":"complete"})", DecodeFailure::kNone, MessageKind::kStop},
      {kModern, R"({"type":"connection_ack"})", DecodeFailure::kServerOnlyType},
      {kModern, R"({"type":"next"})", DecodeFailure::kServerOnlyType},
      {kModern, R"({"type":"error"})", DecodeFailure::kServerOnlyType},
      {kModern, R"({"type":"ka"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"start"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"stop"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"data"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"connection_terminate"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"connection_error"})", DecodeFailure::kInvalidJson},
      // Types compare exactly.
      {kLegacy, R"({"type":"START"})", DecodeFailure::kInvalidJson},
      {kModern, R"({"type":"Ping"})", DecodeFailure::kInvalidJson},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(subprotocolName(c.protocol)) + " " + c.frame);
    // A new codec for each row, so no result can depend on an earlier frame.
    DecodeResult r = WebsocketCodec(c.protocol).decode(c.frame);
    EXPECT_EQ(r.failure, c.failure) << r.detail;
    // The kind is compared only after a success, since the failing rows state none.
    if (c.failure == DecodeFailure::kNone) EXPECT_EQ(r.message.kind, c.kind);
    // Each failure must come with a text that explains it; the wording is left open.
    if (c.failure != DecodeFailure::kNone) EXPECT_FALSE(r.detail.empty());
  }
}

// A frame must be exactly one JSON object in valid UTF-8, with a string as its type and, if an id
// is present and not null, a string there too.
TEST(WebsocketCodec, RefusesFramesOfTheWrongShape) {
  // A bare null is listed with the frames that lack a type, and an empty frame is refused like any
  // other text that isn't JSON. A second value after a complete first one spoils the whole frame.
  const std::vector<std::string> frames = {
      "",
      "not json",
      "[1,2]",
      "\"start\"",
      "12",
      "null",                                        // no type
      "{}",                                          // no type
      R"({"type":null})",
      R"({"type":5})",
      R"({"type":["start"]})",
      R"({"type":"start","id":1})",
      R"({"type":"start","id":{"a":1}})",
      R"({"type":"start"} {"type":"start"})",       // two values
      R"({"type":"start","payload":{)",             // cut short
      "{\"type\":\"start\",\"id\":\"\xff\"}",       // not UTF-8
  };
  // The rules on shape don't depend on the subprotocol, so both must refuse every frame with the
  // same failure.
  for (WebsocketSubprotocol p : {kLegacy, kModern}) {
    for (const std::string& f : frames) {
      SCOPED_TRACE(std::string(subprotocolName(p)) + " " + f);
      EXPECT_EQ(WebsocketCodec(p).decode(f).failure, DecodeFailure::kInvalidJson);
    }
  }
}

// Uses one codec for several frames in a row and looks at what the decoded message holds beyond
// its kind.
TEST(WebsocketCodec, KeepsIdAndPayloadAndIgnoresOtherMembers) {
  WebsocketCodec codec(kLegacy);
  // The type comes last and an unknown member first, to show that the order of members doesn't
  // matter.
  DecodeResult r = codec.decode(
      R"({"extra":[1],"payload":{"query":"{a}","variables":{"n":1.50}},"id":"op \"1\"","type":"start"})");
  ASSERT_EQ(r.failure, DecodeFailure::kNone) << r.detail;
  EXPECT_EQ(r.message.kind, MessageKind::kStart);
  // The id is unescaped: \"1\" in the frame becomes "1" with plain quotes in the message.
  EXPECT_EQ(r.message.id, "op \"1\"");
  // Has to stop the test on failure, as the next check dereferences the optional.
  ASSERT_TRUE(r.message.payload.has_value());
  // Numbers keep their source text; a conversion to a floating-point value and back would give 1.5
  // and lose the zero.
  EXPECT_EQ(r.message.payload->find("variables")->find("n")->numberText(), "1.50");

  // An absent payload and a null one differ; a null id is no id; the last of repeated
  // keys counts.
  DecodeResult absent = codec.decode(R"({"type":"stop","id":null})");
  EXPECT_FALSE(absent.message.payload.has_value());
  // An empty string stands for "no id", so a null id can't be told from an empty one after
  // decoding.
  EXPECT_EQ(absent.message.id, "");
  // Here the optional is set and holds a JSON null, whereas the "stop" frame above leaves it
  // unset.
  DecodeResult null = codec.decode(R"({"type":"ka","payload":null})");
  ASSERT_TRUE(null.message.payload.has_value());
  EXPECT_TRUE(null.message.payload->isNull());
  EXPECT_EQ(codec.decode(R"({"type":"ka","type":"stop"})").message.kind, MessageKind::kStop);
}

// Arguments of one encode call and the frame it should give.
struct EncodeCase {
  WebsocketSubprotocol protocol;
  MessageKind kind;
  // Plain text that the encoder has to escape; an empty one leaves the member out.
  std::string id;
  // Already JSON text, which appears in the frame as given. Empty means no payload, while the four
  // letters null are a payload and are written.
  std::string payload;
  // No value when the protocol has no word for the kind, as with a pong in kLegacy or a keep-alive
  // in kModern.
  std::optional<std::string> frame;
};

// Compares whole frames as text, so the order of members and the absence of spaces are fixed too.
TEST(WebsocketCodec, WritesPayloadIdTypeInThisOrderLeavingOutEmptyOnes) {
  // The kind is translated for each protocol: kData is written as "data" in kLegacy and as "next"
  // in kModern. Encoding isn't the reverse of decoding everywhere: kModern writes kComplete as
  // "complete" but reads that word as kStop.
  const std::vector<EncodeCase> cases = {
      {kLegacy, MessageKind::kAck, "", "", R"({"type":"connection_ack"})"},
      {kLegacy, MessageKind::kKeepAlive, "", "", R"({"type":"ka"})"},
      {kLegacy, MessageKind::kConnectionError, "", R"({"message":"invalid json"})",
       R"({"payload":{"message":"invalid json"},"type":"connection_error"})"},
      {kLegacy, MessageKind::kData, "1", R"({"data":null})", R"({"payload":{"data":null},"id":"1","type":"data"})"},
      {kLegacy, MessageKind::kComplete, "1", "", R"({"id":"1","type":"complete"})"},
      {kLegacy, MessageKind::kError, "x\"\n", "[]", R"({"payload":[],"id":"x\"\n","type":"error"})"},
      {kLegacy, MessageKind::kPong, "", "", std::nullopt},
      {kLegacy, MessageKind::kPing, "", "", std::nullopt},
      {kModern, MessageKind::kAck, "", "", R"({"type":"connection_ack"})"},
      {kModern, MessageKind::kKeepAlive, "", "", std::nullopt},
      {kModern, MessageKind::kConnectionError, "", R"({"message":"m"})", std::nullopt},
      {kModern, MessageKind::kTerminate, "", "", std::nullopt},
      {kModern, MessageKind::kData, "9", R"({"data":{}})", R"({"payload":{"data":{}},"id":"9","type":"next"})"},
      {kModern, MessageKind::kComplete, "9", "", R"({"id":"9","type":"complete"})"},
      {kModern, MessageKind::kError, "9", "[]", R"({"payload":[],"id":"9","type":"error"})"},
      {kModern, MessageKind::kPong, "", "null", R"({"payload":null,"type":"pong"})"},
      {kModern, MessageKind::kPing, "", "", R"({"type":"ping"})"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(std::string(subprotocolName(c.protocol)) + " " + std::string(messageKindName(c.kind)));
    // Both sides are optionals, so one comparison covers the text and the case without a frame.
    EXPECT_EQ(WebsocketCodec(c.protocol).encode(c.kind, c.id, c.payload), c.frame);
  }
}

// These names are for people and belong to the kind, not to a protocol, so they can differ from
// the words in a frame: kStop is "stop subscription" here, but "stop" or "complete" on the wire.
TEST(WebsocketCodec, NamesKindsAsUnexpectedMessagesShowThem) {
  const std::vector<std::pair<MessageKind, std::string>> names = {
      {MessageKind::kInit, "init"},
      {MessageKind::kAck, "connection ack"},
      {MessageKind::kKeepAlive, "keep alive"},
      {MessageKind::kConnectionError, "connection error"},
      {MessageKind::kTerminate, "connection close"},
      {MessageKind::kStart, "start"},
      {MessageKind::kStop, "stop subscription"},
      {MessageKind::kData, "data"},
      {MessageKind::kComplete, "complete"},
      {MessageKind::kError, "error"},
      {MessageKind::kPing, "ping"},
      {MessageKind::kPong, "pong"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(messageKindName(kind), name);
}

}  // namespace
}  // namespace transport
