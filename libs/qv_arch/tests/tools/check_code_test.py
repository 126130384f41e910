#!/usr/bin/python3.11
"""The checker of the C, C++, C#, Java, Kotlin and Go types and members against
ctags: the rules by which they may differ, over ctags's tags of small files and
records written as the readers' rules give them, and records changed to hold a
fault."""

import os
import sys
import tempfile
import unittest

unittest.TestCase.maxDiff = None

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "testing", "arch"))

import check_code  # noqa: E402
from check_code import (CS_DELEGATE, CS_DESTRUCTOR, CS_EXPLICIT, CS_GENERIC, CS_INDEXER, CS_STOPPED,  # noqa: E402
                        CS_WHERE, CUT_SHORT, FIRST_LINE, KT_CODE, KT_ENTRY, KT_ENTRY_BODY, KT_INIT, KT_OBJECT, KT_TOP_LEVEL)
from check_code import (CONVERSION, CPP_KEYWORD, MACRO_HEAD, SAME_LINE_SPECIALISATION, UNNAMED_BIT_FIELD,  # noqa: E402
                        UPPER_RETURN)  # noqa: E402
from check_code import (AFTER_MACRO, ATTRIBUTE_HEAD, C_STOPPED, CALLED_NAME, ENUM_ARRAY, ENUM_BIT_FIELD,  # noqa: E402
                        MACRO_LINE_TYPE, MACRO_PROTOTYPE, MACRO_TYPE, OLD_ATTRIBUTE, PARENTHESISED, TYPEOF_MEMBER)
from check_code import (ANNOTATION_DEFAULT, ANONYMOUS, ELSE_BRANCH, ENUM_CONSTANT_WORD, ENUMERATOR,  # noqa: E402
                        GO_ALIAS, GO_BUILT_IN, GO_GENERIC, GO_GROUPED, GO_LOCAL, IF_ZERO, LOCAL_TYPE,
                        MEMBER_OF_EXPLAINED, OUT_OF_LINE, PERMITS, RECORD, RECORD_COMPONENT, SAME_MEMBER, SAME_TYPE,
                        SPECIALISATION, SYNTAX_ERROR, TYPEDEF_NAMED)


def type_(word, name, line, end=None, members=(), visibility="public"):
    return {"name": name, "word": word, "visibility": visibility, "span": {"line": line, "end_line": end or line},
            "members": [{"name": n, "kind": k, "line": at} for n, k, at in members]}


# (name, language, file name, text, stored types, error spans, the counts, the faults' lines)
CASES = [
    ("a struct and its fields and methods", "C++", "a.hpp",
     "struct Line {\n  int a;\n  void f();\n  void g() {}\n};\nvoid Line::f() {}\n",
     [type_("struct", "Line", 1, 5, [("a", "field", 2), ("f", "method", 3), ("g", "method", 4)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 3, OUT_OF_LINE: 1}, []),
    ("typedef names", "C", "a.c",
     "typedef struct { int v; } Value;\ntypedef struct tag { int w; } Tagged;\n",
     [type_("struct", "Value", 1, 1, [("v", "field", 1)]), type_("struct", "Tagged", 2, 2, [("w", "field", 2)])], [],
     {TYPEDEF_NAMED: 2, SAME_MEMBER: 2}, []),
    ("a specialisation and an enum", "C++", "a.hpp",
     "template <> struct Hash<int> { int h; };\nenum E { A, B };\n",
     [type_("struct", "Hash<int>", 1, 1, [("h", "field", 1)]), type_("enum", "E", 2)], [],
     {SPECIALISATION: 1, SAME_TYPE: 1, SAME_MEMBER: 1, ENUMERATOR: 2}, []),
    ("anonymous and local types", "C++", "a.cpp",
     "struct O {\n  struct { int y; } inner;\n};\nvoid f() {\n  struct L { int q; };\n}\n",
     [type_("struct", "O", 1, 3, [("y", "field", 2), ("inner", "field", 2)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 2, ANONYMOUS: 1, LOCAL_TYPE: 1, MEMBER_OF_EXPLAINED: 1}, []),
    ("preprocessor branches ctags passes over", "C", "a.h",
     "#if 0\nstruct Zero { int z; };\n#endif\n#ifdef X\nstruct One {\n  int o;\n#else\nstruct Two {\n  int t;\n"
     "#endif\n};\n",
     [type_("struct", "Zero", 2, 2, [("z", "field", 2)]), type_("struct", "One", 5, 11, [("o", "field", 6)]),
      type_("struct", "Two", 8, 11, [("t", "field", 9)])], [],
     {IF_ZERO: 1, ELSE_BRANCH: 1, MEMBER_OF_EXPLAINED: 2, SAME_TYPE: 1, SAME_MEMBER: 1}, []),
    ("a constructor headed by two macro words, its initialisers read as declarators", "C++", "a.hpp",
     "struct Vec {\n  int m0;\n  int m1;\n  BOOST_CONSTEXPR FOO_GPU_ENABLED\n  Vec()\n    : m0() , m1() {}\n};\n",
     [type_("struct", "Vec", 1, 7, [("m0", "field", 2), ("m1", "field", 3), ("Vec", "method", 5),
                                    ("m1", "method", 6)])], [(4, 4)],
     {SAME_TYPE: 1, SAME_MEMBER: 3, MACRO_HEAD: 1}, []),
    ("conversion operators", "C++", "a.hpp",
     "struct Name {\n  operator const char*&() const { return p; }\n  operator bool() const { return p; }\n  char* p;\n};\n",
     [type_("struct", "Name", 1, 5, [("operator char", "method", 2), ("operator bool", "method", 3),
                                     ("p", "field", 4)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 2, CONVERSION: 1}, []),
    ("a return type of one capital letter on its own line", "C++", "a.hpp",
     "struct find {\n  template <class A, class C>\n  A\n  operator()(A a, A b, const C& c) const\n"
     "  { return ::std::find(a, b, c); }\n};\n",
     [type_("struct", "find", 1, 6, [("operator()", "method", 3)])], [],
     {SAME_TYPE: 1, UPPER_RETURN: 1}, []),
    ("two specialisations of one template on a line", "C++", "a.hpp",
     "template <class T> struct R;\ntemplate <class T> struct R<T&> {}; template <class T> struct R<T*> {};\n",
     [type_("struct", "R<T&>", 2), type_("struct", "R<T*>", 2)], [],
     {SPECIALISATION: 1, SAME_LINE_SPECIALISATION: 1}, []),
    ("C header fields that C++ keywords or unnamed bit-fields hide from ctags", "C", "a.h",
     "struct H {\n  unsigned char class;\n  unsigned char cmd;\n};\nstruct B {\n  unsigned :1,\n    over:1;\n};\n",
     [type_("struct", "H", 1, 4, [("class", "field", 2), ("cmd", "field", 3)]),
      type_("struct", "B", 5, 8, [("over", "field", 7)])], [],
     {SAME_TYPE: 2, SAME_MEMBER: 1, CPP_KEYWORD: 1, UNNAMED_BIT_FIELD: 1}, []),
    ("kernel C that ctags reads otherwise", "C", "a.c",
     "static const enum color palette[] = {\n\tRED,\n};\nstruct __packed wire {\n\tint w;\n};\nint f(void)\n{\n"
     "\tstruct outer {\n\t\tstruct inner { int i; } in;\n\t} o;\n\treturn 0;\n}\n",
     [], [], {ENUM_ARRAY: 1, ENUMERATOR: 1, ATTRIBUTE_HEAD: 1, MEMBER_OF_EXPLAINED: 3, LOCAL_TYPE: 2}, []),
    ("kernel header members that ctags or the macro blanking pass over", "C", "a.h",
     "typedef volatile struct regs {\n\tint r;\n} regs_t;\n#ifdef BIG\ntypedef struct { long v; } word_t;\n#else\n"
     "typedef struct { int v; } word_t;\n#endif\nstruct s {\n\tMY_HEADER_TYPE\n\t\theader;\n"
     "\tunsigned long ACC_LO, ACC_HI;\n\tenum mode mode:8;\n\tstruct item (*item);\n"
     "\tint packed_one __attribute ((packed));\n\t__u32 class, class_mask;\n};\n",
     [type_("struct", "regs_t", 1, 3, [("r", "field", 2)]), type_("struct", "word_t", 5, 5, [("v", "field", 5)]),
      type_("struct", "word_t", 7, 7, [("v", "field", 7)]),
      type_("struct", "s", 9, 17, [("ACC_HI", "field", 12), ("mode", "field", 13), ("item", "field", 14),
                                   ("packed_one", "field", 15), ("class", "field", 16), ("class_mask", "field", 16)])],
     [], {TYPEDEF_NAMED: 3, SAME_TYPE: 1, SAME_MEMBER: 4, MACRO_LINE_TYPE: 1, CALLED_NAME: 1, ENUM_BIT_FIELD: 1,
          PARENTHESISED: 1, OLD_ATTRIBUTE: 2, CPP_KEYWORD: 2}, []),
    ("members of macro calls", "C", "b.c",
     "struct s {\n\tREG(data);\n\ttypeof(jiffies) stamp;\n\tLIST_ENTRY(s) links;\n};\n",
     [type_("struct", "s", 1, 5, [("stamp", "field", 3), ("links", "field", 4)])], [],
     {SAME_TYPE: 1, MACRO_PROTOTYPE: 1, TYPEOF_MEMBER: 1, MACRO_TYPE: 1}, []),
    ("a member after an attribute macro call", "C", "e.h",
     "struct q {\n\t__aligned(ALIGNMENT)\n\t\tu8\tcells[LENGTH]\n\t\t\t[COUNT];\n\tint n;\n};\n",
     [type_("struct", "q", 1, 6, [("ALIGNMENT", "field", 2), ("cells", "field", 3), ("n", "field", 5)])], [(2, 2)],
     {SAME_TYPE: 1, SAME_MEMBER: 1, SYNTAX_ERROR: 1, AFTER_MACRO: 1, MACRO_PROTOTYPE: 1}, []),
    # A line of prose in an #ifdef loses ctags's parser, which tags a member as a variable and then nothing more.
    ("types below where ctags's parser stops", "C", "g.h",
     "#ifdef NO_HDRS\n    PA header file -- do not include this header file for non-PA builds.\n#endif\n"
     "typedef struct\n    {\n    union\n\t{\n\tstruct { unsigned p1; } u_p1;\n\t} quad_u1;\n    } quad;\n"
     "struct dint {\n\tint wd0;\n};\n",
     [type_("struct", "quad", 4, 10, [("p1", "field", 8), ("u_p1", "field", 8), ("quad_u1", "field", 9)]),
      type_("struct", "dint", 11, 13, [("wd0", "field", 12)])], [(2, 2)],
     {C_STOPPED: 2, ANONYMOUS: 2, SAME_MEMBER: 2, MEMBER_OF_EXPLAINED: 2}, []),
    ("a syntax error", "C++", "a.hpp", "struct Broken { int a; ;; )\n",
     [type_("struct", "Other", 1)], [(1, 1)], {SYNTAX_ERROR: 2, MEMBER_OF_EXPLAINED: 1}, []),
    ("faults on either side", "C++", "a.hpp", "struct S { int a; };\nstruct T { int b; };\n",
     [type_("struct", "S", 1, 1, [("a", "field", 1), ("c", "field", 1)]), type_("class", "T", 2, 2)], [],
     {SAME_TYPE: 1, SAME_MEMBER: 1}, [1, 2, 2, 2]),
    ("a record and its components", "Java", "A.java",
     "package p;\npublic class A {\n  int x;\n  record R(int a) {}\n  enum E { X }\n}\n",
     [type_("class", "A", 2, 6, [("x", "field", 3)]), type_("record", "R", 4, 4, [("a", "field", 4)]),
      type_("enum", "E", 5, 5, [("X", "field", 5)])], [],
     {SAME_TYPE: 2, SAME_MEMBER: 2, RECORD: 1, RECORD_COMPONENT: 1}, []),
    ("Java that ctags's parser reads otherwise", "Java", "B.java",
     "package p;\npublic sealed interface B\n    permits C, D {\n  @interface Ann {\n    boolean off() default false;\n"
     "  }\n  enum E {\n    @SuppressWarnings(\"x\")\n    X\n  }\n}\n",
     [type_("interface", "B", 2, 11), type_("annotation", "Ann", 4, 6, [("off", "method", 5)]),
      type_("enum", "E", 7, 10, [("X", "field", 9)])], [],
     {PERMITS: 1, SAME_TYPE: 2, SAME_MEMBER: 2, ANNOTATION_DEFAULT: 1, ENUM_CONSTANT_WORD: 1}, []),
    ("a Go type declared in a function", "Go", "a.go",
     "package p\ntype S struct {\n\ta int\n\t*Inner\n}\ntype I interface { M() }\nfunc f() {\n\ttype L struct{}\n}\n",
     [type_("struct", "S", 2, 5, [("a", "field", 3), ("Inner", "field", 4)]),
      type_("interface", "I", 6, 6, [("M", "method", 6)]), type_("struct", "L", 8, visibility="private")], [],
     {SAME_TYPE: 2, SAME_MEMBER: 3, GO_LOCAL: 1}, []),
    ("Go types ctags's parser reads otherwise", "Go", "b.go",
     "package p\ntype G[T any] struct {\n\tv T\n}\ntype (\n\tA = interface{ M() }\n\tB struct{}\n)\n"
     "type E struct{ error }\n",
     [type_("struct", "G", 2, 4, [("v", "field", 3)]), type_("alias", "A", 6), type_("struct", "B", 7),
      type_("struct", "E", 9)], [],
     {GO_GENERIC: 1, GO_ALIAS: 1, GO_GROUPED: 1, GO_BUILT_IN: 1, SAME_TYPE: 1, MEMBER_OF_EXPLAINED: 2}, []),
    ("C# members of every kind", "C#", "a.cs",
     "namespace N;\npublic class C {\n  int x;\n  public int P { get; set; }\n  void M() {}\n}\n",
     [type_("class", "C", 2, 6, [("x", "field", 3), ("P", "field", 4), ("M", "method", 5)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 3}, []),
    ("C# that ctags's parser reads otherwise", "C#", "b.cs",
     "namespace N {\n  public delegate void D(int a);\n  class G<T> : System.IDisposable {\n    ~G() {}\n"
     "    void System.IDisposable.Dispose() {}\n    public int this[int i] { get { return i; } }\n  }\n}\n",
     [type_("delegate", "D", 2), type_("class", "G<>", 3, 7, [("Dispose", "method", 5), ("this", "method", 6)])], [],
     {CS_DELEGATE: 1, CS_GENERIC: 1, CS_DESTRUCTOR: 1, CS_EXPLICIT: 1, CS_INDEXER: 1}, []),
    ("C# overloads whose declarations start above their names", "C#", "e.cs",
     "namespace N\n{\n    public struct D\n    {\n        public static implicit operator N.D (int value) { throw null; }\n"
     + "        [A]\n        public static implicit operator N.D (sbyte value) { throw null; }\n" * 3 + "    }\n}\n",
     [type_("struct", "D", 3, 12, [("operator N.D", "method", line) for line in (5, 6, 8, 10)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 1, FIRST_LINE: 3}, []),
    ("C# after the member at which ctags's parser stops", "C#", "c.cs",
     "namespace N\n{\n    public partial struct B<TResult>\n    {\n"
     "        public void A<TA, TS>(ref TA a, ref TS s) where TA : N.I where TS : N.J { }\n"
     "        public void Start<TS>(ref TS s) where TS : N.J { }\n"
     "        public void SetResult(TResult result) { }\n        public void SetException() { }\n    }\n"
     "    public partial struct V\n    {\n        public void M() { }\n    }\n}\n",
     [type_("struct", "B<>", 3, 9, [("A", "method", 5), ("Start", "method", 6), ("SetResult", "method", 7),
                                   ("SetException", "method", 8)]),
      type_("struct", "V", 10, 13, [("M", "method", 12)])], [],
     {CS_GENERIC: 1, CS_WHERE: 3, CS_STOPPED: 2, MEMBER_OF_EXPLAINED: 1}, []),
    # The grammar takes "nint" for a built-in type, and its constructor for an error that ends the struct.
    ("C# members below the error that ends their type", "C#", "d.cs",
     "namespace System\n{\n    public partial struct nint\n    {\n        private int _d;\n"
     "        public nint(int v) { throw null; }\n        public override bool Equals(object obj) { throw null; }\n"
     "        public override int GetHashCode() { throw null; }\n        public int Size() { throw null; }\n"
     "        public int Other() { throw null; }\n        public int More() { throw null; }\n    }\n}\n",
     [type_("struct", "nint", 3, 6, [("_d", "field", 5)])], [(6, 6), (13, 13)],
     {SAME_TYPE: 1, SAME_MEMBER: 1, SYNTAX_ERROR: 1, CUT_SHORT: 5}, []),
    ("Kotlin that ctags's parser reads otherwise", "Kotlin", "b.kt",
     "package p\nfun top() {}\nenum class E { A, B }\n",
     [type_("enum class", "E", 3, 3, [("A", "field", 3), ("B", "field", 3)])], [],
     {SAME_TYPE: 1, KT_TOP_LEVEL: 1, KT_ENTRY: 2}, []),
    ("Kotlin classes and objects", "Kotlin", "a.kt",
     "package p\nclass K(val a: Int) {\n  fun m() {}\n  companion object { fun c() {} }\n}\n",
     [type_("class", "K", 2, 5, [("a", "field", 2), ("m", "method", 3)]),
      type_("object", "Companion", 4, 4, [("c", "method", 4)])], [],
     {SAME_TYPE: 2, SAME_MEMBER: 3}, []),
    ("Kotlin code of init blocks and object expressions", "Kotlin", "c.kt",
     "package p\nclass K {\n    init {\n        val lines = listOf(1)\n    }\n"
     "    private val state = object {\n        fun inner() {}\n    }\n}\n",
     [type_("class", "K", 2, 9, [("state", "field", 6)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 1, KT_INIT: 1, KT_OBJECT: 1}, []),
    ("Kotlin locals of code outside functions", "Kotlin", "e.kt",
     "package p\nclass K {\n    val a = if (true) {\n        val r = 1\n        r\n    } else 2\n"
     "    val b: Boolean get() {\n        val now = 3\n        return now > 1\n    }\n}\n",
     [type_("class", "K", 2, 11, [("a", "field", 3), ("b", "field", 7)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 2, KT_CODE: 2}, []),
    # The grammar stops the class at its annotated primary constructor on lines of its own.
    ("Kotlin declarations of a class the grammar's tree ends early", "Kotlin", "f.kt",
     "package p\n@A\npublic inline class U\n@B\ninternal constructor(val s: Int) : C {\n    fun f() = 1\n"
     "    private class It(val a: Int) {\n        var i = 0\n    }\n}\n",
     [type_("class", "U", 3, 3)], [(5, 5)],
     {SAME_TYPE: 1, CUT_SHORT: 5}, []),
    ("Kotlin enum entries that override the enum's member", "Kotlin", "d.kt",
     "package p\nenum class E(val n: Int) {\n    A(1) {\n        override fun f() = 1\n    },\n"
     "    B(2) {\n        override fun f() = 2\n    },\n    C(3) { override fun f() = 3 };\n"
     "    abstract fun f(): Int\n}\n",
     [type_("enum class", "E", 2, 11, [("n", "field", 2), ("A", "field", 3), ("B", "field", 6), ("C", "field", 9),
                                       ("f", "method", 10)])],
     [], {SAME_TYPE: 1, SAME_MEMBER: 2, KT_ENTRY: 3, KT_ENTRY_BODY: 3}, []),
]


class Rules(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, language, file_name, text, types, errors, counts, faults in CASES:
                with self.subTest(name):
                    path = os.path.join(folder, name.replace(" ", "-"), file_name)
                    os.makedirs(os.path.dirname(path))
                    with open(path, "w") as out:
                        out.write(text)
                    tags = check_code.ctags_tags(language, [path])[path]
                    file = check_code.File(language, path, text.encode(), errors)
                    found, unexplained = check_code.compare(language, file, {"types": types}, tags)
                    self.assertEqual({k: v for k, v in found.items() if v and isinstance(k, str)}, counts)
                    self.assertEqual(sorted(line for line, _ in unexplained), faults, unexplained)


class Corpus(unittest.TestCase):
    def test_files_by_extension(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("b/x.hpp", "a.c", "a.h", "a.txt", "k.kts", "k.kt", "Makefile"):
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                open(os.path.join(folder, name), "w").close()
            found = lambda language: [os.path.relpath(f, folder) for f in check_code.corpus_files(language, [folder])]
            self.assertEqual(found("C"), ["a.c", "a.h"])
            self.assertEqual(found("C++"), ["a.c", "a.h", "b/x.hpp"])
            self.assertEqual(found("Kotlin"), ["k.kt", "k.kts"])
            # A .h file is the C++ row's, whose grammar reads it, and ctags's C++ parser tags it.
            self.assertEqual(check_code.ctags_language("C", "a.h"), "C++")
            self.assertEqual(check_code.ctags_language("C", "a.c"), "C")


if __name__ == "__main__":
    unittest.main()
