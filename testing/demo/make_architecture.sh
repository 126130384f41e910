#!/usr/bin/env bash
# Makes the architecture files that the page's demo reads, from the
# architecture commands' own reading of two small real checkouts:
#   guideArchitecture.json.gz      the user guide's story, the tide gauge service (Rust);
#   workbenchArchitecture.json.gz  team mode's C++ workbench of seven modules, whose
#                                 branch adds a cycle and an unstable dependency.
# Both land in ui/desktop/src/demo/architecture/.
#
#   testing/demo/make_architecture.sh [BUILD_FOLDER [OUTPUT_FOLDER]]
# (default build/dev and the folder above); with --check in place of
# OUTPUT_FOLDER it makes them aside and fails when they differ from the
# committed files in anything but what this computer's tools are.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$here/build/dev}" && pwd)"
tool="$build/apps/desktop/architecture_sample"
committed="$here/ui/desktop/src/demo/architecture"
out="${2:-$committed}"
[[ -x "$tool" ]] || { echo "build the architecture_sample target first ($tool)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [[ $out == --check ]]; then
  out="$work/made"
fi
mkdir -p "$out"

# Fixed names and times, so that the same sources give the same files.
export GIT_AUTHOR_NAME="Rowan Hale" GIT_AUTHOR_EMAIL="rowan@example.org"
export GIT_COMMITTER_NAME="Rowan Hale" GIT_COMMITTER_EMAIL="rowan@example.org"
tick=1780000000
commit() {
  tick=$((tick + 3600))
  git add -A
  GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git commit -q -m "$1"
}
put() {
  mkdir -p "$(dirname "$1")"
  cat >"$1"
}

# --- The tide gauge service --------------------------------------------------
gauge="$work/tide-gauges"
git init -q -b main "$gauge"
cd "$gauge"
crate() {
  local name="$1"
  shift
  {
    printf '[package]\nname = "%s"\nversion = "0.1.0"\nedition = "2021"\n' "$name"
    if (($#)); then
      printf '\n[dependencies]\n'
      for used in "$@"; do printf '%s = { path = "../%s" }\n' "$used" "$used"; done
    fi
  } | put "$name/Cargo.toml"
}
members() {
  printf '[workspace]\nmembers = [%s]\nresolver = "2"\n' "$1" | put Cargo.toml
}
members '"readings", "poller", "status"'
crate readings
put readings/src/lib.rs <<'EOF'
//! What a tide gauge sends: one water level, in millimetres above chart datum.

#[derive(Clone, Debug, PartialEq)]
pub struct Reading {
    pub gauge: String,
    pub at_ms: u64,
    pub level_mm: i32,
}
EOF
crate poller readings
put poller/src/lib.rs <<'EOF'
//! Asks every gauge for its reading, every five minutes.

use std::collections::HashMap;

use readings::Reading;

pub const EVERY_MS: u64 = 5 * 60_000;

#[derive(Default)]
pub struct Poller {
    pub last: HashMap<String, Reading>,
}

impl Poller {
    /// One round: the readings that came, and `None` for each gauge that sent none.
    pub fn round(&mut self, gauges: &[String], came: Vec<Reading>) {
        for reading in came {
            self.last.insert(reading.gauge.clone(), reading);
        }
        let _ = gauges;
    }
}
EOF
crate status poller readings
put status/src/lib.rs <<'EOF'
//! The status page: each gauge's last level.

use poller::Poller;

pub fn rows(poller: &Poller, gauges: &[String]) -> Vec<String> {
    gauges
        .iter()
        .map(|gauge| match poller.last.get(gauge) {
            Some(reading) => format!("{gauge}: {} mm", reading.level_mm),
            None => format!("{gauge}: no reading yet"),
        })
        .collect()
}
EOF
put README.md <<'EOF'
# Tide gauges

Polls the harbour's tide gauges every five minutes and shows their levels on a status page.
EOF
# CRAP reads the coverage that the tests leave in the work tree.
printf '[crap]\nreports = ["coverage.lcov"]\ncommand = "cargo llvm-cov --lcov --output-path coverage.lcov"\n' | put .quorvell/policy.toml
printf 'coverage.lcov\n' | put .gitignore
commit "Tide gauges polled every five minutes, with a status page"
git checkout -q -b gauge-silence
# The first turn: a gauge silent for three rounds is warned about, through a module of its own.
members '"readings", "poller", "silence", "status"'
crate silence
put silence/src/lib.rs <<'EOF'
//! Which gauges went silent: three missed readings in a row, 15 minutes at
//! one reading every five minutes, so that one late reading wakes nobody.

use std::collections::HashMap;

pub const MISSED_READINGS: u32 = 3;

#[derive(Default)]
pub struct Silence {
    missed: HashMap<String, u32>,
}

impl Silence {
    /// Counts a round: the gauge answered or it did not.
    pub fn heard(&mut self, gauge: &str, answered: bool) {
        let missed = self.missed.entry(gauge.to_string()).or_insert(0);
        *missed = if answered { 0 } else { *missed + 1 };
    }

    pub fn is_silent(&self, gauge: &str) -> bool {
        self.missed.get(gauge).is_some_and(|missed| *missed >= MISSED_READINGS)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn three_missed_readings_make_a_gauge_silent() {
        let mut silence = Silence::default();
        for _ in 0..2 {
            silence.heard("g1", false);
        }
        assert!(!silence.is_silent("g1"));
        silence.heard("g1", false);
        assert!(silence.is_silent("g1"));
        silence.heard("g1", true);
        assert!(!silence.is_silent("g1"));
    }
}
EOF
crate poller readings silence
put poller/src/lib.rs <<'EOF'
//! Asks every gauge for its reading, every five minutes.

use std::collections::HashMap;

use readings::Reading;
use silence::Silence;

pub const EVERY_MS: u64 = 5 * 60_000;

#[derive(Default)]
pub struct Poller {
    pub last: HashMap<String, Reading>,
    pub silence: Silence,
}

impl Poller {
    /// One round: the readings that came; every gauge that sent none missed one.
    pub fn round(&mut self, gauges: &[String], came: Vec<Reading>) {
        for gauge in gauges {
            self.silence.heard(gauge, came.iter().any(|reading| &reading.gauge == gauge));
        }
        for reading in came {
            self.last.insert(reading.gauge.clone(), reading);
        }
    }
}
EOF
put status/src/lib.rs <<'EOF'
//! The status page: each gauge's last level, and a warning for a silent one.

use poller::Poller;

pub fn rows(poller: &Poller, gauges: &[String]) -> Vec<String> {
    gauges
        .iter()
        .map(|gauge| {
            let level = match poller.last.get(gauge) {
                Some(reading) => format!("{gauge}: {} mm", reading.level_mm),
                None => format!("{gauge}: no reading yet"),
            };
            if poller.silence.is_silent(gauge) {
                format!("{level} (warning: silent for 15 minutes)")
            } else {
                level
            }
        })
        .collect()
}
EOF
commit "The status page warns when a tide gauge goes silent"
# The second turn: how many missed readings make a gauge silent is a setting.
put silence/src/lib.rs <<'EOF'
//! Which gauges went silent: `missed_readings` missed readings in a row,
//! three by default, 15 minutes at one reading every five minutes, so that
//! one late reading wakes nobody.

use std::collections::HashMap;

pub const MISSED_READINGS: u32 = 3;

pub struct Silence {
    pub missed_readings: u32,
    missed: HashMap<String, u32>,
}

impl Default for Silence {
    fn default() -> Self {
        Silence::after(MISSED_READINGS)
    }
}

impl Silence {
    /// A gauge is silent after `missed_readings` missed readings, at least one.
    pub fn after(missed_readings: u32) -> Self {
        Silence { missed_readings: missed_readings.max(1), missed: HashMap::new() }
    }

    /// The setting's text, as the service's settings file gives it.
    pub fn from_setting(text: Option<&str>) -> Self {
        Silence::after(text.and_then(|text| text.trim().parse().ok()).unwrap_or(MISSED_READINGS))
    }

    /// Counts a round: the gauge answered or it did not.
    pub fn heard(&mut self, gauge: &str, answered: bool) {
        let missed = self.missed.entry(gauge.to_string()).or_insert(0);
        *missed = if answered { 0 } else { *missed + 1 };
    }

    pub fn is_silent(&self, gauge: &str) -> bool {
        self.missed.get(gauge).is_some_and(|missed| *missed >= self.missed_readings)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn the_setting_decides_how_many_missed_readings_make_a_gauge_silent() {
        let mut silence = Silence::from_setting(Some(" 2 "));
        silence.heard("g1", false);
        assert!(!silence.is_silent("g1"));
        silence.heard("g1", false);
        assert!(silence.is_silent("g1"));
        assert_eq!(Silence::from_setting(Some("none")).missed_readings, 3);
        assert_eq!(Silence::after(0).missed_readings, 1);
    }
}
EOF
commit "How many missed readings make a gauge silent is a setting"
git checkout -q main
# The documentation stream that landed meanwhile.
put docs/operating.md <<'EOF'
# Operating the gauges

Each gauge is asked for a reading every five minutes. The status page lists the last one.
EOF
commit "How to operate the gauges"
tick=$((tick + 3600))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" \
  git merge -q --no-ff -m "Land: the status page warns when a tide gauge goes silent" gauge-silence
# The tests' coverage of the landed sources, one line in four missed.
{
  for file in readings/src/lib.rs poller/src/lib.rs silence/src/lib.rs status/src/lib.rs; do
    printf 'SF:%s\n' "$file"
    for line in $(seq 1 "$(wc -l <"$file")"); do printf 'DA:%s,%s\n' "$line" $((line % 4 == 0 ? 0 : 2)); done
    printf 'end_of_record\n'
  done
} >coverage.lcov
# Written after the sources, as a test run after the last commit would.
find . -path ./.git -prune -o -type f -exec touch -d "@$tick" {} +
touch -d "@$((tick + 600))" coverage.lcov
base="$(git rev-parse main~1)"
first="$(git rev-parse gauge-silence~1)"
second="$(git rev-parse gauge-silence)"
"$tool" "$gauge" "$work/guide.json" \
  stream.t1 "$base" "$first" stream.t2 "$first" "$second" stream.branch "$base" "$second" \
  checkout.first "$first" checkout.branch "$second" checkout.main main

# --- The C++ workbench -------------------------------------------------------
bench="$work/workbench"
git init -q -b master "$bench"
cd "$bench"
modules=(core geometry mesh io render ui app)
declare -A uses=([core]="" [geometry]="core" [mesh]="geometry core" [io]="mesh" [render]="mesh geometry"
  [ui]="render io" [app]="ui io render")
root_lists="cmake_minimum_required(VERSION 3.20)\nproject(workbench CXX)\n"
for module in "${modules[@]}"; do
  root_lists+="add_subdirectory($module)\n"
  links=""
  includes=""
  calls=""
  for used in ${uses[$module]}; do
    links+=" $used"
    includes+="#include \"$used/$used.hpp\"\n"
    calls+="  total += ${used}::size();\n"
  done
  kind="add_library($module $module.cpp)"
  [[ $module == app ]] && kind="add_executable(app app.cpp)"
  printf '%s\ntarget_include_directories(%s PUBLIC ..)\n' "$kind" "$module" | put "$module/CMakeLists.txt"
  [[ -n $links ]] && printf 'target_link_libraries(%s PUBLIC%s)\n' "$module" "$links" >>"$module/CMakeLists.txt"
  printf '#pragma once\n\nnamespace %s {\n\nint size();\n\n}  // namespace %s\n' "$module" "$module" |
    put "$module/$module.hpp"
  {
    printf '#include "%s/%s.hpp"\n\n%b\nnamespace %s {\n\n' "$module" "$module" "$includes" "$module"
    printf 'int size() {\n  int total = 1;\n%b  return total;\n}\n\n}  // namespace %s\n' "$calls" "$module"
  } | put "$module/$module.cpp"
done
printf '%b' "$root_lists" | put CMakeLists.txt
# CRAP reads the coverage that the tests leave in the work tree.
printf '[crap]\nreports = ["coverage.lcov"]\ncommand = "ctest"\n' | put .quorvell/policy.toml
printf 'coverage.lcov\n' | put .gitignore
printf '#include "app/app.hpp"\n#include "ui/ui.hpp"\n\nint main() { return ui::size() > 0 ? 0 : 1; }\n' >>app/app.cpp
commit "A workbench of seven modules"
first_bench="$(git rev-parse HEAD)"
git checkout -q -b quorvell/save-layouts
# The first turn: saving a layout makes geometry reach up into io, a cycle.
put geometry/geometry.cpp <<'EOF'
#include "geometry/geometry.hpp"

#include "core/core.hpp"
#include "io/io.hpp"

namespace geometry {

int size() {
  int total = 1;
  total += core::size();
  return total;
}

int saved() { return io::size(); }

}  // namespace geometry
EOF
printf 'add_library(geometry geometry.cpp)\ntarget_include_directories(geometry PUBLIC ..)\ntarget_link_libraries(geometry PUBLIC core io)\n' |
  put geometry/CMakeLists.txt
commit "Layouts are saved through io"
second_bench="$(git rev-parse HEAD)"
# The second turn: core, which everything uses, now leans on ui.
put core/core.cpp <<'EOF'
#include "core/core.hpp"

#include "ui/ui.hpp"

namespace core {

int size() { return 1; }

// Branches on what the user asked for, untested.
int theme(int asked) {
  if (asked < 0) return 0;
  if (asked == 1) return ui::size();
  if (asked == 2) return 2;
  if (asked > 10 && asked < 20) return asked - 10;
  return asked % 3 == 0 ? 3 : 4;
}

}  // namespace core
EOF
printf 'add_library(core core.cpp)\ntarget_include_directories(core PUBLIC ..)\ntarget_link_libraries(core PUBLIC ui)\n' |
  put core/CMakeLists.txt
commit "The core reads the theme the user chose"
third_bench="$(git rev-parse HEAD)"
git checkout -q master
{
  for module in "${modules[@]}"; do
    printf 'SF:%s/%s.cpp\n' "$module" "$module"
    for line in $(seq 1 20); do printf 'DA:%s,%s\n' "$line" $((line % 3 == 0 ? 0 : 4)); done
    printf 'end_of_record\n'
  done
} >coverage.lcov
# Written after the sources, as a test run after the last commit would.
find . -path ./.git -prune -o -type f -exec touch -d "@$tick" {} +
touch -d "@$((tick + 600))" coverage.lcov
"$tool" "$bench" "$work/workbench.json" \
  stream.t1 "$first_bench" "$second_bench" stream.t2 "$second_bench" "$third_bench" \
  stream.branch "$first_bench" "$third_bench" \
  checkout.first "$first_bench" checkout.branch "$third_bench" checkout.main master

gzip -9 -n -c "$work/guide.json" >"$out/guideArchitecture.json.gz"
gzip -9 -n -c "$work/workbench.json" >"$out/workbenchArchitecture.json.gz"
if [[ ${2:-} == --check ]]; then
  # Which outside tools a language finds is this computer's, not the reading's.
  python3 - "$committed" "$out" <<'EOF'
import gzip, json, sys
def read(folder, name):
    data = json.loads(gzip.open(f"{folder}/{name}").read())
    for language in data["languages"]:
        for tool in language["tools"]:
            tool.pop("found")
    return data
failed = [name for name in ("guideArchitecture.json.gz", "workbenchArchitecture.json.gz") if read(sys.argv[1], name) != read(sys.argv[2], name)]
for name in failed:
    print(f"{name} is not what testing/demo/make_architecture.sh makes: run it again and commit what it writes")
sys.exit(1 if failed else 0)
EOF
  exit
fi
ls -l "$out"
