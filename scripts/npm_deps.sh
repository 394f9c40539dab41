# The npm packages of a test folder, pinned by its package-lock.json. Meant to be sourced
# (by scripts/browser_deps.sh and scripts/interop_deps.sh).

# install_npm_folder DIR: `npm ci` in DIR when its node_modules folder is missing or older
# than its package-lock.json. Returns non-zero, after saying why, when that fails.
install_npm_folder() {
  local dir=$1 name
  name=${dir#"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/"}
  if [ -d "$dir/node_modules" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    return 0
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "$name: npm is not installed" >&2
    return 1
  fi
  echo "installing: npm packages of $name"
  if (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error); then
    touch "$dir/node_modules"
  else
    echo "$name: npm ci failed" >&2
    rm -rf "$dir/node_modules"
    return 1
  fi
}
