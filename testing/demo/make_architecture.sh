#!/usr/bin/env bash
# Makes the architecture files that the page's demo reads, from the
# architecture commands' own reading of two small real checkouts:
#   guideArchitecture.json.gz      the user guide's story, the tide gauge service (Rust);
#   workbenchArchitecture.json.gz  team mode's C++ workbench of seven modules, whose
#                                 branch adds a cycle and an unstable dependency.
# Both land in ui/desktop/src/demo/architecture/.
#
#   testing/demo/make_architecture.sh [BUILD_FOLDER]   (default build/dev)
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build/dev}"
tool="$build/apps/desktop/architecture_sample"
out="$here/ui/desktop/src/demo/architecture"
[[ -x "$tool" ]] || { echo "build the architecture_sample target first ($tool)" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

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
put Cargo.toml <<'EOF'
[workspace]
members = ["readings", "status", "server"]
resolver = "2"
EOF
put readings/Cargo.toml <<'EOF'
[package]
name = "readings"
version = "0.1.0"
edition = "2021"
EOF
put readings/src/lib.rs <<'EOF'
//! Readings that the tide gauges send.

pub mod gauge;

pub use gauge::{Gauge, Reading};
EOF
put readings/src/gauge.rs <<'EOF'
/// One water level, in millimetres above chart datum.
#[derive(Clone, Debug, PartialEq)]
pub struct Reading {
    pub at_ms: u64,
    pub level_mm: i32,
}

/// A gauge and what it sent last.
#[derive(Clone, Debug)]
pub struct Gauge {
    pub id: String,
    pub name: String,
    pub last: Option<Reading>,
}

impl Gauge {
    pub fn new(id: &str, name: &str) -> Self {
        Gauge { id: id.to_string(), name: name.to_string(), last: None }
    }

    pub fn record(&mut self, reading: Reading) {
        match &self.last {
            Some(last) if last.at_ms >= reading.at_ms => {}
            _ => self.last = Some(reading),
        }
    }
}
EOF
put status/Cargo.toml <<'EOF'
[package]
name = "status"
version = "0.1.0"
edition = "2021"

[dependencies]
readings = { path = "../readings" }
EOF
put status/src/lib.rs <<'EOF'
//! The status page of every gauge.

pub mod page;

pub use page::{render, Row};
EOF
put status/src/page.rs <<'EOF'
use readings::Gauge;

/// One line of the status page.
#[derive(Debug, PartialEq)]
pub struct Row {
    pub gauge: String,
    pub level: String,
}

pub fn render(gauges: &[Gauge]) -> Vec<Row> {
    gauges
        .iter()
        .map(|gauge| Row {
            gauge: gauge.name.clone(),
            level: match &gauge.last {
                Some(reading) => format!("{} mm", reading.level_mm),
                None => "no reading yet".to_string(),
            },
        })
        .collect()
}
EOF
put server/Cargo.toml <<'EOF'
[package]
name = "server"
version = "0.1.0"
edition = "2021"

[dependencies]
readings = { path = "../readings" }
status = { path = "../status" }
EOF
put server/src/main.rs <<'EOF'
use readings::{Gauge, Reading};
use status::render;

fn main() {
    let mut harbour = Gauge::new("g1", "Harbour mouth");
    harbour.record(Reading { at_ms: 1_000, level_mm: 2_140 });
    for row in render(&[harbour, Gauge::new("g2", "Lock gate")]) {
        println!("{}: {}", row.gauge, row.level);
    }
}
EOF
put README.md <<'EOF'
# Tide gauges

Collects the harbour's tide gauge readings and shows them on a status page.
EOF
commit "Tide gauge readings with a status page"
git checkout -q -b quorvell/stale-gauges
# The first turn: a gauge that stopped reporting is found, and the page warns.
put readings/src/stale.rs <<'EOF'
use crate::Gauge;

/// Whether a gauge has sent nothing for longer than `after_ms`.
pub fn is_stale(gauge: &Gauge, now_ms: u64, after_ms: u64) -> bool {
    match &gauge.last {
        Some(reading) => now_ms.saturating_sub(reading.at_ms) > after_ms,
        None => true,
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::Reading;

    #[test]
    fn quiet_gauges_are_stale() {
        let mut gauge = Gauge::new("g1", "Harbour mouth");
        assert!(is_stale(&gauge, 0, 600_000));
        gauge.record(Reading { at_ms: 0, level_mm: 1 });
        assert!(!is_stale(&gauge, 600_000, 600_000));
        assert!(is_stale(&gauge, 600_001, 600_000));
    }
}
EOF
put readings/src/lib.rs <<'EOF'
//! Readings that the tide gauges send.

pub mod gauge;
pub mod stale;

pub use gauge::{Gauge, Reading};
pub use stale::is_stale;
EOF
put status/src/page.rs <<'EOF'
use readings::{is_stale, Gauge};

/// How long a gauge may stay quiet before the page warns: ten minutes.
pub const STALE_AFTER_MS: u64 = 600_000;

/// One line of the status page.
#[derive(Debug, PartialEq)]
pub struct Row {
    pub gauge: String,
    pub level: String,
    pub warning: Option<String>,
}

pub fn render(gauges: &[Gauge], now_ms: u64) -> Vec<Row> {
    gauges
        .iter()
        .map(|gauge| Row {
            gauge: gauge.name.clone(),
            level: match &gauge.last {
                Some(reading) => format!("{} mm", reading.level_mm),
                None => "no reading yet".to_string(),
            },
            warning: is_stale(gauge, now_ms, STALE_AFTER_MS).then(|| "stopped reporting".to_string()),
        })
        .collect()
}
EOF
put server/src/main.rs <<'EOF'
use readings::{Gauge, Reading};
use status::render;

fn main() {
    let mut harbour = Gauge::new("g1", "Harbour mouth");
    harbour.record(Reading { at_ms: 1_000, level_mm: 2_140 });
    for row in render(&[harbour, Gauge::new("g2", "Lock gate")], 2_000) {
        match row.warning {
            Some(warning) => println!("{}: {} ({})", row.gauge, row.level, warning),
            None => println!("{}: {}", row.gauge, row.level),
        }
    }
}
EOF
commit "The status page warns when a tide gauge stops reporting"
# The second turn: the quiet time is a setting, as the review asked.
put status/src/settings.rs <<'EOF'
/// What the status page can be told, read from the environment.
#[derive(Clone, Debug, PartialEq)]
pub struct Settings {
    pub stale_after_ms: u64,
}

impl Settings {
    pub fn from_minutes(text: Option<&str>) -> Settings {
        let minutes = text.and_then(|text| text.trim().parse::<u64>().ok()).filter(|m| *m > 0).unwrap_or(10);
        Settings { stale_after_ms: minutes * 60_000 }
    }
}
EOF
put status/src/lib.rs <<'EOF'
//! The status page of every gauge.

pub mod page;
pub mod settings;

pub use page::{render, Row};
pub use settings::Settings;
EOF
put status/src/page.rs <<'EOF'
use readings::{is_stale, Gauge};

use crate::Settings;

/// One line of the status page.
#[derive(Debug, PartialEq)]
pub struct Row {
    pub gauge: String,
    pub level: String,
    pub warning: Option<String>,
}

pub fn render(gauges: &[Gauge], now_ms: u64, settings: &Settings) -> Vec<Row> {
    gauges
        .iter()
        .map(|gauge| Row {
            gauge: gauge.name.clone(),
            level: match &gauge.last {
                Some(reading) => format!("{} mm", reading.level_mm),
                None => "no reading yet".to_string(),
            },
            warning: is_stale(gauge, now_ms, settings.stale_after_ms).then(|| "stopped reporting".to_string()),
        })
        .collect()
}
EOF
put server/src/main.rs <<'EOF'
use readings::{Gauge, Reading};
use status::{render, Settings};

fn main() {
    let settings = Settings::from_minutes(std::env::var("STALE_AFTER_MINUTES").ok().as_deref());
    let mut harbour = Gauge::new("g1", "Harbour mouth");
    harbour.record(Reading { at_ms: 1_000, level_mm: 2_140 });
    for row in render(&[harbour, Gauge::new("g2", "Lock gate")], 2_000, &settings) {
        match row.warning {
            Some(warning) => println!("{}: {} ({})", row.gauge, row.level, warning),
            None => println!("{}: {}", row.gauge, row.level),
        }
    }
}
EOF
commit "How long a gauge may stay quiet is a setting"
git checkout -q main
# The documentation stream that landed meanwhile.
put docs/operating.md <<'EOF'
# Operating the gauges

Each gauge sends a reading every minute. The status page lists the last one.
EOF
commit "How to operate the gauges"
tick=$((tick + 3600))
GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" \
  git merge -q --no-ff -m "Land: the status page warns when a tide gauge stops reporting" quorvell/stale-gauges
base="$(git rev-parse main~1)"
first="$(git rev-parse quorvell/stale-gauges~1)"
second="$(git rev-parse quorvell/stale-gauges)"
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
ls -l "$out"
