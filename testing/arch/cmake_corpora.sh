#!/usr/bin/env bash
# Fetches the source packages the build-file readers are held to the build
# tools over, into the build folder (never committed): the CMake projects of
# cmake's codemodel, the Gradle build of gradle's project list and the C#
# projects of their .sln files. Debian's own sources of the same archive,
# through apt with a private list of deb-src lines, so that the machine's apt
# set-up is left as it is.
# Usage: testing/arch/cmake_corpora.sh BUILD_FOLDER
set -euo pipefail
build="$(cd "${1:?the build folder}" && pwd)"
apt_dir="$build/corpora/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo 'deb-src http://deb.debian.org/debian bookworm main' > "$apt_dir/sources.list"
options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
apt-get "${options[@]}" -qq update

# One package into corpora/FOLDER, unless its tree already holds FILE.
fetch() {
  local folder="$1" package="$2" file="$3"
  mkdir -p "$build/corpora/$folder"
  cd "$build/corpora/$folder"
  if ! compgen -G "$package-*/$file" > /dev/null; then
    # An unpacking cut short would stop dpkg-source from unpacking again.
    rm -rf "$package"-*/
    apt-get "${options[@]}" -qq source "$package"
    # The tree is what the tests read; the archives only take room.
    rm -f "$package"_*.tar.* "$package"_*.dsc
  fi
  # quilt's copies of the files before Debian's patches are no part of the tree.
  rm -rf "$package"-*/.pc
}

for package in fmtlib nlohmann-json3; do fetch cmake "$package" CMakeLists.txt; done
fetch gradle groovy settings.gradle
fetch msbuild keepass2 KeePass.sln
fetch msbuild mono msvc/mono.sln
