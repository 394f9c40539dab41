# Installs the npm packages of the WebSocket interop tests (tests/interop/websocket:
# graphql-ws, subscriptions-transport-ws, ws and graphql, pinned by its package-lock.json).
# Meant to be sourced: `source scripts/interop_deps.sh && install_websocket_interop_deps`.
#
# install_websocket_interop_deps runs `npm ci` in that folder when its node_modules folder
# is missing or older than package-lock.json. It returns non-zero, after saying what is
# missing, when node, npm or the packages could not be had; the interop tests then skip
# with their own message. It never exits the calling shell.

source "$(dirname "${BASH_SOURCE[0]}")/npm_deps.sh"

install_websocket_interop_deps() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if ! command -v node >/dev/null 2>&1; then
    echo "websocket interop tests: node is not installed" >&2
    return 1
  fi
  install_npm_folder "$root/tests/interop/websocket"
}
