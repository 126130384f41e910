#pragma once
// Gradle scripts read by fixed patterns over their text with comments blanked
// out: Groovy and Kotlin are never parsed, Gradle never runs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"

namespace qv_arch::readers::gradle {

// The text with every comment's bytes but its newlines made spaces: offsets
// and lines found in it hold in the text. Empty for text that is not UTF-8.
std::string code(std::string_view text);
// The start of the text up to the close character that balances its first.
std::string_view block(std::string_view text, char open, char close);
// The labels of the brace blocks open at the offset, innermost first.
std::vector<std::string> enclosing(std::string_view code, std::size_t offset);
// The configuration written in front of a reference that starts at the offset.
std::string_view configuration(std::string_view code, std::size_t offset);
// A project path's type-safe accessor: ":lib-core:my_util" gives "libCore.myUtil".
std::string accessor(std::string_view path);
// The line (from 1) of the text, trimmed and cut to 160 characters.
graph::Place place(std::string_view path, std::string_view text, std::uint64_t line);

// One set of projects a block of a script configures, as written: the script's
// own project, the root, its subprojects or all its projects (with a
// findAll or filter closure's condition on each), or one project by path.
struct Pick {
  enum class Kind : std::uint8_t { own, root, children, all, path, unknown };
  Kind kind = Kind::own;
  std::string path;       // the project path of `path`
  std::string condition;  // the closure's text that picks among them; empty for every one
  std::string parameter;  // the name the condition gives the project, "it" when it gives none
  bool removed = false;   // taken away from the picks before it

  friend bool operator==(const Pick&, const Pick&) = default;
};

// What a condition says of a project; none when it cannot be decided.
std::optional<bool> picks(std::string_view condition, std::string_view parameter, std::string_view name,
                          std::string_view path);

// One reference of a script to another project of the build.
struct Dependency {
  std::string target;  // a project path as written, or "projects." and an accessor path
  std::uint64_t line = 0;
  bool test = false;
  bool optional = false;  // optional, or on neither the compile nor the runtime classpath
  bool api = false;
  // The projects a block around it declares it for (project(':x') { }, subprojects { },
  // configure(...) { }); empty for the script's own project.
  std::vector<Pick> picked;
};

// The references a script declares as dependencies: inside a dependencies
// block, or at its top, and never a project a block picks or code reads a
// property of (project(':x').buildDir outside a dependencies block).
std::vector<Dependency> dependencies(std::string_view script);
// The ids of the plugins that the text's top-level plugins blocks apply.
std::vector<std::string> plugins(std::string_view code);
bool applies_app(std::string_view code);

struct Script {
  std::string path;
  std::string text;
};
// Convention scripts by the plugin id they define; the last path in order wins.
using Conventions = std::map<std::string, Script, std::less<>>;
Conventions conventions(const project::Project& project);

struct Applied {
  Dependency dependency;
  const Script* script;  // the convention script that declares it
};
// The references of every convention script the script applies, directly or
// through others, each script once per `taken`.
std::vector<Applied> applied(std::string_view script, const Conventions& table, std::set<std::string>& taken);

}  // namespace qv_arch::readers::gradle
