#!/usr/bin/env bash
# Lays out the sources the C, C++, C#, Java, Kotlin and Go readers are held to
# universal-ctags over, in BUILD_FOLDER/corpora/code (never committed), and
# prints the folder of each corpus as "language<TAB>name<TAB>folder".
#
# What scripts/setup installs is read where it lies: boost's and the kernel's
# headers, googletest, the Go standard library; java.base is unzipped from
# openjdk-17-source's src.zip. fmtlib, keepass2 and mono come from
# cmake_corpora.sh. The C files of linux-source-6.1 (whose binary package is
# downloaded and unpacked here, never installed) and the kotlin source package
# are fetched through apt with private lists, so that the machine's apt set-up
# is left as it is. A corpus already laid out is not fetched again, and when
# every one is there nothing reaches the network.
# Usage: testing/arch/code_corpora.sh [--sample] BUILD_FOLDER
#   --sample  only what the test suite's parts of the corpora need: the
#             kernel's C files, the largest download, are left out
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sample=false
if [ "${1:-}" = "--sample" ]; then
  sample=true
  shift
fi
build="$(cd "${1:?the build folder}" && pwd)"
code="$build/corpora/code"
mkdir -p "$code"

"$here/cmake_corpora.sh" "$build"

for installed in /usr/include/boost /usr/src/googletest /usr/share/go-1.19/src \
                 /usr/lib/jvm/openjdk-17/lib/src.zip; do
  if [ ! -e "$installed" ]; then
    echo "code_corpora.sh: $installed is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done

# A folder is complete once its stamp is there, so a cut-short unpacking is
# done again rather than read half.
if [ ! -f "$code/java/.complete" ]; then
  rm -rf "$code/java"
  mkdir -p "$code/java"
  unzip -q -o /usr/lib/jvm/openjdk-17/lib/src.zip 'java.base/*' -d "$code/java"
  touch "$code/java/.complete"
fi

# The kernel's user-space headers as the package lays them out, copied so
# that the corpus is that package's files and no other's.
if [ ! -f "$code/linux-libc-dev/.complete" ]; then
  rm -rf "$code/linux-libc-dev"
  mkdir -p "$code/linux-libc-dev"
  dpkg -L linux-libc-dev | grep '^/usr/include/.*\.h$' | sed 's|^/usr/include/||' |
    (cd /usr/include && xargs cp --parents -t "$code/linux-libc-dev")
  touch "$code/linux-libc-dev/.complete"
fi

need_linux=false need_kotlin=false
$sample || [ -f "$code/linux/.complete" ] || need_linux=true
[ -f "$code/kotlin/.complete" ] || need_kotlin=true
if $need_linux || $need_kotlin; then
  apt_dir="$code/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  read -r archive suite <<<"$("$(dirname "$0")/apt_archive.sh")"
  {
    echo "deb $archive $suite main"
    echo "deb-src $archive $suite main"
  } > "$apt_dir/sources.list"
  # As in cmake_corpora.sh: the private folders are root's when root runs this.
  options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
           -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
           -o APT::Sandbox::User="$(id -un)")
  apt-get "${options[@]}" -qq update
  if $need_linux; then
    rm -rf "$code/linux" "$apt_dir/linux-source"
    mkdir -p "$code/linux" "$apt_dir/linux-source"
    (cd "$apt_dir/cache/archives" && apt-get "${options[@]}" -qq download linux-source-6.1 > /dev/null)
    dpkg-deb -x "$(ls "$apt_dir"/cache/archives/linux-source-6.1_*.deb | head -n 1)" "$apt_dir/linux-source"
    # Only the C sources and headers of the tarball: the rest is no reader's.
    tar -xf "$(ls "$apt_dir"/linux-source/usr/src/linux-source-6.1.tar.* | head -n 1)" -C "$code/linux" \
      --wildcards '*.c' '*.h'
    rm -rf "$apt_dir/linux-source" "$apt_dir"/cache/archives/linux-source-6.1_*.deb
    touch "$code/linux/.complete"
  fi
  if $need_kotlin; then
    rm -rf "$code/kotlin"
    mkdir -p "$code/kotlin"
    (cd "$code/kotlin" && apt-get "${options[@]}" -qq source kotlin > /dev/null)
    rm -f "$code/kotlin"/kotlin_*.tar.* "$code/kotlin"/kotlin_*.dsc
    rm -rf "$code/kotlin"/kotlin-*/.pc
    touch "$code/kotlin/.complete"
  fi
fi

one() { compgen -G "$1" | head -n 1; }
printf '%s\t%s\t%s\n' \
  "C++" boost /usr/include/boost \
  "C++" googletest /usr/src/googletest \
  "C++" fmtlib "$(one "$build/corpora/cmake/fmtlib-*")" \
  "C" linux-libc-dev "$code/linux-libc-dev" \
  "C" linux-source "$(one "$code/linux/linux-source-*")" \
  "Java" java.base "$code/java/java.base" \
  "Go" go-std /usr/share/go-1.19/src \
  "C#" keepass2 "$(one "$build/corpora/msbuild/keepass2-*")" \
  "C#" mono "$(one "$build/corpora/msbuild/mono-*")" \
  "Kotlin" kotlin "$(one "$code/kotlin/kotlin-*")"
