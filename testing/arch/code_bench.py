#!/usr/bin/python3.11
"""Times the C++, Java and Go readers over their corpora beside universal-ctags.

Usage: code_bench.py TOOL BUILD_FOLDER

  TOOL          the qv_read_facts program of a release build
  BUILD_FOLDER  where code_corpora.sh laid out the corpora

For each corpus: the CPU seconds of the reader reading every file on one
thread, those of ctags tagging the same files, their ratio beside its target,
the CPU seconds of the bare parse with the reader's grammar (what no walk can
go below), and the wall time of the reader on every core and of ctags. Both read the files
from disk and print nothing per file, so the figures are the parsing and the
walk. A ratio over its target is marked.
"""

import os
import resource
import subprocess
import sys
import tempfile
import time

import check_code

GO = "/usr/share/go-1.19/src"
CORPORA = [
    # (language, name, folder under the build folder or absolute, ctags's parser, target ratio)
    ("C++", "boost headers", "/usr/include/boost", "C++", 4.0),
    ("Java", "java.base", "corpora/code/java/java.base", "Java", 3.0),
    ("Go", "Go standard library", GO, "Go", 3.0),
]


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
    print(f"{'corpus':<22}{'files':>7}{'MB':>7}{'reader CPU s':>14}{'ctags CPU s':>13}{'ratio':>8}{'target':>8}"
          f"{'parse CPU s':>13}{'reader wall s':>15}{'ctags wall s':>14}")
    for language, name, folder, parser, target in CORPORA:
        files = check_code.corpus_files(language, [os.path.join(build, folder)])
        size = sum(os.path.getsize(f) for f in files) / 1e6
        pairs = "".join(f"{f}\t{f}\n" for f in files).encode()
        plain = "".join(f + "\n" for f in files).encode()
        # ctags writes and sorts its tag file as it does by default; a first
        # run warms the page cache for both.
        with tempfile.TemporaryDirectory() as folder:
            ctags = ["ctags", f"--languages={parser}", f"--language-force={parser}", "-f",
                     os.path.join(folder, "tags"), "-L", "-"]
            timed(ctags, plain)
            reader_cpu, _ = timed([tool, "--quiet"], pairs)
            parse_cpu, _ = timed([tool, "--parse-only"], pairs)
            _, reader_wall = timed([tool, "--quiet", "--threads", str(cores)], pairs)
            ctags_cpu, ctags_wall = timed(ctags, plain)
        ratio = reader_cpu / ctags_cpu if ctags_cpu else float("inf")
        mark = "" if ratio <= target else "  over the target"
        print(f"{name:<22}{len(files):>7}{size:>7.0f}{reader_cpu:>14.1f}{ctags_cpu:>13.1f}{ratio:>7.1f}x"
              f"{target:>7.0f}x{parse_cpu:>13.1f}{reader_wall:>15.1f}{ctags_wall:>14.1f}{mark}")
    print(f"reader wall times on {cores} threads, ctags's on one")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
