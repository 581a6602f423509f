#!/usr/bin/env bash
# Installs what is missing, builds the module and its packages, installs them
# into a simulated box and opens DriverManager through its plug-in menu entry
# in this terminal, against a local archive.
#   tools/demo.sh [--model solo2|duo|duo2|...] [--lang de] [--keep-box] [--throttle BYTES_PER_SECOND]
#   tools/demo.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
demo=(/usr/bin/python2.7 terminal_host/demo.py --packages "$PWD/build/local-archive/packages")
for argument in "$@"; do
  case "$argument" in -h|--help) exec "${demo[@]}" --help ;; esac
done
build() {
  cmake -S . -B build -DDRIVERMANAGER_PYTHON=/usr/bin/python2.7 && cmake --build build -j"$(nproc)"
}
# Quiet unless it fails; then the build's own words say why.
if ! output=$(build 2>&1); then
  printf '%s\n' "$output" >&2
  echo "demo: the build failed (see above)" >&2
  exit 1
fi
exec "${demo[@]}" "$@"
