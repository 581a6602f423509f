#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian machine.
# Idempotent: returns at once when everything is already there.
#
# Python 2.7 is gone from current Debian; the previous release (bullseye)
# still carries it. Its suite is added on the mirror the machine already
# uses, pinned low so that only what this release lacks comes from it.
set -euo pipefail

OLD_SUITE=bullseye
SOURCE_FILE=/etc/apt/sources.list.d/drivermanager-${OLD_SUITE}.sources
PIN_FILE=/etc/apt/preferences.d/drivermanager-${OLD_SUITE}
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# Debian package -> a file that proves it is installed.
declare -A PROVIDES=(
  [python2.7-dev]=/usr/include/python2.7/Python.h
  [python2.7]=/usr/bin/python2.7
  [python2.7-dbg]=/usr/bin/python2.7-dbg
  [wget]=/usr/bin/wget
  [tar]=/bin/tar
  [gzip]=/bin/gzip
  [cmake]=/usr/bin/cmake
  [g++]=/usr/bin/g++
  [make]=/usr/bin/make
  [util-linux]=/usr/bin/unshare
  [mount]=/bin/mount
  [iproute2]=/sbin/ip
  [tmux]=/usr/bin/tmux
  [gettext]=/usr/bin/xgettext
  [binutils]=/usr/bin/ar
  # Checks the panel's pictures independently of the code that draws them.
  [pngcheck]=/usr/bin/pngcheck
  [git]=/usr/bin/git
  # The other tar a box may have: the tests install with both.
  [busybox]=/bin/busybox
  # depmod and modprobe: the installed modules must be found by name.
  [kmod]=/sbin/depmod
  # BusyBox of its default configuration, built from Debian's source package.
  [dpkg-dev]=/usr/bin/dpkg-source
  [bzip2]=/bin/bzip2
  [xz-utils]=/usr/bin/xz
  # A small ext4 flash; immutable files.
  [e2fsprogs]=/sbin/mke2fs
  [gcc]=/usr/bin/gcc
  # A writer of test packages: Python 3's tarfile.
  [python3]=/usr/bin/python3
  # The fuzzer of the stream check: clang's libFuzzer.
  [clang]=/usr/bin/clang++
  [libclang-rt-dev]=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
)

# What failed, then what is still missing; ends the script.
fail() {
  printf 'setup: %s\n' "$1" >&2
  printf 'setup: still missing: %s\n' "${missing[*]}" >&2
  exit 1
}

missing=()
for pkg in $(printf '%s\n' "${!PROVIDES[@]}" | sort); do
  [ -e "${PROVIDES[$pkg]}" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

need_old_suite=0
for pkg in "${missing[@]}"; do
  case $pkg in python2.7*) need_old_suite=1 ;; esac
done

echo "setup: missing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  {
    echo "setup: installing them needs root: run the command again with sudo (sudo ./tools/test.sh," \
      "sudo ./tools/demo.sh)."
    [ $need_old_suite -eq 0 ] || echo "setup: Python 2.7 comes from Debian $OLD_SUITE: as root, setup adds that" \
      "suite to the apt sources, on this machine's mirror, pinned low."
  } >&2
  exit 1
fi
# shellcheck disable=SC1091
. /etc/os-release 2>/dev/null || true
[ "${ID:-}" = debian ] || fail "not a Debian machine (found '${ID:-unknown}')."
command -v apt-get >/dev/null || fail "apt-get not found."

# shellcheck source=tools/apt_mirror.sh
. "$(dirname "$0")/apt_mirror.sh"

undo() {
  rm -f "$SOURCE_FILE" "$PIN_FILE"
  fail "$1 The apt configuration was left as it was."
}

if [ $need_old_suite -eq 1 ] && [ ! -e "$SOURCE_FILE" ]; then
  mirror=$(current_mirror "${VERSION_CODENAME:-}")
  [ -n "$mirror" ] || fail "no Debian mirror for '${VERSION_CODENAME:-}' found in the apt sources."
  [ -e "$KEYRING" ] || fail "$KEYRING is missing (package debian-archive-keyring)."
  echo "setup: adding $OLD_SUITE from $mirror, pinned low"
  trap 'undo "interrupted."' INT TERM
  cat >"$PIN_FILE" <<EOF
# Added by DriverManager's setup: take from $OLD_SUITE only what this release lacks.
Package: *
Pin: release n=$OLD_SUITE
Pin-Priority: 100
EOF
  cat >"$SOURCE_FILE" <<EOF
# Added by DriverManager's setup, for python2.7-dev.
Types: deb
URIs: $mirror
Suites: $OLD_SUITE
Components: main
Signed-By: $KEYRING
EOF
  apt-get update -qq || undo "apt-get update failed (no network?)."
  trap - INT TERM
elif ! apt-get update -qq; then
  fail "apt-get update failed (no network?)."
fi

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
  fail "apt-get install failed."

for pkg in "${missing[@]}"; do
  [ -e "${PROVIDES[$pkg]}" ] || fail "$pkg did not install ${PROVIDES[$pkg]}."
done
echo "setup: done"
