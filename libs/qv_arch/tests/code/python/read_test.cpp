// The Python reader over small files: the records each construct leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "code/worker_stack.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/python/read.hpp"

namespace qv_arch::code::python {
namespace {

using Texts = std::vector<std::string>;

// The owner of a record may be absent, and a dash stands for that. It covers module-level code and
// the bodies of module-level functions; inside a class the owner is the class name.
std::string by(const SharedText& text) { return text ? *text : std::string("-"); }

// Each list as short lines, so that a table can say what it expects.
Texts types_of(const Facts& facts) {
  Texts out;
  for (const auto& type : facts.types) {
    // A line reads P interface protocol abstract public <Protocol@2: qualified name, kind, source
    // word, an abstract mark if set, visibility, then the supertypes. A supertype's line is where
    // the base stands, so a base on the line after class A( gives @2.
    std::string line = type.qualified() + " " + std::string(name(type.kind)) + " " + std::string(type.word) +
                       (type.abstract_ ? " abstract" : "") + " " + std::string(name(type.visibility));
    for (const auto& super : type.supers) line += " <" + super.name + "@" + std::to_string(super.line);
    out.push_back(line);
  }
  return out;
}

Texts members_of(const Facts& facts) {
  Texts out;
  for (const auto& type : facts.types) {
    for (const auto& member : type.members) {
      out.push_back(type.qualified() + "." + member.name + " " + std::string(name(member.kind)) + " " +
                    std::string(name(member.visibility)) + "@" + std::to_string(member.line) +
                    (member.abstract_ ? " abstract" : ""));
    }
  }
  return out;
}

Texts uses_of(const Facts& facts) {
  Texts out;
  for (const auto& use : facts.uses) {
    out.push_back(use.name + " " + std::string(name(use.how)) + " " + by(use.by) + "@" + std::to_string(use.line));
  }
  return out;
}

Texts bindings_of(const Facts& facts) {
  Texts out;
  for (const auto& binding : facts.bindings) {
    out.push_back(binding.name + ":" + binding.type_name + " " + std::string(name(binding.how)) + " " +
                  by(binding.by) + "@" + std::to_string(binding.line));
  }
  return out;
}

Texts calls_of(const Facts& facts) {
  Texts out;
  // There is no line number here, so the tables check the order of the calls and their parts. A
  // member of * means that the value itself is handed on: run(a) gives - a.*, and self.repo.save()
  // in class C gives C repo.save with the receiver left out.
  for (const auto& call : facts.calls) out.push_back(by(call.by) + " " + call.on + "." + call.member);
  return out;
}

Texts reached_of(const Facts& facts) {
  Texts out;
  for (const auto& reach : facts.reached) out.push_back(reach.member);
  return out;
}

Texts imports_of(const Facts& facts) {
  Texts out;
  for (const auto& import : facts.imports) {
    std::string line = import.spec + "@" + std::to_string(import.line);
    // Names appear for from-imports, each with the name it has locally: d as e gives d=e, and c
    // without an alias gives c=c. An import a.b as x carries no names, so its alias does not show
    // here.
    for (const auto& named : import.names) line += " " + named.name + "=" + named.alias;
    out.push_back(line);
  }
  return out;
}

Texts through_of(const Facts& facts) {
  Texts out;
  for (const auto& through : facts.through) {
    // import is an index into the list of import records and may be absent; 99 then stands out, as
    // the tables here have far fewer imports.
    out.push_back(through.name + " " + std::to_string(through.import.value_or(99)) + " " + by(through.by) + "@" +
                  std::to_string(through.line));
  }
  return out;
}

Texts arities_of(const Facts& facts) {
  Texts out;
  for (const auto& arity : facts.arities) out.push_back(arity.of + "." + arity.method + "/" + std::to_string(arity.params));
  return out;
}

bool has(const Texts& texts, const std::string& wanted) { return std::ranges::find(texts, wanted) != texts.end(); }

// Loose means that a module holds code outside its classes. A docstring, plain imports and a
// future import do not count, but a from-import does. An if or try counts by what stands inside
// it, so a lone pass leaves the module as it was and y = 1 makes it loose.
TEST(PythonRead, LooseModulesAndLooseNames) {
  const struct {
    const char* what;
    const char* source;
    bool loose;
    // Names of variables and functions in source order, with repeats kept: x, y and x again give
    // three entries. A module may be loose with no names, as for a call, a tuple target or the
    // script block.
    Texts names;
  } cases[] = {
      {"a docstring and plain imports", "\"\"\"Doc.\"\"\"\nimport os\nimport a.b as c\n", false, {}},
      {"module-level variables", "\"\"\"Doc.\"\"\"\nimport os\nx = 1\ny = 2\nx = 3\n", true, {"x", "y", "x"}},
      {"a from-import brings names into the module", "from a import b\n", true, {}},
      {"a tuple target adds no name", "a, b = 1, 2\n", true, {}},
      {"an augmented assignment neither", "x += 1\n", true, {}},
      {"a call", "print(1)\n", true, {}},
      {"a for loop", "for i in x:\n    pass\n", true, {}},
      {"a while loop", "while x:\n    pass\n", true, {}},
      {"a with statement", "with open(p) as f:\n    pass\n", true, {}},
      {"an if statement alone", "if x:\n    pass\n", false, {}},
      {"a variable under an if statement", "if x:\n    y = 1\n", true, {"y"}},
      {"a try statement alone", "try:\n    import a\nexcept ImportError:\n    pass\n", false, {}},
      {"a function under a module-level if", "if x:\n    def f():\n        pass\n", true, {"f"}},
      {"a module-level function", "@dec\ndef g():\n    pass\n", true, {"g"}},
      {"a class is not loose", "class A:\n    pass\n", false, {}},
      {"the script block", "if __name__ == \"__main__\":\n    x = 1\n", true, {}},
      {"a future import", "from __future__ import annotations\n", false, {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = read("m.py", each.source);
    EXPECT_EQ(facts.loose, each.loose);
    EXPECT_EQ(facts.loose_names, each.names);
  }
}

TEST(PythonRead, TheScriptBlockLeavesNoRecords) {
  // Both the import and the constructor call in the block would leave records elsewhere. The block
  // still makes the module loose, but sys gets no import record and Repo no use.
  const auto facts = read("m.py",
                          "import os\n"
                          "if __name__ == '__main__':\n"
                          "    import sys\n"
                          "    repo = Repo(os.getcwd())\n"
                          "    repo.save()\n");
  EXPECT_TRUE(facts.loose);
  EXPECT_EQ(imports_of(facts), Texts{"os@1"});
  EXPECT_TRUE(facts.uses.empty());
  EXPECT_TRUE(facts.calls.empty());
  EXPECT_TRUE(facts.through.empty());
}

TEST(PythonRead, ImportRecords) {
  // A from-import gives one record per name, with the name joined to the module: from a.b import
  // c, d as e becomes a.b.c and a.b.d. After bare dots no further dot is added, so from . import x
  // is .x, while from ..m import y is ..m.y.
  const struct {
    const char* source;
    Texts imports;
  } cases[] = {
      {"from a.b import c, d as e\n", {"a.b.c@1 c=c", "a.b.d@1 d=e"}},
      {"import a.b as x\n", {"a.b@1"}},
      {"import os, sys\n", {"os@1", "sys@1"}},
      {"from . import x\n", {".x@1 x=x"}},
      {"from .. import y\n", {"..y@1 y=y"}},
      {"from ..m import y\n", {"..m.y@1 y=y"}},
      {"from . import *\n", {".*@1 *=*"}},
      {"from a import *\n", {"a.*@1 *=*"}},
      {"from __future__ import annotations\n", {}},
      {"def f():\n    import json\n", {"json@2"}},
  };
  for (const auto& each : cases) {
    const auto facts = read("m.py", each.source);
    EXPECT_EQ(imports_of(facts), each.imports) << each.source;
    for (const auto& import : facts.imports) EXPECT_TRUE(import.exported);
  }
}

TEST(PythonRead, MentionsBecomeThroughRecordsOncePerOwner) {
  const struct {
    const char* what;
    const char* source;
    // Order matters too: in logger.debug(x) the member debug comes before the head logger. In a
    // longer chain the record names the link right after the imported path, so a.b.c.d under
    // import a.b gives c and not d.
    Texts through;
  } cases[] = {
      {"a module alias, once per owner",
       "import numpy as np\nnp.array(x)\ndef f():\n    np.array(y)\nclass C:\n    def m(self):\n        np.array(z)\n",
       {"array 0 -@2", "array 0 C@7"}},
      {"an aliased name gives the imported name", "from m import f as g\ng()\n", {"f 0 -@1"}},
      {"the first import of a local name wins", "from a import x\nfrom b import x\nx()\n", {"x 0 -@1"}},
      {"an import is a use of each name it brings, where it stands",
       "from a import f, g\nclass C:\n    from b import h\n    def m(self):\n        from c import k\n",
       {"f 0 -@1", "g 1 -@1", "h 2 C@3", "k 3 C@5"}},
      {"a call names the from-imported head of its chain",
       "import os\nfrom .log import logger\nclass C:\n    def m(self):\n        logger.debug(x)\n        os.getcwd()\n",
       {"logger 1 -@2", "debug 1 C@5", "logger 1 C@5", "getcwd 0 C@6"}},
      {"a wildcard resolves nothing", "from a import *\nfoo()\n", {}},
      {"a qualified name through a from-import", "from pkg import mod\nmod.run()\n", {"mod 0 -@1", "run 0 -@2"}},
      {"an attribute of a plain import", "import os.path\nos.path.join(a)\n", {"join 0 -@2"}},
      {"a qualifier that names no import", "import os\nsys.exit()\nx = sys.argv\n", {}},
      {"the links of a chain read as code", "import a.b\nfrom pkg import mod\nx = a.b.c.d\ny = mod.sub.x\n",
       {"mod 1 -@2", "c 0 -@3", "sub 1 -@4"}},
      {"a chain through a module alias", "import numpy as np\nx = np.linalg.norm\n", {"linalg 0 -@2"}},
      {"a from-import of a dotted name", "from a import b.c\nb.c.d()\nx = b.c.e\n",
       {"b.c 0 -@1", "d 0 -@2", "e 0 -@3"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(through_of(read("m.py", each.source)), each.through);
  }
}

// A file name with a leading underscore turns public types into hidden ones, unless the name has
// two underscores on both ends around something, as __init__ has. The bare __.py has nothing
// between them and stays hidden.
TEST(PythonRead, PrivateModulesHideTheirPublicTypes) {
  const struct {
    const char* path;
    Visibility visibility;
  } cases[] = {
      {"pkg/_helpers.py", Visibility::hidden},  {"pkg/__init__.py", Visibility::public_},
      {"__main__.py", Visibility::public_},     {"__about__.py", Visibility::public_},
      {"__.py", Visibility::hidden},            {"x.py.py", Visibility::public_},
      {"_x.py.py", Visibility::hidden},         {"pkg/helpers.py", Visibility::public_},
  };
  for (const auto& each : cases) {
    const auto facts = read(each.path, "class A:\n    pass\nclass _B:\n    pass\n");
    ASSERT_EQ(facts.types.size(), 2u);
    EXPECT_EQ(facts.types[0].visibility, each.visibility) << each.path;
    EXPECT_EQ(facts.types[1].visibility, Visibility::internal) << each.path;
  }
}

// Enumerations are recognised in reading order: Sub(Color) stands before Color is known as one and
// stays a class, while Dark(Color) after it becomes an enum. Where two imports bring Protocol, the
// later one decides, so a Protocol from shapes makes a plain class. The through records above go
// by the first import instead.
TEST(PythonRead, ClassKindsWordsAndSupertypes) {
  const struct {
    const char* what;
    const char* source;
    // ABC and ABCMeta count by their spelling, even where no import brings the bare name, but
    // Protocol needs an import from typing or typing_extensions. An aliased base is written with
    // its imported name: class A(B) under Base as B gives <Base.
    Texts types;
  } cases[] = {
      {"no superclass list", "class A:\n    pass\n", {"A class class public"}},
      {"a protocol from typing", "from typing import Protocol\nclass P(Protocol):\n    pass\n",
       {"P interface protocol abstract public <Protocol@2"}},
      {"a protocol of typing_extensions", "from typing_extensions import Protocol\nclass P(Protocol): ...\n",
       {"P interface protocol abstract public <Protocol@2"}},
      {"typing.Protocol", "import typing\nclass P(typing.Protocol): ...\n",
       {"P interface protocol abstract public <typing.Protocol@2"}},
      {"Protocol not imported", "class P(Protocol): ...\n", {"P class class public <Protocol@1"}},
      {"the later import of a local name qualifies it",
       "from typing import Protocol\nfrom shapes import Protocol\nclass P(Protocol): ...\n",
       {"P class class public <Protocol@3"}},
      {"enumerations and their subclasses",
       "from enum import Enum\nclass Sub(Color): ...\nclass Color(Enum): ...\nclass Dark(Color): ...\n",
       {"Sub class class public <Color@2", "Color enum class public <Enum@3", "Dark enum class public <Color@4"}},
      {"ABC", "import abc\nclass A(ABC): ...\nclass B(abc.ABC): ...\n",
       {"A class class abstract public <ABC@2", "B class class abstract public <abc.ABC@3"}},
      {"the metaclass ABCMeta", "class A(metaclass=ABCMeta): ...\nclass B(metaclass=abc.ABCMeta): ...\n",
       {"A class class abstract public", "B class class abstract public"}},
      {"Generic and object give no supertype", "class A(Generic[T], object): ...\n", {"A class class public"}},
      {"a subscripted base", "class A(\n    Base[int]):\n    pass\n", {"A class class public <Base@2"}},
      {"an aliased base", "from m import Base as B\nclass A(B): ...\n", {"A class class public <Base@2"}},
      {"a called base gives none", "class A(make()): ...\n", {"A class class public"}},
      {"nested classes", "class Outer:\n    class Inner:\n        def m(self): ...\n",
       {"Outer class class public", "Outer.Inner class class public"}},
      {"a class inside a function is code", "def f():\n    class A(Base):\n        pass\n", {}},
      {"classes in module-level if, try and with blocks",
       "if x:\n    class A: ...\ntry:\n    class B: ...\nexcept E:\n    class C: ...\nwith w:\n    class D: ...\n",
       {"A class class public", "B class class public", "C class class public", "D class class public"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(types_of(read("m.py", each.source)), each.types);
  }
}

TEST(PythonRead, MembersTheirVisibilityAndAbstractness) {
  const struct {
    const char* what;
    const char* source;
    // The receiver is the first parameter of a method that is not static, so cls.made counts and
    // a.x in a static method does not. A nested function, self.e.f, self[0] and an augmented
    // self.c += 1 add no field, while an assignment under an if does. A method that raises
    // NotImplementedError is abstract if nothing but a docstring comes before the raise, so a
    // leading pass clears the mark.
    Texts members;
  } cases[] = {
      {"names and visibility",
       "class A:\n    def _x(self): ...\n    def _(self): ...\n    def __x(self): ...\n    def __x__(self): ...\n"
       "    def __(self): ...\n",
       {"A._x method internal@2", "A._ method internal@3", "A.__x method private@4", "A.__x__ method public@5",
        "A.__ method private@6"}},
      {"a property and its setter give one method",
       "class A:\n    @property\n    def v(self): ...\n    @v.setter\n    def v(self, x): ...\n",
       {"A.v method public@3"}},
      {"receiver fields once, the class-body one first",
       "class A:\n    x: int\n    def __init__(self):\n        self.x = 1\n        self.y = 2\n    def m(self):\n"
       "        self.y = 3\n",
       {"A.x field public@2", "A.__init__ method public@3", "A.y field public@5", "A.m method public@6"}},
      {"chained, augmented, nested and deep receiver assignments",
       "class A:\n    def m(self):\n        self.a = self.b = 1\n        self.c += 1\n        def g():\n"
       "            self.d = 1\n        f = lambda: 0\n        self.e.f = 1\n        self[0] = 1\n        if x:\n"
       "            self.g = 1\n",
       {"A.m method public@2", "A.a field public@3", "A.b field public@3", "A.g field public@11"}},
      {"a class method's receiver", "class A:\n    @classmethod\n    def make(cls):\n        cls.made = 1\n",
       {"A.make method public@3", "A.made field public@4"}},
      {"a static method has no receiver", "class A:\n    @staticmethod\n    def make(a, b):\n        a.x = 1\n",
       {"A.make method public@3"}},
      {"a protocol stub is abstract, its __init__ is not",
       "from typing import Protocol\nclass P(Protocol):\n    def m(self) -> int: ...\n    def __init__(self): ...\n",
       {"P.m method public@3 abstract", "P.__init__ method public@4"}},
      {"a stub in a plain class is not abstract", "class A:\n    def m(self): ...\n", {"A.m method public@2"}},
      {"raising NotImplementedError after a docstring",
       "class A:\n    def m(self):\n        \"\"\"Doc.\"\"\"\n        raise NotImplementedError('no')\n",
       {"A.m method public@2 abstract"}},
      {"a pass before the raise", "class A:\n    def m(self):\n        pass\n        raise NotImplementedError\n",
       {"A.m method public@2"}},
      {"an abstract decorator", "class A:\n    @abc.abstractmethod\n    def m(self): pass\n",
       {"A.m method public@3 abstract"}},
      {"tuple targets, __slots__ and __all__", "class A:\n    a, (b, c) = 1, (2, 3)\n    __slots__ = ('x',)\n",
       {"A.a field public@2", "A.b field public@2", "A.c field public@2"}},
      {"members in if and try blocks of the body",
       "class A:\n    if x:\n        def m(self): ...\n    try:\n        y = 1\n    except E:\n        y = 2\n",
       {"A.m method public@3", "A.y field public@5"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(members_of(read("m.py", each.source)), each.members);
  }
}

TEST(PythonRead, AbstractClassesByTheirMethods) {
  const struct {
    const char* source;
    bool abstract_;
  } cases[] = {
      {"class A:\n    def m(self):\n        raise NotImplementedError\n", true},
      {"class A:\n    @abstractmethod\n    def m(self): ...\n", true},
      {"class A:\n    def m(self):\n        pass\n        raise NotImplementedError\n", false},
      {"class A:\n    def m(self): ...\n", false},
  };
  for (const auto& each : cases) {
    const auto facts = read("m.py", each.source);
    ASSERT_EQ(facts.types.size(), 1u);
    EXPECT_EQ(facts.types[0].abstract_, each.abstract_) << each.source;
  }
}

// The receiver is left out of the count and a static method has none: one(self, a) gives 1 and
// two(a, b) gives 2. The markers / and * are not parameters, so markers counts a, b and c. A star
// parameter counts as one and is not taken for the receiver, hence only_star gives 1.
TEST(PythonRead, MethodArities) {
  const auto facts = read("m.py",
                          "class Outer:\n"
                          "    def none(): ...\n"
                          "    def one(self, a): ...\n"
                          "    @staticmethod\n"
                          "    def two(a, b): ...\n"
                          "    def stars(self, *args, **kw): ...\n"
                          "    def markers(self, a, /, b, *, c): ...\n"
                          "    def only_star(*args): ...\n"
                          "    class Inner:\n"
                          "        def m(self, x=1, y: int = 2): ...\n");
  EXPECT_EQ(arities_of(facts), (Texts{"Outer.none/0", "Outer.one/1", "Outer.two/2", "Outer.stars/2",
                                      "Outer.markers/3", "Outer.only_star/1", "Outer.Inner.m/2"}));
}

// A type variable hides its name from annotations when it is assigned directly at module level, by
// TypeVar or typing.TypeVar. V under the if is not seen that way, so c:V stays. The assignments
// themselves give no bindings either.
TEST(PythonRead, ModuleTypeVariablesAreNoProjectTypes) {
  const auto facts = read("m.py",
                          "T = TypeVar('T')\n"
                          "U = typing.TypeVar('U')\n"
                          "if x:\n"
                          "    V = TypeVar('V')\n"
                          "def f(a: T, b: U, c: V, d: Repo) -> T:\n"
                          "    W = TypeVar('W')\n");
  EXPECT_EQ(bindings_of(facts), (Texts{"c:V signature -@5", "d:Repo signature -@5"}));
}

// The T of the class covers its methods and the S of the function its own signature, so neither is
// recorded as a type, not even inside list[S]. Repo alone is left, once in each list.
TEST(PythonRead, TypeParametersOfFunctionsAndClasses) {
  const auto facts = read("m.py",
                          "class Box[T]:\n"
                          "    def put(self, item: T, other: Repo) -> T: ...\n"
                          "def first[S](items: list[S], s: S) -> S: ...\n");
  EXPECT_EQ(bindings_of(facts), Texts{"other:Repo signature Box@2"});
  EXPECT_EQ(uses_of(facts), Texts{"Repo signature Box@2"});
}

// A name is bound by an annotation or by a direct call of a type-like name; make_repo(),
// Repo.create() and Repo[int]() bind nothing. A later value of no known type keeps the earlier
// binding: after r = Repo() and r = make(), s = r still gives s:Repo.
TEST(PythonRead, BindingsCallsAndReaches) {
  const struct {
    const char* what;
    const char* source;
    // A value's name is looked up in the innermost scope alone: in f, r = repo finds the parameter
    // repo: Repo and binds r, but it does not find a module-level repo. Targets of a chain are
    // bound from right to left, so a = b = Repo() lists b first.
    Texts bindings;
    Texts calls;
  } cases[] = {
      {"a local bound by its constructor", "repo = Repo(path)\nrepo.save()\nx = 1\n", {"repo:Repo code -@1"},
       {"- path.*", "- repo.save"}},
      {"receiver attributes", "class C:\n    def m(self):\n        self.repo = Repo()\n        this.repo = Repo()\n",
       {"repo:Repo field C@3"}, {"C this.repo"}},
      {"no receiver at module level", "self.repo = Repo()\n", {}, {"- self.repo"}},
      {"a receiver chain", "class C:\n    def m(self):\n        self.repo.save()\n", {}, {"C repo.save"}},
      {"values handed on", "repo = other\ndef f():\n    return a, b\n", {}, {"- other.*", "- a.*", "- b.*"}},
      {"a returned receiver attribute", "class C:\n    def m(self):\n        return self.repo\n", {}, {"C repo.*"}},
      {"an annotation binds, not the value", "x: Repo = load()\ny: List[Repo] = []\n", {"x:Repo code -@1"}, {}},
      {"a type kept across later values", "def f():\n    r = Repo()\n    r = make()\n    s = r\n",
       {"r:Repo code -@2", "s:Repo code -@4"}, {"- r.*"}},
      {"only the innermost scope", "repo = Repo()\ndef f():\n    r = repo\n", {"repo:Repo code -@1"}, {"- repo.*"}},
      {"a parameter's binding in its body", "def f(repo: Repo):\n    r = repo\n",
       {"repo:Repo signature -@1", "r:Repo code -@2"}, {"- repo.*"}},
      {"a receiver's annotation is not bound", "class C:\n    def m(self: C, other: C): ...\n",
       {"other:C signature C@2"}, {}},
      {"an override binds with code", "class C:\n    @typing.override\n    def m(self, r: Repo): ...\n",
       {"r:Repo code C@3"}, {"C typing.override"}},
      {"keyword arguments by their value", "run(a, key=b)\n", {}, {"- a.*", "- b.*"}},
      {"a type test hands nothing on", "isinstance(x, Repo)\nprint(y)\n", {}, {}},
      {"a chained constructor", "a = b = Repo()\n", {"b:Repo code -@1", "a:Repo code -@1"}, {}},
      {"class fields", "class C:\n    repo: Optional[Repo] = None\n", {"repo:Repo field C@2"}, {}},
      {"a module-level self is a parameter like any other", "def f(self: Repo): ...\n",
       {"self:Repo signature -@1"}, {}},
      {"star parameters and a bare default bind nothing", "def f(*args: Repo, **kw: Repo, d=Repo()): ...\n", {}, {}},
      {"values of no type",
       "a = make_repo()\nb = Repo.create()\nc = Repo[int]()\nn = 1\ns = 'x'\nclass C:\n    def m(self):\n"
       "        r = self.repo\n",
       {}, {"- Repo.create", "C repo.*"}},
      {"a type-like chain reaches its member", "x = models.Repo\ny = repo.save\n", {}, {"- models.Repo", "- repo.save"}},
      {"augmented assignments bind nothing", "x += Repo()\nobj.count += 1\n", {}, {"- obj.count"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = read("m.py", each.source);
    EXPECT_EQ(bindings_of(facts), each.bindings);
    EXPECT_EQ(calls_of(facts), each.calls);
  }
}

// Optional, Final, quotes, parentheses and a union with None are taken off to reach one type. Two
// candidates, as in A | B, bind nothing, and neither does a container, since a List[Repo] is not
// itself a Repo and has none of its methods.
TEST(PythonRead, TheTypeAnAnnotationBindsTo) {
  const struct {
    const char* annotation;
    const char* bound;
  } cases[] = {
      {"Repo", "Repo"},           {"Optional[Repo]", "Repo"},   {"Union[Repo, None]", "Repo"},
      {"Repo | None", "Repo"},    {"'Repo'", "Repo"},           {"'models.Repo'", "models.Repo"},
      {"(Repo)", "Repo"},         {"Final[Store]", "Store"},    {"Repo[int]", "Repo"},
      {"Union[A, B]", ""},        {"A | B", ""},                {"List[Repo]", ""},
      {"Literal[1]", ""},         {"Optional[None]", ""},       {"Final[int]", ""},
      {"dict[str, Repo]", ""},    {"'not ((( valid'", ""},      {"make()", ""},
  };
  for (const auto& each : cases) {
    const auto facts = read("m.py", std::string("def f(a: ") + each.annotation + "): ...\n");
    // Reads the first character of bound, which is the terminator for an annotation that binds
    // nothing, and expects an empty list then.
    const Texts expected = *each.bound ? Texts{std::string("a:") + each.bound + " signature -@1"} : Texts{};
    EXPECT_EQ(bindings_of(facts), expected) << each.annotation;
  }
}

TEST(PythonRead, FunctionsWithoutABodyAndDecoratorNames) {
  auto facts = read("m.py", "def f(a: Repo) -> Store:\n");
  EXPECT_EQ(uses_of(facts), (Texts{"Repo signature -@1", "Store signature -@1"}));
  // A decorator called with arguments has no name: it marks no accessor.
  facts = read("m.py",
               "class C:\n"
               "    @property\n"
               "    def v(self): ...\n"
               "    @v.setter\n"
               "    def v(self, x): ...\n"
               "    @wrap(v).setter\n"
               "    def w(self, x): ...\n");
  // The v comes from wrap(v), where it is handed on as an argument. The decorator v.setter on the
  // property leaves no call.
  EXPECT_EQ(calls_of(facts), Texts{"C v.*"});
}

TEST(PythonRead, ReachesOfAChainOutermostFirst) {
  const auto facts = read("m.py", "class C:\n    def m(self):\n        self.repo.save()\n");
  EXPECT_EQ(reached_of(facts), (Texts{"save", "repo"}));
}

// How a use is recorded depends on where the name stands: construct for a call on it, even through
// a member as in Foo.create(), test for isinstance, except clauses and class patterns, signature
// or field for annotations there, and code for the other places shown.
TEST(PythonRead, UsesAndHowTheyAreMade) {
  const struct {
    const char* what;
    const char* source;
    // In code a name must look like a type, with an upper-case start and a lower-case character
    // after it, so Http counts and HTTP does not. An annotation has no such condition: make and x
    // count in make().x.Repo. Typing forms, containers such as List, a self path and the built-in
    // ValueError are dropped, and the alias in np.ndarray is written out as numpy.ndarray.
    Texts uses;
  } cases[] = {
      {"constructs", "Foo()\nFoo.create()\nfoo.bar()\n", {"Foo construct -@1", "Foo construct -@2"}},
      {"isinstance tests the classes, not the value", "isinstance(x, (Repo, models.Store))\nisinstance(x, handlers)\n",
       {"Repo test -@1", "models.Store test -@1"}},
      {"except clauses", "try:\n    pass\nexcept (NotFound, errors.Gone) as e:\n    pass\nexcept ValueError:\n    pass\n",
       {"NotFound test -@3", "errors.Gone test -@3"}},
      {"a type-like chain in code", "x = models.Repo\n", {"models.Repo code -@1"}},
      {"a receiver attribute's annotation", "class C:\n    def m(self):\n        self.items: Dict[str, Item] = {}\n",
       {"Item field C@3"}},
      {"a forward reference", "def f(a: 'Repo', b: 'Dict[str, Store]', c: 'not valid ((('): ...\n",
       {"Repo signature -@1", "Store signature -@1"}},
      {"Annotated and Literal", "def f(a: Annotated[Repo, Field(x)], b: Literal['a', 1]): ...\n",
       {"Repo signature -@1"}},
      {"typing containers and built-ins", "def f(a: typing.List[models.Repo], b: list[Repo]) -> Optional[Store]: ...\n",
       {"models.Repo signature -@1", "Repo signature -@1", "Store signature -@1"}},
      {"aliases expand", "import numpy as np\ndef f(a: np.ndarray): ...\n", {"numpy.ndarray signature -@2"}},
      {"receiver paths and typing forms drop", "def f(a: self.Factory, b: typing.Any, c: builtins.int): ...\n",
       {"builtins.int signature -@1"}},
      {"not type-like", "x = HTTP\ny = Http\n", {"Http code -@2"}},
      {"type-like beyond ASCII", "x = \u00c4rger\ny = \u00c9T\u00c9\ndef f(a: 'Gr\u00f6\u00dfe'): ...\n",
       {"\u00c4rger code -@1", "Gr\u00f6\u00dfe signature -@3"}},
      // A Roman numeral is upper-case and a feminine ordinal lower-case, though neither is a cased letter.
      {"case beyond the cased letters", "x = \u2160x\ny = X\u00aa\n", {"\u2160x code -@1", "X\u00aa code -@2"}},
      {"an override still reads its signature as signature",
       "class C:\n    @override\n    def m(self, r: Repo) -> Store: ...\n",
       {"Repo signature C@3", "Store signature C@3"}},
      {"a type-like link ends a chain", "x = a.b.Repo.c\n", {"a.b.Repo code -@1"}},
      {"an annotation on a call's chain: each name in it", "def f(a: make().x.Repo): ...\n",
       {"make signature -@1", "x signature -@1", "Repo signature -@1"}},
      {"a class pattern", "match x:\n    case Point(x=0):\n        pass\n", {"Point test -@2"}},
      {"a function in code reads with code", "def f():\n    def g(a: Repo): ...\n", {"Repo code -@2"}},
      {"superclasses and decorators of a class", "@register(Plugin)\nclass A(Base[Item]): ...\n",
       {"Plugin code A@1", "Base code A@2", "Item code A@2"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(uses_of(read("m.py", each.source)), each.uses);
  }
}

// A syntax error does not empty the facts: the class before or after the damage is still found.
// The unclosed x = (1, 2 is not taken for an assignment, so that module is not loose, while the
// print statement still makes its module so.
TEST(PythonRead, BadInputGivesWhatCouldBeRead) {
  const struct {
    const char* what;
    std::string source;
    std::size_t types;
    bool loose;
  } cases[] = {
      {"an unclosed bracket", "class A:\n    pass\nx = (1, 2\n", 1, false},
      {"a stray token", "class A:\n    pass\n) ]\n", 1, false},
      {"Python 2 print statements", "print 'hello'\nclass A:\n    pass\n", 1, true},
      {"an empty file", "", 0, false},
      {"bytes that are no UTF-8", std::string("class A:\n    x = '\xff\xfe'\n\xc3"), 1, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = read("m.py", each.source);
    EXPECT_EQ(facts.types.size(), each.types);
    EXPECT_EQ(facts.loose, each.loose);
  }
  // The seed is fixed and the standard defines the sequence of mt19937, so each run reads the same
  // 65,536 bytes. The cast below keeps the low eight bits of each number.
  std::mt19937 random(7);
  std::string noise(1 << 16, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random());
  // Nothing is expected of the result; the test is that the reader comes back from bytes with no
  // structure at all.
  read("noise.py", noise);
}

TEST(PythonRead, TextsAtTheSizeLimitAreReadAndLargerOnesNot) {
  std::string large = "class Big:\n    pass\n#";
  // Fills up to exactly TEXT_LIMIT, the class and the # included. The padding falls inside the
  // comment, so it adds size without adding records.
  large += std::string(TEXT_LIMIT - large.size(), 'a');
  EXPECT_EQ(code::read("big.py", large).types.size(), 1u);
  // One character more gives empty facts, not the facts of a shortened text. The call names
  // code::read, because a plain read in this namespace means the Python reader.
  EXPECT_EQ(code::read("big.py", large + " "), Facts{});
}

TEST(PythonRead, MeasuresTheFunctions) {
  const auto facts = read("m.py", "def f(x):\n    if x:\n        return 1\n    return 2\n");
  ASSERT_EQ(facts.functions.size(), 1u);
  // One for the function and one for the if; the second return adds nothing.
  EXPECT_EQ(facts.functions[0].complexity, 2u);
}

// Files a generator could write: each repetition must cost the same, not more
// with every one before it.
TEST(PythonRead, LargeFilesKeepTheirRecords) {
  constexpr int COUNT = 100'000;
  std::string members = "class A:\n";
  for (int at = 0; at < COUNT; ++at) members += "    m" + std::to_string(at) + " = 1\n";
  // Repeats the first of 100,000 names, so the reader has to find it among all the others. The
  // count below stays at COUNT, where a missed duplicate would give one more.
  members += "    m0 = 2\n";
  auto facts = read("m.py", members);
  ASSERT_EQ(facts.types.size(), 1u);
  EXPECT_EQ(facts.types[0].members.size(), std::size_t{COUNT});

  // 20,000 type variables, each the annotation of one function. A search through the whole list
  // for every annotation could take up to 400 million comparisons, so the lookup has to stay cheap
  // as the names grow in number.
  std::string definitions;
  for (int at = 0; at < COUNT / 5; ++at) definitions += "T" + std::to_string(at) + " = TypeVar('T')\n";
  for (int at = 0; at < COUNT / 5; ++at) {
    definitions += "def f" + std::to_string(at) + "(a: T" + std::to_string(at) + ", b: Repo): ...\n";
  }
  facts = read("m.py", definitions);
  // Each function has two annotated parameters, and a, whose type is a type variable, drops out.
  // That leaves one binding per function, 20,000 in all.
  EXPECT_EQ(facts.bindings.size(), std::size_t{COUNT / 5});
  EXPECT_TRUE(std::ranges::all_of(facts.bindings, [](const Binding& each) { return each.type_name == "Repo"; }));
}

TEST(PythonRead, DeepNestingFitsAWorkersStack) {
  // With one nested call per level, even a frame of 100 bytes would need 10 MB of stack at this
  // depth, so the reader cannot recurse freely over nested source.
  constexpr int DEPTH = 100'000;
  auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int at = 0; at < times; ++at) out += piece;
    return out;
  };
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"brackets", "x = " + repeated("(", DEPTH) + "1" + repeated(")", DEPTH) + "\n"},
      {"lists", "x = " + repeated("[", DEPTH) + repeated("]", DEPTH) + "\n"},
      {"calls", "x = " + repeated("f(", DEPTH) + repeated(")", DEPTH) + "\n"},
      {"closures", "x = " + repeated("(y for y in ", DEPTH) + "z" + repeated(")", DEPTH) + "\n"},
      {"a quoted annotation", "def f(a: '" + repeated("List[", DEPTH) + "Repo" + repeated("]", DEPTH) + "'): ...\n"},
      {"generic arguments", "def f(a: " + repeated("List[", DEPTH) + "Repo" + repeated("]", DEPTH) + "): ...\n"},
      {"unions", "def f(a: " + repeated("(Repo | ", DEPTH) + "None" + repeated(")", DEPTH) + "): ...\n"},
      {"a type test", "isinstance(x, " + repeated("(", DEPTH) + "Repo" + repeated(",)", DEPTH) + ")\n"},
      {"lambdas", "x = " + repeated("lambda: ", DEPTH) + "1\n"},
      {"attribute chains", "x = a" + repeated(".b", DEPTH) + ".c()\n"},
      // Read as code, every link of a chain is read: each must not read the whole chain again.
      {"an attribute chain read as code", "x = a" + repeated(".b", DEPTH) + "\n"},
      {"an attribute chain on a call", "x = f()" + repeated(".b", DEPTH) + "\n"},
      {"a type-like attribute chain", "x = a" + repeated(".b", DEPTH) + ".Repo\n"},
      {"an annotation on a call's chain", "def f(a: f()" + repeated(".b", DEPTH) + "): ...\n"},
      {"chained assignments", "class A:\n    " + repeated("a = ", DEPTH) + "1\n"},
      // Nesting by indentation grows the text with the square of the depth.
      {"nested classes", [&] {
         std::string out;
         // Level at is indented by at spaces, so 3,000 levels need about 4.5 million spaces; at
         // DEPTH it would be about 5 billion, hence the smaller number.
         for (int at = 0; at < 3000; ++at) out += std::string(at, ' ') + "class A(B):\n";
         return out + std::string(3000, ' ') + "x = 1\n";
       }()},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // Set after read returns and checked after on_worker_stack does, so it shows that the whole
    // read ran. The lambda holds done by reference, so the work has to end before the loop body
    // does. A stack overflow would not fail the check but end the process.
    bool done = false;
    on_worker_stack([&] {
      read("m.py", each.source);
      done = true;
    });
    EXPECT_TRUE(done);
  }
}

}  // namespace
}  // namespace qv_arch::code::python
