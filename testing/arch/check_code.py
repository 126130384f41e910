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
    # The endings the language's row excludes, whose files the reader reads as empty.
    excluded: tuple = ()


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
                       {"method": "method", "constant": "field", "variable": "field"}, excluded=(".gradle.kts",)),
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
FIRST_LINE = "member whose declaration starts above its name, at whose line ctags tags it"
AFTER_MACRO = "member after a macro call without a semicolon, which ctags's parser takes for the call's"
IN_BODY = "statement of a function body, which ctags takes for a member where it loses its way"
LEADING_SCOPE = "member whose type begins with \"::\", which ctags's parser passes over"
MACRO_MEMBER = "member declared by a macro call, which the reader blanks"
MACRO_CALL = ("macro call in a type's body (NAME(...);), a function or prototype to ctags, which the reader blanks "
              "or reads as no member")
MACRO_ARGUMENT = "member named in the arguments of a macro call, which the grammar takes for a declaration"
MACRO_NAMED = "member named by a macro call the grammar takes for a declarator"
MACRO_HEAD = "member of a declaration headed by a macro word no pattern blanks, which the grammar takes for its type"
SAME_LINE_SPECIALISATION = "template specialisation beside another of the same template on its line, which ctags tags once"
CPP_KEYWORD = "C header's member named by a C++ keyword, which ctags's C++ parser passes over"
UPPER_RETURN = "member whose return type, alone on the line above its name, is an upper-case word ctags's parser takes for a macro"
UNNAMED_BIT_FIELD = "member declared after an unnamed bit-field, which ctags's parser passes over with it"
SPECIALISATION = "template specialisation, named with its arguments, which ctags names without them"
ODD_SPECIALISATION = ("template specialisation whose arguments hold a function type or an empty argument list (<>), "
                      "which ctags's parser passes over")
FRIEND = "friend function defined in its class, no member to the reader, which ctags tags in the scope around the class"
MACRO_TEMPLATE = "member of a template whose parameter list holds a bare macro word or ..., which ctags's parser passes over"
FIRST_PARAMETER_RETURN = ("member of a template of two or more parameters that returns one of its type parameters, "
                          "which ctags's parser may pass over")
DECLTYPE_HEAD = ("method with decltype(...), a function pointer or an array reference in its return type or "
                 "parameters, which ctags's parser passes over or names by what decltype holds")
SELF_TEMPLATE_CONSTRUCTOR = ("constructor whose parameters name its own class template (C(const C<U>&)), which ctags's "
                             "parser passes over")
DEFINE_VALUE = ("declaration on the line after a #define that ends in a blank, which the grammar takes into the "
                "definition's value")
DEFINE_BODY = ("declaration in the continued lines of a #define, which the grammar reads as code after a comment "
               "in them")
SPECIFIER_NAME = "type named override or final, which the grammar takes for a virtual specifier, an anonymous type"
KEYWORD_NAME = "member named by a C++ keyword (return *this;), which a statement the grammar's tree cut from its function gives"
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
CS_VERBATIM = ("C# declaration with a verbatim identifier (@name) in it, which ctags's parser passes over or names "
               "without its @")
CS_NULLABLE = "C# member with a nullable parameter (T? or T?[]), which ctags's parser passes over"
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
KT_BACKTICK = "Kotlin name in backticks, which ctags's parser does not tag"
KT_LOST = ("Kotlin type ctags does not tag, whose members it tags outside it at their lines: its parser lost the "
           "type's scope above it")
KT_DELEGATED = ("Kotlin companion object in a class body the grammar reads as the trailing lambda of a delegated "
                "supertype, where it takes the object for an infix call, read as code")
KT_RECOVERED = "call the grammar's recovery from a syntax error above it in the type reads as an enum entry"
UNREAD = "declaration of a file whose parse passes the reading's memory or time budget, read as empty facts"
EXCLUDED = "declaration of a file whose ending the language's row leaves to the build-file readers, read as empty"
KT_LAMBDA = "Kotlin lambda, a method to ctags"
KT_ENTRY = "Kotlin enum entry, which ctags's parser does not tag"
ENUMERATOR = "C or C++ enumerator, which the reader does not count as a member"
OUT_OF_LINE = "method defined outside its type, which the reader keeps as an addition"
RECORD_COMPONENT = "record component, which ctags does not tag"
ELSE_BRANCH = "declaration in an #else or #elif branch, which ctags passes over"
IF_ZERO = "declaration inside #if 0 (or C#'s #if false), which ctags passes over or reads as the grammar does not"
SYNTAX_ERROR = "declaration at a syntax error of the grammar's tree, or a few lines below it"
CUT_SHORT = "declaration in a type whose lines the grammar's tree ends early, at a syntax error in them"
CS_PRIMARY = "C# type with a primary constructor (class C(int a)), which ctags's parser passes over"
CS_TUPLE = "C# member of a tuple type, whose elements ctags's parser takes for fields"
CS_UNICODE = "C# name with a letter outside ASCII, which ctags's parser cuts at that letter or passes over"
CS_QUOTES = ("C# declaration below a verbatim string with doubled quotes (@\"a \"\"b\"\"\"), after which ctags's "
             "parser, which misreads them, takes statements for members, or after one ending in a backslash, up to the "
             "next quote, which ctags takes for its end")
CS_CONTINUED = ("C# declaration on the line after a line comment ending in a backslash, which ctags's parser "
                "continues onto it")
CS_IN_NAMESPACE = ("C# member ctags's parser places directly in a namespace, where no member stands (an extern alias, "
                   "text that is no declaration)")
CS_NAMELESS = "C# member the grammar reads without a name (partial field;), which the reader does not count"
CS_TOP_LEVEL = "C# function or field outside every type, which the grammar reads as a top-level statement"
CS_NAMESPACE = ("C# declaration below a namespace head the grammar cannot read (one written in two #if branches), "
                "whose body it reads as statements")
CS_SWALLOWED = "C# member inside the lines ctags's parser gives a member above it, whose end it missed"
CS_NESTED_GENERIC = "C# member whose type is nested in a generic type (A<T>.B), which ctags's parser passes over"
CS_WHERE_END = ("C# member below a where clause in its type and past the end ctags's parser gives the type, where "
                "it lost its way")
ARROW_MEMBER = "C# member with an expression body (=>), which ctags's parser passes over"
CS_ARROW = "C# method with an expression body (=>), which ctags's parser takes for a field named by its parameter"
CS_STOPPED = "C# declaration below the last line ctags tags, where its parser lost its way and stopped"
C_STOPPED = ("C or C++ declaration below the last line ctags tags, or a type reaching below it where ctags took a "
             "member for a variable, where its parser lost its way and stopped")
CONST_SPECIALISATION = ("template specialisation with a const argument, which ctags's parser names by a word of its "
                        "arguments")
ALIGNAS = "member declared with alignas(...), which ctags's parser passes over"
PARENTHESISED_NAME = ("member whose name stands in parentheses after a qualified type (T (min) ()), which the grammar "
                      "takes for a declarator named by the type")
DECORATED_FORWARD = ("forward declaration with an attribute macro (struct MACRO name;), which the reader blanks and "
                     "ctags takes for a member")
OVERRIDE_DESTRUCTOR = "destructor declared override or final, which ctags's parser passes over"
MACRO_PARAMETERS = ("method whose parameters hold a macro call, which the grammar reads as a field with an initialiser "
                    "and ctags as a method")
TEMPLATE_BASE_CONSTRUCTOR = ("constructor whose initialisers name a base through ::template, which ctags's parser "
                             "passes over")
UNTERMINATED = ("member below a method declared without \";\" or a body, which ctags's parser takes for that "
                "method's")
SPLIT_INITIALISERS = ("initialiser of a constructor whose list a preprocessor branch splits, which the grammar takes "
                      "for a member's declaration")
RVALUE_FIELD = "field of an rvalue reference type (T&& x;), which ctags's parser passes over"
EXPRESSION_BIT_FIELD = "bit-field whose width is an expression, which ctags's parser passes over"
ODD_FIELD = ("field with a brace or ::template in its initialiser (x{}, = T{}) or of a constexpr decltype type, "
             "which ctags's parser passes over")
AFTER_BRACE = "member declared after the closing brace of a type's body on its line (} a{0}, b;), which ctags passes over"
# The head of a Kotlin enum entry's body.
KT_ENTRY_HEAD = r"(?:^|,)\s*[A-Z][A-Za-z0-9_]*\s*(?:\([^;{}]*\))?\s*$"
# A Kotlin block of code: one whose head declares no type and is no enum entry.
KT_CODE_HEAD = r"^(?![\s\S]*\b(?:class|interface|object)\b)(?!,?\s*[A-Z][A-Za-z0-9_]*\s*(?:\([^;{}]*\))?\s*$)"
# A Kotlin object expression, with or without supertypes; a companion object
# is a declaration.
KT_OBJECT_HEAD = r"(?<!companion )(?<!companion\t)\bobject\s*(?::[^;{}]*)?$"

RULE_GROUPS = [
    ("agreeing", [SAME_TYPE, SAME_MEMBER]),
    ("by the readers' rules", [TYPEDEF_NAMED, SPECIALISATION, OPERATOR, FIRST_LINE, MACRO_MEMBER, MACRO_CALL, MACRO_NAMED,
                               MACRO_ARGUMENT, MACRO_PARAMETERS, MACRO_HEAD, MACRO_LINE_TYPE, CALLED_NAME,
                               SPLIT_INITIALISERS, PARENTHESISED_NAME, EXCLUDED, UNREAD, FORWARD, ANONYMOUS, LOCAL_TYPE,
                               ATTRIBUTE_HEAD, LOCAL_NAME, ENUMERATOR, OUT_OF_LINE, MEMBER_OF_EXPLAINED]),
    ("by the grammar's tree", [SYNTAX_ERROR, CUT_SHORT, KT_RECOVERED, KT_DELEGATED, KEYWORD_NAME, DEFINE_BODY, DEFINE_VALUE,
                                SPECIFIER_NAME]),
    ("by ctags's blind spots", [KT_TOP_LEVEL, KT_LOCAL, KT_INIT, KT_CODE, KT_OBJECT, KT_LAMBDA, KT_ENTRY, KT_ENTRY_BODY,
                                KT_BACKTICK, KT_LOST, ENUM_ARRAY, ENUM_BIT_FIELD, TYPEOF_MEMBER,
                                PARENTHESISED, OLD_ATTRIBUTE, MACRO_TYPE, IN_BODY, AFTER_MACRO, LEADING_SCOPE,
                                SAME_LINE_SPECIALISATION, ODD_SPECIALISATION, CONST_SPECIALISATION, FRIEND, ALIGNAS,
                                OVERRIDE_DESTRUCTOR, DECORATED_FORWARD, TEMPLATE_BASE_CONSTRUCTOR, SELF_TEMPLATE_CONSTRUCTOR,
                                UNTERMINATED, ODD_FIELD, DECLTYPE_HEAD, RVALUE_FIELD, EXPRESSION_BIT_FIELD, AFTER_BRACE,
                                MACRO_TEMPLATE, FIRST_PARAMETER_RETURN,
                                CPP_KEYWORD, UNNAMED_BIT_FIELD, UPPER_RETURN, CS_GENERIC, CS_DELEGATE, CS_DESTRUCTOR,
                                CS_EXPLICIT, CS_INDEXER, CS_WHERE, CS_VERBATIM, CS_NULLABLE, CS_ARROW, ARROW_MEMBER,
                                CS_PRIMARY, CS_TUPLE, CS_UNICODE, CS_QUOTES, CS_WHERE_END, CS_SWALLOWED, CS_NESTED_GENERIC,
                                CS_TOP_LEVEL, CS_NAMESPACE, CS_CONTINUED, CS_IN_NAMESPACE, CS_NAMELESS, CS_STOPPED,
                                C_STOPPED, RECORD, RECORD_COMPONENT,
                                PERMITS, ANNOTATION_DEFAULT, ENUM_CONSTANT_WORD, GO_LOCAL, GO_GENERIC, GO_ALIAS,
                                GO_GROUPED, GO_BUILT_IN, ELSE_BRANCH, IF_ZERO]),
]
RULES = [rule for _, rules in RULE_GROUPS for rule in rules]


def if_zero_lines(lines):
    """The lines inside an "#if 0" branch, up to its #else, #elif or #endif."""
    return conditional_lines(lines, lambda word, argument: word == "if" and argument in ("0", "false"), False)


class File:
    """One file's text with what the rules ask of it, worked out when first asked."""

    def __init__(self, language, path, text, errors):
        self.language = language
        self.path = path
        self.lines = Lines(text)
        self.bytes = text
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
                            number - first < 12:
                        first -= 1
                    self._where.update(range(first, number + 2))
        return line in self._where

    def after_macro(self, line):
        """Whether the line follows a bare macro call, past blank, comment
        and preprocessor lines."""
        # A doc comment between them may be long; a template head is the declaration's, and so may be
        # the lines above the name that end no statement, or the call may be those lines.
        for start in dict.fromkeys((self.declaration_start(line), line)):
            for number in range(start - 1, max(0, start - 41), -1):
                text = self.lines.line(number).strip()
                if text and not text.startswith(("#", "//", "/*", "*")) and not re.fullmatch(
                        r"(?:public|protected|private)\s*:", text):
                    if re.fullmatch(r"(?:[A-Z][A-Z0-9_]*|__\w+)\s*\(.*\)", text):
                        return True
                    break
        return False

    def in_macro_arguments(self, line, name):
        """Whether the name lies inside the parentheses of an upper-case macro
        call that opens on its line or on one of the eight lines above."""
        text = self.lines.line(line)
        for opened in re.finditer(r"\b[A-Z][A-Z0-9]*_[A-Z0-9_]*\s*\(", text):
            if re.search(r"\b" + re.escape(name) + r"\b", text[:opened.start()]):
                continue
            depth, at = 1, opened.end()
            while at < len(text) and depth:
                depth += {"(": 1, ")": -1}.get(text[at], 0)
                at += 1
            # Unclosed on its line, or the name within the parentheses.
            if depth or re.search(r"\b" + re.escape(name) + r"\b", text[opened.end():at]):
                return True
        for number in range(line - 1, max(0, line - 9), -1):
            for call in re.finditer(r"\b[A-Z][A-Z0-9]*_[A-Z0-9_]*\s*\(", self.lines.line(number)):
                text = self.lines.text[self.lines.starts[number - 1] + call.end():self.lines.starts[line - 1]]
                if text.count("(") >= text.count(")"):
                    return True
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

    def macro_template(self, line):
        """Whether the declaration at the line is headed by a template whose
        parameter list holds a bare upper-case word (a macro of parameters)."""
        head = " ".join(reversed(self.head_lines(line)))
        return re.search(r"\btemplate\s*<(?:[^<>]*,)?\s*(?:[A-Z][A-Z0-9_]*|\.\.\.)\s*[,>]", head) is not None

    def first_parameter_return(self, line):
        """Whether the declaration at the line (or its name on the next line)
        is a template of two or more parameters whose return type is one of
        its type parameters."""
        first = line
        while first > max(1, line - 8) and not re.search(r"[;{}]\s*$|^\s*$", self.lines.line(first - 1)):
            first -= 1
        head = " ".join(re.sub(r"//.*", "", self.lines.line(n)) for n in range(first, line + 2))
        found = re.search(r"\btemplate\s*<([^<>]*,[^<>]*)>\s*(?:(?:static|inline|constexpr|virtual)\s+)*(\w+)\s*[&*]*\s*"
                          r"[\w:~]", head)
        return found is not None and found.group(2) in re.findall(r"\b(?:class|typename)\s+(\w+)", found.group(1))

    def friend(self, line):
        return any(re.search(r"\bfriend\b", text) for text in self.head_lines(line))

    def odd_field(self, line, name):
        """Whether the field's declaration, to its ";", has a brace after its
        name, or a constexpr decltype type before it."""
        text = "".join(self.lines.line(n) for n in range(line, line + 6))
        at = re.search(r"\b" + re.escape(name) + r"\b", text)
        if at is None:
            return False
        rest = text[at.end():].partition(";")[0]
        return "{" in rest or "::template" in rest or re.search(
            r"\bconstexpr\b.*\bdecltype\s*\(", text[:at.start()]) is not None

    def declaration_start(self, line, reach=8):
        """The first line of the declaration that reaches the line: back over
        lines that end no statement (and blank lines between two such lines
        inside brackets), `reach` lines at most."""
        ends = r"[;{}:]\s*$|^\s*(?:#|//|/\*|\*)|\*/\s*$"
        first = line
        while first > max(1, line - reach):
            above = self.lines.line(first - 1)
            if not above.strip():
                before = self.lines.line(first - 2) if first > 2 else ""
                if re.search(r"[<,]\s*$", before) or (before.strip() and not re.search(ends, before)
                                                        and re.match(r"\s*[<>,]", self.lines.line(first))):
                    first -= 2
                    continue
                break
            if re.search(ends, above):
                break
            first -= 1
        return first

    def in_define(self, line):
        """Whether the line continues a #define (the lines above it end in a backslash)."""
        number = line
        while number > 1 and self.lines.line(number - 1).rstrip("\r\n").endswith("\\"):
            number -= 1
        return number < line and re.match(r"\s*#\s*define\b", self.lines.line(number)) is not None

    def outside_braces(self, first, line):
        """Whether the braces from the line first up to the line close all they open."""
        text = self.lines.text[self.lines.starts[first - 1]:self.lines.starts[line - 1]] if first < line else ""
        return text.count("{") == text.count("}")

    def initialisers(self, line):
        """The line of the constructor head whose initialiser list holds the
        line, past initialisers and preprocessor lines, and whether a
        preprocessor line splits the list; None when the line is no
        initialiser."""
        initialiser = r"\s*\w+\s*[({].*[)}]\s*,?\s*(?://.*)?"
        if not re.fullmatch(initialiser, self.lines.line(line)):
            return None
        split = False
        for number in range(line - 1, max(0, line - 31), -1):
            text = self.lines.line(number)
            if re.match(r"\s*#", text):
                split = True
            elif text.strip() and not re.fullmatch(initialiser, text):
                head = re.search(r"[^:]:\s*$", text) and not re.fullmatch(r"\s*(?:public|protected|private)\s*:\s*", text)
                return (number, split) if head else None
        return None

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

    def arrow_member(self, line):
        """Whether the C# member declared at the line has an expression body:
        "=>" before its first "{" or ";"."""
        head = "".join(self.lines.line(n) for n in range(line, line + 4))
        return "=>" in re.split(r"[{;]", head, maxsplit=1)[0]

    def arrow_parameters(self, line):
        """The parameter names of a C# method whose head starts at the line
        and whose body is an expression after "=>", with the line of the
        head's end; none for another."""
        head = "".join(self.lines.line(n) for n in range(line, line + 4)).partition("=>")
        text = head[0].rstrip()
        if not head[1] or not text.endswith(")"):
            return set(), 0
        depth = 0
        for at in range(len(text) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(text[at], 0)
            if depth == 0:
                return set(re.findall(r"(\w+)\s*(?:=[^,]*)?(?:,|$)", text[at + 1:-1])), line + text.count("\n")
        return set(), 0

    def opens_code(self, line):
        """Whether a Kotlin block of code opens on the line."""
        self.in_code(line)
        return any(a == line for a, _ in self._code)

    def in_body_opened_at(self, opened, name, line):
        """Whether the line is inside a body that opens at the end of the
        line `opened`, which begins with the name (an enum entry's, whose
        arguments may hold a lambda)."""
        head = self.lines.line(opened)
        if not re.match(r"\s*" + re.escape(name) + r"\b", head) or not head.rstrip().endswith("{"):
            return False
        at = self.lines.starts[opened - 1] + len(head.rstrip()) - 1
        return opened < line <= self.lines.line_of(block_end(self.lines.text, at, False))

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
    # Only a reading that ran past its budgets leaves the digest of the text
    # outside the declarations unset.
    unread = isinstance(record, dict) and record.get("outside") == 0 and file.bytes.strip()
    if file.path.endswith(config.excluded) or unread:
        counts[UNREAD if unread else EXCLUDED] += sum(
            t["kind"] in config.types or t["kind"] in config.members for t in tags)
        return counts, faults
    # In line order, so that a type takes the tag nearest its first line, not
    # that of a type of its name nested in it.
    type_tags = sorted((t for t in tags if t["kind"] in config.types), key=lambda t: t["line"])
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
        named = re.match(r"(?:struct|union|enum|class):(.+)$|typename:(?:(?:const|volatile)\s+)+(?:struct|union|enum|class)\s+"
                         r"(\S+)$", t.get("typeref", "")) if t["kind"] == "typedef" else None
        if named:
            typedefs[t["name"]].append((named.group(1) or named.group(2)).rpartition("::")[2])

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
    # ctags's C++ parser may lose its way too (at a macro call with a body, say).
    last_tagged = max((max(t["line"], t.get("end", 0)) for t in tags), default=0)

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
    functions = record.get("functions") or [] if isinstance(record, dict) else []
    tagged_end = {}  # the last line ctags gives each stored type it tags

    # ctags's C# parser misreads the doubled quotes of a verbatim string; where
    # it then tags statements in a function body as members, it has lost its way.
    quoted = re.search(r'@"(?:[^"]|"")*""', file.lines.text) if language == "C#" else None
    quoted_line = file.lines.line_of(quoted.start()) if quoted else sys.maxsize
    lost_in_body = quoted is not None and any(
        t["line"] > quoted_line and any(f["start"] < t["line"] <= f["end"] for f in functions)
        for t in tags if t["kind"] in config.members)

    # ctags's parser takes the backslash that ends a verbatim string for an
    # escape, and reads on to the next quote.
    misquoted = set()
    if language == "C#":
        for found in re.finditer(r'@"[^"\n]*\\"', file.lines.text):
            at = file.lines.line_of(found.start())
            end = file.lines.text.find('"', found.end())
            misquoted.update(range(at + 1, file.lines.line_of(end) + 1 if end >= 0 else len(file.lines.starts) + 1))
    # An error at a namespace head leaves the namespace's body to statements.
    broken_namespace = min((a for a, _ in file.errors if re.match(r"\s*namespace\b", file.lines.line(a))),
                           default=sys.maxsize) if language == "C#" else sys.maxsize

    def quotes_lost(line):
        return lost_in_body and line > quoted_line or line in misquoted

    def swallowed(line):
        """Whether ctags's tag of a member above the line reaches past it:
        members do not nest, so ctags missed that member's end."""
        return any(t["kind"] in config.members and t["line"] < line <= t.get("end", 0) for t in tags)

    def in_function(line):
        return any(f["start"] < line <= f["end"] for f in functions)

    def tag_end(t):
        """A type tag's last line; ctags's Kotlin parser gives none, and its
        tags in the type's scope show how far the type reaches."""
        if "end" in t or language != "Kotlin":
            return t.get("end", t["line"])
        name = full_name(t)
        return max([t["line"]] + [m["line"] for m in tags if tag_scope(m) == name or tag_scope(m).startswith(name + ".")])

    def delegated_companion(line):
        """Whether a companion object opens at the line inside a body the
        grammar read as a lambda, which the reader measures as a function."""
        return language == "Kotlin" and re.match(r"\s*companion\s+object\b", file.lines.line(line)) is not None and any(
            f["start"] == line and f["name"].endswith("(anonymous)") for f in functions)
    for stored in stored_types:
        span, name, kind = stored["span"], stored["name"], category(language, stored["word"])
        first, last = span["line"], span["end_line"]

        def near(t, wanted=name):
            return t["name"].strip() == wanted and config.types[t["kind"]] == kind and (
                t["line"] == first or first <= t["line"] <= last)

        def paired(tag):
            """Notes the lines of the paired tag's type that the stored type
            lacks, where the grammar's tree ends it early."""
            # ctags's Kotlin parser gives no end line: its tags in the type's scope show the type's lines.
            # A Kotlin file with errors is read in pieces, and a piece may end
            # inside a type: the type's tree then ends with its body open, or
            # before its body.
            if tag is None:
                return None
            body = file.bytes[span.get("start", 0):span.get("end", 0)]
            cut = language == "Kotlin" and file.errors and "end" in span and (
                b"{" in body and not body.rstrip().endswith(b"}") or file.bytes[span["end"]:].lstrip().startswith(b"{"))
            if tag.get("end", sys.maxsize) > last and (cut or file.broken(first, tag.get("end", last + 5))):
                cut_spans.append((full_name(tag), last, tag.get("end", sys.maxsize)))
            return tag

        def same_scope(t):
            return re.sub(r"::", ".", tag_scope(t)) == stored.get("scope", "")

        # Of several types of one name on a line, the one of the same scope first.
        tag = paired(take_type(lambda t: near(t) and t["line"] == first and same_scope(t)) or take_type(
            lambda t: near(t) and t["line"] == first) or take_type(near))
        if tag is not None:
            tagged_end[id(stored)] = tag.get("end", sys.maxsize)
            counts[SAME_TYPE] += 1
            counts[("type", tag["kind"])] += 1
            continue
        if c_like and any(paired(take_type(lambda t: near(t, named))) is not None for named in typedefs.get(name, ())):
            counts[TYPEDEF_NAMED] += 1
            continue
        if c_like and "<" in name:
            bare = name.partition("<")[0]
            tag = paired(take_type(lambda t: near(t, bare) and same_scope(t)))
            if tag is None and not any(t["name"] == bare and t["line"] == first and same_scope(t) for t in tagged_types):
                tag = paired(take_type(lambda t: near(t, bare)))
            if tag is not None:
                counts[SPECIALISATION] += 1
                continue
            if any(t["name"] == bare and t["line"] == first and config.types[t["kind"]] == kind
                   for t in tagged_types):
                counts[SAME_LINE_SPECIALISATION] += 1
                explained(name, first, last)
                continue
        if language == "C#":
            bare = name.partition("<")[0]
            if stored["word"] == "delegate" and taker(member_tags)(
                    lambda t: t["kind"] == "method" and t["name"] == bare.removeprefix("@") and first <= t["line"] <= last):
                counts[CS_DELEGATE] += 1
                continue
            if stored["word"] == "delegate" and re.search(r"(^|[^\w\"])@\w", file.lines.line(first)):
                counts[CS_VERBATIM] += 1
                continue
            if stored["word"] == "delegate" and re.search(r"\([^;{]*[\w>]\?(?:\[,*\])*\s+\w", head(first, last)):
                counts[CS_NULLABLE] += 1
                continue
            tag = take_type(lambda t: near(t, bare)) if bare != name else None
            if tag is not None:
                paired(tag)
                tagged_end[id(stored)] = tag.get("end", sys.maxsize)
                counts[CS_GENERIC] += 1
                continue
            rule = None
            if bare.startswith("@") and take_type(lambda t: near(t, bare[1:])):
                rule = CS_VERBATIM
            elif re.search(r"\b(?:class|struct)\s+" + re.escape(bare) + r"\s*(?:<[^>]*>\s*)?\(", head(first, last)):
                rule = CS_PRIMARY
            elif not name.isascii():
                rule = CS_UNICODE
            elif quotes_lost(first):
                rule = CS_QUOTES
            if rule is not None:
                counts[rule] += 1
                explained(name, first, last)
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
        if language == "Kotlin" and stored["members"] and all(any(
                t["name"] == m["name"] and t["line"] == m["line"] and re.split(r"\.", tag_scope(t))[-1] != name
                for t in member_tags) for m in stored["members"]):
            counts[KT_LOST] += 1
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
        arguments = name.partition("<")[2]
        if c_like and re.search(r">\s*const\b", arguments) and take_type(
                lambda t: first <= t["line"] <= last and t["name"] in re.findall(r"\w+", arguments)):
            counts[CONST_SPECIALISATION] += 1
            explained(name, first, last)
            continue
        rule = side_rule(file, first, last, stored=True)
        if rule is None and c_like and re.search(r"\(|<>", arguments):
            rule = ODD_SPECIALISATION
        if rule is None and c_like and (first > last_tagged or lost_at is not None and last > lost_at):
            rule = C_STOPPED
        if rule is None and c_like and file.in_define(first):
            rule = DEFINE_BODY
        # A type nested in one a rule explains.
        if rule is None and c_like and any(a <= first and last <= b for a, b in explained_spans):
            rule = MEMBER_OF_EXPLAINED
        if rule is not None:
            counts[rule] += 1
            explained(name, first, last)
            continue
        faults.append((first, f"{stored['word']} {name} has no ctags tag"))

    def within_explained(scope):
        """Whether the scope is, or lies inside, a type whose difference a rule explains."""
        parts = re.split(r"::|\.", scope) if scope else []
        return any("::".join(parts[:i]) in explained_scopes or parts[i - 1] in explained_scopes
                   for i in range(1, len(parts) + 1))

    # Outer types first, so that a type nested in one a rule explains is explained with it.
    type_tags.sort(key=lambda t: t["line"])

    # ctags's functions, whose names head the scopes of the types declared in them.
    function_spans = collections.defaultdict(list)
    for t in tags:
        if t["kind"] == "function":
            function_spans[full_name(t)].append((t["line"], t.get("end", t["line"])))

    def in_tagged_function(t):
        outer = tag_scope(t).split("::")[0]
        return any(a <= t["line"] <= b for a, b in function_spans.get(outer, ()))

    for t in type_tags:
        rule = None
        type_head = file.lines.line(t["line"] - 1) + "\n" + file.lines.line(t["line"]) if c_like else ""
        if t["name"].startswith("__anon"):
            rule = ANONYMOUS
        elif language == "C#" and file.in_where(t["line"]):
            rule = CS_WHERE
        elif language == "C#" and re.search(r"[^\x00-\x7f]" + re.escape(t["name"]) + r"\b", file.lines.line(t["line"])):
            rule = CS_UNICODE
        elif delegated_companion(t["line"]):
            rule = KT_DELEGATED
        elif t.get("scopeKind") in ("function", "method") or (language == "Kotlin" or c_like) and in_function(
                t["line"]) or c_like and in_tagged_function(t):
            # Inside a function of ctags's, or of the grammar's tree, which may run on where its body is misread;
            # ctags's Kotlin parser may leave the function out of a local type's scope.
            rule = LOCAL_TYPE
        elif c_like and t["kind"] == "enum" and re.search(
                r"\benum\s+\w+\s+(?:\*\s*)*" + re.escape(t["name"]) + r"\s*(?:\[[^\]]*\]\s*)+=", type_head):
            rule = ENUM_ARRAY
        elif c_like and re.search(r"\b(?:struct|union|enum)\s+__\w+(?:\s*\([^()]*\))?\s+" + re.escape(t["name"]) +
                                  r"\b", file.lines.line(t["line"])):
            rule = ATTRIBUTE_HEAD
        elif c_like and tag_scope(t) in explained_scopes:
            rule = MEMBER_OF_EXPLAINED
        elif cut_short(t):
            rule = CUT_SHORT
        else:
            rule = side_rule(file, t["line"], tag_end(t))
        if rule is None and language == "C#" and t["line"] > broken_namespace:
            rule = CS_NAMESPACE
        if rule is None and c_like and within_explained(tag_scope(t)):
            rule = MEMBER_OF_EXPLAINED
        if rule is None and c_like and t["name"] in ("override", "final"):
            rule = SPECIFIER_NAME
        if rule is None and c_like and re.fullmatch(r"\s*#\s*define\s+\w+.*[ \t]\r?\n?", file.lines.line(t["line"] - 1)):
            rule = DEFINE_VALUE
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
    # The pairs at the member's own line first, so that a member whose
    # declaration starts above its name takes no later member's tag.
    at_line = []
    for stored, member in unpaired:
        if c_like and member["name"].startswith("operator") and take_member(
                lambda t: t["line"] == member["line"] and re.sub(r"\s", "", t["name"]) == re.sub(
                    r"\s", "", member["name"])):
            counts[OPERATOR] += 1
        else:
            at_line.append((stored, member))
    for stored, member in at_line:
        if c_like and member["kind"] == "field" and re.search(r"\b[A-Z][A-Z0-9]*_[A-Z0-9_]*\s*\(", "".join(
                file.lines.line(n) for n in range(member["line"], member["line"] + 4)).partition(";")[0]) and take_member(
                lambda t: t["name"] == member["name"] and t["line"] == member["line"]):
            counts[MACRO_PARAMETERS] += 1
            continue
        # A tag below the member's line is its own only inside the type and not below the line of the type's
        # next member: at that line, a tag of the same name would be the next member's, which the first
        # pairing took, and one named otherwise may be the next member's still.
        below = min([m["line"] for m in stored["members"] if m["line"] > member["line"]] + [stored["span"]["end_line"]])
        if take_member(lambda t: member["line"] < t["line"] <= member["line"] + 10 and t["line"] <= below and re.sub(
                r"\s", "", t["name"]) == re.sub(r"\s", "", member["name"])):
            counts[FIRST_LINE] += 1
            continue
        if c_like and any(re.match(r"\s*(?:(?:static|const|constexpr|inline|mutable|volatile)\s+)*::", file.lines.line(n))
                          for n in range(file.declaration_start(member["line"], 20), member["line"] + 1)):
            counts[LEADING_SCOPE] += 1
            continue
        if language == "Kotlin" and "`" + member["name"] + "`" in file.lines.line(member["line"]):
            # with the tag of junk for a name ctags's parser may give at its line
            take_member(lambda t: t["line"] == member["line"] and t["name"] not in file.lines.line(t["line"]))
            counts[KT_BACKTICK] += 1
            continue
        if language == "Kotlin" and stored["word"] == "enum class" and member["kind"] == "field":
            counts[KT_ENTRY] += 1
            continue
        if language == "Kotlin" and stored["word"] != "enum class" and member["kind"] == "field" and re.match(
                r"\s*" + re.escape(member["name"]) + r"\s*\(", file.lines.line(member["line"])) and file.broken(
                stored["span"]["line"], member["line"]):
            counts[KT_RECOVERED] += 1
            continue
        if c_like and member["line"] in lost_bodies:
            counts[IN_BODY] += 1
            continue
        if c_like and (file.after_macro(member["line"]) or any(
                t["kind"] in ("function", "prototype") and re.fullmatch(r"[A-Z][A-Z0-9]*_[A-Z0-9_]*", t["name"])
                and t["line"] < member["line"] <= t.get("end", t["line"])
                and file.outside_braces(t["line"] + 1, member["line"]) for t in tags)):
            # ctags's tag of the macro call reaches down to the member.
            counts[AFTER_MACRO] += 1
            continue
        if c_like and (re.fullmatch(r"[A-Z][A-Z0-9_]+|__\w+", member["name"]) and re.search(
                r"\b" + member["name"] + r"\s*\(", file.lines.line(member["line"]) + file.lines.line(member["line"] + 1)) or (
                member["kind"] == "method" and member["name"].removeprefix("~") != stored["name"].partition("<")[0]
                and re.match(r"\s*" + re.escape(member["name"]) + r"\s*\(", file.lines.line(member["line"]))
                and file.initialisers(member["line"]) is None)):
            # Without a return type only a constructor or destructor is declared so, or a constructor's
            # initialiser read as a declaration; anything else is a macro call.
            counts[MACRO_NAMED] += 1
            continue
        if stored["word"] == "record" and member["kind"] == "field":
            counts[RECORD_COMPONENT] += 1
            continue
        if stored["name"] in explained_scopes:
            counts[MEMBER_OF_EXPLAINED] += 1
            continue
        if language == "C#" and member["name"].startswith("@") and take_member(
                lambda t: t["line"] == member["line"] and t["name"] == member["name"][1:]):
            counts[CS_VERBATIM] += 1
            continue
        tuple_type = re.search(r"\(([^()]*)\)\??\s+" + re.escape(member["name"]) + r"\s*[(<{;=]",
                               file.lines.line(member["line"])) if language == "C#" else None
        if language == "C#" and "\\" in member["name"]:
            # A name written with a Unicode escape, which ctags's parser cuts at the backslash.
            take_member(lambda t: t["line"] == member["line"] and member["name"].endswith(t["name"]))
            counts[CS_UNICODE] += 1
            continue
        if not tuple_type and language == "C#" and re.search(r"[(,]\s*(?:(?:out|ref|in|params)\s+)?\([^()]*,[^()]*\)\??\s+\w",
                                                         file.lines.line(member["line"])):
            tuple_type = re.search(r"\(([^()]*,[^()]*)\)", file.lines.line(member["line"]))
        if tuple_type:
            while take_member(lambda t: t["kind"] == "field" and t["line"] == member["line"] and re.search(
                    r"\b" + re.escape(t["name"]) + r"\b", tuple_type.group(1))):
                pass
            counts[CS_TUPLE] += 1
            continue
        if language == "C#" and member["kind"] == "method" and take_member(
                lambda t: t["kind"] == "field" and member["line"] <= t["line"] <= file.arrow_parameters(member["line"])[1]
                and t["name"] in file.arrow_parameters(member["line"])[0]):
            counts[CS_ARROW] += 1
            continue
        if language == "C#":
            rule = None
            # Its declaration may start above its name, at its attributes.
            if taker(member_tags)(lambda t: (t["line"] == member["line"] or member["line"] < t["line"] < below)
                                  and t["line"] <= member["line"] + 10 and t["name"].endswith("." + member["name"])):
                rule = CS_EXPLICIT
            elif member["name"] == "this":
                rule = CS_INDEXER
            elif file.in_where(member["line"]):
                rule = CS_WHERE
            elif re.search(r"(^|[^\w\"])@\w", file.lines.line(member["line"])):
                rule = CS_VERBATIM
            elif re.search(r"\([^;{]*[\w>]\?(?:\[,*\])*\s+\w", head(member["line"], member["line"] + 2)):
                rule = CS_NULLABLE
            elif file.arrow_member(member["line"]):
                rule = ARROW_MEMBER
            elif not member["name"].isascii() or re.search(r"\\u[0-9a-fA-F]{4}", file.lines.line(member["line"])):
                rule = CS_UNICODE
            elif quotes_lost(member["line"]):
                rule = CS_QUOTES
            elif re.search(r"//.*\\\s*$", file.lines.line(member["line"] - 1)):
                rule = CS_CONTINUED
            elif swallowed(member["line"]):
                rule = CS_SWALLOWED
            elif re.search(r">\s*(?:\.\s*\w+)+(?:<[^;(]*>)?\s+" + re.escape(member["name"]) + r"\b",
                           file.lines.line(member["line"])):
                rule = CS_NESTED_GENERIC
            elif member["line"] > tagged_end.get(id(stored), sys.maxsize) and any(
                    file.in_where(n) for n in range(stored["span"]["line"], member["line"])):
                rule = CS_WHERE_END
            elif stopped(member["line"]):
                rule = CS_STOPPED
            if rule is not None:
                counts[rule] += 1
                continue
        rule = side_rule(file, member["line"], file.statement_end(member["line"]) if c_like else member["line"],
                         stored=True)
        if rule is None and language == "C#" and file.broken(member["line"], member["line"] + 5):
            # A declaration whose own text the grammar breaks below its name (a missing brace).
            rule = SYNTAX_ERROR
        if rule is None and language == "C#" and member["line"] > broken_namespace:
            rule = CS_NAMESPACE
        text, name = file.lines.line(member["line"]), re.escape(member["name"])
        if rule is None and c_like:
            initialised = file.initialisers(member["line"])
            if file.macro_head(member["line"]) or (initialised and file.macro_head(initialised[0])):
                rule = MACRO_HEAD
            elif initialised and initialised[1]:
                rule = SPLIT_INITIALISERS
            elif language == "C" and extension(file.path) != "c" and (member["name"] in CPP_KEYWORDS or re.search(
                    r"\b(?:" + "|".join(CPP_KEYWORDS) + r")\s*,[^;]*\b" + re.escape(member["name"]) + r"\b",
                    " ".join(reversed(file.head_lines(member["line"]))))):
                rule = CPP_KEYWORD
            elif file.after_unnamed_bit_field(member["line"]):
                rule = UNNAMED_BIT_FIELD
            elif re.fullmatch(r"[A-Z][A-Z0-9_]*", file.lines.line(member["line"]).strip()) and re.search(
                    r"\b" + re.escape(member["name"].partition("(")[0]), file.lines.line(member["line"] + 1)):
                rule = UPPER_RETURN
            elif file.in_macro_arguments(member["line"], member["name"]):
                rule = MACRO_ARGUMENT
            elif member["line"] > last_tagged:
                rule = C_STOPPED
            elif file.in_define(member["line"]):
                rule = DEFINE_BODY
            elif re.search(r"\b" + name + r"\s*\(\s*\w+\s*\)\s*\(", text):
                rule = PARENTHESISED_NAME
            elif member["name"] == stored["name"].partition("<")[0] and re.search(
                    r"\)\s*:\s*[\w:]*::template\b", " ".join(file.lines.line(n) for n in range(
                        member["line"], member["line"] + 3))):
                rule = TEMPLATE_BASE_CONSTRUCTOR
            elif any(t["kind"] in ("function", "prototype") and t["line"] < member["line"] <= t.get("end", 0)
                     and re.search(r"\)\s*(?:const\s*)?$", file.lines.line(t["line"]))
                     and file.outside_braces(t["line"] + 1, member["line"]) for t in tags):
                rule = UNTERMINATED
            elif re.search(r"\balignas\s*\(", text) or re.fullmatch(
                    r"\s*alignas\s*\(.*\)\s*", file.lines.line(member["line"] - 1)):
                rule = ALIGNAS
            elif member["name"].startswith("~") and re.search(r"\)\s*(?:override|final)\b", text):
                rule = OVERRIDE_DESTRUCTOR
            elif member["kind"] == "field" and re.search(r"&&\s*" + name + r"\s*[;={]", text):
                rule = RVALUE_FIELD
            elif member["kind"] == "field" and re.search(r"\b" + name + r"\s*:\s*[^;,]*[^\d\s;,]", text):
                rule = EXPRESSION_BIT_FIELD
            elif re.search(r"}\s*(?:\w+\s*(?:\{[^{}]*\})?\s*,\s*)*" + name + r"\b", text):
                rule = AFTER_BRACE
            elif member["kind"] == "field" and file.odd_field(member["line"], member["name"]):
                rule = ODD_FIELD
            elif member["kind"] == "method" and member["name"] == stored["name"].partition("<")[0] and re.search(
                    r"\(.*\b" + name + r"\s*<", re.split(r"[;{]", "".join(
                        file.lines.line(n) for n in range(member["line"], member["line"] + 6)), maxsplit=1)[0], re.S):
                rule = SELF_TEMPLATE_CONSTRUCTOR
            elif member["kind"] == "method" and re.search(r"\bdecltype\s*\(|\(\s*\*\s*\)|\(\s*&&?\s*\w+\s*\)\s*\[", re.split(r"[;{]", "".join(
                    file.lines.line(n) for n in range(file.declaration_start(member["line"]), member["line"] + 4)),
                    maxsplit=1)[0]):
                rule = DECLTYPE_HEAD
            elif language == "C++" and member["name"] in ("this", "return", "throw", "goto", "case"):
                rule = KEYWORD_NAME
            elif file.macro_template(member["line"]):
                rule = MACRO_TEMPLATE
            elif file.first_parameter_return(member["line"]):
                rule = FIRST_PARAMETER_RETURN
            elif file.broken(member["line"] - 5, member["line"]) or any(
                    t["kind"] == "function" and t["line"] < member["line"] <= t.get("end", 0)
                    and file.broken(t["line"], t["end"]) for t in tags):
                # A statement the grammar's recovery cut from its function, a little below an error or
                # inside a function (by ctags's lines) that holds one.
                rule = SYNTAX_ERROR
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
        elif c_like and (t["kind"] == "prototype" and last_part != t["name"] and re.match(
                r"\s*" + re.escape(t["name"]) + r"\s*\(", line) or t["kind"] in ("function", "prototype") and re.fullmatch(
                r"[A-Z][A-Z0-9]*_[A-Z0-9_]*", t["name"]) and re.search(r"\b" + t["name"] + r"\s*\(", line)):
            rule = MACRO_CALL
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
        elif language == "C#" and any(f["start"] < t["line"] <= f["end"] and file.broken(f["start"], f["end"])
                                      for f in functions):
            # The grammar's recovery from an error may stretch a member over those below it.
            rule = SYNTAX_ERROR
        elif (c_like or language == "C#") and in_function(t["line"]):
            rule = IN_BODY
        elif cut_short(t):
            rule = CUT_SHORT
        elif scope in explained_scopes or last_part in explained_scopes or "__anon" in scope or (
                c_like and within_explained(scope)) or any(
                a <= t["line"] <= b for a, b in explained_spans):
            rule = MEMBER_OF_EXPLAINED
        elif language == "C#" and t["kind"] == "method" and t["name"].startswith("~"):
            rule = CS_DESTRUCTOR
        elif language == "C#" and re.search(r"[^\x00-\x7f]" + re.escape(t["name"]) + "|" + re.escape(t["name"]) +
                                            r"[^\x00-\x7f]", line):
            rule = CS_UNICODE
        elif language == "C#" and quotes_lost(t["line"]):
            rule = CS_QUOTES
        elif language == "C#" and not scope:
            rule = CS_TOP_LEVEL
        elif language == "C#" and t.get("scopeKind") == "namespace":
            rule = CS_IN_NAMESPACE
        elif language == "C#" and re.match(r"\s*partial\s+" + re.escape(t["name"]) + r"\s*;", line):
            rule = CS_NAMELESS
        elif language == "C#" and re.search(r"(^|[^\w\"])@\w", line):
            rule = CS_VERBATIM
        elif language == "C#" and (re.search(r"\([^()]*,[^()]*\)\??\s+" + re.escape(t["name"]) + r"\b", line) or re.search(
                r"\([^()]*\b" + re.escape(t["name"]) + r"\b[^()]*,[^()]*\)\??\s+\w+\s*[(<{;=]|\([^()]*,[^()]*\b" +
                re.escape(t["name"]) + r"\b[^()]*\)\??\s+\w+\s*[(<{;=]", line)):
            rule = CS_TUPLE
        elif language == "C#" and file.in_if_zero(t["line"]):
            rule = IF_ZERO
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
        elif language == "Kotlin" and re.search(r"\b(?:fun|va[lr])\s+(?:[^\s(]+\.)?`", line) and t["name"] not in line:
            # ctags's parser names a declaration in backticks with what its memory held: the path, or junk.
            rule = KT_BACKTICK
        elif language == "Kotlin" and (any(f["start"] < t["line"] <= f["end"] for f in functions)
                                       or file.in_accessor(t["line"])):
            rule = KT_LOCAL
        elif language == "Kotlin" and file.in_init(t["line"]):
            rule = KT_INIT
        elif language == "Kotlin" and file.in_object(t["line"]):
            rule = KT_OBJECT
        elif language == "Kotlin" and any(s["word"] == "enum class" and s["span"]["line"] < t["line"] <= s["span"][
                "end_line"] and (file.in_entry_body(t["line"]) or all(m["name"] != t["name"] for m in s["members"]) or any(
                    m["kind"] == "field" and file.in_body_opened_at(m["line"], m["name"], t["line"]) for m in s["members"]))
                for s in stored_types):
            rule = KT_ENTRY_BODY
        elif language == "Kotlin" and t["kind"] in ("constant", "variable") and (re.search(
                r"\bva[lr]\s*\(?[^=]*\b" + re.escape(t["name"]) + r"\b", line) and file.in_code(t["line"]) or re.search(
                r"\bfor\s*\(\s*\([^()]*\b" + re.escape(t["name"]) + r"\b[^()]*\)\s*in\b", line) and file.in_code(
                t["line"]) or re.search(r"\bwhen\s*\(\s*va[lr]\s+" + re.escape(t["name"]) + r"\b", line) and file.opens_code(
                t["line"])):
            # A destructured for loop's names, and the subject a when binds on its block's line, are locals too.
            rule = KT_CODE
        elif language == "Kotlin" and not any(
                s["span"]["line"] <= t["line"] <= s["span"]["end_line"] for s in stored_types):
            rule = KT_TOP_LEVEL
        else:
            # A C or C++ tag's own lines reach down to its end, and a member's declaration may go on below
            # its name's line, to a syntax error there.
            rule = side_rule(file, t["line"], max(t.get("end", t["line"]), file.statement_end(t["line"]))
                             if c_like else t["line"])
            if rule is None and language == "C#" and t["line"] > broken_namespace:
                rule = CS_NAMESPACE
        if rule is None and c_like and t["kind"] in ("function", "prototype") and file.friend(t["line"]):
            rule = FRIEND
        if rule is None and c_like and t["kind"] == "member" and re.search(
                r"}\s*[*&]*\s*\w+::" + re.escape(t["name"]) + r"\b", line):
            # A static data member defined after its type's closing brace: the reader's addition to it.
            rule = OUT_OF_LINE
        if rule is None and c_like and t["kind"] in ("function", "prototype") and re.search(
                r"\bdecltype\s*\(\s*" + re.escape(t["name"]) + r"\s*\(", line):
            rule = DECLTYPE_HEAD
        if rule is None and c_like and t["kind"] == "member" and re.search(
                r"\b(?:struct|class|union)\s+[A-Z][A-Z0-9_]*\s+" + re.escape(t["name"]) + r"\s*;", line):
            rule = DECORATED_FORWARD
        if rule is not None:
            counts[rule] += 1
        else:
            faults.append((t["line"], f"ctags tags {t['kind']} {t['name']} in {scope or 'no scope'}, "
                           "which the stored members lack"))
    counts[OUT_OF_LINE] += len(outside)
    return counts, faults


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
