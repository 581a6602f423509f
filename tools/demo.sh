#!/usr/bin/env bash
# Installs what is missing, builds the module and its packages, installs them
# into a simulated box and opens DriverManager through its plug-in menu entry
# in this terminal, against a local archive.
#   tools/demo.sh [--model solo2|duo|duo2|...] [--lang de]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DDRIVERMANAGER_PYTHON=/usr/bin/python2.7 >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
[ -t 0 ] || { echo "demo: needs a terminal" >&2; exit 1; }
box=$(mktemp -d "$PWD/build/demo-box.XXXXXX")
trap 'rm -rf "$box"' EXIT
/usr/bin/python2.7 tools/sandbox.py --box "$box" -- \
  /usr/bin/python2.7 "$PWD/terminal_host/demo.py" --packages "$PWD/build/local-archive/packages" "$@"
