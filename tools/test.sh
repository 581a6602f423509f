#!/usr/bin/env bash
# Installs what is missing, builds the module and runs every test suite: on
# this machine (with the sanitized and debug builds), then cross-built for
# the boxes' CPUs (armhf, mipsel) on their own Python 2.7 under emulation,
# then on emulated mipsel and armhf boxes (tools/box.sh). The packages are installed
# by the boxes' own opkg, built from upstream (tools/opkg_peers.sh).
#   tools/test.sh [--no-cross] [ctest arguments...]
# --no-cross runs only this machine's suites; further arguments go to the
# ctest run of this machine's suites. Any failing stage fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
cross=1
if [ "${1:-}" = --no-cross ]; then
  cross=0
  shift
fi
pipeline_name=test
# shellcheck source=tools/stages.sh
. tools/stages.sh

configure() {
  cmake -S . -B build -DDRIVERMANAGER_PYTHON=/usr/bin/python2.7 >/dev/null
}

# The emulated boxes, both at once (each is mostly one emulated CPU, so one
# core): a real kernel loads what the plug-in installed, after a real
# reboot. Each one's output follows when it is done.
boxes() {
  local arch status=0 pids=()
  mkdir -p build/box
  for arch in mipsel armhf; do
    bash tools/box.sh "$arch" --test >"build/box/$arch.log" 2>&1 &
    pids+=("$!")
  done
  for arch in mipsel armhf; do
    wait "${pids[0]}" || status=$?
    pids=("${pids[@]:1}")
    cat "build/box/$arch.log"
  done
  return "$status"
}

stage setup bash tools/setup.sh
stage opkg-peers bash tools/opkg_peers.sh
stage busybox bash tools/busybox_default.sh build/busybox-default
stage configure configure
stage build cmake --build build -j"$(nproc)"
check_stage suites ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
if [ $cross -eq 1 ]; then
  for arch in armhf mipsel; do
    check_stage "cross-$arch" bash cross/run.sh "$arch"
  done
  check_stage boxes boxes
fi
end_pipeline
