#!/usr/bin/python3.11
"""Holds the types and members the C, C++, C#, Java, Kotlin and Go readers find
to universal-ctags's tags, file by file.

Usage: check_code.py [--jobs N] TOOL LANGUAGE FOLDER...

  TOOL      the qv_read_facts program
  LANGUAGE  C, C++, C#, Java, Kotlin or Go: the corpus's language, whose
            files (by extension) are taken from every FOLDER, recursively
  --jobs N  how many pieces of the corpus are read and tagged at once

Each file is read by the reader its path chooses and tagged by ctags's parser
of the same language. A stored type agrees with a type tag of the same kind and
name whose line lies in the type's lines; a stored member agrees with a member
tag of the same name at the same line. A difference that follows from how a
reader defines its types and members, or from what ctags does not tag or tags
otherwise, is counted under its rule in the printed table; any other
difference is printed as "path:line: what" and makes the exit status 1.

Run it with Debian's python3.11, whose python3-cbor2 decodes the records.
"""

import collections
import concurrent.futures
import dataclasses
import json
import os
import re
import sys

import cbor2

from check_rows import (Lines, block_end, conditional_lines, later_branches, object_bodies, overlaps, print_rule_counts,
                        readings, run, taker)


@dataclasses.dataclass(frozen=True)
class Language:
    extensions: tuple
    # ctags's kinds of type tags and of member tags, each with the kind of
    # stored type or member it stands for.
    types: dict
    members: dict
    # Kinds ctags leaves off by default that the comparison needs.
    kinds: str = ""


C_TYPES = {"class": "class", "struct": "struct", "union": "union", "enum": "enum"}
C_MEMBERS = {"member": "field", "prototype": "method", "function": "method", "enumerator": "field"}
LANGUAGES = {
    "C": Language(("c", "h"), C_TYPES, C_MEMBERS, "+p"),
    "C++": Language(("c", "cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx", "ipp", "inl"), C_TYPES, C_MEMBERS, "+p"),
    "Java": Language(("java",), {"class": "class", "interface": "interface", "enum": "enum", "annotation": "annotation"},
                     {"field": "field", "method": "method", "enumConstant": "field"}),
    "Go": Language(("go",), {"struct": "struct", "interface": "interface", "type": "type", "talias": "alias"},
                   {"member": "field", "anonMember": "field", "methodSpec": "method"}),
    "C#": Language(("cs",), {"class": "class", "struct": "struct", "interface": "interface", "enum": "enum"},
                   {"field": "field", "property": "field", "event": "field", "enumerator": "field",
                    "method": "method"}),
    "Kotlin": Language(("kt", "kts"), {"class": "class", "interface": "interface", "object": "object"},
                       {"method": "method", "constant": "field", "variable": "field"}),
}
# The ctags parser that tags a file: the one of the reader its path chooses,
# which reads a ".h" file as C++.
C_ROW = {"c"}


def ctags_language(language, path):
    if language in ("C", "C++"):
        return "C" if extension(path) in C_ROW else "C++"
    return language


def extension(path):
    return path.rpartition(".")[2] if "." in os.path.basename(path) else ""


def category(language, word):
    """The kind a stored type's word stands for, as the type tags of the
    language's ctags parser tell them apart."""
    if language in ("C", "C++"):
        return word
    if language == "Java":
        return "class" if word == "record" else word
    if language == "Go":
        return word
    if language == "C#":
        return {"record": "class", "delegate": "class"}.get(word, word)
    if word == "object":
        return "object"
    return "interface" if word.endswith("interface") else "class"


# ---- the rules ---------------------------------------------------------------

SAME_TYPE = "type of the same kind and name at its lines"
SAME_MEMBER = "member of the same name at the same line"
TYPEDEF_NAMED = "anonymous or tagged struct, union or enum named by its typedef"
OPERATOR = "operator, which ctags names with a space in it"
CONVERSION = "conversion operator, named by its type alone, which ctags names with its qualifiers and declarator"
FIRST_LINE = "member whose declaration starts above its name, at whose line ctags tags it"
AFTER_MACRO = "member after a macro call without a semicolon, which ctags's parser takes for the call's"
IN_BODY = "statement of a function body, which ctags takes for a member where it loses its way"
LEADING_SCOPE = "member whose type begins with \"::\", which ctags's parser passes over"
MACRO_MEMBER = "member declared by a macro call, which the reader blanks"
MACRO_NAMED = "member named by a macro call the grammar takes for a declarator"
MACRO_HEAD = "member of a declaration headed by a macro word no pattern blanks, which the grammar takes for its type"
SAME_LINE_SPECIALISATION = "template specialisation beside another of the same template on its line, which ctags tags once"
CPP_KEYWORD = "C header's member named by a C++ keyword, which ctags's C++ parser passes over"
UPPER_RETURN = "member whose return type, alone on the line above its name, is an upper-case word ctags's parser takes for a macro"
UNNAMED_BIT_FIELD = "member declared after an unnamed bit-field, which ctags's parser passes over with it"
SPECIALISATION = "template specialisation, named with its arguments, which ctags names without them"
RECORD = "record, which ctags's parser takes for a method or passes over"
PERMITS = "sealed type, whose permits clause ctags's parser takes for its name"
ANNOTATION_DEFAULT = "default value of an annotation element, a field to ctags"
ENUM_CONSTANT_WORD = "annotation or generic call in an enum constant, an enum constant to ctags"
MEMBER_OF_EXPLAINED = "member of a type whose difference a rule explains"
FORWARD = "declaration without a body, which the reader does not count as a type"
ANONYMOUS = "anonymous struct, union or enum, whose fields the reader gives the enclosing type"
LOCAL_TYPE = "type declared inside a function, which the reader does not count"
ATTRIBUTE_HEAD = ("struct or union with a lower-case attribute word before its name (struct __packed s {), which the "
                  "grammar takes for the type of a function whose body is the braces")
MACRO_LINE_TYPE = "member whose type, an upper-case word alone on the line above, the reader blanks as a macro line"
CALLED_NAME = "member named by an upper-case word before a comma, which the reader blanks as a macro argument"
MACRO_PROTOTYPE = "macro call in a type body (NAME(...);), which ctags takes for a prototype of the macro"
ENUM_BIT_FIELD = "bit-field of an enum type, which ctags's parser passes over"
TYPEOF_MEMBER = "member whose type is typeof(...), which ctags's parser passes over"
PARENTHESISED = "member with a parenthesised declarator ((*name)), which ctags's parser passes over"
OLD_ATTRIBUTE = ("member followed by __attribute without its trailing underscores, which ctags's parser passes over "
                 "or takes for a prototype")
MACRO_TYPE = "member whose type is a macro call, or named inside one, which ctags's parser passes over"
ENUM_ARRAY = "array of an enum type with an initializer list, which ctags takes for an enum of the array's name"
GO_LOCAL = "Go type declared inside a function, which ctags does not tag"
GO_GENERIC = "generic Go type, which ctags's parser tags as a plain type, if at all, without its fields"
GO_ALIAS = "Go alias of a type literal, which ctags tags by the literal's kind"
CS_GENERIC = "C# generic type, named with its arity (Name<,>), which ctags names bare"
CS_DELEGATE = "C# delegate, a method to ctags"
CS_DESTRUCTOR = "C# destructor, which the reader gives no member"
CS_EXPLICIT = "C# explicit interface implementation, which ctags names with its interface"
CS_INDEXER = "C# indexer, which ctags does not tag"
CS_WHERE = "C# generic declaration with a where clause, which ctags's parser reads as a type, a field or nothing"
CS_VERBATIM = "C# member with a verbatim identifier (@name) in it, which ctags's parser passes over"
CS_NULLABLE = "C# member with a nullable parameter (T?), which ctags's parser passes over"
GO_GROUPED = "Go type after an alias in a group, an alias to ctags"
GO_BUILT_IN = "Go struct embedding a built-in type, which the reader gives no member"
GO_BUILT_INS = {"any", "bool", "byte", "comparable", "complex64", "complex128", "error", "float32", "float64", "int",
                "int8", "int16", "int32", "int64", "rune", "string", "uint", "uint8", "uint16", "uint32", "uint64",
                "uintptr"}
CPP_KEYWORDS = {"class", "new", "delete", "this", "template", "typename", "namespace", "private", "protected",
                "public", "virtual", "operator", "friend", "explicit", "export", "mutable", "using", "try", "catch",
                "throw", "bool", "true", "false", "nullptr", "concept", "requires", "module", "import"}
LOCAL_NAME = "name declared inside a function, or a member of a type declared there, which the reader does not count"
KT_TOP_LEVEL = "Kotlin top-level function or property, a member of its package to ctags"
KT_OBJECT = "member of a Kotlin object expression, which ctags gives the type around it"
KT_INIT = "Kotlin local of an init block, which ctags's parser tags as a member of the type or package around it"
KT_CODE = ("Kotlin local of a block of code outside a function's body (a property's initializer or a getter on its "
           "line), which ctags's parser tags as a member of the type or package around it")
KT_LOCAL = "Kotlin local of a function body, which ctags's parser tags as a member of the type or package around it"
KT_ENTRY_BODY = "member of a Kotlin enum entry's body, which ctags gives the enum"
KT_BACKTICK = "Kotlin name in backticks with spaces, which ctags's parser does not tag"
KT_LAMBDA = "Kotlin lambda, a method to ctags"
KT_ENTRY = "Kotlin enum entry, which ctags's parser does not tag"
ENUMERATOR = "C or C++ enumerator, which the reader does not count as a member"
OUT_OF_LINE = "method defined outside its type, which the reader keeps as an addition"
RECORD_COMPONENT = "record component, which ctags does not tag"
ELSE_BRANCH = "declaration in an #else or #elif branch, which ctags passes over"
IF_ZERO = "declaration inside #if 0, which ctags passes over"
SYNTAX_ERROR = "declaration at a syntax error of the grammar's tree, or a few lines below it"
CUT_SHORT = "declaration in a type whose lines the grammar's tree ends early, at a syntax error in them"
CS_STOPPED = "C# declaration below the last line ctags tags, where its parser lost its way and stopped"
C_STOPPED = ("C or C++ type reaching below the last line ctags tags, a member it took for a variable, where its parser "
             "lost its way and stopped")
# The head of a Kotlin enum entry's body.
KT_ENTRY_HEAD = r"(?:^|,)\s*[A-Z][A-Za-z0-9_]*\s*(?:\([^;{}]*\))?\s*$"
# A Kotlin block of code: one whose head declares no type and is no enum entry.
KT_CODE_HEAD = r"^(?![\s\S]*\b(?:class|interface|object)\b)(?!,?\s*[A-Z][A-Za-z0-9_]*\s*(?:\([^;{}]*\))?\s*$)"
# A Kotlin object expression, with or without supertypes; a companion object
# is a declaration.
KT_OBJECT_HEAD = r"(?<!companion )(?<!companion\t)\bobject\s*(?::[^;{}]*)?$"

RULE_GROUPS = [
    ("agreeing", [SAME_TYPE, SAME_MEMBER]),
    ("by the readers' rules", [TYPEDEF_NAMED, SPECIALISATION, OPERATOR, CONVERSION, FIRST_LINE, MACRO_MEMBER,
                               MACRO_NAMED, MACRO_HEAD, MACRO_LINE_TYPE, CALLED_NAME, FORWARD, ANONYMOUS, LOCAL_TYPE,
                               ATTRIBUTE_HEAD, LOCAL_NAME, ENUMERATOR, OUT_OF_LINE, MEMBER_OF_EXPLAINED]),
    ("by the grammar's tree", [SYNTAX_ERROR, CUT_SHORT]),
    ("by ctags's blind spots", [KT_TOP_LEVEL, KT_LOCAL, KT_INIT, KT_CODE, KT_OBJECT, KT_LAMBDA, KT_ENTRY, KT_ENTRY_BODY,
                                KT_BACKTICK, ENUM_ARRAY, MACRO_PROTOTYPE, ENUM_BIT_FIELD, TYPEOF_MEMBER, PARENTHESISED,
                                OLD_ATTRIBUTE, MACRO_TYPE, IN_BODY, AFTER_MACRO, LEADING_SCOPE,
                                SAME_LINE_SPECIALISATION, CPP_KEYWORD, UNNAMED_BIT_FIELD, UPPER_RETURN, CS_GENERIC,
                                CS_DELEGATE, CS_DESTRUCTOR, CS_EXPLICIT, CS_INDEXER, CS_WHERE, CS_VERBATIM, CS_NULLABLE,
                                CS_STOPPED, C_STOPPED, RECORD, RECORD_COMPONENT, PERMITS, ANNOTATION_DEFAULT,
                                ENUM_CONSTANT_WORD, GO_LOCAL, GO_GENERIC, GO_ALIAS, GO_GROUPED, GO_BUILT_IN,
                                ELSE_BRANCH, IF_ZERO]),
]
RULES = [rule for _, rules in RULE_GROUPS for rule in rules]


def if_zero_lines(lines):
    """The lines inside an "#if 0" branch, up to its #else, #elif or #endif."""
    return conditional_lines(lines, lambda word, argument: word == "if" and argument == "0", False)


class File:
    """One file's text with what the rules ask of it, worked out when first asked."""

    def __init__(self, language, path, text, errors):
        self.language = language
        self.path = path
        self.lines = Lines(text)
        self.errors = errors
        self._else = None
        self._zero = None
        self._where = None
        self._objects = None
        self._accessors = None
        self._inits = None
        self._entries = None
        self._code = None

    def broken(self, first, last):
        return overlaps(self.errors, first, last)

    def in_else(self, line):
        if self._else is None:
            self._else = later_branches(self.lines)
        return line in self._else

    def in_where(self, line):
        """Whether the line is in the head of a C# generic declaration with a
        where clause: from the declaration's line to its body or ";"."""
        if self._where is None:
            self._where = set()
            for number in range(1, len(self.lines.starts) + 1):
                if re.search(r"\bwhere\s+\w+\s*:", self.lines.line(number)):
                    first = number
                    while first > 1 and not re.search(r"[;{}]\s*$", self.lines.line(first - 1)) and \
                            number - first < 8:
                        first -= 1
                    self._where.update(range(first, number + 2))
        return line in self._where

    def after_macro(self, line):
        """Whether the line follows a bare macro call, past blank, comment
        and preprocessor lines."""
        for number in range(line - 1, max(0, line - 6), -1):
            text = self.lines.line(number).strip()
            if text and not text.startswith(("#", "//", "/*", "*")):
                return re.fullmatch(r"(?:[A-Z][A-Z0-9_]*|__\w+)\s*\(.*\)", text) is not None
        return False

    def head_lines(self, line):
        """The stripped lines of the declaration that reaches the line: back
        to three lines above it, up to the end of the statement before."""
        found = []
        for number in range(line, max(0, line - 4), -1):
            text = self.lines.line(number).strip()
            if number < line and (not text or text.startswith("#") or re.search(r"[;{}]$", text)):
                break
            found.append(text)
        return found

    def statement_end(self, line):
        """The line that ends the statement going on at the line: the first
        one from there that holds ";", "{" or "}", at most five lines down."""
        for number in range(line, min(line + 5, len(self.lines.starts)) + 1):
            if re.search(r"[;{}]", self.lines.line(number)):
                return number
        return line

    def macro_head(self, line):
        """Whether the declaration at the line begins with an upper-case macro
        word (such as two export macros side by side on their own line)."""
        return any(re.match(r"[A-Z][A-Z0-9]*_[A-Z0-9_]*(?:\s|$)", text) for text in self.head_lines(line))

    def after_unnamed_bit_field(self, line):
        return any(re.match(r"(?:\w+\s+)*:\s*\d+\s*,", text) for text in self.head_lines(line))

    def in_object(self, line):
        if self._objects is None:
            self._objects = object_bodies(self.lines, self.language,
                                          KT_OBJECT_HEAD if self.language == "Kotlin" else None)
        return any(a <= line <= b for a, b in self._objects)

    def in_accessor(self, line):
        """Whether the line is inside the block body of a Kotlin property's
        getter or setter."""
        if self._accessors is None:
            self._accessors = []
            text = self.lines.text
            for head in re.finditer(r"(?m)^\s*(?:\w+\s+)*(?:get|set)\s*\([^)]*\)[^{=\n]*\{", text):
                end = block_end(text, head.end() - 1, False)
                self._accessors.append((self.lines.line_of(head.start()), self.lines.line_of(end)))
        return any(a < line <= b for a, b in self._accessors)

    def in_entry_body(self, line):
        """Whether the line is inside the body of a Kotlin enum entry, where
        the entry may override a member the enum declares."""
        if self._entries is None:
            self._entries = object_bodies(self.lines, self.language, KT_ENTRY_HEAD)
        # An entry's body may open on the entry's line.
        return any(a <= line <= b for a, b in self._entries)

    def in_code(self, line):
        """Whether the line is inside a Kotlin block of code."""
        if self._code is None:
            self._code = object_bodies(self.lines, self.language, KT_CODE_HEAD)
        return any(a < line <= b for a, b in self._code)

    def in_init(self, line):
        """Whether the line is inside a Kotlin init block."""
        if self._inits is None:
            text = self.lines.text
            self._inits = [(self.lines.line_of(head.start()), self.lines.line_of(block_end(text, head.end() - 1, False)))
                           for head in re.finditer(r"(?m)^\s*init\s*\{", text)]
        return any(a < line <= b for a, b in self._inits)

    def in_if_zero(self, line):
        if self._zero is None:
            self._zero = if_zero_lines(self.lines)
        return line in self._zero


def tag_scope(tag):
    return tag.get("scope", "")


def full_name(tag):
    separator = "::" if "::" in tag_scope(tag) or tag.get("language") in ("C", "C++") else "."
    return tag_scope(tag) + separator + tag["name"] if tag_scope(tag) else tag["name"]


def compare(language, file, record, tags):
    """Pairs the stored types and members of one file with ctags's tags; gives
    the rule counts and the unexplained differences as (line, what)."""
    config = LANGUAGES[language]
    counts, faults = collections.Counter(), []
    c_like = language in ("C", "C++")
    type_tags = [t for t in tags if t["kind"] in config.types]
    # ctags tags a method defined outside its class with the class's scope: a
    # member tag of a C or C++ function counts only inside its type's lines.
    spans = {}
    for t in type_tags:
        spans.setdefault(tag_scope(t) + "::" + t["name"] if tag_scope(t) else t["name"], []).append(
            (t["line"], t.get("end", t["line"])))
    member_tags, outside = [], []
    for t in tags:
        if t["kind"] not in config.members:
            continue
        if c_like and t["kind"] in ("function", "prototype"):
            if t.get("scopeKind") not in C_TYPES:
                continue
            inside = any(a <= t["line"] <= b for a, b in spans.get(tag_scope(t), []))
            (member_tags if inside else outside).append(t)
        elif c_like and t["kind"] == "member" and not any(
                a <= t["line"] <= b for ranges in spans.values() for a, b in ranges):
            # A static data member defined outside its class.
            outside.append(t)
        elif language == "Go" and t["kind"] == "func":
            continue
        else:
            member_tags.append(t)
    # ctags writes a typedef of a qualified type as "typename:volatile struct name"; a name may be defined
    # once in each branch of a conditional.
    typedefs = collections.defaultdict(list)
    for t in tags:
        named = re.match(r"(?:(?:struct|union|enum):|typename:(?:(?:const|volatile)\s+)+(?:struct|union|enum)\s+)"
                         r"(\S+)$", t.get("typeref", "")) if t["kind"] == "typedef" else None
        if named:
            typedefs[t["name"]].append(named.group(1).rpartition("::")[2])

    # The taker takes each tag from its list once it pairs; the whole list stays here.
    tagged_types = list(type_tags)
    take_type = taker(type_tags)
    explained_scopes, explained_spans = set(), []
    # ctags's types that the grammar's tree ends early: (name, the stored last line, ctags's last line).
    cut_spans = []

    def cut_short(t):
        scope = tag_scope(t)
        return any(last < t["line"] <= end and (end < sys.maxsize or scope == name or scope.startswith(name + "."))
                   for name, last, end in cut_spans)

    # ctags's C# parser may lose its way (at a member with two where clauses,
    # say) and tag nothing more of the file.
    stopped_at = max((t["line"] for t in tags), default=0) if language == "C#" else None

    def stopped(line):
        return stopped_at is not None and line > stopped_at

    # ctags's C and C++ parsers may lose a type's scope, tag a member of it
    # as a variable, and tag nothing more of the file.
    last_tag = max(tags, key=lambda t: t["line"], default=None)
    declared = record.get("types", []) if isinstance(record, dict) else []
    lost_at = last_tag["line"] if c_like and last_tag is not None and last_tag["kind"] == "variable" and any(
        s["span"]["line"] < last_tag["line"] <= s["span"]["end_line"] for s in declared) else None

    def explained(name, first, last):
        explained_scopes.add(name)
        explained_spans.append((first, last))

    def head(first, last):
        return "".join(file.lines.line(n) for n in range(first, last + 1))

    stored_types = record.get("types", []) if isinstance(record, dict) else []
    for stored in stored_types:
        span, name, kind = stored["span"], stored["name"], category(language, stored["word"])
        first, last = span["line"], span["end_line"]

        def near(t, wanted=name):
            return t["name"].strip() == wanted and config.types[t["kind"]] == kind and (
                t["line"] == first or first <= t["line"] <= last)

        tag = take_type(lambda t: near(t) and t["line"] == first) or take_type(near)
        if tag is not None:
            # ctags's Kotlin parser gives no end line: its tags in the type's scope show the type's lines.
            if tag.get("end", sys.maxsize) > last and file.broken(first, tag.get("end", last + 5)):
                cut_spans.append((full_name(tag), last, tag.get("end", sys.maxsize)))
            counts[SAME_TYPE] += 1
            counts[("type", tag["kind"])] += 1
            continue
        if c_like and any(take_type(lambda t: near(t, named)) is not None for named in typedefs.get(name, ())):
            counts[TYPEDEF_NAMED] += 1
            continue
        if c_like and "<" in name:
            tag = take_type(lambda t: near(t, name.partition("<")[0]))
            if tag is not None:
                counts[SPECIALISATION] += 1
                continue
            if any(t["name"] == name.partition("<")[0] and t["line"] == first and config.types[t["kind"]] == kind
                   for t in tagged_types):
                counts[SAME_LINE_SPECIALISATION] += 1
                explained(name, first, last)
                continue
        if language == "C#":
            bare = name.partition("<")[0]
            if stored["word"] == "delegate" and taker(member_tags)(
                    lambda t: t["kind"] == "method" and t["name"] == bare and t["line"] == first) is not None:
                counts[CS_DELEGATE] += 1
                continue
            if bare != name and take_type(lambda t: near(t, bare)) is not None:
                counts[CS_GENERIC] += 1
                continue
            if file.in_where(first):
                while take_type(lambda t: first <= t["line"] <= last and file.in_where(t["line"])) is not None:
                    pass
                counts[CS_WHERE] += 1
                explained(name, first, last)
                continue
        if language == "Java" and stored["word"] == "record":
            taker(member_tags)(lambda t: t["kind"] == "method" and t["name"] == name and first <= t["line"] <= last)
            counts[RECORD] += 1
            explained(name, first, last)
            continue
        if language == "Java" and take_type(lambda t: config.types[t["kind"]] == kind and first <= t["line"] <= last
                                            and re.search(r"\bpermits\b", head(first, t["line"]))):
            counts[PERMITS] += 1
            continue
        if language == "Go" and re.search(r"(^|\btype)\s*" + re.escape(name) + r"\s*(/\*.*?\*/\s*)*\[",
                                          file.lines.line(first)):
            # ctags's parser knows no type parameters: it may tag them as types of their own.
            while take_type(lambda t: first <= t["line"] <= last) is not None:
                pass
            counts[GO_GENERIC] += 1
            explained(name, first, last)
            continue
        if language == "Go" and stored["word"] == "alias" and take_type(
                lambda t: t["name"] == name and t["line"] == first) is not None:
            counts[GO_ALIAS] += 1
            explained(name, first, last)
            continue
        if language == "Go" and take_type(lambda t: t["name"] == name and t["line"] == first and t["kind"] == "talias"):
            counts[GO_GROUPED] += 1
            explained(name, first, last)
            continue
        if stopped(first):
            counts[CS_STOPPED] += 1
            explained(name, first, last)
            continue
        # The Go reader makes the types declared in a function private, and no other.
        if language == "Go" and stored.get("visibility") == "private":
            counts[GO_LOCAL] += 1
            explained(name, first, last)
            continue
        rule = side_rule(file, first, last, stored=True)
        if rule is None and c_like and lost_at is not None and last > lost_at:
            rule = C_STOPPED
        if rule is not None:
            counts[rule] += 1
            explained(name, first, last)
            continue
        faults.append((first, f"{stored['word']} {name} has no ctags tag"))

    functions = record.get("functions") or [] if isinstance(record, dict) else []
    # ctags's functions, whose names head the scopes of the types declared in them.
    function_spans = collections.defaultdict(list)
    for t in tags:
        if t["kind"] == "function":
            function_spans[full_name(t)].append((t["line"], t.get("end", t["line"])))

    def in_function(t):
        outer = tag_scope(t).split("::")[0]
        return any(a <= t["line"] <= b for a, b in function_spans.get(outer, ()))

    for t in type_tags:
        rule = None
        head = file.lines.line(t["line"] - 1) + "\n" + file.lines.line(t["line"]) if c_like else ""
        if t["name"].startswith("__anon"):
            rule = ANONYMOUS
        elif language == "C#" and file.in_where(t["line"]):
            rule = CS_WHERE
        elif t.get("scopeKind") in ("function", "method") or c_like and in_function(t) or c_like and any(
                f["start"] < t["line"] <= f["end"] for f in functions):
            # Inside a function of ctags's, or of the grammar's tree, which may run on where its body is misread.
            rule = LOCAL_TYPE
        elif c_like and t["kind"] == "enum" and re.search(
                r"\benum\s+\w+\s+(?:\*\s*)*" + re.escape(t["name"]) + r"\s*(?:\[[^\]]*\]\s*)+=", head):
            rule = ENUM_ARRAY
        elif c_like and re.search(r"\b(?:struct|union|enum)\s+__\w+(?:\s*\([^()]*\))?\s+" + re.escape(t["name"]) +
                                  r"\b", file.lines.line(t["line"])):
            rule = ATTRIBUTE_HEAD
        elif c_like and tag_scope(t) in explained_scopes:
            rule = MEMBER_OF_EXPLAINED
        elif cut_short(t):
            rule = CUT_SHORT
        else:
            rule = side_rule(file, t["line"], t.get("end", t["line"]))
        if rule is not None:
            counts[rule] += 1
            explained_scopes.add(full_name(t))
            explained_scopes.add(t["name"])
        else:
            faults.append((t["line"], f"ctags tags {t['kind']} {t['name']}, which the stored types lack"))

    # The functions inside whose bodies ctags tags members: it has lost its way
    # at their heads, and may not tag them.
    lost_bodies = {f["start"] for f in functions if any(
        f["start"] < t["line"] <= f["end"] and t["kind"] not in ("enumerator", "local") for t in tags)} if c_like \
        else set()
    # In line order, so that a member whose declaration starts above its name
    # takes the nearest tag of its name below, not a later overload's.
    member_tags.sort(key=lambda t: t["line"])
    take_member = taker(member_tags)
    # First the pairs of the same name and line, then what the rules pair.
    unpaired = []
    for stored in stored_types:
        for member in stored["members"]:
            wanted = "field" if member["kind"] == "field" else "method"
            tag = take_member(lambda t: t["name"] == member["name"] and t["line"] == member["line"] and (
                config.members[t["kind"]] == wanted or not c_like))
            if tag is not None:
                counts[SAME_MEMBER] += 1
                counts[("member", tag["kind"])] += 1
            else:
                unpaired.append((stored, member))
    for stored, member in unpaired:
        if c_like and member["name"].startswith("operator") and take_member(
                lambda t: t["line"] == member["line"] and re.sub(r"\s", "", t["name"]) == re.sub(
                    r"\s", "", member["name"])):
            counts[OPERATOR] += 1
            continue
        if c_like and member["name"].startswith("operator ") and take_member(
                lambda t: t["line"] == member["line"] and conversion_type(t["name"]) == member["name"][9:]):
            counts[CONVERSION] += 1
            continue
        if take_member(lambda t: member["line"] < t["line"] <= member["line"] + 10 and re.sub(
                r"\s", "", t["name"]) == re.sub(r"\s", "", member["name"])):
            counts[FIRST_LINE] += 1
            continue
        if c_like and file.lines.line(member["line"]).lstrip().startswith("::"):
            counts[LEADING_SCOPE] += 1
            continue
        if language == "Kotlin" and " " in member["name"]:
            counts[KT_BACKTICK] += 1
            continue
        if language == "Kotlin" and stored["word"] == "enum class" and member["kind"] == "field":
            counts[KT_ENTRY] += 1
            continue
        if c_like and member["line"] in lost_bodies:
            counts[IN_BODY] += 1
            continue
        if c_like and file.after_macro(member["line"]):
            counts[AFTER_MACRO] += 1
            continue
        if c_like and (re.fullmatch(r"[A-Z][A-Z0-9_]+|__\w+", member["name"]) and re.search(
                r"\b" + member["name"] + r"\s*\(", file.lines.line(member["line"])) or (
                member["kind"] == "method" and member["name"] != stored["name"].partition("<")[0] and
                re.match(r"\s*" + re.escape(member["name"]) + r"\s*\(", file.lines.line(member["line"])))):
            # Without a return type only a constructor is declared so; anything else is a macro call.
            counts[MACRO_NAMED] += 1
            continue
        if stored["word"] == "record" and member["kind"] == "field":
            counts[RECORD_COMPONENT] += 1
            continue
        if stored["name"] in explained_scopes:
            counts[MEMBER_OF_EXPLAINED] += 1
            continue
        if language == "C#":
            rule = None
            if taker(member_tags)(lambda t: t["line"] == member["line"] and t["name"].endswith(
                    "." + member["name"])) is not None:
                rule = CS_EXPLICIT
            elif member["name"] == "this":
                rule = CS_INDEXER
            elif file.in_where(member["line"]):
                rule = CS_WHERE
            elif re.search(r"(^|[^\w\"])@\w", file.lines.line(member["line"])):
                rule = CS_VERBATIM
            elif re.search(r"\(.*\w\?\s+\w", file.lines.line(member["line"])):
                rule = CS_NULLABLE
            elif stopped(member["line"]):
                rule = CS_STOPPED
            if rule is not None:
                counts[rule] += 1
                continue
        rule = side_rule(file, member["line"], file.statement_end(member["line"]) if c_like else member["line"],
                         stored=True)
        if rule is None and c_like:
            if file.macro_head(member["line"]):
                rule = MACRO_HEAD
            elif language == "C" and extension(file.path) != "c" and (member["name"] in CPP_KEYWORDS or re.search(
                    r"\b(?:" + "|".join(CPP_KEYWORDS) + r")\s*,[^;]*\b" + re.escape(member["name"]) + r"\b",
                    " ".join(reversed(file.head_lines(member["line"]))))):
                rule = CPP_KEYWORD
            elif file.after_unnamed_bit_field(member["line"]):
                rule = UNNAMED_BIT_FIELD
            elif re.fullmatch(r"[A-Z][A-Z0-9_]*", file.lines.line(member["line"]).strip()) and re.search(
                    r"\b" + re.escape(member["name"].partition("(")[0]), file.lines.line(member["line"] + 1)):
                rule = UPPER_RETURN
            else:
                rule = ctags_passes_over(file, member["name"], member["line"])
        if rule is not None:
            counts[rule] += 1
            continue
        faults.append((member["line"], f"member {member['name']} of {stored['name']} has no ctags tag"))
    for t in member_tags:
        scope = tag_scope(t)
        last_part = re.split(r"::|\.", scope)[-1] if scope else ""
        line = file.lines.line(t["line"])
        above = file.lines.line(t["line"] - 1).strip()
        if c_like and t["kind"] == "enumerator":
            rule = ENUMERATOR
        elif c_like and t["kind"] == "prototype" and last_part != t["name"] and re.match(
                r"\s*" + re.escape(t["name"]) + r"\s*\(", line):
            rule = MACRO_PROTOTYPE
        elif c_like and re.fullmatch(r"[A-Z][A-Z0-9]*_[A-Z0-9_]*", above) and re.match(
                r"\s*" + re.escape(t["name"]) + r"\b", line):
            rule = MACRO_LINE_TYPE
        elif c_like and re.fullmatch(r"[A-Z][A-Z0-9]*_[A-Z0-9_]*", t["name"]) and re.search(
                r"\w[ \t]+" + t["name"] + r"[ \t]*[,)]", line):
            rule = CALLED_NAME
        elif c_like and re.search(r"\b" + re.escape(t["name"]) + r"\s+__attribute\s*\(", line):
            rule = OLD_ATTRIBUTE
        elif c_like and re.search(r"\b[A-Z][A-Z0-9_]+\s*\([^)]*\b" + re.escape(t["name"]) + r"\b", line):
            rule = MACRO_MEMBER
        elif c_like and any(f["start"] < t["line"] <= f["end"] for f in functions):
            rule = IN_BODY
        elif cut_short(t):
            rule = CUT_SHORT
        elif scope in explained_scopes or last_part in explained_scopes or "__anon" in scope or any(
                a <= t["line"] <= b for a, b in explained_spans):
            rule = MEMBER_OF_EXPLAINED
        elif language == "C#" and t["kind"] == "method" and t["name"].startswith("~"):
            rule = CS_DESTRUCTOR
        elif language == "C#" and file.in_where(t["line"]):
            rule = CS_WHERE
        elif language == "Go" and t["name"] in GO_BUILT_INS and t["kind"] in ("member", "anonMember"):
            rule = GO_BUILT_IN
        elif language == "Java" and t["kind"] == "field" and re.search(
                r"\)\s*default\b.*" + re.escape(t["name"]), line):
            rule = ANNOTATION_DEFAULT
        elif language == "Java" and t["kind"] == "enumConstant" and re.search(
                r"[@.>]\s*" + re.escape(t["name"]) + r"\b", line):
            rule = ENUM_CONSTANT_WORD
        elif t.get("scopeKind") in ("function", "method") or re.search(r"::__anon|^__anon", scope):
            rule = LOCAL_NAME
        elif language == "Kotlin" and t["name"] in ("<lambda>", "<anonymous>"):
            rule = KT_LAMBDA
        elif language == "Kotlin" and (any(f["start"] < t["line"] <= f["end"] for f in functions)
                                       or file.in_accessor(t["line"])):
            rule = KT_LOCAL
        elif language == "Kotlin" and file.in_init(t["line"]):
            rule = KT_INIT
        elif language == "Kotlin" and file.in_object(t["line"]):
            rule = KT_OBJECT
        elif language == "Kotlin" and any(s["word"] == "enum class" and s["span"]["line"] < t["line"] <= s["span"][
                "end_line"] and (file.in_entry_body(t["line"]) or all(m["name"] != t["name"] for m in s["members"]))
                for s in stored_types):
            rule = KT_ENTRY_BODY
        elif language == "Kotlin" and t["kind"] in ("constant", "variable") and re.search(
                r"\bva[lr]\s*\(?[^=]*\b" + re.escape(t["name"]) + r"\b", line) and file.in_code(t["line"]):
            rule = KT_CODE
        elif language == "Kotlin" and not any(
                s["span"]["line"] <= t["line"] <= s["span"]["end_line"] for s in stored_types):
            rule = KT_TOP_LEVEL
        else:
            # A member's declaration may go on below its name's line, to a syntax error there.
            rule = side_rule(file, t["line"], file.statement_end(t["line"]) if c_like else t["line"])
        if rule is not None:
            counts[rule] += 1
        else:
            faults.append((t["line"], f"ctags tags {t['kind']} {t['name']} in {scope or 'no scope'}, "
                           "which the stored members lack"))
    counts[OUT_OF_LINE] += len(outside)
    return counts, faults


def conversion_type(name):
    """The type of a conversion operator's tag as the reader names it: without
    its qualifiers, declarators and blanks."""
    if not name.startswith("operator"):
        return None
    return re.sub(r"\b(?:const|volatile)\b|[\s&*]", "", name[len("operator"):])


def ctags_passes_over(file, name, line):
    """The rule by which ctags's C and C++ parsers pass over the member of that
    name declared at the line, or None."""
    name = re.escape(name)
    head = " ".join(reversed(file.head_lines(line)))
    text = file.lines.line(line)
    if re.search(r"\benum\s+\w+\s+" + name + r"\s*:\s*\w", head):
        return ENUM_BIT_FIELD
    if re.search(r"\b(?:__)?typeof(?:__)?\s*\(.*\)\s*\**\s*" + name + r"\b", text):
        return TYPEOF_MEMBER
    if re.search(r"\(\s*\*+\s*" + name + r"\s*\)\s*[;,]", text):
        return PARENTHESISED
    if re.search(r"\b" + name + r"\s+__attribute\s*\(", text):
        return OLD_ATTRIBUTE
    if re.search(r"\b[A-Z][A-Z0-9_]*\s*\([^()]*\)\s*\**\s*" + name + r"\b|\b[A-Z][A-Z0-9_]*\s*\([^;]*[,(]\s*" + name +
                 r"\s*\)", text):
        return MACRO_TYPE
    return None


def side_rule(file, first, last, stored=False):
    """The rule that explains a difference at those lines, by where it stands
    in the file, or None. Only a stored declaration may stand where ctags does
    not look."""
    if stored and file.language in ("C", "C++", "C#"):
        if file.in_if_zero(first):
            return IF_ZERO
        if file.in_else(first):
            return ELSE_BRANCH
    # What the parser's recovery loses may reach a little past the error's lines.
    if file.broken(first - 5 if not stored else first, last):
        return SYNTAX_ERROR
    return None


# ---- the run -----------------------------------------------------------------


def corpus_files(language, folders):
    wanted = set(LANGUAGES[language].extensions)
    found = []
    for folder in folders:
        for top, dirs, names in os.walk(folder):
            dirs.sort()
            found += [os.path.join(top, n) for n in sorted(names) if extension(n) in wanted]
    return found


def ctags_tags(language, files):
    """ctags's tags of each file, by file name."""
    found = collections.defaultdict(list)
    by_parser = collections.defaultdict(list)
    for f in files:
        by_parser[ctags_language(language, f)].append(f)
    for parser, group in by_parser.items():
        kinds = LANGUAGES[parser].kinds
        out = run(["ctags", "--output-format=json", "--fields=+nKZeEt", f"--language-force={parser}"] +
                  ([f"--kinds-{parser}={kinds}"] if kinds else []) + ["-f", "-", "-L", "-"],
                  input="".join(f + "\n" for f in group).encode("utf-8", errors="surrogateescape"))
        for line in out.decode(errors="replace").splitlines():
            tag = json.loads(line)
            if tag.get("_type") == "tag":
                tag["language"] = parser
                found[tag["path"]].append(tag)
    return found


def check_piece(tool, language, files):
    read = readings(tool, [(f, f) for f in files])
    tags = ctags_tags(language, files)
    counts, faults = collections.Counter(), []
    for f, (value, errors) in zip(files, read):
        with open(f, "rb") as handle:
            text = handle.read()
        try:
            record = cbor2.loads(value)
        except (ValueError, cbor2.CBORDecodeError):
            faults.append(f"{f}:1: the record does not decode")
            continue
        more, found = compare(language, File(language, f, text, errors), record, tags.get(f, []))
        counts.update(more)
        faults += [f"{f}:{line}: {what}" for line, what in sorted(found)]
    return counts, faults


def check(tool, language, folders, jobs=os.cpu_count(), out=sys.stdout, piece=200):
    """The corpus's types and members held to ctags; gives (counts, faults)."""
    files = corpus_files(language, folders)
    counts, faults = collections.Counter(), []
    pieces = [files[i:i + piece] for i in range(0, len(files), piece)]
    # Processes, not threads: the comparison itself is Python's work.
    with concurrent.futures.ProcessPoolExecutor(max(1, jobs)) as pool:
        for more, found in pool.map(check_piece, [tool] * len(pieces), [language] * len(pieces), pieces):
            counts.update(more)
            faults += found
    heading = [f"{len(files)} {language} files' types and members compared with ctags"]
    for side in ("type", "member"):
        kinds = sorted((kind, n) for (which, kind), n in (i for i in counts.items() if isinstance(i[0], tuple))
                       if which == side)
        heading.append(f"{side}s agreeing by ctags's kind: " + (", ".join(f"{kind} {n}" for kind, n in kinds) or
                                                                "none"))
    print_rule_counts("\n".join(heading), RULE_GROUPS, counts, faults, out)
    return counts, faults


def main(argv):
    jobs = os.cpu_count()
    if len(argv) > 2 and argv[1] == "--jobs":
        jobs = int(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 4 or argv[2] not in LANGUAGES:
        print(__doc__, file=sys.stderr)
        return 2
    _, faults = check(os.path.realpath(argv[1]), argv[2], argv[3:], jobs)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
