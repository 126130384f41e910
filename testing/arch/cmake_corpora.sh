#!/usr/bin/env bash
# Fetches the source packages the build-file readers are held to the build
# tools over, into the build folder (never committed): the CMake projects of
# cmake's codemodel, the Maven build of Maven's reactor, the Gradle builds of
# gradle's project and dependency lists and the C# projects of their .sln files. Debian's own
# sources of the same archive, through apt with a private list of deb-src
# lines, so that the machine's apt set-up is left as it is. A package already
# unpacked is not fetched again, and when every one is there nothing reaches
# the network. apt-get source unpacks with dpkg-source, of dpkg-dev
# (scripts/setup installs it).
# Usage: testing/arch/cmake_corpora.sh BUILD_FOLDER
set -euo pipefail
build="$(cd "${1:?the build folder}" && pwd)"
# Folder under corpora/, package, a file its unpacked tree has.
wanted=(
  "cmake cmake CMakeLists.txt"
  "cmake fmtlib CMakeLists.txt"
  "cmake nlohmann-json3 CMakeLists.txt"
  "cmake opencv CMakeLists.txt"
  "qmake qwt qwt.pro"
  "maven maven pom.xml"
  "gradle groovy settings.gradle"
  "gradle libspring-java settings.gradle"
  "msbuild keepass2 KeePass.sln"
  "msbuild mono msvc/mono.sln"
)
missing=()
for entry in "${wanted[@]}"; do
  read -r folder package top <<<"$entry"
  mkdir -p "$build/corpora/$folder"
  if ! compgen -G "$build/corpora/$folder/$package-*/$top" > /dev/null; then missing+=("$entry"); fi
done
((${#missing[@]})) || exit 0

apt_dir="$build/corpora/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
read -r archive suite <<<"$("$(dirname "$0")/apt_archive.sh")"
echo "deb-src $archive $suite main" > "$apt_dir/sources.list"
# The private folders are root's when root runs this, which apt's own
# download user cannot write: apt then downloads as root anyway, and says so.
options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
         -o APT::Sandbox::User="$(id -un)")
apt-get "${options[@]}" -qq update
for entry in "${missing[@]}"; do
  read -r folder package top <<<"$entry"
  cd "$build/corpora/$folder"
  # An unpacking cut short would stop dpkg-source from unpacking again.
  rm -rf "$package"-*/
  apt-get "${options[@]}" -qq source "$package" > /dev/null
  # The tree is what the tests read; the archives only take room.
  rm -f "$package"_*.tar.* "$package"_*.dsc
  # quilt's copies of the files before Debian's patches are no part of the
  # tree; the Gradle builds keep them, which the reader is held to leave out.
  [ "$folder" = gradle ] || rm -rf "$package"-*/.pc
done
