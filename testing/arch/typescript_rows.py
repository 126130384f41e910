#!/usr/bin/python3.11
"""Prints the stored JavaScript and TypeScript rows of a readings store as JSON, for check_typescript.mjs.

Usage: typescript_rows.py STORE CHECKOUT

One JSON list on standard output: for every row whose blob stands in the
checkout's trees under a JavaScript or TypeScript extension, one entry per such
path {blob, path, text: the blob's bytes in base64, types, additions, imports}
(the decoded record's lists, CBOR keys kept). A row that does not decode is an
entry with `error` instead of the lists.

Run it with Debian's python3.11, whose python3-cbor2 decodes the rows.
"""

import base64
import json
import os
import sys

import cbor2

from check_rows import blob_paths, blob_texts, decompress, repositories, stored_rows

EXTENSIONS = {"js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts"}


def script_path(path):
    name = os.path.basename(path)
    return "." in name and name.rpartition(".")[2] in EXTENSIONS


def entries(store, checkout):
    where = {}
    for repository in repositories(checkout):
        for blob, paths in blob_paths(repository).items():
            where.setdefault(blob, (repository, [p for p in paths if script_path(p)]))
    rows = [(blob, value) for blob, value in stored_rows(store) if blob in where and where[blob][1]]
    texts = {}
    for repository in {where[blob][0] for blob, _ in rows}:
        texts.update(blob_texts(repository, [blob for blob, _ in rows if where[blob][0] == repository]))
    found = []
    for blob, value in rows:
        try:
            record = cbor2.loads(decompress(value))
            if not isinstance(record, dict):
                raise ValueError(f"a {type(record).__name__}, not a map")
            lists = {key: record.get(key, []) for key in ("types", "additions", "imports")}
        except (SystemExit, ValueError, cbor2.CBORDecodeError) as error:
            lists = {"error": str(error)}
        text = base64.b64encode(texts[blob]).decode()
        for path in where[blob][1]:
            found.append({"blob": blob, "path": path, "text": text, **lists})
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    json.dump(entries(argv[1], argv[2]), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
