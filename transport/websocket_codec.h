// The messages of the two GraphQL-over-WebSocket subprotocols and their JSON frames.
//
// Both subprotocols exchange JSON objects with the members "payload" (any JSON value),
// "id" (a string) and "type" (a string). The connection works with one set of internal
// message kinds; each subprotocol names them differently and leaves some out:
//
//   kind              "graphql-ws"            "graphql-transport-ws"
//   kInit             connection_init         connection_init
//   kAck              connection_ack          connection_ack
//   kKeepAlive        ka                      (not transmitted)
//   kConnectionError  connection_error        (not transmitted)
//   kTerminate        connection_terminate    (none)
//   kStart            start                   subscribe
//   kStop             stop                    complete (client to server)
//   kData             data                    next
//   kComplete         complete                complete (server to client)
//   kError            error                   error
//   kPing             (none)                  ping
//   kPong             (none)                  pong
//
// A "graphql-ws" frame may carry any of its ten types and is read as the kind of its row.
// A "graphql-transport-ws" frame must carry one of its eight types; connection_ack, next
// and error are sent only by the server, and reading one from the client is a failure of
// its own (kServerOnlyType).
//
// Frames the server writes have their members in the order "payload", "id", "type";
// "payload" is left out when empty and "id" when it is the empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/json_value.h"

namespace transport {

enum class WebsocketSubprotocol { kGraphqlWs, kGraphqlTransportWs };

// "graphql-ws" or "graphql-transport-ws".
std::string_view subprotocolName(WebsocketSubprotocol protocol);

enum class MessageKind {
  kInit,
  kAck,
  kKeepAlive,
  kConnectionError,
  kTerminate,
  kStart,
  kStop,
  kData,
  kComplete,
  kError,
  kPing,
  kPong,
};

// The kind's name in the connection error "unexpected message %s": "init",
// "connection ack", "keep alive", "connection error", "connection close", "start",
// "stop subscription", "data", "complete", "error", "ping", "pong".
std::string_view messageKindName(MessageKind kind);

// One message read from the client.
struct WebsocketMessage {
  MessageKind kind = MessageKind::kInit;
  std::string id;                                   // "" when absent or null
  std::optional<graph::runtime::JsonValue> payload;  // absent when the frame has no "payload"
};

enum class DecodeFailure {
  kNone,
  // Not one JSON object of the message's shape ("id" and "type" strings when given), or a
  // type outside the subprotocol's list.
  kInvalidJson,
  // "graphql-transport-ws": a type that only the server sends.
  kServerOnlyType,
};

struct DecodeResult {
  WebsocketMessage message;                       // meaningful when failure is kNone
  DecodeFailure failure = DecodeFailure::kNone;
  std::string detail;                             // what was wrong, for diagnosis
};

class WebsocketCodec {
 public:
  explicit WebsocketCodec(WebsocketSubprotocol protocol) : protocol_(protocol) {}

  WebsocketSubprotocol protocol() const { return protocol_; }

  // Reads one frame's text.
  DecodeResult decode(std::string_view frame) const;

  // The frame text of a message the server sends; nothing when this subprotocol does not
  // transmit the kind. `payloadJson` is a complete JSON text, or empty for no payload.
  std::optional<std::string> encode(MessageKind kind, std::string_view id = {},
                                    std::string_view payloadJson = {}) const;

  // The type text of `kind` in frames the server sends; empty when not transmitted.
  std::string_view serverType(MessageKind kind) const;

 private:
  WebsocketSubprotocol protocol_;
};

}  // namespace transport
