#!/usr/bin/env bash
# Installs what is missing, builds the module and its packages, installs them
# into a simulated box and opens DriverManager through its plug-in menu entry
# in this terminal, against a local archive.
#   tools/demo.sh [--model solo2|duo|duo2|...] [--lang de] [--keep-box] [--throttle BYTES_PER_SECOND]
#   tools/demo.sh --help
# DRIVERMANAGER_BUILD_DIR names another build tree than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${DRIVERMANAGER_BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$PWD/$build_dir ;; esac
bash tools/setup.sh
demo=(/usr/bin/python2.7 terminal_host/demo.py --packages "$build_dir/local-archive/packages")
for argument in "$@"; do
  case "$argument" in -h|--help) exec "${demo[@]}" --help ;; esac
done
# Options and the terminal first: a mistake shows before any build.
"${demo[@]}" --check "$@"
# Only what the demo runs: the module of the local-archive build and its
# packages. A tree configured for this interpreter is not configured again
# (its build reconfigures itself when a CMakeLists.txt changed).
build() {
  if ! grep -qx 'DRIVERMANAGER_PYTHON:FILEPATH=/usr/bin/python2.7' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    cmake -S . -B "$build_dir" -DDRIVERMANAGER_PYTHON=/usr/bin/python2.7
  fi
  cmake --build "$build_dir" -j"$(nproc)" --target demo-packages
}
echo "demo: building the module and the simulated box's packages ($build_dir/local-archive/packages/) ..." >&2
start=$SECONDS
# Quiet unless it fails; then the build's own words say why.
if ! output=$(build 2>&1); then
  printf '%s\n' "$output" >&2
  echo "demo: the build failed (see above)" >&2
  exit 1
fi
echo "demo: built in $((SECONDS - start)) s; starting the simulated box" >&2
exec "${demo[@]}" "$@"
