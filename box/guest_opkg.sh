#!/usr/bin/env bash
# opkg 0.2.4 cross-built for the box's CPU, for the box itself (the feeds'
# old opkg; 0.9.0 needs libarchive, which the box's runtime does not have),
# linked statically: the cross compiler's C library is newer than some
# boxes' (armhf's runtime is bullseye's):
#   box/guest_opkg.sh CROSS_COMPILE OUTPUT_BINARY
# From the pinned release that tools/opkg_sources.sh fetched and checked for
# this machine's build, made to build as it does (tools/opkg_0_2_4.sh).
# Cached: a second run with the same archive and scripts returns at once.
set -euo pipefail
CROSS_COMPILE=$1
OUT=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ARCHIVE=$(bash "$ROOT/tools/opkg_sources.sh" 0.2.4)
# shellcheck source=tools/opkg_0_2_4.sh
. "$ROOT/tools/opkg_0_2_4.sh"
KEY="$CROSS_COMPILE $(cat "$ARCHIVE" "$0" "$ROOT/tools/opkg_0_2_4.sh" | sha256sum | cut -d' ' -f1)"
[ -x "$OUT" ] && [ "$(cat "$OUT.recipe" 2>/dev/null)" = "$KEY" ] && exit 0
WORK=$OUT.work
rm -rf "$WORK" && mkdir -p "$WORK"
tar -xzf "$ARCHIVE" -C "$WORK" --strip-components=1
cd "$WORK"
{
  prepare_opkg_0_2_4 .
  ./configure --host="${CROSS_COMPILE%-}" "${OPKG_0_2_4_CONFIGURE[@]}"
  make -j"$(nproc)" LDFLAGS=-all-static
} >"$WORK.log" 2>&1 || { tail -n 20 "$WORK.log" >&2; echo "box: cross-building opkg 0.2.4 failed; log: $WORK.log" >&2; exit 1; }
"${CROSS_COMPILE}strip" -o "$OUT" src/opkg-cl
echo "$KEY" >"$OUT.recipe"
rm -rf "$WORK"
