/*
 * Checks which include folders are read out of the text of a compilation database, given as JSON
 * strings in tables of cases. One test covers how flags are found, how paths are made relative to
 * the root and how the folders are ordered; the other covers damaged or odd databases, which must
 * give a shorter list rather than fail. Both compare the whole list, so a case pins the order as
 * well as the content.
 */
#include "qv_arch/code/include_dirs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::code {
namespace {

using Folders = std::vector<std::string>;

// The cases fit a path that is joined to its directory, must begin with the root and a slash, and
// only then has its dots resolved. With root /r, the folder ../../../c in /r/a/b leaves
// a/b/../../../c, whose last dot-dot has nothing left to take, so the result is c. In the same way
// /r/ gives the empty string, the root itself, while /r fails the prefix and gives nothing.
TEST(IncludeDirs, FoldersOfTheDatabaseRelativeToTheRoot) {
  struct Case {
    const char* name;
    std::string text;
    const char* root;
    Folders expected;
  };
  const Case cases[] = {
      {"every flag form, ties in byte order",
       R"([{"directory": "/r/build", "arguments": ["cc", "-I", "../include", "-Isrc", "-isystem", "/r/third/inc",
            "-iquote", "/usr/include", "x.c"]}])",
       "/r",
       {"build/src", "include", "third/inc"}},
      {"the most often named first",
       R"([{"directory": "/r", "arguments": ["cc", "-Isrc"]},
           {"directory": "/r", "arguments": ["cc", "-Iinclude"]},
           {"directory": "/r", "arguments": ["cc", "-Iinclude"]}])",
       "/r",
       {"include", "src"}},
      {"command when arguments are missing", R"([{"directory": "/r", "command": "cc -I include -c x.c"}])", "/r",
       {"include"}},
      {"command split at any white space", R"([{"directory": "/r", "command": "cc\t-Ia\u00a0-Ib\n-I\u3000c"}])", "/r",
       {"a", "b", "c"}},
      {"arguments win over command",
       R"([{"directory": "/r", "arguments": ["cc", "-Ia"], "command": "cc -Ib"}])", "/r", {"a"}},
      {"command used when arguments is no array",
       R"([{"directory": "/r", "arguments": "cc -Ia", "command": "cc -Ib"}])", "/r", {"b"}},
      {"a quoted flag is no flag", R"([{"directory": "/r", "command": "cc \"-Iinc\" '-Iother' x.c"}])", "/r", {}},
      {"joined -isystem and an equals sign are not recognised",
       R"([{"directory": "/r", "arguments": ["cc", "-isystemfoo", "-iquote=bar", "-I=baz"]}])", "/r", {"=baz"}},
      {"-I. is the root itself", R"([{"directory": "/r", "arguments": ["cc", "-I."]}])", "/r", {""}},
      {"-I/r/ is the root itself", R"([{"directory": "/r", "arguments": ["cc", "-I/r/"]}])", "/r", {""}},
      {"-I/r lies not under /r/", R"([{"directory": "/r", "arguments": ["cc", "-I/r"]}])", "/r", {}},
      {"a root with a trailing slash", R"([{"directory": "/r", "arguments": ["cc", "-Iinc"]}])", "/r/", {"inc"}},
      {"no directory: the root", R"([{"arguments": ["cc", "-Iinc", "-I", "gen/./x//y/"]}])", "/r",
       {"gen/x/y", "inc"}},
      {"a directory that is no string: the root", R"([{"directory": 7, "arguments": ["cc", "-Iinc"]}])", "/r",
       {"inc"}},
      {"a relative directory leaves its folders outside",
       R"([{"directory": "build", "arguments": ["cc", "-Iinc", "-I/r/abs"]}])", "/r", {"abs"}},
      {"dot-dot takes the segment before it, none past the top",
       R"([{"directory": "/r/a/b", "arguments": ["cc", "-I../../../c", "-I../d"]}])", "/r", {"a/d", "c"}},
      {"a folder is the argument after -I whatever it is",
       R"([{"directory": "/r", "arguments": ["cc", "-I", "-Iinc", "-isystem", "-I"]}])", "/r", {"-I", "-Iinc"}},
      {"an empty folder is the entry's directory", R"([{"directory": "/r/b", "arguments": ["cc", "-I", ""]}])",
       "/r", {"b"}},
  };
  // The case name is printed on failure, and EXPECT lets the remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(include_dirs(c.text, c.root), c.expected) << c.name;
}

TEST(IncludeDirs, BadDatabasesGiveFewerFoldersNeverAFailure) {
  struct Case {
    const char* name;
    std::string text;
    Folders expected;
  };
  // The brackets balance, so this is well-formed JSON and the depth alone is what the cases try.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Damage to the text as a whole gives an empty list, even where a flag such as -Iinc can be read
  // before the break. Damage inside one entry costs just that part: a null between -I and "inc" is
  // dropped, and the two then pair up.
  const Case cases[] = {
      {"not JSON", "cc -Iinc x.c", {}},
      {"truncated", R"([{"directory": "/r", "arguments": ["cc", "-Iinc")", {}},
      {"empty text", "", {}},
      {"an object at the top", R"({"directory": "/r", "arguments": ["cc", "-Iinc"]})", {}},
      {"a string at the top", R"("-Iinc")", {}},
      {"100,000-deep arrays", deep, {}},
      {"deep arrays inside an entry",
       R"([{"directory": "/r", "arguments": ["-Iinc", )" + deep + "]}]", {}},
      {"entries that are not objects", R"([1, "x", null, [], {"directory": "/r", "arguments": ["cc", "-Iinc"]}])",
       {"inc"}},
      {"arguments that are not strings are dropped",
       R"([{"directory": "/r", "arguments": [5, "-I", null, {"a": 1}, "inc", true, "-Isrc", 2.5]}])", {"inc", "src"}},
      {"an include flag at the very end", R"([{"directory": "/r", "arguments": ["cc", "-Ia", "-I"]}])", {"a"}},
      {"an include flag at the end of a command", R"([{"directory": "/r", "command": "cc -Ia -isystem"}])", {"a"}},
      {"neither arguments nor command", R"([{"directory": "/r", "file": "x.c", "output": "-Iinc"}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(include_dirs(c.text, "/r"), c.expected) << c.name;
}

}  // namespace
}  // namespace qv_arch::code
