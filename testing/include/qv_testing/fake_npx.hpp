#pragma once
// An npx for the tests, which have no registry: it keeps npx's cache as npx
// does (a package fetched once is under "_npx" in npm's cache), plays a fetch
// when the package is not there, and then runs `agent` in the package's place,
// or only `true` for "-c true". What it does while it fetches is told by its
// environment:
//
//   FAKE_NPX_GATE  a fifo the fetch reads one line from before it ends, so a
//                  test decides when the fetch is done
//   FAKE_NPX_FAIL  the fetch fails with this npm error instead
//   FAKE_NPX_CALLS append every call's arguments to this file

#include <filesystem>
#include <fstream>
#include <string>

namespace qv_testing {

inline std::filesystem::path write_fake_npx(const std::filesystem::path& folder, const std::string& agent) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path npx = folder / "npx";
  std::ofstream(npx) << R"(#!/bin/sh
[ -n "$FAKE_NPX_CALLS" ] && echo "$*" >> "$FAKE_NPX_CALLS"
package=
call=
for word in "$@"; do
  case "$word" in
    --package=*) package="${word#--package=}" ;;
    -c) call=1 ;;
    -*) ;;
    *) [ -z "$package" ] && package="$word" ;;
  esac
done
case "$package" in
  ?*@*) name="${package%@*}"; version="${package##*@}" ;;
  *) name="$package"; version=1.0.0 ;;
esac
folder="${npm_config_cache:-$HOME/.npm}/_npx/fake"
installed="$folder/node_modules/$name"
if [ ! -f "$installed/package.json" ]; then
  echo "npm warn EBADENGINE Unsupported engine { package: '$package', required: { node: '>=22' } }" >&2
  echo "npm http fetch GET 200 https://packages.example.test/$name" >&2
  [ -n "$FAKE_NPX_GATE" ] && read _ < "$FAKE_NPX_GATE"
  if [ -n "$FAKE_NPX_FAIL" ]; then
    echo "npm error $FAKE_NPX_FAIL" >&2
    exit 1
  fi
  mkdir -p "$installed"
  echo "{\"name\": \"$name\", \"version\": \"$version\"}" > "$installed/package.json"
  echo "{\"_npx\": {\"packages\": [\"$package\"]}}" > "$folder/package.json"
fi
[ -n "$call" ] && exit 0
exec ')" << agent << "'\n";
  std::filesystem::permissions(npx, std::filesystem::perms::owner_all);
  return npx;
}

}  // namespace qv_testing
