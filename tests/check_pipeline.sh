#!/usr/bin/env bash
# The test command and the cross runs must fail when any of their stages
# fails. Each case runs a copy of the real script with stand-ins for the
# tools it calls (set-up, the BusyBox build, sysroot, cmake, ctest, the cross compiler, qemu)
# and checks its exit status and which stages ran.
#   check_pipeline.sh WORK_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:?work folder}/pipeline
failures=0

# A copy of the pipeline scripts whose set-up steps do nothing, and a PATH
# where `cmake` and `ctest` record their calls and fail when told to.
make_tree() {
  rm -rf "$WORK" && mkdir -p "$WORK/tree/tools" "$WORK/tree/cross" "$WORK/bin"
  cp "$ROOT/tools/test.sh" "$ROOT/tools/stages.sh" "$ROOT/tools/apt_install.sh" "$WORK/tree/tools/"
  cp "$ROOT/cross/run.sh" "$ROOT/cross/configure.sh" "$WORK/tree/cross/"
  for step in tools/setup.sh tools/busybox_default.sh cross/sysroot.sh tools/opkg_peers.sh; do
    printf '#!/bin/sh\nexit 0\n' >"$WORK/tree/$step"
  done
  cat >"$WORK/tree/tools/box.sh" <<BOX
#!/bin/sh
echo "box.sh \$*" >>"$WORK/calls"
case "box.sh \$*" in *"\${FAIL:-none}"*) exit 8 ;; esac
exit 0
BOX
  for tool in cmake ctest; do
    cat >"$WORK/bin/$tool" <<TOOL
#!/bin/sh
echo "$tool \$*" >>"$WORK/calls"
# the cross checks' report (ctest -R '^cross_(...)$') is read by a grep
case "\$*" in *cross_*) echo "1: 1 passed, 0 failed" ;; esac
if [ -n "\${FAIL:-}" ]; then
  case "$tool \$*" in *"\$FAIL"*) exit 8 ;; esac
fi
exit 0
TOOL
  done
  for tool in arm-linux-gnueabihf-g++ mipsel-linux-gnu-g++ qemu-arm-static qemu-mipsel-static; do
    printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/$tool"
  done
  chmod +x "$WORK"/bin/* "$WORK"/tree/tools/*.sh "$WORK"/tree/cross/*.sh
}

# expect NAME STATUS CALLS-PATTERN FAIL=... -- SCRIPT ARGS...
expect() {
  local name=$1 expected=$2 calls=$3 fail=$4
  shift 5
  make_tree
  : >"$WORK/calls"
  (cd "$WORK/tree" && FAIL=$fail PATH="$WORK/bin:$PATH" bash "$@") >"$WORK/out" 2>&1
  local status=$?
  local seen
  seen=$(tr '\n' ';' <"$WORK/calls")
  if [ "$status" -ne "$expected" ] || ! [[ $seen =~ $calls ]]; then
    echo "FAIL $name: status $status (expected $expected); calls: $seen"
    sed 's/^/    /' "$WORK/out"
    failures=$((failures + 1))
  else
    echo "ok   $name: status $status"
  fi
}

# the suites of this machine fail: the command fails, and the cross runs still run
expect "failing suites" 8 'ctest --test-dir build .*cross-armhf.*cross-mipsel' "ctest --test-dir build " -- tools/test.sh
# a cross suite fails under emulation: the cross run and the test command fail
expect "failing cross suite" 8 'cross-mipsel --output-on-failure' "cross-mipsel --output-on-failure" -- tools/test.sh
expect "failing cross run alone" 8 'ctest --test-dir .*cross-armhf --output-on-failure' \
  "cross-armhf --output-on-failure" -- cross/run.sh armhf
# a failing build ends the pipeline before any suite
expect "failing build" 8 '^cmake -S[^;]*;cmake --build build[^;]*;$' "cmake --build build" -- tools/test.sh
expect "failing cross build" 8 'cmake --build .*cross-mipsel[^;]*;$' "cmake --build" -- cross/run.sh mipsel
# --no-cross runs only this machine's suites, and still fails with them
expect "no-cross, failing" 8 'ctest --test-dir build [^;]* -R startup;$' "ctest --test-dir build" -- tools/test.sh --no-cross -R startup
expect "all pass" 0 'cross-armhf.*cross-mipsel.*box.sh mipsel --test' "" -- tools/test.sh
# the emulated box's tests fail: the test command fails
expect "failing box" 8 'cross-mipsel.*box.sh mipsel --test' "box.sh mipsel" -- tools/test.sh
expect "failing armhf box" 8 'cross-mipsel.*box.sh armhf --test' "box.sh armhf" -- tools/test.sh
# --build-only (the packages) builds and checks, and runs no suite; its -D settings reach the configuration
expect "build only" 0 '^cmake -S .* -DX=1;cmake --build [^;]*cross-armhf[^;]*;ctest [^;]*cross_[^;]*;$' "" \
  -- cross/run.sh armhf -DX=1 --build-only

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
