// Any bytes as the text of a WebSocket message, in either subprotocol (the first byte
// chooses): the codec reads a message or names the failure, and a message it reads can
// be answered with a frame that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "transport/websocket_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto protocol =
      data[0] % 2 == 0 ? transport::WebsocketSubprotocol::kGraphqlWs : transport::WebsocketSubprotocol::kGraphqlTransportWs;
  const std::string_view frame(reinterpret_cast<const char*>(data + 1), size - 1);
  const transport::WebsocketCodec codec(protocol);
  const transport::DecodeResult read = codec.decode(frame);
  if (read.failure != transport::DecodeFailure::kNone) return 0;
  // An error frame with the same id must itself be well-formed JSON of the message shape.
  const auto answer = codec.encode(transport::MessageKind::kError, read.message.id, "[]");
  if (!answer) return 0;
  const transport::WebsocketCodec asClient(protocol);
  const transport::DecodeResult back = asClient.decode(*answer);
  if (back.failure == transport::DecodeFailure::kInvalidJson || (back.failure == transport::DecodeFailure::kNone && back.message.id != read.message.id)) {
    std::fprintf(stderr, "the answer frame %s does not read back\n", answer->c_str());
    std::abort();
  }
  return 0;
}
