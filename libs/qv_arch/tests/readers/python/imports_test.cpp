// The dotted names a Python file imports, read from its text.

#include "qv_arch/readers/python/imports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::readers::python {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Target, outside the unnamed one below. Without it a failed comparison would show raw bytes
// instead of, say, 2:pkg.a.
void PrintTo(const Target& target, std::ostream* out) { *out << target.line << ":" << target.target; }
// The quotes make blanks at the ends of the text visible, which matters because the rows for
// logical() differ in just such blanks.
void PrintTo(const Line& line, std::ostream* out) { *out << line.line << ":\"" << line.text << "\""; }

namespace {

using Targets = std::vector<Target>;
using Lines = std::vector<Line>;
using Names = std::vector<std::string>;

// One text and the targets it must give, in order and with repeats. The package is the dotted name
// that leading dots count from; an empty one means the file is in no package, so a relative import
// has nothing to resolve against.
struct PythonImportCase {
  const char* what;
  std::string text;
  const char* package;
  Targets expected;
};

TEST(PythonImportStatements, TargetsOfAFile) {
  // Line numbers count from 1 and name the line where the statement starts, so both names of the
  // list over four lines carry 2. Dots are resolved against the package: in pkg.sub one dot stays
  // there and a second goes up to pkg, which makes "from ..a.b import (c as d, e)" give pkg.a.b.c
  // and pkg.a.b.e. A third dot leaves no part, so that import gives nothing at all, while the
  // lines after it are still read.
  const PythonImportCase cases[] = {
      {"a name list", "import os, sys\n", "pkg", {{1, "os"}, {1, "sys"}}},
      {"an alias is not used", "x = 1\nimport os.path as osp\n", "pkg", {{2, "os.path"}}},
      {"inside a string literal", "s = 'import os'\nt = \"from m import x\"\n", "pkg", {}},
      {"inside a docstring, later lines keep their numbers", "'''\nimport os\n'''\nimport sys\n", "pkg",
       {{4, "sys"}}},
      {"inside comments", "# import os\nx = 1  # from m import y\n", "pkg", {}},
      {"a name list over four lines", "x = 1\nfrom pkg import (\n    a,\n    b as c,\n)\nimport d\n", "pkg",
       {{2, "pkg.a"}, {2, "pkg.b"}, {6, "d"}}},
      {"behind another statement", "x = 1; import y\n", "pkg", {{1, "y"}}},
      {"behind compound headers",
       "if x: import a\ntry: import b\nexcept E: import c\nwith f() as g: import d\nelse: import e\n"
       "while w: import f\nfor i in j: import g\nfinally: import h\nelif z: import i\n",
       "pkg",
       {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}, {7, "g"}, {8, "h"}, {9, "i"}}},
      {"async headers are taken off, def and class headers kept",
       "async with x: import a\nasync def f(): import b\ndef g(): import c\nclass K: import d\n", "pkg",
       {{1, "a"}, {2, "b"}}},
      {"headers behind headers, a bracket right after the keyword", "else: if y: import z\nif(x): import w\n",
       "pkg", {{1, "z"}, {2, "w"}}},
      {"a colon in brackets is no header's", "if d[1:2]: import a\nfor k in {1: 2}: import b\n", "pkg",
       {{1, "a"}, {2, "b"}}},
      {"a keyword that only starts a word", "iffy: import a\nifé: import b\nmatch = m(p); import c\n", "pkg",
       {{3, "c"}}},
      {"statements after a header on the same line", "if x: import a; import b\n", "pkg",
       {{1, "a"}, {1, "b"}}},
      {"a star import gives the module", "from m import *\n", "pkg", {{1, "m"}}},
      {"a star import from the package", "from . import *\n", "pkg", {{1, "pkg"}}},
      {"relative imports",
       "from . import x\nfrom .models import User\nfrom .. import y\nfrom ... import z\n"
       "from ..a.b import (c as d, e)\n",
       "pkg.sub",
       {{1, "pkg.sub.x"}, {2, "pkg.sub.models.User"}, {3, "pkg.y"}, {5, "pkg.a.b.c"}, {5, "pkg.a.b.e"}}},
      {"more dots than the package has parts", "from .. import x\nfrom ...m import y\nimport z\n", "pkg",
       {{3, "z"}}},
      {"a relative import outside any package", "from . import x\nfrom .m import y\n", "", {}},
      {"names that start with a digit or have two words",
       "import 2fast, ok\nfrom m import a b, c\nimport a as\nimport a as b c\nimport x y z\n", "pkg",
       {{1, "ok"}, {2, "m.c"}}},
      {"only refused names give the module", "from m import 1x, a b\n", "pkg", {{1, "m"}}},
      {"continued with backslashes", "import a, \\\n    b\nfrom m \\\n  import x\n", "pkg",
       {{1, "a"}, {1, "b"}, {3, "m.x"}}},
      {"an unclosed bracket joins every later line", "import a\nx = f(\nimport b\n\nimport c\n", "pkg",
       {{1, "a"}}},
      {"an unclosed bracket in a name list", "from m import (a,\nimport b\n", "pkg", {{1, "m.a"}}},
      {"a closing bracket too many does not open the next line", "x = 1)\nimport a\n", "pkg", {{2, "a"}}},
      {"the empty text", "", "pkg", {}},
      {"no import statement", "important = 1\nimport_x = 2\nx = 'import y'\n", "pkg", {}},
      {"lines ended by carriage returns and line feeds, no final line break", "import a\r\nimport b", "pkg",
       {{1, "a"}, {2, "b"}}},
      {"names of any script", "import données as d\n", "pkg", {{1, "données"}}},
      {"an escaped quote does not end a literal", "s = 'it\\'s'; import a\n", "pkg", {{1, "a"}}},
      {"prefixed literals", "s = f'{x}' + rb'import y'; import a\n", "pkg", {{1, "a"}}},
      {"a one-line literal ends at its line break", "s = 'abc\nimport a\n", "pkg", {{2, "a"}}},
      {"a backslash carries a one-line literal over its line break", "s = 'abc\\\nimport a'\nimport b\n", "pkg",
       {{3, "b"}}},
      {"an unclosed triple-quoted literal runs to the end", "import a\ns = '''abc\nimport b\n", "pkg",
       {{1, "a"}}},
      {"a quote right after a closing triple quote opens a new literal",
       "x = \"\"\"a\"\"\"\"; import b\"\nimport c\n", "pkg", {{2, "c"}}},
      {"literals cut short at the end of the text", "import a\ns = '\\", "pkg", {{1, "a"}}},
  };
  // The row's description is the only thing that tells which text failed, since the loop runs on
  // after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(imported(c.text, c.package), c.expected) << c.what;
}

// Blanking must keep the number of characters and the line breaks, or the line numbers counted
// afterwards would shift. Quotes and comment signs are blanked along with what they enclose; a
// prefix letter such as b or r is left as code.
TEST(PythonImportStatements, BlanksLiteralsAndCommentsCharacterByCharacter) {
  struct Blanked {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The second row counts three characters for 'é', one space and three for the comment, so seven
  // blanks, although é and ü take two bytes each in UTF-8.
  const Blanked cases[] = {
      {"a prefix letter stays", "b'x' + r\"y\"", "b    + r   "},
      {"one blank for each character, not byte", "'é' # ü\nx", "    " "   \nx"},
      {"line breaks inside a triple-quoted literal stay", "'''a\nb'''c", "   " " \n    c"},
      {"a comment ends before its line break", "x # y\r\nz", "x     \nz"},
      // A byte that starts no well-formed character is one character and never takes the quote after it.
      {"a stray byte before a quote", "\xe9'x'y", "\xe9   y"},
      {"a stray byte inside a comment", "#\xff\xfe\nx", "   \nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(blank(c.text), c.expected) << c.what;
}

// logical() takes text that is already blanked, so any bracket or backslash it meets is code and
// can be counted without looking for quotes.
TEST(PythonImportStatements, LogicalLines) {
  struct Joined {
    const char* what;
    std::string blanked;
    Lines expected;
  };
  const Joined cases[] = {
      {"brackets join lines under the first line's number", "a(\n  b)\nc", {{1, "a(   b)"}, {3, "c"}}},
      {"a backslash joins the next line and is dropped", "a \\\n  b\nc", {{1, "a    b"}, {3, "c"}}},
      {"closing brackets never take the depth below nothing", ")]\n(\nx", {{1, ")]"}, {2, "( x"}}},
      {"blank lines are lines, a final line break starts none", "\n\na\n", {{1, ""}, {2, ""}, {3, "a"}}},
      {"trailing white space goes", "a  \t\r\nb", {{1, "a"}, {2, "b"}}},
      {"the empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(logical(c.blanked), c.expected) << c.what;
}

TEST(PythonImportStatements, SimpleStatements) {
  struct Split {
    const char* what;
    std::string text;
    Names expected;
  };
  // Taking off a header can leave an empty statement, and ";;" gives three of them, so whoever
  // reads the result has to cope with empty text. A def header keeps its whole line, which hides
  // the import behind it from the reader.
  const Split cases[] = {
      {"cut at semicolons, headers taken off", "x = 1; if a: import b;  c ", {"x = 1", "import b", "c"}},
      {"a header with nothing after it", "try:", {""}},
      {"a header without a colon stays", "if x", {"if x"}},
      {"a def header stays", "def f(): import x", {"def f(): import x"}},
      {"empty pieces are kept", ";;", {"", "", ""}},
  };
  for (const auto& c : cases) {
    Names got;
    for (const auto& statement : statements({{7, c.text}})) {
      // Every piece carries the number of the logical line it was cut from, 7 here, and not a
      // position within that line.
      EXPECT_EQ(statement.line, 7u) << c.what;
      got.push_back(statement.text);
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(PythonImportStatements, NameLists) {
  // Brackets around a name and an alias are dropped, so "(d)" gives d and "b as c" gives b. "e f"
  // and "g as h i" are refused for their extra words and 1x for its leading digit, while the empty
  // piece after the last comma adds nothing.
  EXPECT_EQ(list("(a, b as c, (d) , e f, g as h i, *, 1x, x.y, )"), (Names{"a", "b", "d", "*", "x.y"}));
  EXPECT_EQ(list(""), Names{});
}

// Texts built to be large or deeply nested: the reader must neither run out
// of stack nor let a pattern give up on a genuine import.
TEST(PythonImportStatements, LargeAndNestedTexts) {
  const std::size_t n = 200'000;
  const std::string mega(1'000'000, ' ');
  struct Large {
    const char* what;
    std::string text;
    Targets expected;
  };
  // Each row is big in one dimension: bracket depth, number of headers, dots, white space, name
  // length or literal length. Work that recurses once per bracket or header would need 200,000
  // frames here.
  const Large cases[] = {
      {"an unclosed bracket of great depth", "x = " + std::string(n, '(') + "\nimport a\n", {}},
      {"brackets of great depth, closed",
       "x = " + std::string(n, '(') + std::string(n, ')') + "\nimport a\n", {{2, "a"}}},
      {"a long chain of headers", [&] {
         // This makes 1.2 million characters on a single line, and all 200,000 headers must come
         // off before the import shows. The function is called on the spot, so the row holds the
         // finished text.
         std::string headers;
         for (std::size_t k = 0; k < n; ++k) headers += "if a: ";
         return headers + "import b\n";
       }(), {{1, "b"}}},
      {"a megabyte of leading dots", "from " + std::string(1'000'000, '.') + " import x\n", {}},
      {"a megabyte of dots in no import", "from " + std::string(1'000'000, '.') + " x import\nimport y\n",
       {{2, "y"}}},
      {"long runs of white space in a statement", "from" + mega + "m" + mega + "import\t\t" + mega + "x\n",
       {{1, "m.x"}}},
      {"long runs of white space in no import", "from" + mega + "x import\nimport" + mega + "y" + mega + "as z\n",
       {{2, "y"}}},
      {"a megabyte-long name", "import " + std::string(1'000'000, 'a') + "\n", {{1, std::string(1'000'000, 'a')}}},
      {"a literal that never closes", "'''" + std::string(n, '\\') + "\nimport a", {}},
      {"a comment of quotes", "#" + std::string(n, '\'') + "\nimport a", {{2, "a"}}},
  };
  // The package has two parts, so a million leading dots go far above it and the genuine relative
  // import gives no target.
  for (const auto& c : cases) EXPECT_EQ(imported(c.text, "pkg.sub"), c.expected) << c.what;

  std::string spread = "\nfrom m import (\n";
  const std::size_t lines = 20'000;
  for (std::size_t k = 0; k < lines; ++k) spread += "    a,\n";
  spread += ")\nimport z\n";
  auto joined = imported(spread, "pkg");
  // Repeated names are kept, so 20,000 times m.a plus z must come out. The check has to stop the
  // test on failure, because front() and back() are undefined on an empty vector.
  ASSERT_EQ(joined.size(), lines + 1);
  EXPECT_EQ(joined.front(), (Target{2, "m.a"}));
  EXPECT_EQ(joined.back(), (Target{lines + 4, "z"}));
}

}  // namespace
}  // namespace qv_arch::readers::python
