#!/usr/bin/python3.11
"""Writes the coverage reports the coverage benchmark reads, once per build folder.

Usage: bench_reports.py BUILD_FOLDER

qv_model's tests are built with gcc's --coverage in a temporary build folder
outside the checkout (the build maps the checkout's own paths out of its
objects, which would leave lcov no folder to find the sources in) and run; lcov 1.16 captures their LCOV report and gcovr 5.2 writes the
Cobertura XML of the same run. Each is then scaled to about 200 MB by
repeating its records (LCOV) or classes (Cobertura) under the other paths
tracked in this repository, taken in turn. Everything lands in
BUILD_FOLDER/coverage-bench; once the reports are there, a later run only
says so. Progress goes to standard error.

The build honours CMAKE_BUILD_PARALLEL_LEVEL.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCALED_BYTES = 200_000_000
TEST_PROGRAM = "qv_model_tests"
REPORTS = ("lcov.info", "cobertura.xml", "lcov-scaled.info", "cobertura-scaled.xml", "tracked.txt")


def say(text):
    print(f"coverage bench inputs: {text}", file=sys.stderr, flush=True)


def run(command, **options):
    """Runs quietly (lcov 1.16 warns of its own Perl on every run); a failure shows what the tool said."""
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **options)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        raise SystemExit(f"coverage bench inputs: {' '.join(command)} failed (exit status {done.returncode})")


def tracked_paths():
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], check=True, capture_output=True).stdout
    return [path for path in listed.decode().split("\0") if path]


def measured_run(build, reports):
    say("building qv_model's tests with --coverage (the first time takes a minute)")
    started = time.monotonic()
    run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=", "-DQV_TESTS=ON",
         "-DQV_BENCH=OFF", "-DQV_SANITIZE=OFF", "-DCMAKE_C_FLAGS=--coverage", "-DCMAKE_CXX_FLAGS=--coverage"])
    run(["cmake", "--build", build, "--target", TEST_PROGRAM])
    objects = os.path.join(build, "libs", "qv_model")
    run(["lcov", "--quiet", "--zerocounters", "--directory", objects])
    say(f"built in {time.monotonic() - started:.0f} s; running {TEST_PROGRAM}")
    run([os.path.join(objects, TEST_PROGRAM)], cwd=build)
    say("lcov --capture and gcovr --cobertura")
    run(["lcov", "--quiet", "--capture", "--directory", objects, "--base-directory", ROOT,
         "--output-file", os.path.join(reports, "lcov.info")])
    run(["gcovr", "--root", ROOT, "--cobertura", os.path.join(reports, "cobertura.xml"), objects], cwd=build)


def scaled_lcov(text, tracked):
    """The report, then its records again under the tracked paths in turn, to SCALED_BYTES."""
    records = [record + "end_of_record\n" for record in text.split("end_of_record\n") if "SF:" in record]
    parts = [text]
    size = len(text)
    at = 0
    while size < SCALED_BYTES:
        for record in records:
            copy = re.sub(r"^SF:.*$", lambda _: f"SF:{ROOT}/{tracked[at % len(tracked)]}", record, count=1,
                          flags=re.M)
            at += 1
            parts.append(copy)
            size += len(copy)
    return "".join(parts)


def scaled_cobertura(text, tracked):
    """The report with its packages' classes again under the tracked paths in turn, to SCALED_BYTES."""
    start = text.index("<packages>") + len("<packages>")
    end = text.rindex("</packages>")
    packages = text[start:end]
    parts = [text[:end]]
    size = len(text)
    at = 0
    class_head = re.compile(r'<class name="[^"]*" filename="[^"]*"')

    def renamed(_):
        nonlocal at
        path = tracked[at % len(tracked)]
        at += 1
        return f'<class name="{re.sub(r"[^A-Za-z0-9]", "_", path)}" filename="{path}"'

    while size < SCALED_BYTES:
        copy = class_head.sub(renamed, packages)
        parts.append(copy)
        size += len(copy)
    parts.append(text[end:])
    return "".join(parts)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.join(os.path.realpath(argv[1]), "coverage-bench")
    reports = os.path.join(folder, "reports")
    if all(os.path.exists(os.path.join(reports, name)) for name in REPORTS):
        say(f"reusing the reports in {reports}")
        return 0
    shutil.rmtree(reports, ignore_errors=True)
    os.makedirs(reports)
    with tempfile.TemporaryDirectory(prefix="qv-coverage-bench-") as build:
        measured_run(build, reports)
    tracked = tracked_paths()
    say(f"scaling both reports to about {SCALED_BYTES // 1_000_000} MB over {len(tracked)} tracked paths")
    for name, scale in (("lcov.info", scaled_lcov), ("cobertura.xml", scaled_cobertura)):
        with open(os.path.join(reports, name), encoding="utf-8") as report:
            text = report.read()
        stem, suffix = os.path.splitext(name)
        # Written under a temporary name, so that an interrupted run leaves no report that looks whole.
        target = os.path.join(reports, f"{stem}-scaled{suffix}")
        with open(target + ".part", "w", encoding="utf-8") as out:
            out.write(scale(text, tracked))
        os.replace(target + ".part", target)
    with open(os.path.join(reports, "tracked.txt") + ".part", "w", encoding="utf-8") as out:
        out.write("".join(path + "\n" for path in tracked))
    os.replace(os.path.join(reports, "tracked.txt") + ".part", os.path.join(reports, "tracked.txt"))
    say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
