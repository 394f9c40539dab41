# Installs what the real-browser tests need: Debian's Chromium and the npm packages of
# tests/browser (playwright-core and the page's front-end libraries, whose files the tests
# serve in place of the CDN).
# Meant to be sourced: `source scripts/browser_deps.sh && install_browser_deps`.
#
# install_browser_deps returns non-zero, after saying what is missing, when Chromium or the
# npm packages could not be installed; the browser tests then skip with their own message.
# It never exits the calling shell.

source "$(dirname "${BASH_SOURCE[0]}")/npm_deps.sh"

# install_browser_deps: apt-get installs chromium when it is not on PATH (with one
# `apt-get update` when the package lists do not know it yet), then `npm ci` in
# tests/browser when its node_modules folder is missing or older than package-lock.json.
install_browser_deps() {
  local root status=0 sudo=""
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

  if ! command -v chromium >/dev/null 2>&1; then
    echo "installing: chromium"
    if ! apt-cache policy chromium 2>/dev/null | grep -q 'Candidate: [0-9]'; then
      $sudo apt-get update -q || true
    fi
    if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends chromium; then
      echo "browser tests: chromium could not be installed" >&2
      status=1
    fi
  fi

  install_npm_folder "$root/tests/browser" || status=1
  return "$status"
}
