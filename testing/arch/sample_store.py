#!/usr/bin/python3.11
"""Makes a readings store of one commit's source files, for check_rows.py to check.

Usage: sample_store.py CHECKOUT STORE TOOL [REV]

  CHECKOUT  a git checkout
  STORE     the store file to write (a file there is replaced)
  TOOL      the qv_read_facts program
  REV       the commit whose tree is read (default HEAD)

Every blob of the tree under an extension of a code language gets one row in
`readings`: the reader's record as TOOL prints it, compressed by the zstd
program at level 1, as the program stores it. This stands in for the program's
own store only where the readers are checked against ctags; the window's proof
uses the store the program wrote itself.
"""

import os
import sqlite3
import sys

from check_rows import CTAGS_LANGUAGES, Files, blob_texts, readings, run

SCHEMA = """
CREATE TABLE readers (version TEXT NOT NULL);
CREATE TABLE readings (blob TEXT PRIMARY KEY, facts BLOB NOT NULL) WITHOUT ROWID;
"""


def write_store(store, rows):
    """A store holding the given (blob id, uncompressed value) rows."""
    if os.path.exists(store):
        os.remove(store)
    with sqlite3.connect(store) as connection:
        connection.executescript(SCHEMA)
        connection.executemany("INSERT INTO readings (blob, facts) VALUES (?, ?)",
                               [(blob, run(["zstd", "-1", "-q", "-c"], input=value)) for blob, value in rows])
    connection.close()


def source_blobs(checkout, rev):
    """(blob id, path) of every file of the tree under a code language's extension."""
    out = run(["git", "-C", checkout, "ls-tree", "-r", "-z", "--full-tree", rev])
    found = {}
    for entry in out.split(b"\0"):
        info, _, path = entry.partition(b"\t")
        if not info:
            continue
        _, kind, oid = info.decode().split(" ")
        path = path.decode("utf-8", errors="surrogateescape")
        if kind == "blob" and "." in os.path.basename(path) and path.rpartition(".")[2] in CTAGS_LANGUAGES:
            found.setdefault(oid, path)
    return sorted(found.items())


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    checkout, store, tool = argv[1:4]
    blobs = source_blobs(checkout, argv[4] if len(argv) == 5 else "HEAD")
    texts = blob_texts(checkout, [blob for blob, _ in blobs])
    with Files() as files:
        read = readings(tool, [(path, files.write(path, texts[blob])) for blob, path in blobs])
    write_store(store, [(blob, value) for (blob, _), (value, _) in zip(blobs, read)])
    print(f"{len(blobs)} rows written to {store}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
