#!/usr/bin/python3.11
"""Checks the rows of a readings store against the program's reader and against universal-ctags.

Usage: check_rows.py STORE CHECKOUT TOOL

  STORE     an "architecture-readings.sqlite" file, read with the sqlite3 program
  CHECKOUT  a git checkout whose history (every ref, submodules checked out in it
            included) holds the stored blobs
  TOOL      the qv_read_facts program, which prints the record the program's
            reader gives for a file

For every row of `readings` the value is decompressed with the zstd program and
decoded with cbor2; the blob is looked up in the checkout's trees, its text is
read by TOOL under that path, and the two records must be equal. Then the
stored functions of each file are compared, by name and start line, with the
function and method tags universal-ctags gives for the same text. A difference
that follows from how the measures define a function, its name and its first
line is counted under its rule in the printed table; any other difference is
printed as "path:line: what" and makes the exit status 1.

Run it with Debian's python3.11, whose python3-cbor2 decodes the rows.
"""

import collections
import json
import os
import re
import subprocess
import sys
import tempfile

import cbor2

# Our language table's extensions, each with the ctags language that reads it.
CTAGS_LANGUAGES = {
    "rs": "Rust",
    "c": "C",
    **{e: "C++" for e in ("cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx", "ipp", "inl")},
    **{e: "JavaScript" for e in ("js", "jsx", "mjs", "cjs")},
    **{e: "TypeScript" for e in ("ts", "tsx", "mts", "cts")},
    "py": "Python",
    "java": "Java",
    "kt": "Kotlin",
    "kts": "Kotlin",
    "cs": "C#",
    "go": "Go",
}

# The kinds of tag that stand for a function or method, per ctags language
# (letters for --kinds, then their names in the output), and the kinds that
# name a variable a function value may be bound to. The other kinds stay on,
# so that ctags knows the owners that scope a function.
FUNCTION_KINDS = {
    "Rust": ("fP", {"function", "method"}),
    "C": ("f", {"function"}),
    "C++": ("f", {"function"}),
    "JavaScript": ("fmgGS", {"function", "method", "generator", "getter", "setter"}),
    "TypeScript": ("fmG", {"function", "method", "generator"}),
    "Python": ("fm", {"function", "member"}),
    "Java": ("m", {"method"}),
    "Kotlin": ("m", {"method"}),
    "C#": ("m", {"method"}),
    "Go": ("f", {"func"}),
}
VALUE_KINDS = {"constant", "variable", "property"}
# ctags's JavaScript parser takes a function that sets members of `this` for a class.
CLASS_KINDS = {"class"}

# The names ctags makes up for functions that have none.
CTAGS_ANONYMOUS = re.compile(r"^(AnonymousFunction[0-9a-f]+|__anon[0-9a-f]+|<lambda>|<anonymous>)$")

ANONYMOUS = "(anonymous)"

# The rules by which stored functions may differ from ctags's tags, in the
# order of the table. First what follows from how the measures define a
# function, its name and its first line:
SAME = "same name and start line"
OWNER = "name qualified by its innermost owner"
WRITTEN = "name qualified as written (A::f), never prefixed"
TEMPLATE_CUT = "C++ A<T>::f named as `short` cuts it: A"
OPERATOR = "C++ operator: ctags writes a blank after the word (operator ==), the measures none"
FIRST_LINE = "start at the function node's first line, above its name"
NAMELESS = "closure, lambda, arrow or anonymous function ctags does not tag"
PLACED = "anonymous function ctags names after its place"
BOUND = "function value named by its variable, a variable to ctags"
TEST_ITEM = "Rust item under a test attribute, not measured"
BODYLESS = "declaration without a body, no function to the measures"
# Where the grammar cannot read the text (macros above all), its tree holds an
# error node and the functions follow what the parser made of it.
SYNTAX_ERROR = "function where the grammar's tree has a syntax error"
# Then ctags's own blind spots. It leaves owners out of some scopes, takes
# defaulted members for prototypes, follows only the first branch of a
# conditional when the branches leave braces open, does not look into classes
# and objects declared inside code, and warns where its JavaScript parser loses
# its way (at methods called get or set, above all).
UNSCOPED = "name qualified by its owner (a Rust impl, a class), which ctags's scope leaves out"
DEFAULTED = "C++ function defined as = default or = delete, a prototype to ctags"
ELSE_BRANCH = "function in an #else or #elif branch, which ctags passes over"
NESTED = "method of a class or object inside code, which ctags passes over"
AFTER_WARNING = "function after the line where ctags warns that it lost its way"
CONSTRUCTOR = "JavaScript function that sets members of this, a class to ctags"
PROTOTYPE = "JavaScript prototype member named in an expression, a method to ctags"
OVERLOAD = "TypeScript body after signatures, which ctags tags instead"
LAMBDA_PARAMETER = "lambda parameter, a method to ctags's Kotlin parser"
LAMBDA_ELSEWHERE = "lambda ctags's Kotlin parser tags at another line"
ARROW_MEMBER = "C# member with an expression body (=>), which ctags passes over"
RECORD = "C# positional record, a method to ctags"
CONSTRAINED = "C# generic method with a where clause, a property to ctags"
RULE_GROUPS = [
    ("by the measures' rules", [SAME, OWNER, WRITTEN, TEMPLATE_CUT, OPERATOR, FIRST_LINE, NAMELESS, PLACED,
                                BOUND, TEST_ITEM, BODYLESS]),
    ("by the grammar's tree", [SYNTAX_ERROR]),
    ("by ctags's blind spots", [UNSCOPED, DEFAULTED, ELSE_BRANCH, NESTED, AFTER_WARNING, CONSTRUCTOR, PROTOTYPE,
                                OVERLOAD, LAMBDA_PARAMETER, LAMBDA_ELSEWHERE, ARROW_MEMBER, RECORD, CONSTRAINED]),
]
RULES = [rule for _, rules in RULE_GROUPS for rule in rules]


def run(command, *, input=None, errors=None):
    done = subprocess.run(command, input=input, capture_output=True)
    if done.returncode != 0:
        raise SystemExit(f"check_rows: {' '.join(command)} failed: {done.stderr.decode(errors='replace').strip()}")
    if errors is not None:
        errors.append(done.stderr.decode(errors="replace"))
    return done.stdout


# ---- the store ---------------------------------------------------------------


def stored_rows(store):
    """Every (blob id, compressed bytes) of the store's `readings`."""
    out = run(["sqlite3", "-readonly", "-batch", "-noheader", "-separator", "\t", store,
               "SELECT blob, hex(facts) FROM readings ORDER BY blob"])
    rows = []
    for line in out.decode().splitlines():
        blob, _, value = line.partition("\t")
        rows.append((blob, bytes.fromhex(value)))
    return rows


def decompress(value):
    return run(["zstd", "-d", "-q", "-c"], input=value)


# ---- the checkout ------------------------------------------------------------


def repositories(checkout):
    """The checkout and every submodule checked out in it, outermost first."""
    found = [os.path.abspath(checkout)]
    out = run(["git", "-C", checkout, "submodule", "--quiet", "foreach", "--recursive", "pwd"])
    found += [line for line in out.decode().splitlines() if line]
    return found


def blob_paths(repository):
    """Each blob of every tree the refs reach, with the paths it stands at."""
    trees = set(run(["git", "-C", repository, "rev-list", "--all", "--format=%T", "--no-commit-header"])
                .decode().split())
    paths = collections.defaultdict(list)
    for tree in sorted(trees):
        out = run(["git", "-C", repository, "ls-tree", "-r", "-z", "--full-tree", tree])
        for entry in out.split(b"\0"):
            if not entry:
                continue
            info, _, path = entry.partition(b"\t")
            _, kind, oid = info.split(b" ")
            if kind == b"blob":
                path = path.decode("utf-8", errors="surrogateescape")
                if path not in paths[oid.decode()]:
                    paths[oid.decode()].append(path)
    return paths


def blob_places(checkout):
    """Each blob of the checkout's history and of its submodules, with the
    repository that holds it (the outermost) and the paths it stands at."""
    where = {}
    for repository in repositories(checkout):
        for blob, paths in blob_paths(repository).items():
            where.setdefault(blob, (repository, paths))
    return where


def blob_texts(repository, blobs):
    """The bytes of each blob, read with one `git cat-file --batch`."""
    out = run(["git", "-C", repository, "cat-file", "--batch"], input="".join(b + "\n" for b in blobs).encode())
    texts, at = {}, 0
    for blob in blobs:
        end = out.index(b"\n", at)
        header = out[at:end].split(b" ")
        size = int(header[2])
        texts[blob] = out[end + 1:end + 1 + size]
        at = end + 1 + size + 1
    return texts


# ---- the program's reader ----------------------------------------------------


class Files:
    """Blob texts written out under their own file names, so that the reader and
    ctags both see a file with the blob's extension."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="check-rows-")
        self.count = 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.folder.cleanup()

    def write(self, path, text):
        self.count += 1
        folder = os.path.join(self.folder.name, str(self.count))
        os.mkdir(folder)
        name = os.path.join(folder, os.path.basename(path) or "file")
        with open(name, "wb") as out:
            out.write(text)
        return name


def readings(tool, files):
    """What the reader makes of each (path, file), in the same order: the CBOR
    of its record and the line spans of the syntax errors in the file's tree."""
    listing = "".join(f"{path}\t{file}\n" for path, file in files)
    out = run([tool], input=listing.encode("utf-8", errors="surrogateescape"))
    found = []
    for line in out.split(b"\n"):
        if line:
            _, value, errors = line.rsplit(b"\t", 2)
            spans = [tuple(int(n) for n in span.split(b"-")) for span in errors.split(b",") if span]
            found.append((bytes.fromhex(value.decode()), spans))
    if len(found) != len(files):
        raise SystemExit(f"check_rows: {tool} gave {len(found)} records for {len(files)} files")
    return found


def print_faults(faults, out):
    """Every unexplained difference, then the verdict line that ends a checker's report."""
    for fault in faults:
        print(fault, file=out)
    print(f"{len(faults)} unexplained difference(s)" if faults else "every difference explained", file=out)


def print_rule_counts(heading, groups, counts, faults, out):
    """A checker's report: its heading, each rule's count under its group's title
    (a group titled None has none), then the faults."""
    width = max(len(rule) for _, rules in groups for rule in rules) + 3
    print(heading, file=out)
    for group, rules in groups:
        if group is not None:
            print(group, file=out)
        for rule in rules:
            print(("  " + rule).ljust(width) + str(counts[rule]).rjust(7), file=out)
    print_faults(faults, out)


def differing_keys(stored, read):
    if not isinstance(stored, dict):
        return ["(not a map)"]
    return sorted(k for k in set(stored) | set(read) if stored.get(k) != read.get(k))


# ---- ctags -------------------------------------------------------------------


def ctags_tags(language, files):
    """The function tags and the value tags ctags gives for each file, and the
    first line at which ctags warns that it lost its way in each, by file name."""
    letters, names = FUNCTION_KINDS[language]
    stderr = []
    out = run(["ctags", "--output-format=json", "--fields=+nKZe", f"--language-force={language}",
               f"--kinds-{language}=+{letters}", "-f", "-", "-L", "-"],
              input="".join(f + "\n" for f in files).encode(), errors=stderr)
    functions, values = collections.defaultdict(list), collections.defaultdict(list)
    for line in out.decode(errors="replace").splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag":
            continue
        if tag["kind"] in names:
            functions[tag["path"]].append(tag)
        elif tag["kind"] in VALUE_KINDS | CLASS_KINDS:
            values[tag["path"]].append(tag)
    lost = {}
    for warning in re.finditer(r"ignoring null tag in (.*)\(line: (\d+)\)", stderr[0]):
        lost[warning.group(1)] = min(lost.get(warning.group(1), sys.maxsize), int(warning.group(2)))
    return functions, values, lost


# ---- the rules ---------------------------------------------------------------


def short(text):
    """The measures' cut of a name: up to a line feed, "(" or "<", trimmed."""
    return re.split(r"[\n(<]", text, maxsplit=1)[0].strip()


def owner_words(owner):
    """The name an owner stands for: its last word ("Option" of "&'a Option"),
    none when `short` cut it away (a tuple type)."""
    words = re.findall(r"[\w$]+", owner)
    return set(words[-1:])


def scope_words(tag):
    scope = tag.get("scope", "")
    return {short(part) for part in re.split(r"::|\.", scope)} | set(re.findall(r"[\w$]+", scope))


def naming(stored, tag, lines, language):
    """The rules by which a stored name stands for a ctags tag of the same
    function, or None when it does not."""
    name, tagged, rules = stored["name"], tag["name"], ()
    if language in ("C", "C++") and tagged.startswith("operator"):
        written = compact(tagged)
        if written != tagged:
            rules, tagged = (OPERATOR,), written
    if name == tagged:
        return rules or (SAME,)
    if "::" in name and name.endswith("::" + tagged):
        return (WRITTEN, *rules)
    if not name.endswith("." + tagged):
        return None
    owner = name[:-len(tagged) - 1]
    if owner_words(owner) <= scope_words(tag):
        return (OWNER, *rules)
    if not tag.get("scope") and language != "Rust" and class_owner(lines, tag["line"], owner):
        return (UNSCOPED, *rules)
    if language == "Rust" and rust_owner(lines, tag["line"], owner):
        return (UNSCOPED, *rules)
    return None


def compact(text):
    """A name as the C and C++ measures write it: blanks only between two word characters."""
    out = ""
    for piece in text.split():
        if out and re.match(r"\w", out[-1]) and re.match(r"\w", piece[0]):
            out += " "
        out += piece
    return out


def template_cut(stored, tag, lines):
    """Whether a C++ member defined outside its class template (A<T>::f) is
    named as `short` cuts that name: after the class alone (A)."""
    name = stored["name"]
    head = "".join(lines.line(n) for n in range(stored["start"], tag["line"] + 1))
    return (re.split(r"::", tag.get("scope", ""))[-1] == name
            and re.search(r"\b" + re.escape(name) + r"\s*<[^;{]*>\s*::", head) is not None)


def class_owner(lines, line, owner):
    """Whether a class, struct, interface, record, enum or object of the
    owner's name is declared above the line."""
    head = re.compile(r"\b(class|struct|interface|record|enum|object)\s+" + re.escape(owner) + r"\b")
    return any(head.search(lines.line(n)) for n in range(1, line))


def rust_owner(lines, line, owner):
    """Whether the nearest impl or trait head above the line names the owner."""
    for number in range(line - 1, 0, -1):
        if re.match(r"\s*(pub\S*\s+)?(unsafe\s+)?(impl|trait)\b", lines.line(number)):
            head = "".join(lines.line(n) for n in range(number, min(number + 20, line)))
            return owner in head.partition("{")[0]
    return False


class Lines:
    def __init__(self, text):
        self.text = text.decode("utf-8", errors="replace")
        self.starts = [0] + [m.end() for m in re.finditer("\n", self.text)]

    def line_of(self, offset):
        low, high = 0, len(self.starts) - 1
        while low < high:
            middle = (low + high + 1) // 2
            if self.starts[middle] <= offset:
                low = middle
            else:
                high = middle - 1
        return low + 1

    def line(self, number):
        if not 1 <= number <= len(self.starts):
            return ""
        end = self.starts[number] if number < len(self.starts) else len(self.text)
        return self.text[self.starts[number - 1]:end]


def skip_code(text, at, rust):
    """The offset after a comment, string or character literal that begins at
    `at`, or None when none begins there."""
    if text.startswith("//", at):
        end = text.find("\n", at)
        return len(text) if end < 0 else end
    if text.startswith("/*", at):
        depth, i = 1, at + 2
        while i < len(text) and depth:
            if rust and text.startswith("/*", i):
                depth, i = depth + 1, i + 2
            elif text.startswith("*/", i):
                depth, i = depth - 1, i + 2
            else:
                i += 1
        return i
    if rust:
        raw = re.compile(r'b?r(#*)"').match(text, at)
        if raw:
            end = text.find('"' + raw.group(1), raw.end())
            return len(text) if end < 0 else end + 1 + len(raw.group(1))
        char = re.compile(r"b?'(\\(x..|u\{[0-9a-fA-F]*\}|.)|[^\\'])'").match(text, at)
        if char:
            return char.end()
        if text[at] == "'":
            return None  # a lifetime
    if text[at] in "\"'`" or (rust and text.startswith('b"', at)):
        quote = '"' if text[at] in 'b"' else text[at]
        i = text.index(quote, at) + 1
        while i < len(text) and text[i] != quote:
            i += 2 if text[i] == "\\" else 1
        return i + 1
    return None


def code(text, at, rust):
    """(offset, character) of the code from `at` on, past comments and literals."""
    i = at
    while i < len(text):
        skipped = skip_code(text, i, rust)
        if skipped is not None:
            i = skipped
            continue
        yield i, text[i]
        i += 1


def code_until(text, at, stops, rust):
    """The offset of the first of `stops` at bracket depth 0 from `at` on, past
    comments and literals, or len(text)."""
    depth = 0
    for i, c in code(text, at, rust):
        if depth == 0 and c in stops:
            return i
        if c in "([":
            depth += 1
        elif c in ")]":
            depth = max(0, depth - 1)
    return len(text)


def block_end(text, at, rust):
    """The offset of the brace that closes the one at `at`."""
    depth = 0
    for i, c in code(text, at, rust):
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def measured_test_mark(attribute):
    """Whether the measures take an outer attribute, white space removed, for a test mark."""
    return not attribute.startswith("#!") and attribute.endswith(("test]", "cfg(test)]"))


def rust_test_items(lines, marks=measured_test_mark):
    """The line ranges of the Rust items that an attribute the predicate
    `marks` takes for a test mark stands before."""
    text, ranges = lines.text, []
    for attribute in re.finditer(r"#\s*!?\s*\[", text):
        close = code_until(text, attribute.end(), "]", True)
        if not marks(re.sub(r"\s", "", text[attribute.start():close + 1])):
            continue
        at = close + 1
        while True:  # past blanks, comments and other attributes
            while at < len(text) and text[at].isspace():
                at += 1
            skipped = skip_code(text, at, True) if at < len(text) and text[at] == "/" else None
            if skipped is not None:
                at = skipped
            elif re.compile(r"#\s*\[").match(text, at):
                at = code_until(text, text.index("[", at) + 1, "]", True) + 1
            else:
                break
        end = code_until(text, at, "{;", True)
        if end < len(text) and text[end] == "{":
            end = block_end(text, end, True)
        ranges.append((lines.line_of(attribute.start()), lines.line_of(end)))
    return ranges


# What opens the body of a class or object that stands inside code: an
# anonymous class, a Kotlin object expression, a JavaScript object literal.
OBJECT_HEADS = {
    # and the body of a Java enum constant
    "Java": r"\bnew\b[^;{}]*\)\s*$|(?:^|,)\s*[A-Z][A-Z0-9_]*\s*(\([^;{}]*\))?\s*$",
    "C#": r"\bnew\b[^;{}]*\)\s*$",
    "Kotlin": r"\bobject\s*:[^;{}]*$",
    "JavaScript": r"(?:[=(,:?\[]|\breturn)\s*$",
    "TypeScript": r"(?:[=(,:?\[]|\breturn)\s*$",
}


def object_bodies(lines, language, head=None):
    """The line spans of the bodies of classes and objects that stand inside
    code, whose heads match `head` (by default the language's)."""
    head = head or OBJECT_HEADS.get(language)
    if head is None:
        return []
    text, opened, bodies, since = lines.text, [], [], 0
    for i, c in code(text, 0, False):
        if c == "{":
            before = re.sub(r"/\*.*?\*/|//[^\n]*", "", text[since:i], flags=re.S)
            opened.append((i, re.search(head, before) is not None))
        elif c == "}" and opened:
            at, anonymous = opened.pop()
            if anonymous:
                bodies.append((lines.line_of(at), lines.line_of(i)))
        if c in "{};":
            since = i + 1
    return bodies


def defaulted(lines, stored):
    """Whether the function is declared "= default" or "= delete" in place of a body."""
    text = "".join(lines.line(n) for n in range(stored["start"], stored["end"] + 1))
    return re.search(r"=\s*(default|delete)\s*;", text) is not None


def arrow_member(lines, stored):
    """Whether the function's body is an expression after "=>"."""
    at = lines.starts[stored["start"] - 1]
    end = code_until(lines.text, at, "{;", False)
    return "=>" in lines.text[at:end]


def later_branches(lines):
    """The lines inside an #else or #elif branch of a preprocessor conditional."""
    return conditional_lines(lines, lambda word, argument: False, True)


def conditional_lines(lines, opened, later):
    """The lines inside preprocessor branches that count: a branch opened by
    #if, #ifdef or #ifndef counts when `opened` (the word and its first
    argument) answers so, and an #else or #elif branch when `later` is true."""
    inside, branches = set(), []
    for number in range(1, len(lines.starts) + 1):
        directive = re.match(r"\s*#\s*(\w+)\s*(\S*)", lines.line(number))
        word, argument = (directive.group(1), directive.group(2)) if directive else ("", "")
        if word in ("if", "ifdef", "ifndef"):
            branches.append(opened(word, argument))
        elif word in ("elif", "else") and branches:
            branches[-1] = later
        elif word == "endif" and branches:
            branches.pop()
        elif any(branches):
            inside.add(number)
    return inside


def bodyless(lines, tag, rust):
    """Whether the declaration ctags tags ends before any body."""
    text, line = lines.text, lines.line(tag["line"])
    found = re.search(r"\b" + re.escape(tag["name"]) + r"\b", line)
    if not found:
        return False
    at = lines.starts[tag["line"] - 1] + found.end()
    while at < len(text) and text[at] in " \t":
        at += 1
    # Past the type parameters, whose defaults hold "=".
    if text.startswith("<", at):
        depth = 0
        for at, c in code(text, at, rust):
            depth += {"<": 1, ">": -1}.get(c, 0)
            if depth == 0:
                break
        at += 1
    while True:
        end = code_until(text, at, "{;", rust)
        # An empty object type ("void | {}") is no body.
        empty = re.compile(r"\{\s*\}").match(text, end)
        if rust or not empty:
            return end < len(text) and text[end] == ";"
        at = empty.end()


def overloaded(lines, functions, stored, tag):
    """Whether the tag is a signature of the stored function: the same name, a
    declaration without a body above it, and no other function in between."""
    return (tag["line"] < stored["start"] and naming(stored, tag, lines, "TypeScript") is not None and bodyless(lines, tag, False)
            and not any(tag["line"] <= f["start"] < stored["start"] for f in functions))


def made_up(tag):
    return CTAGS_ANONYMOUS.match(tag["name"]) is not None


def in_made_up(tag):
    """Whether ctags places the tag inside a function it gave a made-up name."""
    return CTAGS_ANONYMOUS.match(re.split(r"::|\.", tag.get("scope", ""))[-1]) is not None


def last_name(stored):
    return stored["name"].rpartition(".")[2]


def taker(left):
    """A function that removes from `left` the first tag it accepts and gives
    it, or None."""
    def take(accept):
        tag = next((t for t in left if accept(t)), None)
        if tag is not None:
            left.remove(tag)
        return tag
    return take


def overlaps(errors, first, last):
    """Whether a line span of syntax errors meets the lines first to last."""
    return any(a <= last and first <= b for a, b in errors)


def compare(language, lines, functions, tags, values, errors=(), lost=sys.maxsize):
    """Pairs stored functions with ctags tags; gives the rule counts and the
    unexplained differences as (line, what)."""
    counts = collections.Counter()
    faults = []
    left = list(tags)
    take = taker(left)

    def named(stored, tag):
        if made_up(tag):
            return None
        if language == "C++" and template_cut(stored, tag, lines):
            return (TEMPLATE_CUT,)
        return naming(stored, tag, lines, language)

    # First the pairs at the same line, then those whose name lies below the
    # function's first line, then what only one side has.
    unpaired = []
    for stored in functions:
        tag = take(lambda t: t["line"] == stored["start"] and named(stored, t))
        if tag is not None:
            counts.update(named(stored, tag))
        else:
            unpaired.append(stored)
    named_apart = []
    for stored in unpaired:
        tag = take(lambda t: stored["start"] < t["line"] <= stored["end"] and named(stored, t))
        if tag is not None:
            counts.update({FIRST_LINE} | set(named(stored, tag)) - {SAME})
        else:
            named_apart.append(stored)

    def broken(first, last):
        return overlaps(errors, first, last)

    found = {}

    def hidden():
        if "branches" not in found:
            found["branches"] = later_branches(lines)
        return found["branches"]

    def bodies():
        if "bodies" not in found:
            found["bodies"] = object_bodies(lines, language)
        return found["bodies"]

    # Anonymous functions with a made-up tag at their own line take it first,
    # so that none takes another's from inside its body.
    made_up_at_start = {id(f) for f in named_apart if last_name(f) == ANONYMOUS
                        and take(lambda t: t["line"] == f["start"] and made_up(t)) is not None}
    lost_lambdas = 0  # anonymous functions to which ctags gave no made-up tag at their line
    for stored in named_apart:
        start = stored["start"]
        for _ in [t for t in left if language == "Kotlin" and t["line"] == start and in_made_up(t)]:
            take(lambda t: t["line"] == start and in_made_up(t))
            counts[LAMBDA_PARAMETER] += 1
        if last_name(stored) == ANONYMOUS:
            if id(stored) in made_up_at_start:
                counts[NAMELESS] += 1
            elif take(lambda t: t["line"] == start and not in_made_up(t)) is not None:
                counts[PLACED] += 1
            # ctags may give a lambda's made-up tag the line its body opens on.
            elif take(lambda t: start < t["line"] <= stored["end"] and made_up(t)) is not None:
                counts[NAMELESS] += 1
            else:
                counts[NAMELESS] += 1
                lost_lambdas += 1
        elif any(v["name"] == last_name(stored) and v["line"] == start and v["kind"] in VALUE_KINDS for v in values):
            counts[BOUND] += 1
        elif language == "JavaScript" and any(
                v["name"] == stored["name"] and v["line"] == start and v["kind"] in CLASS_KINDS for v in values):
            counts[CONSTRUCTOR] += 1
        elif language == "TypeScript" and take(lambda t: overloaded(lines, functions, stored, t)) is not None:
            counts[OVERLOAD] += 1
        elif language == "C++" and defaulted(lines, stored):
            counts[DEFAULTED] += 1
        elif language in ("C", "C++") and start in hidden():
            counts[ELSE_BRANCH] += 1
        # A token the parser took as missing often ends the line above the function.
        elif broken(start - 1, stored["end"]):
            counts[SYNTAX_ERROR] += 1
        elif language in ("Java", "JavaScript", "TypeScript", "C#", "Kotlin", "C++") and (any(
                f["start"] <= start and stored["end"] <= f["end"] and f is not stored for f in functions)
                or any(first <= start <= last for first, last in bodies())):
            counts[NESTED] += 1
        elif language == "C#" and arrow_member(lines, stored):
            counts[ARROW_MEMBER] += 1
        elif language == "C#" and re.search(re.escape(last_name(stored)) + r"\s*<[^>]*>\s*\([^)]*\)\s*where\b",
                                            lines.line(start)):
            counts[CONSTRAINED] += 1
        elif start >= lost:
            counts[AFTER_WARNING] += 1
        else:
            faults.append((start, f"function {stored['name']} (lines {start}-{stored['end']}) has no ctags tag"))

    tests = rust_test_items(lines) if language == "Rust" else []
    for tag in left:
        if any(first <= tag["line"] <= last for first, last in tests):
            counts[TEST_ITEM] += 1
        elif language in ("Rust", "TypeScript", "Java") and bodyless(lines, tag, language == "Rust"):
            counts[BODYLESS] += 1
        elif language == "JavaScript" and re.search(r"\bprototype\s*\.\s*" + re.escape(tag["name"]) + r"\b",
                                                    lines.line(tag["line"])):
            counts[PROTOTYPE] += 1
        elif broken(tag["line"], tag["line"]) or any(
                f["start"] <= tag["line"] <= f["end"] and broken(f["start"], f["end"]) for f in functions):
            counts[SYNTAX_ERROR] += 1
        elif language == "C#" and re.search(r"\brecord\s+(struct\s+|class\s+)?" + re.escape(tag["name"]) + r"\s*[(<]",
                                            lines.line(tag["line"])):
            counts[RECORD] += 1
        elif language == "Kotlin" and tag["name"] == "<lambda>" and lost_lambdas:
            counts[LAMBDA_ELSEWHERE] += 1
            lost_lambdas -= 1
        else:
            faults.append((tag["line"], f"ctags tags {tag['kind']} {tag['name']}"
                           f"{' in ' + tag['scope'] if tag.get('scope') else ''}, which the stored functions lack"))
    return counts, faults


# ---- the whole check ---------------------------------------------------------


class Report:
    def __init__(self):
        self.counts = collections.defaultdict(collections.Counter)  # rule -> language -> count
        self.faults = []
        self.rows = 0
        self.files = collections.Counter()

    def fault(self, path, line, what):
        self.faults.append(f"{path}:{line}: {what}" if line else f"{path}: {what}")

    def print(self, out):
        languages = sorted(self.files)
        width = max(len(r) for r in RULES) + 3

        def row(label, by):
            cells = "".join(str(by[l]).rjust(max(len(l), 5) + 1) for l in languages)
            print(label.ljust(width) + cells + str(sum(by[l] for l in languages)).rjust(7), file=out)

        print(f"{self.rows} stored rows, {sum(self.files.values())} source files compared with ctags", file=out)
        print("".ljust(width) + "".join(l.rjust(max(len(l), 5) + 1) for l in languages) + "total".rjust(7), file=out)
        row("files", self.files)
        for group, rules in RULE_GROUPS:
            print(group, file=out)
            for rule in rules:
                row("  " + rule, self.counts[rule])
        print_faults(self.faults, out)


def compare_rows(report, stored, where, tool, files):
    """Holds each stored record to the reader's, and its functions to ctags's tags."""
    by_repository = collections.defaultdict(list)
    for blob in sorted(stored):
        if blob in where:
            by_repository[where[blob][0]].append(blob)
    entries = []  # (blob, path, file) for every path a stored blob stands at
    for repository, blobs in by_repository.items():
        texts = blob_texts(repository, blobs)
        for blob in blobs:
            for path in where[blob][1]:
                entries.append((blob, path, files.write(path, texts[blob]), texts[blob]))
    read = readings(tool, [(path, file) for _, path, file, _ in entries])

    candidates = collections.defaultdict(list)  # blob -> (path, file, text, record, errors) per path
    for (blob, path, file, text), (value, errors) in zip(entries, read):
        candidates[blob].append((path, file, text, cbor2.loads(value), errors))
    chosen = {}  # blob -> a reading that gives the stored record, else the first
    for blob, found in candidates.items():
        match = next((c for c in found if c[3] == stored[blob]), None)
        if match is None:
            match = found[0]
            report.fault(match[0], 0, f"the stored record of blob {blob} is not the reader's record "
                         f"(differing keys: {', '.join(differing_keys(stored[blob], match[3]))})")
        chosen[blob] = match

    by_language = collections.defaultdict(list)
    for blob, (path, file, text, _, errors) in chosen.items():
        language = CTAGS_LANGUAGES.get(path.rpartition(".")[2]) if "." in os.path.basename(path) else None
        if language:
            by_language[language].append((blob, path, file, text, errors))
    for language, group in sorted(by_language.items()):
        functions, values, lost = ctags_tags(language, [file for _, _, file, _, _ in group])
        for blob, path, file, text, errors in group:
            report.files[language] += 1
            record = stored[blob]
            listed = record.get("functions", []) if isinstance(record, dict) else []
            counts, faults = compare(language, Lines(text), listed, functions[file], values[file], errors,
                                     lost.get(file, sys.maxsize))
            for rule, count in counts.items():
                report.counts[rule][language] += count
            for line, what in sorted(faults):
                report.fault(path, line, what)


def check(store, checkout, tool, out=sys.stdout):
    report = Report()
    rows = stored_rows(store)
    report.rows = len(rows)
    where = blob_places(checkout)

    stored = {}
    for blob, value in rows:
        try:
            stored[blob] = cbor2.loads(decompress(value))
        except (SystemExit, ValueError, cbor2.CBORDecodeError) as error:
            report.fault(blob, 0, f"the stored value does not decompress and decode: {error}")
    missing = sorted(b for b in stored if b not in where)
    for blob in missing:
        report.fault(blob, 0, "the stored blob stands in no tree of the checkout")

    with Files() as files:
        compare_rows(report, stored, where, tool, files)
    report.print(out)
    return report


def main(argv, checks=(check,), usage=__doc__):
    """Runs each check over STORE CHECKOUT TOOL; 1 when any found a fault."""
    if len(argv) != 4:
        print(usage, file=sys.stderr)
        return 2
    faults = [check(argv[1], argv[2], argv[3]).faults for check in checks]
    return 1 if any(faults) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
