#!/usr/bin/env bash
# Cross-builds the module and the packages for one kind of box and runs
# every test suite on the box's own interpreter under qemu user emulation:
#   cross/run.sh armhf|mipsel [-DNAME=VALUE...] [--build-only] [ctest arguments...]
# Installs what is missing (the machine's tools, the cross compiler, qemu),
# builds the sysroot once (build/cross/ARCH/), then configures (with the
# -D settings), builds (with the checks, and the packages: with
# -DDRIVERMANAGER_PLUGINS_DIR the boxes' into $DRIVERMANAGER_PACKAGES_DIR,
# by default build/packages/, otherwise the tests' into
# build/cross-ARCH/test-packages/) and tests build/cross-ARCH (with the
# boxes' opkg, tools/opkg_peers.sh), unless --build-only.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

ARCH=${1:-}
case $ARCH in
  armhf|mipsel) ;;
  *) echo "usage: $0 armhf|mipsel [-DNAME=VALUE...] [--build-only] [ctest arguments...]" >&2; exit 2 ;;
esac
shift
settings=()
build_only=0
while [ $# -gt 0 ]; do
  case $1 in
    -D*) settings+=("$1") ;;
    --build-only) build_only=1 ;;
    *) break ;;
  esac
  shift
done

CROSS=$ROOT/build/cross/$ARCH
SYSROOT=$CROSS/sysroot
BUILD=$ROOT/build/cross-$ARCH
PACKAGES=${DRIVERMANAGER_PACKAGES_DIR:-$ROOT/build/packages}
pipeline_name="cross $ARCH"
# shellcheck source=tools/stages.sh
. tools/stages.sh
# shellcheck source=tools/apt_install.sh
. tools/apt_install.sh
# shellcheck source=cross/configure.sh
. cross/configure.sh

# The default-configured BusyBox is a tar of this machine, as GNU tar and
# Debian's BusyBox are: the one this machine's build uses.
DEFAULT_BUSYBOX=$ROOT/build/busybox-default

configure() {
  configure_cross "$ARCH" "$BUILD" -DDRIVERMANAGER_PACKAGES_DIR="$PACKAGES" \
    -DDRIVERMANAGER_DEFAULT_BUSYBOX="$DEFAULT_BUSYBOX/busybox" ${settings[@]+"${settings[@]}"}
}

# The checks are part of the build (and tests); their reports are shown here.
checks() {
  ctest --test-dir "$BUILD" -R '^cross_(symbols|mips32)$' -V |
    grep -E 'highest needed|newer than|ties the module|instructions, [0-9]+ of|release 2 instruction|^[0-9]+: [0-9]+ passed, [0-9]+ failed'
}

stage setup bash tools/setup.sh
stage cross-tools install_cross_tools cross "$ARCH"
stage sysroot bash cross/sysroot.sh "$ARCH" "$SYSROOT"
stage configure configure
stage build cmake --build "$BUILD" -j"$(nproc)"
check_stage checks checks
if [ $build_only -eq 0 ]; then
  stage opkg-peers bash tools/opkg_peers.sh
  stage busybox bash tools/busybox_default.sh "$DEFAULT_BUSYBOX"
  check_stage tests ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" "$@"
fi
end_pipeline
