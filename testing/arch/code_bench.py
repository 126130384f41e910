#!/usr/bin/python3.11
"""Times the C, C++, C#, Java, Kotlin and Go readers over their corpora beside
universal-ctags and beside the bare parse.

Usage: code_bench.py TOOL BUILD_FOLDER

  TOOL          the qv_read_facts program of a release build
  BUILD_FOLDER  where code_corpora.sh and cmake_corpora.sh laid out the corpora

For each corpus: the CPU seconds of the reader reading every file on one
thread, those of ctags tagging the same files and their ratio beside its
target; then the CPU seconds of the bare parse with the reader's grammar (what
no walk can go below) and the reader's ratio to it beside its target; then
those of the bare parse followed by a cursor over every node, and their ratio
to the parse alone, which is what seeing each node adds before a reader does
anything with it; and the wall time of the reader on every core and of ctags. Both read the files from
disk and print nothing per file, so the figures are the parsing and the walk.
A ratio over its target is marked.

The C and C++ reader parses a prepared text, not the text as stored, and
mends what the grammar could not take by parsing the edited pieces again; a
second table gives the CPU seconds of making that tree alone, its ratio to
the bare parse, and the reader's ratio to it: what the reader's walk adds.
"""

import glob
import os
import resource
import subprocess
import sys
import tempfile
import time

import check_code

GO = "/usr/share/go-1.19/src"
# What a reader may take beyond the bare parse of the same files.
PARSE_TARGET = 1.25
CORPORA = [
    # (language, name, folders under the build folder or absolute (globs), ctags's parser, target ratio to ctags, if any)
    ("C", "linux-libc-dev", ["corpora/code/linux-libc-dev"], "C", None),
    ("C++", "boost headers", ["/usr/include/boost"], "C++", 4.0),
    ("C#", "keepass2 and mono", ["corpora/msbuild/keepass2-*", "corpora/msbuild/mono-*"], "C#", None),
    ("Java", "java.base", ["corpora/code/java/java.base"], "Java", 3.0),
    ("Kotlin", "kotlin", ["corpora/code/kotlin/kotlin-*"], "Kotlin", None),
    ("Go", "Go standard library", [GO], "Go", 3.0),
]


def reading_name(language, path):
    """The name the reader is given: a ".h" file is read as C++, so C headers
    are named as C sources."""
    if language == "C" and path.endswith(".h"):
        return path[:-2] + ".c"
    return path


def folders_of(build, patterns):
    found = []
    for pattern in patterns:
        found += sorted(glob.glob(os.path.join(build, pattern)))
    return found


def timed(command, listing):
    """(CPU seconds of the command and all it started, wall seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    subprocess.run(command, input=listing, stdout=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, wall


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, build = os.path.realpath(argv[1]), argv[2]
    cores = os.cpu_count()
    print(f"{'corpus':<20}{'files':>7}{'MB':>5}{'reader CPU s':>14}{'ctags CPU s':>13}{'ratio':>7}{'target':>7}"
          f"{'parse CPU s':>13}{'ratio':>7}{'target':>7}{'walk CPU s':>12}{'ratio':>7}{'reader wall s':>15}{'ctags wall s':>14}")
    prepared = []
    for language, name, patterns, parser, target in CORPORA:
        files = check_code.corpus_files(language, folders_of(build, patterns))
        size = sum(os.path.getsize(f) for f in files) / 1e6
        pairs = "".join(f"{reading_name(language, f)}\t{f}\n" for f in files).encode()
        plain = "".join(f + "\n" for f in files).encode()
        # ctags writes and sorts its tag file as it does by default; a first
        # run warms the page cache for both.
        with tempfile.TemporaryDirectory() as folder:
            ctags = ["ctags", f"--languages={parser}", f"--language-force={parser}", "-f",
                     os.path.join(folder, "tags"), "-L", "-"]
            timed(ctags, plain)
            reader_cpu, _ = timed([tool, "--quiet"], pairs)
            parse_cpu, _ = timed([tool, "--parse-only"], pairs)
            walk_cpu, _ = timed([tool, "--walk-only"], pairs)
            if language in ("C", "C++"):
                tree_cpu, _ = timed([tool, "--tree-only"], pairs)
                prepared.append((name, reader_cpu, parse_cpu, tree_cpu))
            _, reader_wall = timed([tool, "--quiet", "--threads", str(cores)], pairs)
            ctags_cpu, ctags_wall = timed(ctags, plain)
        ratio = reader_cpu / ctags_cpu if ctags_cpu else float("inf")
        over_parse = reader_cpu / parse_cpu if parse_cpu else float("inf")
        marks = ([] if target is None or ratio <= target else ["over the ctags target"]) + \
                ([] if over_parse <= PARSE_TARGET else ["over the parse target"])
        mark = "".join("  " + m for m in marks)
        over_walk = walk_cpu / parse_cpu if parse_cpu else float("inf")
        print(f"{name:<20}{len(files):>7}{size:>5.0f}{reader_cpu:>14.1f}{ctags_cpu:>13.1f}{ratio:>6.1f}x"
              f"{'-' if target is None else f'{target:.0f}x':>7}{parse_cpu:>13.1f}{over_parse:>6.2f}x{PARSE_TARGET:>6.2f}x"
              f"{walk_cpu:>12.1f}{over_walk:>6.2f}x{reader_wall:>15.1f}{ctags_wall:>14.1f}{mark}")
    print(f"reader wall times on {cores} threads, ctags's on one")
    print()
    print(f"{'C and C++':<20}{'reader CPU s':>14}{'parse CPU s':>13}{'tree CPU s':>12}{'of parse':>10}{'reader of tree':>16}")
    for name, reader_cpu, parse_cpu, tree_cpu in prepared:
        print(f"{name:<20}{reader_cpu:>14.1f}{parse_cpu:>13.1f}{tree_cpu:>12.1f}"
              f"{tree_cpu / parse_cpu if parse_cpu else float('inf'):>9.2f}x"
              f"{reader_cpu / tree_cpu if tree_cpu else float('inf'):>15.2f}x")
    print("tree: the text prepared, parsed and repaired as the reader does it, before its walk")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
