# Installs the npm packages of the WebSocket interop tests (tests/interop/websocket:
# graphql-ws, subscriptions-transport-ws, ws and graphql, pinned by its package-lock.json).
# Meant to be sourced: `source scripts/interop_deps.sh && install_websocket_interop_deps`.
#
# install_websocket_interop_deps runs `npm ci` in that folder when its node_modules folder
# is missing or older than package-lock.json. It returns non-zero, after saying what is
# missing, when node, npm or the packages could not be had; the interop tests then skip
# with their own message. It never exits the calling shell.
install_websocket_interop_deps() {
  local root dir
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  dir="$root/tests/interop/websocket"
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "websocket interop tests: node and npm are not installed" >&2
    return 1
  fi
  if [ -d "$dir/node_modules" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    return 0
  fi
  echo "installing: npm packages of tests/interop/websocket"
  if (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error); then
    touch "$dir/node_modules"
  else
    echo "websocket interop tests: npm ci in tests/interop/websocket failed" >&2
    rm -rf "$dir/node_modules"
    return 1
  fi
}
