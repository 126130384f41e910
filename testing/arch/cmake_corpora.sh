#!/usr/bin/env bash
# Fetches the CMake source packages the CMake reader is held to cmake's
# codemodel over, into the build folder (never committed): Debian's own
# sources of the same archive, through apt with a private list of deb-src
# lines, so that the machine's apt set-up is left as it is.
# Usage: testing/arch/cmake_corpora.sh BUILD_FOLDER
set -euo pipefail
build="$(cd "${1:?the build folder}" && pwd)"
apt_dir="$build/corpora/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$build/corpora/cmake"
echo 'deb-src http://deb.debian.org/debian bookworm main' > "$apt_dir/sources.list"
options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
apt-get "${options[@]}" -qq update
cd "$build/corpora/cmake"
for package in fmtlib nlohmann-json3; do
  if ! compgen -G "$package-*/CMakeLists.txt" > /dev/null; then apt-get "${options[@]}" -qq source "$package"; fi
  # quilt's copies of the files before Debian's patches are no part of the tree.
  rm -rf "$package"-*/.pc
done
