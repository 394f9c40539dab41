# Installs the Debian packages the build, the service and the tests need.
# Meant to be sourced: `source scripts/deps.sh && install_deps [extra packages...]`.

ATTENDANCE_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libboost-context1.81-dev
  libmariadb-dev libyaml-cpp-dev libssl-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  mariadb-server mariadb-client openssl curl python3 ca-certificates
)

# install_deps [extra...]: installs whatever of the list (and the extras) is missing.
install_deps() {
  local wanted=("${ATTENDANCE_PACKAGES[@]}" "$@") missing=() p
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build_tree DIR TYPE: configures and builds the project in DIR with the build type TYPE,
# running BUILD_JOBS compilers at once (default: one per core).
build_tree() {
  local dir=$1 type=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${@:3}" >/dev/null
  cmake --build "$dir" -j "${BUILD_JOBS:-$(nproc)}"
}
