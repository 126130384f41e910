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
from check_code import (EXCLUDED, KT_BACKTICK, KT_DELEGATED, KT_LAMBDA, KT_LOST, KT_RECOVERED)  # noqa: E402
from check_code import (ARROW_MEMBER, CS_ARROW, CS_CONTINUED, CS_IN_NAMESPACE, CS_NAMELESS, CS_NAMESPACE,  # noqa: E402
                        CS_NESTED_GENERIC, CS_PRIMARY, CS_SWALLOWED, CS_TOP_LEVEL, CS_TUPLE, CS_UNICODE, CS_VERBATIM,
                        UNREAD)
from check_code import (CPP_KEYWORD, MACRO_HEAD, SAME_LINE_SPECIALISATION, UNNAMED_BIT_FIELD,  # noqa: E402
                        UPPER_RETURN)  # noqa: E402
from check_code import (AFTER_BRACE, AFTER_MACRO, ALIGNAS, CONST_SPECIALISATION, DEFINE_BODY,  # noqa: E402
                        EXPRESSION_BIT_FIELD, FIRST_PARAMETER_RETURN, FRIEND, LEADING_SCOPE, MACRO_ARGUMENT, MACRO_CALL,
                        MACRO_TEMPLATE, ODD_FIELD, ODD_SPECIALISATION, RVALUE_FIELD, SPECIFIER_NAME, SPLIT_INITIALISERS,
                        TEMPLATE_BASE_CONSTRUCTOR)
from check_code import (DECLTYPE_HEAD, DECORATED_FORWARD, DEFINE_VALUE, KEYWORD_NAME, MACRO_PARAMETERS,  # noqa: E402
                        OPERATOR, OVERRIDE_DESTRUCTOR, PARENTHESISED_NAME)
from check_code import (ATTRIBUTE_HEAD, C_STOPPED, CALLED_NAME, ENUM_ARRAY, ENUM_BIT_FIELD,  # noqa: E402
                        MACRO_LINE_TYPE, MACRO_TYPE, OLD_ATTRIBUTE, PARENTHESISED, TYPEOF_MEMBER)
from check_code import (ANNOTATION_DEFAULT, ANONYMOUS, ELSE_BRANCH, ENUM_CONSTANT_WORD, ENUMERATOR,  # noqa: E402
                        GO_ALIAS, GO_BUILT_IN, GO_GENERIC, GO_GROUPED, GO_LOCAL, IF_ZERO, LOCAL_TYPE,
                        MEMBER_OF_EXPLAINED, OUT_OF_LINE, PERMITS, RECORD, RECORD_COMPONENT, SAME_MEMBER, SAME_TYPE,
                        SPECIALISATION, SYNTAX_ERROR, TYPEDEF_NAMED)


def type_(word, name, line, end=None, members=(), visibility="public", scope="", start=None, stop=None):
    span = {"line": line, "end_line": end or line}
    if start is not None:
        span.update(start=start, end=stop)
    return {"name": name, "word": word, "visibility": visibility, "scope": scope, "span": span,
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
     [type_("struct", "Name", 1, 5, [("operator const char*&", "method", 2), ("operator bool", "method", 3),
                                     ("p", "field", 4)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 3}, []),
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
    ("C++ members and specialisations ctags's parser passes over or places elsewhere", "C++", "a.hpp",
     "struct O {\n  struct P {\n    friend bool operator==(const P& a, const P& b) { return true; }\n  };\n"
     "  template <class T, class U>\n  T first(T x, U y) const { return x; }\n"
     "  template <class R, ARGS>\n  R call(int a) const { return a; }\n"
     "  alignas(16) char pad[16];\n  T&& ref;\n  unsigned w : sizeof(int) * 8;\n  decltype(x) d;\n"
     "  int n = ~int{ 0 };\n};\n"
     "template <class V> struct A<t::m<V>(lazy)> { int a; };\ntemplate <> struct L<tuple<> > { int l; };\n"
     "template <class T, class D> struct K<W<T> const, D> { int k; };\n",
     [type_("struct", "O", 1, 14, [("first", "method", 6), ("call", "method", 8), ("pad", "field", 9),
                                   ("ref", "field", 10), ("w", "field", 11), ("d", "field", 12), ("n", "field", 13)]),
      type_("struct", "P", 2, 4, scope="O"), type_("struct", "A<t::m<V>(lazy)>", 15, 15, [("a", "field", 15)]),
      type_("struct", "L<tuple<>>", 16, 16, [("l", "field", 16)]),
      type_("struct", "K<W<T>const,D>", 17, 17, [("k", "field", 17)])], [],
     {SAME_TYPE: 2, SAME_MEMBER: 1 + 1, FRIEND: 1, FIRST_PARAMETER_RETURN: 1, MACRO_TEMPLATE: 1, ALIGNAS: 1,
      RVALUE_FIELD: 1, EXPRESSION_BIT_FIELD: 1, ODD_FIELD: 1, ODD_SPECIALISATION: 2, CONST_SPECIALISATION: 1,
      MEMBER_OF_EXPLAINED: 2}, []),
    ("macro calls in a type's body and initialisers split by a branch", "C++", "c.hpp",
     "struct M {\n  BOOST_STATIC_ASSERT_MSG(\n      (cond), NAME_IT, (T));\n  FOO_DECLARE_MEMBERS( M,\n"
     "                       x )\n  int after;\n  M(int a) :\n#ifdef X\n    a_(a),\n#endif\n    b_(a)\n  {}\n"
     "  static ::std::tag_t *dummy;\n  int a_, b_;\n};\n",
     [type_("struct", "M", 1, 15, [("cond", "field", 2), ("NAME_IT", "field", 3), ("T", "field", 3),
                                   ("after", "field", 6), ("M", "method", 7), ("a", "field", 9), ("b_", "method", 11),
                                   ("dummy", "field", 13), ("a_", "field", 14), ("b_", "field", 14)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 3, MACRO_ARGUMENT: 3, MACRO_CALL: 1, AFTER_MACRO: 1, SPLIT_INITIALISERS: 2,
      LEADING_SCOPE: 1}, []),
    ("a constructor with a ::template base and declarators after a closing brace", "C++", "f.hpp",
     "template< class O , class F , class T >\nstruct G< 1 , O , F , T > : public O::template S< F , T >\n{\n"
     "    G( const boost::array<F,1> &a , T dt ) : O::template S< F , T >( 1.0 , a[0]*dt )\n    { }\n};\n"
     "struct E {\n    struct { int i; } begin{0}, end{0};\n    int last;\n};\n",
     [type_("struct", "G<1,O,F,T>", 2, 6, [("G", "method", 4)]),
      type_("struct", "E", 7, 10, [("i", "field", 8), ("begin", "field", 8), ("end", "field", 8), ("last", "field", 9)])],
     [], {SPECIALISATION: 1, SAME_TYPE: 1, ANONYMOUS: 1, SAME_MEMBER: 2, TEMPLATE_BASE_CONSTRUCTOR: 1, AFTER_BRACE: 2},
     []),
    ("what the grammar reads in a definition's continued lines and a class named override", "C++", "d.hpp",
     "#define DECLARE(name) \\\n  template <class T> /* C1 */ \\\n  struct name { int v; };\n"
     "namespace n {\nclass override : public object {\n  int o;\n};\n}\n",
     [type_("struct", "name", 3, 3, [("v", "field", 3)])], [],
     {DEFINE_BODY: 1, SPECIFIER_NAME: 1, MEMBER_OF_EXPLAINED: 2}, []),
    ("declarations the grammar and ctags each read in their own way", "C++", "h.hpp",
     "struct T {\n  static a::F (min) () noexcept { return F(); }\n  ~T() override;\n  static X m(int a,\n"
     "             BOOST_RV(int) b);\n  struct BOOST_SYMBOL_VISIBLE impl;\n};\n",
     # As a broken tree gives them: m a field with an initialiser, and "this" from a statement.
     [type_("struct", "T", 1, 7, [("F", "method", 2), ("~T", "method", 3), ("m", "field", 4), ("this", "field", 5)])],
     [], {SAME_TYPE: 1, PARENTHESISED_NAME: 1, OVERRIDE_DESTRUCTOR: 1, MACRO_PARAMETERS: 1, KEYWORD_NAME: 1,
          DECORATED_FORWARD: 1, OUT_OF_LINE: 1}, []),
    # An operator ctags passes over (line 2) takes no tag of the operators below it, which pair at their lines.
    ("operators at their lines, an array reference parameter, a definition's value and a member defined after its "
     "type's brace", "C++", "k.hpp",
     "struct K {\n  template <class U>\n  K(const K<U>& other);\n  static decltype(g(1)) h(int a);\n"
     "  constexpr K(int (&&v)[4]);\n  template<class T> K& operator<<(const T& t) { return *this; }\n"
     "  K& operator<<(const L<bool>& l) { return *this; }\n};\n#define NOTHING \n"
     "    namespace std { class after_define { }; }\nstruct test_mock {\n  static test_mock* instance;\n"
     "} * test_mock::instance;\n",
     [type_("struct", "K", 1, 8, [("operator<<", "method", 2), ("K", "method", 3), ("h", "method", 4),
                                  ("K", "method", 5), ("operator<<", "method", 6), ("operator<<", "method", 7)]),
      type_("struct", "test_mock", 11, 13, [("instance", "field", 12)])], [],
     {SAME_TYPE: 2, SAME_MEMBER: 3, OPERATOR: 2, DECLTYPE_HEAD: 1, DEFINE_VALUE: 1, OUT_OF_LINE: 1}, [2]),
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
     {SAME_TYPE: 1, MACRO_CALL: 1, TYPEOF_MEMBER: 1, MACRO_TYPE: 1}, []),
    ("a member after an attribute macro call", "C", "e.h",
     "struct q {\n\t__aligned(ALIGNMENT)\n\t\tu8\tcells[LENGTH]\n\t\t\t[COUNT];\n\tint n;\n};\n",
     [type_("struct", "q", 1, 6, [("ALIGNMENT", "field", 2), ("cells", "field", 3), ("n", "field", 5)])], [(2, 2)],
     {SAME_TYPE: 1, SAME_MEMBER: 1, SYNTAX_ERROR: 1, AFTER_MACRO: 1, MACRO_CALL: 1}, []),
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
    ("Kotlin names in backticks", "Kotlin", "g.kt",
     "package p\nclass A(val `in`: Int) {\n    fun `fun`() {}\n    val `a b` = 1\n}\n",
     [type_("class", "A", 2, 5, [("in", "field", 2), ("fun", "method", 3), ("a b", "field", 4)])], [],
     {SAME_TYPE: 1, KT_BACKTICK: 3}, []),
    ("Kotlin locals a destructured for loop and a when subject bind in initializers", "Kotlin", "h.kt",
     "package p\nclass K {\n    val m = if (true) {\n        for ((i, v) in listOf(1).withIndex()) { }\n        1\n"
     "    } else 2\n    val w = when (val s = 1) {\n        else -> s\n    }\n}\n",
     [type_("class", "K", 2, 10, [("m", "field", 3), ("w", "field", 7)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 2, KT_CODE: 3}, []),
    ("Kotlin types local to a function, in and below a local class", "Kotlin", "i.kt",
     "package p\nclass A {\n    fun a(): String {\n        class B {\n            inner class C {}\n        }\n"
     "        return \"\"\n    }\n}\n",
     {"types": [type_("class", "A", 2, 9, [("a", "method", 3)])], "functions": [{"name": "A.a", "start": 3, "end": 8}]},
     [], {SAME_TYPE: 1, SAME_MEMBER: 1, LOCAL_TYPE: 2}, []),
    ("a Kotlin build script, which the reader leaves to the build-file readers", "Kotlin", "build.gradle.kts",
     "class X {\n    fun f() {}\n}\n", [], [], {EXCLUDED: 2}, []),
    ("a Kotlin companion object in a class body the grammar reads as a lambda", "Kotlin", "j.kt",
     "package p\nclass D(x: I) : I by x {\n    companion object {\n        fun c() {}\n    }\n}\n",
     {"types": [type_("class", "D", 2, 6, [("c", "method", 4)])],
      "functions": [{"name": "D.(anonymous)", "start": 2, "end": 6}, {"name": "D.(anonymous)", "start": 3, "end": 5},
                    {"name": "D.c", "start": 4, "end": 4}]},
     [], {SAME_TYPE: 1, SAME_MEMBER: 1, KT_DELEGATED: 1}, []),
    ("a Kotlin class a piece of an erroneous file ends before its body", "Kotlin", "k.kt",
     "package p\nclass S {\n    companion object {\n        val a = 1\n    }\n}\n",
     [type_("class", "S", 2, 2, start=10, stop=17)], [(9, 9)], {SAME_TYPE: 1, CUT_SHORT: 2}, []),
    ("a Kotlin class the grammar cannot read, as far as ctags's tags in it reach", "Kotlin", "l.kt",
     "package p\nannotation class M(\n    val v: Int = 1,\n    val l: IntArray = [],\n)\n",
     [], [(4, 4)], {SYNTAX_ERROR: 1, MEMBER_OF_EXPLAINED: 2}, []),
    ("a Kotlin enum entry whose arguments hold a lambda, with a body", "Kotlin", "m.kt",
     "package p\nenum class E(val g: () -> Int) {\n    A({ 1 }) {\n        override fun f() = 1\n    };\n"
     "    abstract fun f(): Int\n}\n",
     [type_("enum class", "E", 2, 7, [("g", "field", 2), ("A", "field", 3), ("f", "method", 6)])], [],
     {SAME_TYPE: 1, SAME_MEMBER: 2, KT_ENTRY: 1, KT_ENTRY_BODY: 1, KT_LAMBDA: 1}, []),
    ("a Kotlin class nesting a class of its name", "Kotlin", "n.kt",
     "package p\n@R\nclass C {\n    class C {\n        fun f() {}\n    }\n}\n",
     [type_("class", "C", 2, 7), type_("class", "C", 4, 6, [("f", "method", 5)])], [],
     {SAME_TYPE: 2, SAME_MEMBER: 1}, []),
    ("a Kotlin companion object in a class left open, whose scope ctags loses", "Kotlin", "o.kt",
     "package p\nclass K {\n    companion object {\n        const val A = 1\n    }\n",
     [type_("class", "K", 2, 5), type_("object", "Companion", 3, 5, [("A", "field", 4)])], [(5, 5)],
     {SAME_TYPE: 1, SAME_MEMBER: 1, KT_LOST: 1}, []),
    ("a Kotlin call the grammar's recovery reads as an enum entry", "Kotlin", "q.kt",
     "package p\nclass T {\n    @A @B val x: Int = [\n    fun t() {\n        assertEquals(\n            1, 2)\n    }\n}\n",
     [type_("class", "T", 2, 8, [("assertEquals", "field", 5)])], [(3, 4)],
     {SAME_TYPE: 1, KT_RECOVERED: 1, SYNTAX_ERROR: 2}, []),
    ("C# members with expression bodies", "C#", "f.cs",
     "namespace N {\n  class L<T> {\n    public bool IsOk(object value) => value != null;\n"
     "    bool ICollection<T>.IsReadOnly => false;\n    int P => 1;\n  }\n}\n",
     [type_("class", "L<>", 2, 6, [("IsOk", "method", 3), ("IsReadOnly", "field", 4), ("P", "field", 5)])], [],
     {CS_GENERIC: 1, SAME_MEMBER: 1, CS_ARROW: 1, ARROW_MEMBER: 1}, []),
    ("C# verbatim names and nullable parameters", "C#", "g.cs",
     "namespace N {\n  enum E {\n    @A = 0,\n  }\n  delegate void D(int @this, int? n);\n  class C {\n"
     "    C(int @in) : base (default(int)) { }\n  }\n}\n",
     [type_("enum", "E", 2, 4, [("@A", "field", 3)]), type_("delegate", "D", 5), type_("class", "C", 6, 8, [("C", "method", 7)])],
     [], {SAME_TYPE: 2, SAME_MEMBER: 1, CS_VERBATIM: 1, CS_DELEGATE: 1}, []),
    ("C# tuples, primary constructors, nested generic types and names outside ASCII", "C#", "h.cs",
     "namespace N {\n  class C {\n    (int a, bool b) M(int x) { return (1, true); }\n    A<int>.B f;\n    int \u00c4ndern;\n  }\n"
     "  class P(int a) {\n    int q;\n  }\n  class Fo\u203fo { }\n}\n",
     [type_("class", "C", 2, 6, [("M", "method", 3), ("f", "field", 4), ("\u00c4ndern", "field", 5)]),
      type_("class", "P", 7, 9, [("q", "field", 8)]), type_("class", "Fo\u203fo", 10)], [],
     {SAME_TYPE: 1, SAME_MEMBER: 1, CS_TUPLE: 1, CS_NESTED_GENERIC: 1, CS_PRIMARY: 1, CS_UNICODE: 4,
      MEMBER_OF_EXPLAINED: 2}, []),
    ("C# that ctags's parser places outside any type", "C#", "i.cs",
     "namespace N {\n  extern alias a;\n}\nstatic void M() { }\n",
     {"types": [], "functions": [{"name": "M", "start": 4, "end": 4}]}, [], {CS_IN_NAMESPACE: 1, CS_TOP_LEVEL: 1}, []),
    ("C# declarations below a namespace head in two branches", "C#", "j.cs",
     "#region R\n#endregion\n#if X\n\tnamespace A\n#else\nnamespace B\n#endif\n{\n#if ! X\n\t#region S\n\n\n\n\n\tpublic enum E\n"
     "\t{\n\t\tY,\n\t}\n\t#endregion\n#endif\n}\n",
     [], [(4, 4), (6, 6)], {CS_NAMESPACE: 1, MEMBER_OF_EXPLAINED: 1}, []),
    ("C# after a comment ending in a backslash, and a nameless member", "C#", "k.cs",
     "namespace N {\n  class C {\n    // a path \\\n    int x;\n    partial field;\n  }\n}\n",
     [type_("class", "C", 2, 6, [("x", "field", 4)])], [],
     {SAME_TYPE: 1, CS_CONTINUED: 1, CS_NAMELESS: 1}, []),
    ("a C# file past the reading's budgets", "C#", "l.cs",
     "namespace N {\n  class C {\n    int x;\n  }\n}\n", {"types": [], "outside": 0}, [], {UNREAD: 2}, []),
    ("C# inside #if false", "C#", "m.cs",
     "namespace N {\n  class C {\n#if false\n    union {\n      int i;\n    } u;\n#endif\n  }\n}\n",
     [type_("class", "C", 2, 8, [("i", "field", 5)])], [(4, 4), (6, 6)], {SAME_TYPE: 1, CS_SWALLOWED: 1, IF_ZERO: 2},
     []),
    ("C# explicit implementations on their type's line and below their attributes", "C#", "x.cs",
     "namespace N {\n  interface I1 { void M1(); }\n  interface I2 : I1 { void I1.M1() {} }\n  class C : IList {\n"
     "    [A]\n    object IList.this[int i] { get { return null; } }\n  }\n}\n",
     [type_("interface", "I1", 2, 2, [("M1", "method", 2)]), type_("interface", "I2", 3, 3, [("M1", "method", 3)]),
      type_("class", "C", 4, 7, [("this", "method", 5)])], [], {SAME_TYPE: 3, SAME_MEMBER: 1, CS_EXPLICIT: 2}, []),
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
                    # A record is given whole where the case needs its functions.
                    record = types if isinstance(types, dict) else {"types": types}
                    found, unexplained = check_code.compare(language, file, record, tags)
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
