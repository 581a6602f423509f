# Sourced by the scripts that install what they need from Debian's
# packages. Another install may hold apt's lock meanwhile: it is waited for.

# apt_install WHO PACKAGE...: installs the packages (as root), or ends the
# script with a message that starts with WHO.
apt_install() {
  local who=$1
  shift
  echo "$who: installing $*"
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: installing them needs root: run the command again with sudo, or first: sudo apt-get install $*" >&2
    exit 1
  fi
  apt-get -o DPkg::Lock::Timeout=900 update -qq || { echo "$who: apt-get update failed (no network?)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
    "$@" >/dev/null || { echo "$who: apt-get install $* failed" >&2; exit 1; }
}
