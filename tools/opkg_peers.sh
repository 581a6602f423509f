#!/usr/bin/env bash
# Builds the boxes' package manager from its upstream source for this
# machine, in the three forms the boxes run, cached under build/opkg/:
#   build/opkg/0.9.0/opkg            0.9.0 with the libsolv solver (today's images)
#   build/opkg/0.9.0-internal/opkg   0.9.0 with its internal solver (images without libsolv)
#   build/opkg/0.2.4/opkg            0.2.4 (old images still in the field)
# Each path runs as it is (its library is found through the run path).
#   tools/opkg_peers.sh
# The sources are the upstream commits that tools/opkg_sources.sh fetches
# and checks (from the peers folder beside the checkout, or by git from
# upstream) before anything of them runs. Installs what the builds need
# with apt; returns at once when every build is there for these commits and
# this script. Fails naming the build and the end of its log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build/opkg
# shellcheck source=tools/apt_install.sh
. tools/apt_install.sh
# shellcheck source=tools/opkg_0_2_4.sh
. tools/opkg_0_2_4.sh

# Debian packages the builds need.
NEEDS=(gcc make cmake pkg-config libsolv-dev libarchive-dev liblzma-dev zlib1g-dev libacl1-dev
       autoconf automake libtool)

fail() {
  printf 'opkg_peers: %s\n' "$1" >&2
  exit 1
}

install_needs() {
  local missing=() pkg
  for pkg in "${NEEDS[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q ' installed$' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] || apt_install opkg_peers "${missing[@]}"
}

# What a cached build was made from: its pinned commit and the scripts.
recipe() {
  local scripts
  scripts=$(cat "$ROOT/tools/opkg_peers.sh" "$ROOT/tools/opkg_0_2_4.sh" | sha256sum | cut -d' ' -f1)
  printf '%s %s\n' "$(grep "^$1 " "$ROOT/tools/opkg_sources.pins")" "$scripts"
}

is_cached() {
  local dir=$OUT/$2
  [ -f "$dir/recipe" ] && [ "$(cat "$dir/recipe")" = "$(recipe "$1")" ] && "$dir/opkg" --version >/dev/null 2>&1
}

unpack() {
  local archive
  archive=$(bash "$ROOT/tools/opkg_sources.sh" "$2")
  rm -rf "$1" && mkdir -p "$1/src"
  tar -xzf "$archive" -C "$1/src" --strip-components=1
}

# 0.9.0 (CMake) in build/opkg/$1, with the further CMake settings given;
# installed into its own prefix so that the binary finds its libopkg by
# its run path ($ORIGIN/../lib).
build_0_9_0() {
  local dir=$OUT/$1
  shift
  unpack "$dir" 0.9.0
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/prefix" \
    -DWITH_GPGME=OFF -DWITH_CURL=OFF -DWITH_SHA256=ON "$@"
  cmake --build "$dir/build" -j"$(nproc)"
  cmake --install "$dir/build"
  ln -sfn prefix/bin/opkg "$dir/opkg"
}

# 0.2.4 (autotools, made to build with today's): libopkg linked in
# statically, so the binary is the real one and needs no libtool wrapper.
build_0_2_4() {
  local dir=$OUT/0.2.4
  unpack "$dir" 0.2.4
  prepare_opkg_0_2_4 "$dir/src"
  cd "$dir/src"
  ./configure "${OPKG_0_2_4_CONFIGURE[@]}"
  make -j"$(nproc)"
  ln -sfn src/src/opkg-cl "$dir/opkg"
}

# Builds $2 (version $1) unless cached: its output goes to its log.
build() {
  local version=$1 name=$2 dir=$OUT/$2
  shift 2
  is_cached "$version" "$name" && return 0
  mkdir -p "$OUT"
  local log=$OUT/$name.log
  # In the background so that errexit holds inside the build steps.
  ("$@") >"$log" 2>&1 &
  if ! wait $!; then
    tail -n 20 "$log" >&2
    fail "building opkg $name failed; its log: $log"
  fi
  "$dir/opkg" --version >>"$log" 2>&1 || fail "the built opkg $name does not run; its log: $log"
  recipe "$version" >"$dir/recipe"
  echo "opkg_peers: built $dir/opkg ($("$dir/opkg" --version | head -n 1))"
}

if is_cached 0.9.0 0.9.0 && is_cached 0.9.0 0.9.0-internal && is_cached 0.2.4 0.2.4; then
  exit 0
fi
install_needs
# The sources first, so that a failed fetch is what the stage says.
bash tools/opkg_sources.sh 0.9.0 0.2.4 >/dev/null
# The three at once: the autotools build is mostly one process.
build 0.9.0 0.9.0 build_0_9_0 0.9.0 & libsolv=$!
build 0.9.0 0.9.0-internal build_0_9_0 0.9.0-internal -DUSE_SOLVER_LIBSOLV=OFF & internal=$!
build 0.2.4 0.2.4 build_0_2_4 & old=$!
status=0
for job in $libsolv $internal $old; do
  wait "$job" || status=1
done
[ $status -eq 0 ] || exit 1
# Which solver each 0.9.0 has: the libsolv one names libsolv in its version.
"$OUT/0.9.0/opkg" --version | grep -q libsolv || fail "build/opkg/0.9.0/opkg has no libsolv solver"
"$OUT/0.9.0-internal/opkg" --version | grep -q libsolv && fail "build/opkg/0.9.0-internal/opkg uses libsolv"
exit 0
