#!/usr/bin/env bash
# The source of the boxes' package manager, pinned by upstream commit
# (tools/opkg_sources.pins: version, commit, the tree of its files):
#   tools/opkg_sources.sh VERSION...
# prints the path of each version's archive in build/opkg/sources/, checked
# against its pin. It is fetched as a build system's fetcher does: from the
# peers folder ($DRIVERMANAGER_PEERS_DIR, by default ../shared/peers beside
# the checkout) when that holds an archive of the pinned commit (a `git
# archive`: its commit id and the tree of its files are the pinned ones),
# otherwise by git from upstream's repository ($DRIVERMANAGER_OPKG_REPOSITORY),
# which must hold the commit. When neither works it fails naming both.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=${DRIVERMANAGER_PEERS_DIR:-$ROOT/../shared/peers}
REPOSITORY=${DRIVERMANAGER_OPKG_REPOSITORY:-https://git.yoctoproject.org/opkg}
SOURCES=$ROOT/build/opkg/sources
# Never a question on the terminal, whatever the repository's address.
export GIT_TERMINAL_PROMPT=0

fail() {
  printf 'opkg_sources: %s\n' "$1" >&2
  exit 1
}

# The tree id of the files in archive $1 (below its top folder), as git
# records them: ignore rules and line-end settings left out.
tree_of() {
  local files
  files=$(mktemp -d) || return 1
  if tar -xzf "$1" -C "$files" --strip-components=1 --no-same-owner 2>/dev/null &&
     git -C "$files" init -q && git -C "$files" -c core.autocrlf=false add -A -f; then
    git -C "$files" write-tree
  fi
  rm -rf "$files"
}

# Whether archive $1 holds commit $2, whose tree is $3; if not, why (on
# standard output).
check_archive() {
  local archive=$1 commit=$2 tree=$3 found
  [ -f "$archive" ] || { echo "no $(basename "$archive") there"; return 1; }
  # The commit id is in the first header: gzip is cut short there.
  found=$( (gzip -dc "$archive" 2>/dev/null || true) | git get-tar-commit-id 2>/dev/null) ||
    { echo "$(basename "$archive") is no git archive of a commit"; return 1; }
  [ "$found" = "$commit" ] || { echo "$(basename "$archive") is of commit $found"; return 1; }
  found=$(tree_of "$archive")
  [ "$found" = "$tree" ] || {
    echo "the files of $(basename "$archive") are not its commit's (tree ${found:-unreadable}, not $tree)"
    return 1
  }
}

# Fetches commit $2 of version $3 from the repository into archive $1; if it
# cannot, why.
from_repository() {
  local archive=$1 commit=$2 version=$3 work
  work=$(mktemp -d) || return 1
  git init -q --bare "$work/repository"
  # Most servers give a commit by its id; a dumb one (or one that offers only
  # its branches' ends) is asked for all its branches and tags instead.
  if ! git -C "$work/repository" fetch -q --depth 1 "$REPOSITORY" "$commit" 2>"$work/log" &&
     ! git -C "$work/repository" fetch -q "$REPOSITORY" '+refs/heads/*:refs/heads/*' '+refs/tags/*:refs/tags/*' \
       2>"$work/log"; then
    echo "git fetch failed: $(grep -m 1 -E '^(fatal|error): ' "$work/log" || tail -n 1 "$work/log")"
  elif ! git -C "$work/repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "it has no commit $commit"
  elif git -C "$work/repository" archive --format=tar --prefix="opkg-$version/" "$commit" | gzip -n >"$archive"; then
    rm -rf "$work"
    return 0
  else
    echo "git archive failed"
  fi
  rm -rf "$work"
  return 1
}

fetch() {
  local version=$1 pin commit tree target new in_folder in_repository
  pin=$(awk -v version="$version" '$1 == version { print $2, $3 }' "$ROOT/tools/opkg_sources.pins")
  [ -n "$pin" ] || fail "no pin for opkg $version in tools/opkg_sources.pins"
  read -r commit tree <<<"$pin"
  target=$SOURCES/opkg-$version.tar.gz
  mkdir -p "$SOURCES"
  if check_archive "$target" "$commit" "$tree" >/dev/null; then
    echo "$target"
    return
  fi
  # Written aside and renamed into place: a run beside this one may read it.
  new=$target.$$
  if in_folder=$(check_archive "$PEERS/opkg-$version.tar.gz" "$commit" "$tree"); then
    cp "$PEERS/opkg-$version.tar.gz" "$new"
  elif ! in_repository=$(from_repository "$new" "$commit" "$version"); then
    rm -f "$new"
    fail "opkg $version (commit $commit) is neither in the peers folder $PEERS ($in_folder) nor to be had\
 from $REPOSITORY ($in_repository); set DRIVERMANAGER_PEERS_DIR to a folder with its archive or\
 DRIVERMANAGER_OPKG_REPOSITORY to a copy of upstream's repository"
  elif ! in_repository=$(check_archive "$new" "$commit" "$tree"); then
    rm -f "$new"
    fail "opkg $version from $REPOSITORY does not match its pin: $in_repository"
  fi
  mv "$new" "$target"
  echo "$target"
}

[ $# -gt 0 ] || fail "usage: $0 VERSION..."
for version in "$@"; do
  fetch "$version"
done
