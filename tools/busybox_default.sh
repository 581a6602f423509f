#!/usr/bin/env bash
# BusyBox from Debian's source package of this release, built with
# BusyBox's own default configuration (which turns on the old-GNU
# compatibility that Debian's build turns off, as box images are likely to
# have it): the third tar of the tests. Only the tar applet is built, with
# every tar setting of the default configuration (checked here). Cached:
#   tools/busybox_default.sh FOLDER   makes FOLDER/busybox once
# The source comes through an APT configuration of our own: the machine's
# apt sources and lists are not touched.
set -euo pipefail
out=$(realpath -m "$1")
[ -x "$out/busybox" ] && exit 0
cd "$(dirname "$0")"
# shellcheck source=tools/apt_mirror.sh
. ./apt_mirror.sh
# shellcheck disable=SC1091
. /etc/os-release
fail() {
  echo "busybox_default: $1" >&2
  exit 1
}
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev): run tools/setup.sh"
mirror=$(current_mirror "${VERSION_CODENAME:-}")
[ -n "$mirror" ] || fail "no Debian mirror for '${VERSION_CODENAME:-}' found in the apt sources"

work=$out/work
rm -rf "$work"
mkdir -p "$work/source"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $VERSION_CODENAME main" |
  private_apt "$work" "$(dpkg --print-architecture)" "$(dpkg --print-architecture)"
export APT_CONFIG=$work/apt.conf
apt-get -qq update || fail "apt-get update of the source list failed (no network?)"
(cd "$work/source" && apt-get -qq source busybox >/dev/null) || fail "apt-get source busybox failed"
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'busybox-*' | head -n 1)
[ -n "$tree" ] || fail "no unpacked busybox source in $work/source"

cd "$tree"
make -s defconfig >/dev/null
grep -E '^(# )?CONFIG_(FEATURE_)?TAR' .config | sort >"$work/default-tar.config"
cp .config "$work/default.config"
# Every applet off but tar, with the default configuration's tar settings
# and those of the library that they depend on.
grep -E '^CONFIG_(LFS|LONG_OPTS|PLATFORM_LINUX|FEATURE_SEAMLESS_[A-Z0-9]+)=' "$work/default.config" |
  cat "$work/default-tar.config" - >"$work/kept.config"
kept=$(sed -E 's/^# (CONFIG_[A-Z0-9_]+) is not set$/\1/; s/=.*//' "$work/kept.config" | paste -sd'|')
make -s allnoconfig >/dev/null
grep -vE "^(# )?($kept)[= ]" .config | cat - "$work/kept.config" >"$work/lean.config"
mv "$work/lean.config" .config
{ yes '' || true; } | make -s oldconfig >/dev/null
grep -E '^(# )?CONFIG_(FEATURE_)?TAR' .config | sort | diff "$work/default-tar.config" - ||
  fail "the lean build's tar settings differ from the default configuration's"
make -s -j"$(nproc)" busybox >/dev/null 2>"$work/build.log" || { cat "$work/build.log" >&2; fail "make busybox failed"; }
./busybox tar --help >/dev/null 2>&1 || [ $? -eq 1 ] || fail "the built busybox has no tar"
cp busybox "$out/busybox.new"
cp "$work/default-tar.config" "$out/tar.config"
mv "$out/busybox.new" "$out/busybox"
rm -rf "$work"
