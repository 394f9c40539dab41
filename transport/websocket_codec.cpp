/*
 * Translates between WebSocket frames and message kinds for two GraphQL subprotocols. decode
 * parses a client's JSON frame, reads id, type and payload, and looks the type up in the table of
 * the codec's subprotocol; encode goes the other way and takes the type name from serverType. The
 * tables and the switch in serverType are separate, so a new kind that travels both ways has to be
 * added to both. Both methods are const and keep nothing between frames.
 */
#include "transport/websocket_codec.h"

#include <array>
#include <utility>

#include "graph/runtime/json_reader.h"
#include "graph/runtime/json_writer.h"

namespace transport {
namespace {

using graph::runtime::JsonKind;
using graph::runtime::JsonValue;
using graph::runtime::JsonWriter;

// If an array of these is declared longer than its list, the spare entries get an empty type, and
// decode would match them for a frame without a type. The declared counts have to be exact.
struct TypeEntry {
  std::string_view type;
  MessageKind kind;
};

// What a client frame's type means, per subprotocol.
constexpr std::array<TypeEntry, 10> kLegacyTypes = {{
    {"connection_init", MessageKind::kInit},
    {"connection_ack", MessageKind::kAck},
    {"ka", MessageKind::kKeepAlive},
    {"connection_error", MessageKind::kConnectionError},
    {"connection_terminate", MessageKind::kTerminate},
    {"start", MessageKind::kStart},
    {"stop", MessageKind::kStop},
    {"data", MessageKind::kData},
    {"complete", MessageKind::kComplete},
    {"error", MessageKind::kError},
}};

// Unlike in the legacy table, "complete" means kStop here: it is the client that ends the
// subscription. Types that only the server sends are left to the list below.
constexpr std::array<TypeEntry, 5> kTransportClientTypes = {{
    {"connection_init", MessageKind::kInit},
    {"ping", MessageKind::kPing},
    {"pong", MessageKind::kPong},
    {"subscribe", MessageKind::kStart},
    {"complete", MessageKind::kStop},
}};

constexpr std::array<std::string_view, 3> kTransportServerOnlyTypes = {"connection_ack", "next", "error"};

// A member that must be a string when present; null counts as absent.
bool readString(const JsonValue& object, std::string_view key, std::string& out, std::string& detail) {
  const JsonValue* v = object.find(key);
  // out keeps its old value when the member is absent, so in decode a missing id or type stays
  // empty.
  if (v == nullptr || v->isNull()) return true;
  if (!v->isString()) {
    detail = "cannot decode " + std::string(graph::runtime::kindName(v->kind())) + " into string field \"" +
             std::string(key) + "\"";
    return false;
  }
  out = v->asString();
  return true;
}

}  // namespace

std::string_view subprotocolName(WebsocketSubprotocol protocol) {
  // The names are easy to mix up: "graphql-ws" is the one decoded with kLegacyTypes.
  return protocol == WebsocketSubprotocol::kGraphqlTransportWs ? "graphql-transport-ws" : "graphql-ws";
}

std::string_view messageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInit: return "init";
    case MessageKind::kAck: return "connection ack";
    case MessageKind::kKeepAlive: return "keep alive";
    case MessageKind::kConnectionError: return "connection error";
    case MessageKind::kTerminate: return "connection close";
    case MessageKind::kStart: return "start";
    case MessageKind::kStop: return "stop subscription";
    case MessageKind::kData: return "data";
    case MessageKind::kComplete: return "complete";
    case MessageKind::kError: return "error";
    case MessageKind::kPing: return "ping";
    case MessageKind::kPong: return "pong";
  }
  return "unknown";
}

DecodeResult WebsocketCodec::decode(std::string_view frame) const {
  DecodeResult result;
  auto parsed = graph::runtime::parseJson(frame);
  if (parsed.err) {
    result.failure = DecodeFailure::kInvalidJson;
    result.detail = parsed.err.message();
    return result;
  }
  const JsonValue& value = parsed.value;
  if (!value.isObject() && !value.isNull()) {
    result.failure = DecodeFailure::kInvalidJson;
    result.detail = "cannot decode " + std::string(graph::runtime::kindName(value.kind())) + " into a message";
    return result;
  }
  std::string type;
  if (!readString(value, "id", result.message.id, result.detail) || !readString(value, "type", type, result.detail)) {
    result.failure = DecodeFailure::kInvalidJson;
    return result;
  }
  // The payload may be any kind of JSON value. Like id, it is already filled in when the type
  // turns out below to be unknown or server-only.
  if (const JsonValue* payload = value.find("payload")) result.message.payload = *payload;

  if (protocol_ == WebsocketSubprotocol::kGraphqlWs) {
    for (const TypeEntry& e : kLegacyTypes) {
      if (e.type == type) {
        result.message.kind = e.kind;
        return result;
      }
    }
  } else {
    for (const TypeEntry& e : kTransportClientTypes) {
      if (e.type == type) {
        result.message.kind = e.kind;
        return result;
      }
    }
    for (std::string_view t : kTransportServerOnlyTypes) {
      if (t == type) {
        result.failure = DecodeFailure::kServerOnlyType;
        result.detail = "message type " + type + " is sent only by the server";
        return result;
      }
    }
  }
  // A frame without a type ends here too, as the empty name is in none of the lists.
  result.failure = DecodeFailure::kInvalidJson;
  result.detail = "unknown message type " + JsonWriter::quoted(type);
  return result;
}

// An empty result means that the subprotocol has no such message. Under graphql-transport-ws kStop
// and kComplete share "complete", which decode reads as kStop.
std::string_view WebsocketCodec::serverType(MessageKind kind) const {
  const bool legacy = protocol_ == WebsocketSubprotocol::kGraphqlWs;
  switch (kind) {
    case MessageKind::kInit: return "connection_init";
    case MessageKind::kAck: return "connection_ack";
    case MessageKind::kKeepAlive: return legacy ? "ka" : "";
    case MessageKind::kConnectionError: return legacy ? "connection_error" : "";
    case MessageKind::kTerminate: return legacy ? "connection_terminate" : "";
    case MessageKind::kStart: return legacy ? "start" : "subscribe";
    case MessageKind::kStop: return legacy ? "stop" : "complete";
    case MessageKind::kData: return legacy ? "data" : "next";
    case MessageKind::kComplete: return "complete";
    case MessageKind::kError: return "error";
    case MessageKind::kPing: return legacy ? "" : "ping";
    case MessageKind::kPong: return legacy ? "" : "pong";
  }
  return "";
}

std::optional<std::string> WebsocketCodec::encode(MessageKind kind, std::string_view id,
                                                  std::string_view payloadJson) const {
  std::string_view type = serverType(kind);
  if (type.empty()) return std::nullopt;
  std::string out;
  // 32 covers the fixed punctuation and member names, 30 characters when payload and id are both
  // present. Escapes in id can still make the string grow.
  out.reserve(payloadJson.size() + id.size() + type.size() + 32);
  out += '{';
  if (!payloadJson.empty()) {
    out += "\"payload\":";
    // Inserted as it stands, so payloadJson must already be valid JSON.
    out += payloadJson;
    out += ',';
  }
  if (!id.empty()) {
    out += "\"id\":";
    JsonWriter::appendQuoted(out, id);
    out += ',';
  }
  // type comes last and is never left out, so the commas after the optional members need no
  // trimming. Under graphql-transport-ws, kData with id "1" and payload {} gives
  // {"payload":{},"id":"1","type":"next"}.
  out += "\"type\":";
  JsonWriter::appendQuoted(out, type);
  out += '}';
  return out;
}

}  // namespace transport
