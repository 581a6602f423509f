# Sourced by the scripts that fetch Debian packages: the machine's own
# archive mirror, read from its apt sources (never written into the repo),
# and an apt of their own that uses it.

# current_mirror CODENAME: the first mirror (not the security one) that
# serves release CODENAME, from deb822 and one-line sources.
current_mirror() {
  local codename=$1
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk -v want="$codename" '
        function flush() { if (uri != "" && ok && deb) print uri; uri=""; ok=0; deb=0 }
        /^[[:space:]]*$/ { flush(); next }
        /^[[:space:]]*#/ { next }
        tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb=1 }
        tolower($1) == "uris:" { uri=$2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == want) ok=1 }
        END { flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      sed -e 's/\[[^]]*\]//' "$f" | awk -v want="$codename" '$1 == "deb" && $3 == want { print $2 }'
    done
  } | head -n 1
}

# private_apt DIR ARCH [ARCH...]: an apt configuration of its own in
# DIR/apt.conf (state, cache and sources of its own, nothing of the
# machine's), for the architectures given, the first the main one; its
# sources lines come from standard input.
private_apt() {
  local dir=$1 arch=$2 arches="" each
  shift
  for each in "$@"; do arches+=" \"$each\";"; done
  mkdir -p "$dir"/{state/lists/partial,cache/archives/partial,empty}
  : >"$dir/state/status"
  cat >"$dir/sources.list"
  cat >"$dir/apt.conf" <<CONF
APT::Architecture "$arch";
APT::Architectures {$arches };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
APT::Sandbox::User "root";
Acquire::Languages "none";
Dir::State "$dir/state";
Dir::State::status "$dir/state/status";
Dir::Cache "$dir/cache";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/empty";
Dir::Etc::Parts "$dir/empty";
Dir::Etc::Preferences "$dir/empty/preferences";
Dir::Etc::PreferencesParts "$dir/empty";
CONF
}
