// Python packages read by the reader and linked by the resolver: which files
// the code of a file depends on, and what a name's spelling makes of its
// visibility at every level.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"
#include "qv_arch/code/inside/part.hpp"

namespace qv_arch::code::python {
namespace {

using resolve::testing::module_in;
using resolve::testing::SourceTree;
using Sources = std::vector<std::pair<std::string, std::string>>;
using FilePairs = std::set<std::pair<std::string, std::string>>;

// The edge in library_of starts from this id and the visibility test asks inside::part for it, so
// one constant keeps the module that is built and the module that is looked at the same.
const char* const LIBRARY = "python:lib";

// The library, and another that it depends on.
SourceTree library_of(const Sources& files) {
  SourceTree tree;
  // The two modules sit in the folders lib and other, so the first segment of a case's path
  // decides which module its file falls in.
  tree.modules = {module_in(LIBRARY, "lib", graph::Ecosystem::python),
                  module_in("python:other", "other", graph::Ecosystem::python)};
  // The dependency runs one way, from the library to the other module. The last case of the first
  // test needs it: without the edge, a missing link to other/shapes.py would prove nothing about
  // imports.
  tree.edges = {{LIBRARY, "python:other"}};
  for (const auto& [path, text] : files) tree.read(path, text);
  return tree;
}

// The file of each end of every code edge, so that a pair says which file's
// code links to which other file.
FilePairs linked_files(const resolve::CodeGraph& graph) {
  // Turns an edge end into a path, trying the id as a type first and as a file second. An id that
  // is neither comes back as it is, so such an edge still shows up in the set. The lambda declares
  // no return type, so all three returns have to deduce std::string.
  auto file_of = [&](const std::string& id) {
    if (const auto* type = graph.node(id)) return type->file;
    if (const auto* file = graph.file(id)) return file->path;
    return id;
  };
  FilePairs out;
  for (const auto& edge : graph.edges) {
    auto from = file_of(edge.from);
    auto to = file_of(edge.to);
    // An edge within one file is dropped here, and the set folds several edges between the same
    // two files into one pair. The comparison has to come before the moves, which leave both
    // strings unspecified.
    if (from != to) out.emplace(std::move(from), std::move(to));
  }
  return out;
}

// Each case asks about one ordered pair, so other links in the graph neither pass nor fail it. The
// negative cases matter as much as the positive: equal method names, or a class name found in a
// module depended on, must not make a link without an import.
TEST(PythonEdges, AFileDependsOnWhatItNamesOfAnotherOnly) {
  const struct {
    const char* what;
    Sources files;
    std::pair<std::string, std::string> between;
    bool linked;
  } cases[] = {
      {"a class with a protocol's methods, in a file that never imports it",
       {{"lib/wsgiref/__init__.py", ""},
        {"lib/wsgiref/types.py",
         "from typing import Protocol\n\nclass InputStream(Protocol):\n"
         "    def read(self, size: int = ..., /) -> bytes: ...\n    def readline(self, size: int = ..., /) -> bytes: ...\n"},
        {"lib/wsgiref/validate.py",
         "import sys\n\nclass InputWrapper:\n    def __init__(self, wsgi_input):\n        self.input = wsgi_input\n"
         "    def read(self, *args):\n        return self.input.read(*args)\n"
         "    def readline(self, *args):\n        return self.input.readline(*args)\n"}},
       {"lib/wsgiref/validate.py", "lib/wsgiref/types.py"},
       false},
      {"a module-level variable imported by name and called on",
       {{"lib/asyncio/__init__.py", ""},
        {"lib/asyncio/log.py", "import logging\n\nlogger = logging.getLogger(__package__)\n"},
        {"lib/asyncio/streams.py",
         "from .log import logger\n\nclass FlowControlMixin:\n    def pause_writing(self):\n"
         "        logger.debug(\"%r pauses writing\", self)\n"}},
       {"lib/asyncio/streams.py", "lib/asyncio/log.py"},
       true},
      {"a package that only passes names on",
       {{"lib/tomllib/__init__.py",
         "__all__ = (\"loads\", \"load\", \"TOMLDecodeError\")\n\nfrom ._parser import TOMLDecodeError, load, loads\n"},
        {"lib/tomllib/_parser.py",
         "class TOMLDecodeError(ValueError):\n    pass\n\ndef load(fp):\n    return loads(fp.read())\n\n"
         "def loads(s):\n    return {}\n"}},
       {"lib/tomllib/__init__.py", "lib/tomllib/_parser.py"},
       true},
      {"a package that passes on a function only, without __all__",
       {{"lib/tomllib/__init__.py", "from ._parser import loads\n"},
        {"lib/tomllib/_parser.py", "def loads(s):\n    return {}\n"}},
       {"lib/tomllib/__init__.py", "lib/tomllib/_parser.py"},
       true},
      {"an import in a class body that makes a function a method",
       {{"lib/email/__init__.py", ""},
        {"lib/email/iterators.py", "def walk(self):\n    yield self\n"},
        {"lib/email/message.py",
         "class Message:\n    def get_charsets(self):\n        return [part for part in self.walk()]\n\n"
         "    from email.iterators import walk\n"}},
       {"lib/email/message.py", "lib/email/iterators.py"},
       true},
      {"a name that no import brings, though a module the file's module depends on declares it",
       {{"lib/app/use.py", "class User:\n    def draw(self):\n        return Shape()\n"},
        {"other/shapes.py", "class Shape:\n    pass\n"}},
       {"lib/app/use.py", "other/shapes.py"},
       false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // A new tree for each case keeps the files of one case out of the graph of the next, which
    // matters because several cases reuse a path such as lib/tomllib/__init__.py.
    const auto graph = library_of(each.files).resolved();
    EXPECT_EQ(linked_files(graph).contains(each.between), each.linked) << resolve::testing::dump(graph);
  }
}

// The spelling decides: one leading underscore gives internal, two give private, and two on both
// ends, as in __init__, give public again. The class _Registry and the function _scale become
// internal just as the members _count and _grow do.
TEST(PythonEdges, ALeadingUnderscoreKeepsANameInternalAtEveryLevel) {
  const auto tree = library_of({{"lib/shapes.py",
                              "def area(shape):\n    return 0\n\ndef _scale(shape):\n    return 1\n\n"
                              "class Shape:\n    _count = 0\n    sides = 0\n\n    def __init__(self):\n"
                              "        self._cache = None\n\n    def _grow(self):\n        pass\n\n"
                              "    def __hide(self):\n        pass\n\nclass _Registry:\n    pass\n"}});
  const auto graph = tree.resolved();
  const auto part = inside::part(tree.modules, graph, LIBRARY);
  std::vector<std::string> seen;
  // The codes are compared in the order the part gives them, file before types, while the members
  // are sorted first, so their order in the part does not matter.
  for (const auto& [id, code] : part.codes) {
    seen.push_back(id + " " + std::string(name(code.visibility)));
    std::vector<std::string> members;
    // Every member line starts with the same two spaces, so the sort goes by name. An underscore
    // sorts before lower-case letters in ASCII, which puts _scale before area and __init__ before
    // _cache.
    for (const auto& member : code.members) members.push_back("  " + member.name + " " + std::string(name(member.visibility)));
    std::ranges::sort(members);
    seen.insert(seen.end(), members.begin(), members.end());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"file:lib/shapes.py public",
                                            "  _scale internal",
                                            "  area public",
                                            "type:lib/shapes.py#Shape public",
                                            "  __hide private",
                                            "  __init__ public",
                                            "  _cache internal",
                                            "  _count internal",
                                            "  _grow internal",
                                            "  sides public",
                                            "type:lib/shapes.py#_Registry internal"}));
}

}  // namespace
}  // namespace qv_arch::code::python
