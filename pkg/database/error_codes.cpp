#include "pkg/database/error_codes.h"

#include <fmt/format.h>

namespace database {

bool isClientError(unsigned code) { return code >= 2000 && code < 3000; }

bool isConnectionError(unsigned code) {
  if (isClientError(code)) return true;
  switch (code) {
    case 1040:  // too many connections
    case 1047:  // cluster node not ready (or a command the server does not know)
    case 1053:  // server shutdown in progress
    case 1152:  // aborted connection
    case 1153:  // packet bigger than max_allowed_packet
    case 1154:  // read error from the connection pipe
    case 1155:  // fcntl() error
    case 1156:  // packets out of order
    case 1157:  // could not uncompress a packet
    case 1158:  // error reading packets
    case 1159:  // timeout reading packets
    case 1160:  // error writing packets
    case 1161:  // timeout writing packets
    case 1184:  // aborted new connection
    case 1927:  // connection was killed
    case 4031:  // disconnected for inactivity
      return true;
    default:
      return false;
  }
}

bool isTransientConnectError(unsigned code) {
  switch (code) {
    case 1040:  // too many connections
    case 1047:  // cluster node not ready
    case 1053:  // server shutdown in progress
    case 1184:  // aborted new connection
    case kErrServerGone:
    case kErrServerLost:  // dropped during the handshake, as a balancer does without a backend
      return true;
    default:
      return false;
  }
}

bool isRepeatableError(unsigned code) { return code == kErrDeadlock || code == kErrNodeNotReady; }

std::string describe(unsigned code, const char* sqlstate, const char* message) {
  if (isClientError(code)) return message;
  return fmt::format("Error {} ({}): {}", code, sqlstate, message);
}

bool shouldRetry(unsigned code, FailedAt where, bool connectionBroken, bool idempotent) {
  switch (where) {
    case FailedAt::kConnect:
      return isTransientConnectError(code);
    case FailedAt::kPrepare:
      if (isRepeatableError(code)) return idempotent;
      return connectionBroken;
    case FailedAt::kExecute:
      return idempotent && (connectionBroken || isRepeatableError(code));
  }
  return false;
}

}  // namespace database
