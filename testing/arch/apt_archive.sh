#!/usr/bin/env bash
# Prints "URI SUITE" of the Debian archive this machine's apt uses, so that the
# corpora scripts' private source lists follow whatever mirror it is set to:
# the first main archive (no -updates, -security or -backports suite) of the
# deb822 files in /etc/apt/sources.list.d, or else of /etc/apt/sources.list.
set -euo pipefail

shopt -s nullglob
found="$(awk '
  function flush() {
    if (!done && types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
      n = split(uris, u, " "); m = split(suites, s, " ")
      for (j = 1; j <= m; j++) if (s[j] !~ /-(updates|security|backports)$/) { print u[1], s[j]; done = 1; exit }
    }
    types = uris = suites = ""
  }
  /^[[:space:]]*$/ { flush(); next }
  /^[[:space:]]*#/ { next }
  tolower($1) == "types:" { sub(/^[^:]*:[[:space:]]*/, ""); types = $0 }
  tolower($1) == "uris:" { sub(/^[^:]*:[[:space:]]*/, ""); uris = $0 }
  tolower($1) == "suites:" { sub(/^[^:]*:[[:space:]]*/, ""); suites = $0 }
  END { flush() }
' /dev/null /etc/apt/sources.list.d/*.sources)"
if [ -z "$found" ] && [ -f /etc/apt/sources.list ]; then
  # One-line entries: deb [options] URI SUITE COMPONENT...
  found="$(awk '$1 == "deb" {
      i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) !~ /-(updates|security|backports)$/) { print $i, $(i + 1); exit }
    }' /etc/apt/sources.list)"
fi
if [ -z "$found" ]; then
  echo "apt_archive.sh: no Debian archive in this machine's apt sources" >&2
  exit 1
fi
echo "$found"
