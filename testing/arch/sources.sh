# Sourced by the scripts that commit real sources into a temporary repository
# and make a readings store of that commit. Before sourcing, the caller sets
# `here` (its own folder) and `name` (the repository's folder name and its
# committer); the arguments are TOOL [FOLDER]. Sets `tool`,
# `work` and `repo`, and defines `copy` and `commit_store`.

tool="$(realpath "$1")"
if [ $# -ge 2 ]; then
  work="$2"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
repo="$work/$name"
rm -rf "$repo"
mkdir -p "$repo"

# copy FOLDER NAME FIND-ARGS...: the files find selects below FOLDER, kept under NAME.
copy() {
  local from="$1" to="$repo/$2"
  shift 2
  if [ ! -d "$from" ]; then
    echo "$(basename "$0" .sh): $from is missing (scripts/setup installs it)" >&2
    exit 1
  fi
  mkdir -p "$to"
  (cd "$from" && find . "$@" -type f -print0 | xargs -0 -r cp --parents -t "$to")
}

# commit_store: commits the copied files and writes the store of that commit to
# "$work/architecture-readings.sqlite".
commit_store() {
  git -C "$repo" init -q
  git -C "$repo" add -A
  git -C "$repo" -c user.name="$name" -c user.email="$name@localhost" commit -q -m "$name"
  "$here/sample_store.py" "$repo" "$work/architecture-readings.sqlite" "$tool"
}
