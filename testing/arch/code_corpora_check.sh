#!/usr/bin/env bash
# Reads every file of the C, C++, C#, Java, Kotlin and Go corpora with the
# readers of a build: each corpus is read on one thread and on every core, the
# digests of the stored records are compared file by file, and the count of
# files read is printed; then the corpus's types and members are held to
# universal-ctags with check_code.py, which prints its table of differences
# by rule. Under the sanitizer build a crash or a report ends the run.
#
# Usage: code_corpora_check.sh [--sample] BUILD_FOLDER [LANGUAGE...]
#   --sample   a fixed part of each corpus, of the corpora installed or
#              fetched cheaply, in which every difference is explained (the
#              test suite runs this one, one language per test)
#   LANGUAGE   C, C++, C#, Java, Kotlin or Go (default: all six)
# BUILD_FOLDER holds libs/qv_arch/qv_read_facts and the corpora, which
# code_corpora.sh lays out there first. QV_CHECK_READ_FACTS may name another
# build's qv_read_facts for the comparison with ctags (a release build's reads
# a whole corpus in a fraction of the sanitizer build's time).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode=()
[ "${1:-}" = "--sample" ] && mode=(--sample) && shift
build="$(cd "${1:?the build folder}" && pwd)"
shift
sample=false
((${#mode[@]})) && sample=true
languages=("$@")
((${#languages[@]})) || languages=(C C++ C# Java Kotlin Go)
tool="$build/libs/qv_arch/qv_read_facts"
[ -x "$tool" ] || { echo "code_corpora_check.sh: $tool is not built" >&2; exit 1; }
cores="$(nproc)"

"$here/code_corpora.sh" "${mode[@]}" "$build" > /dev/null
code="$build/corpora/code"
one() { compgen -G "$1" | head -n 1; }
boost=/usr/include/boost
go=/usr/share/go-1.19/src
java="$code/java/java.base"
keepass="$(one "$build/corpora/msbuild/keepass2-*")"
kotlin="$(one "$code/kotlin/kotlin-*")"

# The folders of each language's corpus.
folders() {
  if $sample; then
    # Boost's small libraries of classes and templates, and googletest;
    # the kernel's top-level user-space headers; java.util; five Go
    # packages; the library of KeePass; the Kotlin standard library's
    # collections.
    case "$1" in
      C++) echo $boost/optional $boost/core $boost/smart_ptr/detail /usr/src/googletest/googletest/include ;;
      C) echo /usr/include/linux/netfilter /usr/include/linux/usb /usr/include/linux/android ;;
      Java) echo "$java/java/util/concurrent/atomic" "$java/java/util/function" "$java/java/util/stream" ;;
      Go) echo $go/strings $go/sort $go/bytes $go/bufio $go/container ;;
      C#) echo "$keepass/KeePassLib/Collections" "$keepass/KeePassLib/Cryptography" "$keepass/KeePassLib/Keys" ;;
      Kotlin) echo "$kotlin/libraries/stdlib/src/kotlin/collections" ;;
    esac
  else
    case "$1" in
      C++) echo $boost /usr/src/googletest "$(one "$build/corpora/cmake/fmtlib-*")" ;;
      C) echo "$code/linux-libc-dev" "$(one "$code/linux/linux-source-*")" ;;
      Java) echo "$java" ;;
      Go) echo $go ;;
      C#) echo "$keepass" "$(one "$build/corpora/msbuild/mono-*")" ;;
      Kotlin) echo "$kotlin" ;;
    esac
  fi
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for language in "${languages[@]}"; do
  read -r -a corpus <<<"$(folders "$language")"
  /usr/bin/python3.11 -c 'import sys; sys.path.insert(0, sys.argv[1]); import check_code
for f in check_code.corpus_files(sys.argv[2], sys.argv[3:]): print(f"{f}\t{f}")' "$here" "$language" "${corpus[@]}" \
    > "$work/list"
  count="$(wc -l < "$work/list")"
  # One thread per process, in as many processes as there are cores, so
  # that the one-thread reading of a large corpus takes no longer than the
  # other; the parts keep the list's order.
  split -n "l/$cores" -d -a 3 "$work/list" "$work/part."
  pids=()
  for part in "$work"/part.*; do
    "$tool" --digests --threads 1 < "$part" > "$part.read" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  cat "$work"/part.*.read > "$work/one"
  rm -f "$work"/part.*
  "$tool" --digests --threads "$cores" < "$work/list" > "$work/all"
  if cmp -s "$work/one" "$work/all"; then
    echo "$language: $count files read; the stored records are the same on 1 thread and on $cores"
  else
    echo "$language: $count files read; the stored records differ between 1 thread and $cores:"
    diff "$work/one" "$work/all" | grep '^<' | cut -f1 | head -n 20
    status=1
  fi
  "$here/check_code.py" --jobs "$cores" "${QV_CHECK_READ_FACTS:-$tool}" "$language" "${corpus[@]}" || status=1
done
exit "$status"
