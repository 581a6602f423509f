#!/usr/bin/env bash
# opkg 0.2.4 cross-built for the box's CPU, for the box itself (the feeds'
# old opkg; 0.9.0 needs libarchive, which the box's runtime does not have),
# linked statically: the cross compiler's C library is newer than some
# boxes' (armhf's runtime is bullseye's):
#   box/guest_opkg.sh CROSS_COMPILE OUTPUT_BINARY
# From the release archive that tools/opkg_peers.sh checked and built for
# this machine, with the same two edits for today's autotools. Cached: a
# second run with the same archive and script returns at once.
set -euo pipefail
CROSS_COMPILE=$1
OUT=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ARCHIVE=${DRIVERMANAGER_PEERS_DIR:-$ROOT/../shared/peers}/opkg-0.2.4.tar.gz
KEY="$CROSS_COMPILE $(cat "$ARCHIVE" "$0" | sha256sum | cut -d' ' -f1)"
[ -x "$OUT" ] && [ "$(cat "$OUT.recipe" 2>/dev/null)" = "$KEY" ] && exit 0
WORK=$OUT.work
rm -rf "$WORK" && mkdir -p "$WORK"
tar -xzf "$ARCHIVE" -C "$WORK" --strip-components=1
cd "$WORK"
sed -i '/^AC_CONFIG_MACRO_DIR(\[shave\])$/d' configure.ac
sed -i 's/^ACLOCAL_AMFLAGS = -I shave -I m4$/ACLOCAL_AMFLAGS = -I m4 -I shave/' Makefile.am
{
  autoreconf -fi
  ./configure --host="${CROSS_COMPILE%-}" --disable-curl --disable-gpg --disable-openssl --disable-shave \
    --disable-shared --enable-sha256
  make -j"$(nproc)" LDFLAGS=-all-static
} >"$WORK.log" 2>&1 || { tail -n 20 "$WORK.log" >&2; echo "box: cross-building opkg 0.2.4 failed; log: $WORK.log" >&2; exit 1; }
"${CROSS_COMPILE}strip" -o "$OUT" src/opkg-cl
echo "$KEY" >"$OUT.recipe"
rm -rf "$WORK"
