#!/usr/bin/env bash
# Checks the readers' functions against universal-ctags over real sources of
# every language: commits the corpora (or a part of the larger ones) into a
# temporary repository, makes a store of that commit with sample_store.py and
# checks it with check_rows.py, which prints the table of differences by rule.
#
# Usage: corpora_rows.sh [--sample | --rust] TOOL [FOLDER]
#   --sample  a smaller part of each corpus, in which every difference from
#             ctags is explained (the test suite runs this one)
#   --rust    crates only, whose types and impl blocks check_rust.py holds
#             to ctags's tags besides the functions
#   TOOL      the qv_read_facts program
#   FOLDER    where the repository and the store are made (default: a
#             temporary folder, removed at the end)
set -euo pipefail

sample=false
rust=false
if [ "${1:-}" = "--sample" ]; then
  sample=true
  shift
elif [ "${1:-}" = "--rust" ]; then
  rust=true
  shift
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
name=corpora
# shellcheck source=sources.sh
. "$here/sources.sh" "$@"

go=/usr/share/go-1.19/src
corpora="$root/testing/corpora"
if $rust; then
  # libc declares most of its structs inside macro calls; rayon and crossbeam
  # hold traits and impl blocks of every kind.
  copy /usr/share/cargo/registry crates \( -path './libc-*/src/unix/linux_like/*' -o -path './libc-*/src/lib.rs' \
    -o -path './libc-*/src/macros.rs' -o -path './rayon-[0-9]*/src/*' -o -path './crossbeam-*/src/*' \) -name '*.rs'
elif $sample; then
  # The parts left out hold what ctags cannot read: libstdc++'s macros and
  # constrained templates, the nilfs headers' macro calls without a semicolon,
  # and the rxjs classes after whose arrow-function fields ctags's TypeScript
  # parser loses its way without a warning.
  copy /usr/lib/python3.11 python -maxdepth 1 -name '*.py'
  copy /usr/share/cargo/registry crates \( -path './crossbeam-*' -o -path './rayon-core-*' -o -path './scopeguard-*' \
    -o -path './either-*' -o -path './arrayvec-*' \) -name '*.rs'
  copy /usr/share/cargo/registry/blake3-1.3.1/c crates/blake3 -name '*.c'
  copy /usr/include/linux linux -maxdepth 1 -name '*.h' -not -name 'nilfs*'
  for package in fmt strings sort bytes bufio; do
    copy "$go/$package" "go/$package" -maxdepth 1 -name '*.go'
  done
  mkdir -p "$work/java"
  unzip -q -o /usr/lib/jvm/java-17-openjdk-amd64/lib/src.zip 'java.base/java/util/*' -d "$work/java"
  copy "$work/java/java.base/java/util" java -maxdepth 1 -name '*.java'
  copy "$corpora/node_modules/rxjs/src/internal/util" rxjs -name '*.ts'
  copy "$corpora/node_modules/three/src/math" three/math -name '*.js'
  copy "$corpora/node_modules/three/src/core" three/core -name '*.js'
else
  copy /usr/lib/python3.11 python -name '*.py' -not -path './test/*'
  copy /usr/share/cargo/registry crates \( -name '*.rs' -o -name '*.c' \)
  copy /usr/include/linux linux -name '*.h'
  copy /usr/include/c++/12/bits libstdc++ -name '*.h'
  for package in fmt strings sort bytes bufio encoding/json go/ast go/parser net/http/httptest os sync text/template time; do
    copy "$go/$package" "go/$package" -name '*.go' -not -path '*/testdata/*'
  done
  copy "$go/runtime/cgo" go/runtime/cgo -name '*.c'
  mkdir -p "$work/java"
  unzip -q -o /usr/lib/jvm/java-17-openjdk-amd64/lib/src.zip 'java.base/java/util/*' 'java.base/java/lang/*' -d "$work/java"
  copy "$work/java/java.base" java -name '*.java'
  copy "$corpora/node_modules/rxjs/src" rxjs -name '*.ts'
  copy "$corpora/node_modules/three/src" three -name '*.js'
fi
$rust || copy "$corpora/own" own \( -name '*.kt' -o -name '*.cs' \)

commit_store
if $rust; then
  "$here/check_rust.py" "$work/architecture-readings.sqlite" "$repo" "$tool"
else
  "$here/check_rows.py" "$work/architecture-readings.sqlite" "$repo" "$tool"
fi
