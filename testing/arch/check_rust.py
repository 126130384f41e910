#!/usr/bin/python3.11
"""Checks the Rust rows of a readings store against universal-ctags, beyond the functions.

Usage: check_rust.py STORE CHECKOUT TOOL

  STORE, CHECKOUT and TOOL as for check_rows.py, which runs first: every row
  is held to the reader's record and its functions to ctags's tags.

Then, for every stored row of a .rs file, the record's types (structs, unions,
enums and traits) are compared by name, kind, scope and line with ctags's
struct, enum and interface tags, and its additions (impl blocks) with ctags's
implementation tags; the supertype of each addition must be the trait the impl
names, none for an inherent impl or an impl of a standard trait, and the
supertypes of each trait its bounds that name project traits. The members
of each type and addition that ctags tags too are compared by name and line
with ctags's field, enumerator and method tags inside it. A difference
that follows from how the reader defines its types, or from what ctags does not
tag (types declared inside macro calls, unions), is counted under its rule in
the printed table; any other difference is printed as "path:line: what" and
makes the exit status 1.

Run it with Debian's python3.11, whose python3-cbor2 decodes the rows.
"""

import collections
import json
import re
import sys

import cbor2

import check_rows
from check_rows import Files, Lines, blob_paths, blob_texts, code_until, decompress, overlaps, readings, \
    repositories, run, rust_test_items, stored_rows, taker

# ctags's kind for each word of a stored type; a union has none, ctags's Rust
# parser does not tag unions.
CTAGS_KINDS = {"struct": "struct", "enum": "enum", "trait": "interface"}
IMPLEMENTATION = "implementation"
# The kinds of a member's tag, by the kind of its owner's tag.
MEMBER_KINDS = {"struct": {"field"}, "enum": {"enumerator"}, "interface": {"method"}, IMPLEMENTATION: {"method"}}

# The names the reader takes for the standard library's, unless the file
# declares or imports its own.
PRELUDE = {"Copy", "Send", "Sized", "Sync", "Unpin", "Drop", "Fn", "FnMut", "FnOnce", "Box", "ToOwned", "Clone",
           "PartialEq", "PartialOrd", "Eq", "Ord", "AsRef", "AsMut", "Into", "From", "Default", "Iterator", "Extend",
           "IntoIterator", "DoubleEndedIterator", "ExactSizeIterator", "Option", "Result", "String", "ToString", "Vec",
           "TryFrom", "TryInto", "FromIterator", "Future", "IntoFuture"}
STANDARD_ROOTS = {"std", "core", "alloc", "Self"}

SAME = "same name, kind, scope and line"
FIRST_LINE = "start at the item's first line, above its name"
LOCAL = "type declared inside a function, kept with no scope"
MACRO = "type declared inside a macro call, which ctags does not tag"
UNION = "union, which ctags's Rust parser does not tag"
TEST_ITEM = "item under a test attribute, not read"
IMPL_SAME = "impl of the same type at the same line"
IMPL_PATH = "impl of a type path (a.B), which ctags names by its last segment"
IMPL_WORD = "impl of a tuple, array, reference or trait-object type, which ctags names by a word in it"
IMPL_UNIT = "impl of a trait for (), which ctags names by the trait"
INHERENT = "inherent impl, no supertype"
STANDARD = "impl of a standard trait, no supertype"
PROJECT = "impl of a project trait, which is its supertype"
SUPERTRAIT = "trait whose project bounds are its supertypes"
MEMBER_SAME = "member of the same name and line"
UNSCOPED = "method ctags tags as a function in the scope around its impl (after a where clause)"
IN_MEMBER = "function inside a member, which ctags takes for a member of its own"
NUMBERED = "numbered field of a tuple struct, which ctags does not tag"
CONSTANT = "associated constant of an impl, which ctags does not tag"
SYNTAX_ERROR = "item where the grammar's tree has a syntax error"
RULE_GROUPS = [
    ("types", [SAME, FIRST_LINE, LOCAL, MACRO, UNION, TEST_ITEM, SUPERTRAIT]),
    ("additions", [IMPL_SAME, IMPL_PATH, IMPL_WORD, IMPL_UNIT, INHERENT, STANDARD, PROJECT]),
    ("members of both", [MEMBER_SAME, UNSCOPED, NUMBERED, CONSTANT, IN_MEMBER]),
    ("by the grammar's tree", [SYNTAX_ERROR]),
]
RULES = [rule for _, rules in RULE_GROUPS for rule in rules]


def read_test_mark(attribute):
    """Whether the reader takes an attribute, white space removed, for a mark of
    test code, so that it does not read the next item."""
    if attribute == "#[test]" or attribute.startswith(("#[cfg(test", "#[cfg(all(test,")) or "cfg(test)" in attribute:
        return True
    any_of = re.fullmatch(r"#\[cfg\(any\((.+)\)\)\]", attribute)
    return any_of is not None and all(
        part == "test" or part.startswith("feature=") and ("test" in part or "bench" in part)
        for part in any_of.group(1).split(","))


def ctags_items(files):
    """The type, implementation and member tags ctags gives for each Rust file,
    and its function tags, which stand for methods it places outside their impl,
    by file name."""
    out = run(["ctags", "--output-format=json", "--fields=+nKZe", "--language-force=Rust", "-f", "-", "-L", "-"],
              input="".join(f + "\n" for f in files).encode())
    found = collections.defaultdict(list)
    for line in out.decode(errors="replace").splitlines():
        tag = json.loads(line)
        if tag.get("_type") == "tag" and tag["kind"] in set(MEMBER_KINDS) | set().union(*MEMBER_KINDS.values()) | {
                "function"}:
            found[tag["path"]].append(tag)
    return found


def dotted(text):
    return ".".join(part.strip() for part in text.split("::"))


def angle_end(text, at):
    """The offset past the "<...>" that opens at `at`."""
    depth = 0
    for i, c in check_rows.code(text, at, True):
        if c == "<":
            depth += 1
        elif c == ">" and text[i - 1] != "-":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def impl_head(text, start):
    """(trait as written or None, generic names) of the impl item at `start`."""
    end = code_until(text, start, "{;", True)
    head = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text[start:end], flags=re.S)
    head = re.sub(r"\bwhere\b.*", "", head, flags=re.S)
    opened = re.match(r"\s*(unsafe\s+)?impl\s*", head)
    if opened is None:
        return None, set()
    at, generics = opened.end(), set()
    if head.startswith("<", at):
        close = angle_end(head, at)
        generics = generic_names(head[at + 1:close - 1])
        at = close
    rest = head[at:]
    # " for " at angle depth 0 parts the trait from the type.
    depth = 0
    for i, c in enumerate(rest):
        depth += {"<": 1, ">": -1 if rest[i - 1:i] != "-" else 0}.get(c, 0)
        if depth == 0 and re.match(r"\sfor\s", rest[i:i + 5]) and i > 0:
            return rest[:i].strip(), generics
    return None, generics


def trait_bounds(text, start, name):
    """(the bounds as written after the trait's ":", generic names) of the trait item at `start`."""
    end = code_until(text, start, "{;", True)
    head = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text[start:end], flags=re.S)
    named = re.search(r"\btrait\s+" + re.escape(name) + r"\b\s*", head)
    if named is None:
        return [], set()
    at, generics = named.end(), set()
    if head.startswith("<", at):
        close = angle_end(head, at)
        generics = generic_names(head[at + 1:close - 1])
        at = close
    rest = head[at:].lstrip()
    if not rest.startswith(":"):
        return [], generics
    bounds = re.split(r"\bwhere\b", rest[1:], maxsplit=1)[0]
    return [b.strip() for b in split_top(bounds, "+") if b.strip()], generics


def generic_names(parameters):
    """The names of the type and const parameters written between "<" and ">"."""
    found = set()
    for parameter in split_top(parameters, ","):
        name = re.match(r"\s*(const\s+)?([A-Za-z_]\w*)", parameter)
        if name and not parameter.strip().startswith("'"):
            found.add(name.group(2))
    return found


def split_top(text, separator):
    """The parts of a text between separators at bracket depth 0."""
    parts, depth, part = [], 0, ""
    for i, c in enumerate(text):
        if c in "<([":
            depth += 1
        elif c in ">)]" and text[i - 1:i] != "-":
            depth -= 1
        if c == separator and depth == 0:
            parts.append(part)
            part = ""
        else:
            part += c
    return parts + [part]


def standard_names(text):
    """The names the file's use declarations bring from std, core or alloc, and
    the prelude names it neither declares nor imports from elsewhere."""
    brought, elsewhere = set(), set()
    for use in re.finditer(r"\buse\s+(::\s*)?(\w+)\s*::([^;]*);", text):
        words = set(re.findall(r"\b(?:as\s+)?([A-Za-z_]\w*)", use.group(3)))
        (brought if use.group(2) in ("std", "core", "alloc") else elsewhere).update(words)
    declared = set(re.findall(r"\b(?:struct|enum|union|trait|type)\s+([A-Za-z_]\w*)", text))
    return brought | (PRELUDE - declared - elsewhere)


def is_standard(name, generics, standard):
    """Whether a dotted trait name stands for no project type: a standard path,
    a standard name or a generic parameter."""
    head = name.split(".")[0]
    return head in STANDARD_ROOTS or head in generics or head in standard


def trait_name(written):
    """The dotted name of a trait as written, past its generic arguments."""
    return dotted(re.split(r"[<(]", written.lstrip("!?").strip(), maxsplit=1)[0].strip())


def compare(lines, record, tags, errors=()):
    """Pairs the stored types and additions with ctags's tags; gives the rule
    counts and the unexplained differences as (line, what)."""
    text = lines.text
    counts, faults = collections.Counter(), []
    members = [t for t in tags if t["kind"] not in MEMBER_KINDS]
    left = [t for t in tags if t["kind"] in MEMBER_KINDS]
    take = taker(left)
    take_unscoped = taker(members)

    def compare_members(stored, tag, span):
        """Pairs the members of a stored type or addition with the member tags
        ctags places in its tag, within the item's lines."""
        scope = (tag["scope"] + "::" if tag.get("scope") else "") + tag["name"]
        inside = [t for t in members if t["kind"] in MEMBER_KINDS[tag["kind"]] and t.get("scope") == scope
                  and t.get("scopeKind") == tag["kind"] and span["line"] <= t["line"] <= span["end_line"]]
        for t in inside:
            members.remove(t)
        take_member = taker(inside)
        for member in stored["members"]:
            if take_member(lambda t: t["name"] == member["name"] and t["line"] == member["line"]) is not None:
                counts[MEMBER_SAME] += 1
            elif member["kind"] == "method" and take_unscoped(
                    lambda t: t["kind"] == "function" and t.get("scope") == tag.get("scope")
                    and t["name"] == member["name"] and t["line"] == member["line"]) is not None:
                counts[UNSCOPED] += 1
            elif tag["kind"] == "struct" and member["name"].isdigit():
                counts[NUMBERED] += 1
            elif tag["kind"] == IMPLEMENTATION and member["kind"] == "field":
                counts[CONSTANT] += 1
            elif broken(member["line"], member["line"]):
                counts[SYNTAX_ERROR] += 1
            else:
                faults.append((member["line"], f"member {member['name']} of {tag['name']} has no ctags tag"))
        bodies = [(m["line"], item_end(lines, m["line"])) for m in stored["members"]]
        for t in inside:
            if any(first < t["line"] <= last for first, last in bodies):
                counts[IN_MEMBER] += 1
            elif broken(t["line"], t["line"]):
                counts[SYNTAX_ERROR] += 1
            else:
                faults.append((t["line"], f"ctags tags {t['kind']} {t['name']} in {scope}, "
                               "which the stored members lack"))

    def broken(first, last):
        return overlaps(errors, first, last)

    def at_line(line, first, last):
        return line == first or first < line <= last

    standard = None
    for stored in record.get("types", []):
        span, name, kind = stored["span"], stored["name"], CTAGS_KINDS.get(stored["word"])
        first, last = span["line"], span["end_line"]
        tag = take(lambda t: t["kind"] == kind and t["name"] == name and t["line"] == first) or take(
            lambda t: t["kind"] == kind and t["name"] == name and first < t["line"] <= last)
        if stored["word"] == "trait":
            bounds, generics = trait_bounds(text, lines_offset(lines, span["start"]), name)
            if standard is None:
                standard = standard_names(text)
            wanted = [(trait_name(b), False) for b in bounds if re.fullmatch(r"[\w:\s]+(<.*>)?", b, flags=re.S)
                      and not is_standard(trait_name(b), generics, standard)]
            supers = [(s["name"], s.get("implements")) for s in stored["supers"]]
            if supers != wanted:
                faults.append((first, f"trait {name} has the supertypes {supers or 'none'}, "
                               f"where its bounds give {wanted or 'none'}"))
            elif wanted:
                counts[SUPERTRAIT] += 1
        if tag is not None:
            compare_members(stored, tag, span)
            if tag["line"] != first:
                counts[FIRST_LINE] += 1
            scope = dotted(tag.get("scope", "")) if tag.get("scopeKind") == "module" else None
            if scope is not None and scope == stored["scope"] or not tag.get("scope") and not stored["scope"]:
                counts[SAME] += tag["line"] == first
                continue
            if not stored["scope"] and tag.get("scopeKind") in ("function", "method"):
                counts[LOCAL] += 1
                continue
            faults.append((first, f"{stored['word']} {name} has the scope \"{stored['scope']}\", "
                           f"ctags's is {tag.get('scope', '')} ({tag.get('scopeKind', 'none')})"))
        elif re.compile(r"(\w+\s*::\s*)*\w+\s*!").match(text, lines_offset(lines, span["start"])) and re.search(
                r"\b" + stored["word"] + r"\s+" + re.escape(name) + r"\b", lines.line(first)):
            counts[MACRO] += 1
        elif stored["word"] == "union":
            counts[UNION] += 1
        elif broken(first, last):
            counts[SYNTAX_ERROR] += 1
        else:
            faults.append((first, f"{stored['word']} {name} has no ctags tag"))

    for addition in record.get("additions", []):
        span, to = addition["span"], addition["to"]
        first = span["line"]
        head_end = lines.line_of(code_until(text, lines_offset(lines, span["start"]), "{;", True))

        def naming(tag):
            if tag["kind"] != IMPLEMENTATION or not at_line(tag["line"], first, head_end):
                return None
            if tag["name"] == to:
                return IMPL_SAME
            if to.endswith("." + tag["name"]):
                return IMPL_PATH
            words = re.findall(r"\w+", to)
            if not re.fullmatch(r"[\w.]+", to) and tag["name"] in words:
                return IMPL_WORD
            trait, _ = impl_head(text, lines_offset(lines, span["start"]))
            if not words and trait is not None and tag["name"] == trait_name(trait).rpartition(".")[2]:
                return IMPL_UNIT
            return None

        tag = take(lambda t: t["line"] == first and naming(t)) or take(naming)
        if tag is not None:
            counts[naming(tag)] += 1
            compare_members(addition, tag, span)
        elif broken(first, span["end_line"]):
            counts[SYNTAX_ERROR] += 1
        else:
            faults.append((first, f"impl of {to} has no ctags tag"))

        trait, generics = impl_head(text, lines_offset(lines, span["start"]))
        supers = [(s["name"], s.get("implements")) for s in addition["supers"]]
        if trait is None:
            rule, wanted = INHERENT, []
        else:
            if standard is None:
                standard = standard_names(text)
            name = trait_name(trait)
            if is_standard(name, generics, standard):
                rule, wanted = STANDARD, []
            else:
                rule, wanted = PROJECT, [(name, True)]
        if supers == wanted:
            counts[rule] += 1
        else:
            faults.append((first, f"impl of {to} has the supertypes {supers or 'none'}, "
                           f"where {trait or 'an inherent impl'} gives {wanted or 'none'}"))

    tests = None
    for tag in left:
        if tests is None:
            tests = rust_test_items(lines, read_test_mark)
        if any(a <= tag["line"] <= b for a, b in tests):
            counts[TEST_ITEM] += 1
        elif broken(tag["line"], item_end(lines, tag["line"])):
            counts[SYNTAX_ERROR] += 1
        else:
            faults.append((tag["line"], f"ctags tags {tag['kind']} {tag['name']}"
                           f"{' in ' + tag['scope'] if tag.get('scope') else ''}, which the stored record lacks"))
    return counts, faults


def item_end(lines, line):
    """The last line of the item that begins at a line: its block's closing
    brace, or the line of its ";"."""
    text = lines.text
    end = code_until(text, lines.starts[line - 1], "{;", True)
    if end < len(text) and text[end] == "{":
        end = check_rows.block_end(text, end, True)
    return lines.line_of(end)


def lines_offset(lines, byte):
    """The offset in the decoded text of a byte offset of the file."""
    return len(lines.text.encode()[:byte].decode(errors="replace"))


class Report:
    def __init__(self):
        self.counts = collections.Counter()
        self.faults = []
        self.files = 0

    def print(self, out):
        check_rows.print_rule_counts(f"{self.files} Rust files' types and additions compared with ctags", RULE_GROUPS,
                                     self.counts, self.faults, out)


def check(store, checkout, tool, out=sys.stdout):
    """The Rust rows' types and additions held to ctags's tags."""
    report = Report()
    where = {}
    for repository in repositories(checkout):
        for blob, paths in blob_paths(repository).items():
            where.setdefault(blob, (repository, paths))
    rows = {}
    for blob, value in stored_rows(store):
        paths = where.get(blob, (None, []))[1]
        rust = [p for p in paths if p.endswith(".rs")]
        if rust:
            try:
                rows[blob] = (rust[0], cbor2.loads(decompress(value)))
            except (SystemExit, ValueError, cbor2.CBORDecodeError):
                pass  # check_rows.py reports it
    by_repository = collections.defaultdict(list)
    for blob in sorted(rows):
        by_repository[where[blob][0]].append(blob)
    with Files() as files:
        entries = []
        for repository, blobs in by_repository.items():
            texts = blob_texts(repository, blobs)
            entries += [(blob, files.write(rows[blob][0], texts[blob]), texts[blob]) for blob in blobs]
        read = readings(tool, [(rows[blob][0], file) for blob, file, _ in entries])
        tags = ctags_items([file for _, file, _ in entries])
        for (blob, file, text), (_, errors) in zip(entries, read):
            path, record = rows[blob]
            report.files += 1
            counts, faults = compare(Lines(text), record if isinstance(record, dict) else {}, tags[file], errors)
            report.counts.update(counts)
            report.faults += [f"{path}:{line}: {what}" for line, what in sorted(faults)]
    report.print(out)
    return report


if __name__ == "__main__":
    sys.exit(check_rows.main(sys.argv, (check_rows.check, check), __doc__))
