#!/usr/bin/env bash
# An emulated box: builds it (cached under build/box/ARCH/) and boots it.
#   tools/box.sh mipsel|armhf            boots the box with its console here (Ctrl-A X ends qemu)
#   tools/box.sh mipsel|armhf --test     runs the box's tests (tests/test_box.py) on it
#   tools/box.sh mipsel|armhf --build-only
# What it builds: Debian's kernel for the board and its headers, BusyBox
# (fetched with an apt of its own; the machine's dpkg is never changed),
# the driver modules of our own built against that kernel at several
# dates, the archive's and the USB stick's driver packages, the plug-in's
# packages built for the box and installed into its root with the real
# opkg, the root's disk image and a small stage-1 initramfs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ARCH=${1:-}
MODE=${2:-console}
usage() { echo "usage: $0 mipsel|armhf [--test|--build-only]" >&2; exit 2; }
case $ARCH in mipsel|armhf) ;; *) usage ;; esac
case $MODE in console|--test|--build-only) ;; *) usage ;; esac
BOX=$ROOT/build/box/$ARCH
CROSS=$ROOT/build/cross/$ARCH
pipeline_name="box $ARCH"
# shellcheck source=tools/stages.sh
. tools/stages.sh
# shellcheck source=tools/apt_install.sh
. tools/apt_install.sh
# shellcheck source=cross/configure.sh
. cross/configure.sh

qemu_package() {
  /usr/bin/python2.7 -c "import sys; sys.path.insert(0, 'box'); from cpus import CPUS; print(CPUS['$ARCH']['$1'])"
}

install_tools() {
  local missing=() qemu
  qemu=$(qemu_package qemu)
  command -v "$qemu" >/dev/null || missing+=("$(qemu_package qemu_package)")
  command -v autoreconf >/dev/null || missing+=(autoconf automake libtool)
  command -v ubinize >/dev/null || missing+=(mtd-utils)
  command -v openssl >/dev/null || missing+=(openssl)
  [ ${#missing[@]} -eq 0 ] || apt_install box "${missing[@]}"
  install_cross_tools box "$ARCH"
}

# The plug-in's packages as a box image gets them: built for this archive
# (the emulator's forward) and the image's plug-in folder.
box_packages() {
  configure_cross "$ARCH" "$BOX/plugin-build" \
    -DDRIVERMANAGER_ARCHIVE_BASE_URL="$(cd box && /usr/bin/python2.7 -c 'import image; print(image.ARCHIVE_URL)')" \
    -DDRIVERMANAGER_PLUGINS_DIR="$(cd box && /usr/bin/python2.7 -c 'import image; print(image.PLUGINS_DIR)')" \
    -DDRIVERMANAGER_PACKAGES_DIR="$BOX/packages"
  cmake --build "$BOX/plugin-build" --target packages -j"$(nproc)" >/dev/null
}

stage setup bash tools/setup.sh
stage tools install_tools
stage sysroot bash cross/sysroot.sh "$ARCH" "$CROSS/sysroot"
stage opkg bash tools/opkg_peers.sh
stage packages box_packages
stage image /usr/bin/python2.7 box/image.py "$ARCH" "$ROOT/build"
case $MODE in
  --build-only) ;;
  --test) check_stage test /usr/bin/python2.7 tests/test_box.py "$ARCH" ;;
  console) /usr/bin/python2.7 box/vm.py "$ARCH"; exit $? ;;
esac
end_pipeline
