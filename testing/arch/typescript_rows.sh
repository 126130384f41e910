#!/usr/bin/env bash
# Checks the JavaScript and TypeScript readers against the TypeScript compiler
# over real sources: commits part of rxjs's and three's sources into a
# temporary repository, makes a store of that commit with sample_store.py and
# checks it with check_typescript.mjs, which prints the table of differences
# by rule.
#
# Usage: typescript_rows.sh [--all] TOOL [FOLDER]
#   --all     the whole of both sources instead of the part the tests read
#   TOOL      the qv_read_facts program
#   FOLDER    where the repository and the store are made (default: a
#             temporary folder, removed at the end)
set -euo pipefail

all=false
if [ "${1:-}" = "--all" ]; then
  all=true
  shift
fi
here="$(cd "$(dirname "$0")" && pwd)"
corpora="$(cd "$here/../corpora" && pwd)/node_modules"
name=sources
# shellcheck source=sources.sh
. "$here/sources.sh" "$@"

if [ ! -f "$corpora/typescript/package.json" ]; then
  echo "typescript_rows: the TypeScript compiler is missing from $corpora (scripts/setup installs it)" >&2
  exit 1
fi
if $all; then
  copy "$corpora/rxjs/src" rxjs -name '*.ts'
  copy "$corpora/three/src" three -name '*.js'
else
  copy "$corpora/rxjs/src/internal" rxjs/internal -name '*.ts'
  copy "$corpora/rxjs/src" rxjs -maxdepth 1 -name '*.ts'
  copy "$corpora/three/src" three -name '*.js' -not -path './nodes/*' -not -path './renderers/*'
fi

commit_store
node "$here/check_typescript.mjs" "$work/architecture-readings.sqlite" "$repo"
