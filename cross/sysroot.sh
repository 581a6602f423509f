#!/usr/bin/env bash
# Builds the target's root file system that the cross build runs on:
#   cross/sysroot.sh armhf|mipsel SYSROOT_DIR
# the boxes' Python 2.7 with its runtime libraries, for qemu's -L. armhf
# takes Debian bullseye's interpreter as it is; bullseye's mipsel binaries
# are gone from the mirror, so mipsel takes bookworm's libraries and builds
# CPython 2.7 from bullseye's source package on them (cross/cpython.sh).
#
# Packages come through an apt configuration of our own (its own
# architecture, lists, cache and sources from the machine's mirror, none of
# the machine's settings or pins); the machine's dpkg is never told about
# the foreign architecture. The result is cached: a second run returns at
# once unless this script or cross/cpython.sh changed.
set -euo pipefail

ARCH=${1:-}
SYSROOT=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
HOST_PYTHON=/usr/bin/python2.7

fail() { printf 'sysroot: %s\n' "$1" >&2; exit 1; }

[ -n "$ARCH" ] && [ -n "$SYSROOT" ] || fail "usage: $0 armhf|mipsel SYSROOT_DIR"
case $ARCH in
  armhf)
    SUITE=bullseye TRIPLET=arm-linux-gnueabihf QEMU="qemu-arm-static -cpu cortex-a9"
    # Debian's own interpreter; its headers come from libpython2.7-dev.
    PACKAGES="python2.7 libpython2.7 libpython2.7-dev libpython2.7-stdlib libpython2.7-minimal python2.7-minimal
              libstdc++6 libgcc-s1"
    ;;
  mipsel)
    SUITE=bookworm TRIPLET=mipsel-linux-gnu QEMU="qemu-mipsel-static -cpu 24Kf"
    # What CPython's build links against, and the runtime of the module.
    PACKAGES="libc6-dev linux-libc-dev libcrypt-dev libffi-dev zlib1g-dev libssl-dev libexpat1-dev libbz2-dev
              libsqlite3-dev libncurses-dev libreadline-dev libgdbm-dev libgdbm-compat-dev libdb-dev libtirpc-dev
              libnsl-dev uuid-dev liblzma-dev libstdc++6 libgcc-s1"
    ;;
  *) fail "unknown architecture '$ARCH' (armhf or mipsel)" ;;
esac
[ -x "$HOST_PYTHON" ] || fail "$HOST_PYTHON is missing: run tools/setup.sh"
[ -e "$KEYRING" ] || fail "$KEYRING is missing (package debian-archive-keyring)"

mkdir -p "$(dirname "$SYSROOT")"
SYSROOT=$(cd "$(dirname "$SYSROOT")" && pwd)/$(basename "$SYSROOT")
WORK=$(dirname "$SYSROOT")/sysroot-work
STAMP=$SYSROOT/.drivermanager-sysroot
KEY="$ARCH $(cat "$0" "$HERE/cpython.sh" | sha256sum | cut -d' ' -f1)"

# The interpreter for the tests, beside the sysroot: an emulated process that
# starts /usr/bin/python2.7 gets the sysroot's, which the machine cannot run,
# so children are started through this. Its own path is the interpreter's
# argv[0], so that sys.executable names it too.
WRAPPER=$(dirname "$SYSROOT")/python2.7
cat >"$WRAPPER.new" <<EOF
#!/bin/sh
# Python 2.7 of the $ARCH sysroot under qemu user emulation (made by cross/sysroot.sh).
exec /usr/bin/$QEMU -L '$SYSROOT' -0 '$WRAPPER' '$SYSROOT/usr/bin/python2.7' "\$@"
EOF
chmod +x "$WRAPPER.new"
mv "$WRAPPER.new" "$WRAPPER"

if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$KEY" ] && [ -x "$SYSROOT/usr/bin/python2.7" ]; then
  exit 0
fi

# shellcheck source=tools/apt_mirror.sh
. "$HERE/../tools/apt_mirror.sh"
# shellcheck disable=SC1091
. /etc/os-release
MIRROR=$(current_mirror "${VERSION_CODENAME:-}")
[ -n "$MIRROR" ] || fail "no Debian mirror for '${VERSION_CODENAME:-}' found in the apt sources"

# The private apt: state, cache and sources of its own, nothing of the machine's.
APT_DIR=$WORK/apt
mkdir -p "$APT_DIR/source"
{
  echo "deb [signed-by=$KEYRING] $MIRROR $SUITE main"
  if [ "$ARCH" = mipsel ]; then
    echo "deb-src [signed-by=$KEYRING] $MIRROR bullseye main"
  fi
} | private_apt "$APT_DIR" "$ARCH" "$ARCH"
export APT_CONFIG=$APT_DIR/apt.conf
echo "sysroot: $ARCH packages from Debian $SUITE"
apt-get update -qq || fail "apt-get update failed with $APT_CONFIG"

# The dependency closure, less the packages that only bring tools: an
# emulated process must start the machine's own sh, tar, wget and so on.
# shellcheck disable=SC2086
closure=$(apt-get install -s $PACKAGES | awk '$1 == "Inst" { print $2 }')
[ -n "$closure" ] || fail "apt could not resolve $PACKAGES"
TOOLS='^(tar|dpkg|debconf|perl|perl-base|perl-modules-.*|libperl.*|mailcap|mime-support|libc-bin|libc-dev-bin|bash|dash|coreutils|util-linux|mount|wget|sensible-utils)$'
wanted=$(printf '%s\n' $closure | grep -Ev "$TOOLS")
if [ "$ARCH" = armhf ]; then
  # The module compiles against the cross compiler's own C library and
  # libstdc++; from here it takes Python's headers only.
  wanted=$(printf '%s\n' $wanted | grep -Ev -- '-dev$' ; echo libpython2.7-dev)
fi
ARCHIVES=$APT_DIR/cache/archives
# shellcheck disable=SC2086
(cd "$ARCHIVES" && apt-get download -qq $wanted) || fail "download failed"

NEW=$SYSROOT.new
rm -rf "$NEW"
mkdir -p "$NEW"
shopt -s nullglob
unpacked=()
for pkg in $wanted; do
  debs=("$ARCHIVES/${pkg}_"*"_$ARCH.deb" "$ARCHIVES/${pkg}_"*"_all.deb")
  [ ${#debs[@]} -gt 0 ] || fail "no package file for $pkg"
  # The newest, should the cache still hold an older one.
  deb=$(printf '%s\n' "${debs[@]}" | sort -V | tail -n 1)
  dpkg-deb -x "$deb" "$NEW"
  unpacked+=("$(basename "$deb")")
done
shopt -u nullglob

# Absolute links point into the machine once the tree is not at /: make them
# relative, before anything links against the tree (a dangling libtinfo.so
# made the linker take libtinfo.a into CPython's _curses, a second copy of
# the library beside the one libncursesw.so.6 loads).
"$HOST_PYTHON" - "$NEW" <<'EOF'
import os, sys
root = sys.argv[1]
for base, dirs, files in os.walk(root):
    for name in dirs + files:
        path = os.path.join(base, name)
        if os.path.islink(path):
            target = os.readlink(path)
            if target.startswith("/"):
                os.remove(path)
                os.symlink(os.path.relpath(root + target, base), path)
EOF

if [ "$ARCH" = mipsel ]; then
  bash "$HERE/cpython.sh" "$NEW" "$WORK/cpython" "$TRIPLET" "$APT_CONFIG" \
    "$(printf '%s\n' "${unpacked[@]}" | sort | sha256sum | cut -d' ' -f1)"
fi

# No executables but the interpreter: what an emulated process starts by an
# absolute path must be found on the machine, not here (qemu -L looks here first).
rm -rf "$NEW"/{bin,sbin,usr/sbin,usr/games,usr/share/doc,usr/share/man,usr/share/info,usr/share/locale}
find "$NEW/usr/bin" -mindepth 1 ! -name python2.7 -exec rm -rf {} +
[ -x "$NEW/usr/bin/python2.7" ] || fail "no usr/bin/python2.7 in the sysroot"
# Without a cache of its own the emulated loader would read the machine's.
mkdir -p "$NEW/etc"
: >"$NEW/etc/ld.so.cache"

rm -rf "$SYSROOT"
mv "$NEW" "$SYSROOT"
echo "$KEY" >"$STAMP"
echo "sysroot: $SYSROOT ($(du -sm "$SYSROOT" | cut -f1) MB)"
