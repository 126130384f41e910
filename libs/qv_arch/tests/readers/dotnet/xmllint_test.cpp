// The MSBuild reader held to what the files themselves say over Debian's C#
// sources, keepass2 and mono: the projects their .sln files list, and the
// ProjectReference items of every project file as xmllint finds them. Each
// difference is counted under the reader's rule that explains it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qv_arch/readers/dotnet/read.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/temp_dir.hpp"
#include "readers/written.hpp"

namespace qv_arch::readers::dotnet::yardstick {
namespace {

namespace fs = std::filesystem;
using Texts = std::set<std::string>;

// The match is on the ending and is case-sensitive, so `A.CSPROJ` is no project file. The entries
// of the .sln files and the files of the tree pass through this same test, which keeps the two
// sides comparable.
bool project_file(const std::string& path) {
  return path.ends_with(".csproj") || path.ends_with(".fsproj") || path.ends_with(".vbproj");
}

// A path written in a .sln or a project file, seen from the folder of the file
// that writes it: the tree's own path, or none when it leaves the tree.
std::optional<std::string> in_tree(const std::string& folder, std::string written) {
  // Backslashes go first, because on Linux fs::path takes one for an ordinary character and would
  // not see the folders. From folder `src/app`, `..\lib\lib.csproj` then becomes
  // `src/lib/lib.csproj`.
  std::ranges::replace(written, '\\', '/');
  // Joining a rooted path with `/` would discard the folder and keep the rooted path alone.
  if (written.starts_with('/')) return std::nullopt;
  // The path is folded as text only, without looking at the disk. A leading `..` survives only
  // when the path climbs above the top: from `a`, `../../x` folds to `../x` and is refused below.
  const auto path = (fs::path(folder) / written).lexically_normal().generic_string();
  if (path.starts_with("../") || path == "..") return std::nullopt;
  return path;
}

// A difference of the reader from the yardstick, with the rule that explains it.
class Table {
 public:
  // Only the pointer is kept, so the name must outlive the table; the test passes string literals.
  explicit Table(const char* corpus) : corpus_(corpus) {}
  // A set holds the items of a rule, so the same item met twice counts once. Unexplained items go
  // into a vector and keep their repeats.
  void explain(const char* rule, const std::string& item) { counts_[rule].insert(item); }
  void unexplained(const char* what, const std::string& item) { left_[what].push_back(item); }
  void print(std::size_t listed, std::size_t modules, std::size_t references, std::size_t edges) const {
    std::printf("%s: the .sln files list %zu projects, the reader finds %zu modules; xmllint lists %zu "
                "ProjectReference edges, the reader finds %zu edges\n",
                corpus_, listed, modules, references, edges);
    for (const auto& [rule, items] : counts_) std::printf("  %zu differ by rule: %s\n", items.size(), rule.c_str());
    for (const auto& [what, items] : left_)
      for (const auto& item : items) std::printf("  %s: %s\n", what.c_str(), item.c_str());
  }
  // What is left here decides the test: one entry fails it, while explained items are only
  // counted.
  const std::map<std::string, std::vector<std::string>>& left() const { return left_; }

 private:
  const char* corpus_;
  std::map<std::string, Texts> counts_;
  std::map<std::string, std::vector<std::string>> left_;
};

// A project listed by two solutions is one entry in `listed`, but a path missing from the tree
// gives one entry in `absent` for each solution that names it.
struct Solutions {
  Texts listed;  // the project files they list that the tree holds
  Texts absent;  // "solution: path" of those it does not
};

// The .sln lines `Project("{type}") = "Name", "path", "{guid}"` whose path is
// an MSBuild project file of C#, F# or Visual Basic.
Solutions solution_projects(const fs::path& tree, const Texts& files) {
  Solutions solutions;
  for (const auto& solution : files) {
    if (!solution.ends_with(".sln")) continue;
    std::ifstream in(tree / solution);
    // A carriage return may stay at the end of a line; it lies outside the quotes and so never
    // reaches a path.
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("Project(")) continue;
      std::vector<std::string> quoted;
      // Each round takes one quoted string and moves `at` to its closing quote, so the next search
      // starts behind it. The strings come out as type, name, path and guid, which makes the path
      // `quoted[2]`.
      for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
        const auto end = line.find('"', at + 1);
        if (end == std::string::npos) break;
        quoted.push_back(line.substr(at + 1, end - at - 1));
        at = end;
      }
      // An entry whose third string is no project file, such as a solution folder, is dropped here
      // without being counted.
      if (quoted.size() < 3 || !project_file(quoted[2])) continue;
      const auto path = in_tree(fs::path(solution).parent_path().generic_string(), quoted[2]);
      if (path && files.contains(*path)) {
        solutions.listed.insert(*path);
      } else {
        // A path that leaves the tree lands here too, since in_tree gives none for it. The path is
        // kept as the solution writes it.
        solutions.absent.insert(solution + ": " + quoted[2]);
      }
    }
  }
  return solutions;
}

// The Include of every ProjectReference of each project file, as xmllint
// finds it, and apart those of references that build no reference into the
// assembly (ReferenceOutputAssembly false, or an analyzer).
struct References {
  // Keyed by the project's path in the tree. The values are the Include paths as written, still
  // unresolved and with repeats.
  std::map<std::string, std::vector<std::string>> kept;
  std::map<std::string, std::vector<std::string>> not_referenced;
};

// Runs one shell loop over all the projects. For each it prints the project's name and two marked
// sections, which the code below reads back line by line.
References project_references(const fs::path& tree, const Texts& projects, const fs::path& scratch) {
  const auto list = scratch / "projects";
  {
    // The block closes the stream, so the list is fully written before the shell reads it.
    std::ofstream out(list);
    for (const auto& project : projects) out << project << '\n';
  }
  // XPath 1.0 has no function for lower case, so translate maps the letters one by one. The `%`
  // stands for the expression to fold.
  const std::string lower = "translate(normalize-space(%),'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')";
  // The template is copied before the replacement, because replace changes its string in place and
  // `lower` is used four times.
  const auto folded = [&](const std::string& of) { return std::string(lower).replace(lower.find('%'), 1, of); };
  // Matching on local-name() finds the element whether or not the project file declares an XML
  // namespace.
  const std::string reference = "//*[local-name()='ProjectReference']";
  // Either setting may be written as an attribute or as a child element, so both forms are tested.
  // A missing attribute folds to an empty string, which is not 'false', and the reference stays
  // among the kept.
  const std::string none = folded("@ReferenceOutputAssembly") + "='false' or *[local-name()='ReferenceOutputAssembly' and " +
                           folded(".") + "='false'] or " + folded("@OutputItemType") +
                           "='analyzer' or *[local-name()='OutputItemType' and " + folded(".") + "='analyzer']";
  // xmllint exits non-zero on an empty set; a file it cannot parse lists nothing.
  const auto output = qv_testing::go_list::run(
      "cd '" + tree.string() + "' && while IFS= read -r f; do printf '== %s\\n-- kept\\n' \"$f\"; '" +
      qv_testing::build::debian_xmllint + "' --xpath \"" + reference + "[not(" + none + ")]/@Include\" \"$f\" " +
      "2>/dev/null; printf '\\n-- not referenced\\n'; '" + qv_testing::build::debian_xmllint + "' --xpath \"" +
      reference + "[" + none + "]/@Include\" \"$f\" 2>/dev/null; printf '\\n'; done < '" + list.string() + "'");
  References references;
  std::string project;
  // Null until the first marker. The shell prints `-- kept` ahead of any result of xmllint, so the
  // pointer is set before the first Include is stored.
  std::map<std::string, std::vector<std::string>>* into = nullptr;
  for (const auto& line : qv_testing::go_list::split(output, '\n')) {
    if (line.starts_with("== ")) {
      project = line.substr(3);
      continue;
    }
    if (line == "-- kept") into = &references.kept;
    if (line == "-- not referenced") into = &references.not_referenced;
    // Several attributes may stand on one line, so the search goes on until none is left.
    for (auto at = line.find(" Include=\""); at != std::string::npos; at = line.find(" Include=\"", at + 1)) {
      // Ten is the length of ` Include="`, with its leading space and its opening quote.
      const auto start = at + 10;
      const auto end = line.find('"', start);
      // One Include may name several projects.
      for (const auto& piece : qv_testing::go_list::split(line.substr(start, end - start), ';')) {
        const auto first = piece.find_first_not_of(" \t\r\n");
        // A piece of white space alone, as after a closing semicolon, is dropped: `a.csproj;
        // b.csproj;` gives two paths.
        if (first != std::string::npos)
          (*into)[project].push_back(piece.substr(first, piece.find_last_not_of(" \t\r\n") - first + 1));
      }
    }
  }
  // The errors of xmllint are discarded, so a tool that cannot run would look like projects
  // without references. This check catches that and shows the start of the output.
  EXPECT_FALSE(references.kept.empty()) << output.substr(0, 2000);
  return references;
}

TEST(MsbuildReaderYardstick, SolutionsAndProjectReferencesOfXmllint) {
  for (const char* corpus : {"keepass2", "mono"}) {
    const auto tree = fetched(qv_testing::build::msbuild_corpora, corpus);
    // The skip returns from the whole test, so when the first corpus is absent the second is not
    // compared either.
    if (tree.empty()) GTEST_SKIP() << corpus << " is not fetched: run testing/arch/cmake_corpora.sh";
    const auto project = project_on_disk(tree, needs);
    const auto found = read(project);
    Texts files(project.files.begin(), project.files.end());
    Texts projects;
    for (const auto& path : files)
      if (project_file(path)) projects.insert(path);
    Texts modules, edges;
    for (const auto& module : found.modules) modules.insert(module.id);
    // The same `from>to` form keys found.places and the edges built from xmllint's list, so all
    // three can be looked up in one another.
    for (const auto& edge : found.edges) edges.insert(edge.from + ">" + edge.to);
    Table table(corpus);

    // Modules against the projects of the .sln files.
    const auto solutions = solution_projects(tree, files);
    for (const auto& absent : solutions.absent)
      table.explain("a project a .sln names that the tree does not hold (left out of Debian's sources, or "
                    "written in another case) makes no module",
                    absent);
    for (const auto& listed : solutions.listed) {
      if (modules.contains(module_id(listed))) continue;
      if (skipped(listed)) {
        table.explain("a project in a folder every reader leaves out makes no module", listed);
      } else {
        table.unexplained("project of a .sln the reader misses", listed);
      }
    }
    // This direction only explains and cannot fail the test: a module that no solution lists is
    // expected.
    for (const auto& path : projects)
      if (modules.contains(module_id(path)) && !solutions.listed.contains(path))
        table.explain("every project file is a module, whether a .sln lists it or not: the reader reads no .sln",
                      path);

    // Edges against xmllint's ProjectReference items.
    qv_testing::TempDir scratch;
    const auto references = project_references(tree, projects, scratch.path());
    Texts yardstick;
    // Both lists go through the same filters, and `each` receives only references between two
    // different projects of the tree. The property test comes first, because in_tree would take
    // `$(Dir)` for a folder's name and the reference would count as absent.
    const auto edges_of = [&](const std::map<std::string, std::vector<std::string>>& items, auto&& each) {
      for (const auto& [from, includes] : items)
        for (const auto& include : includes) {
          if (include.find("$(") != std::string::npos) {
            // One the reader could expand is among its edges below.
            table.explain("a ProjectReference written through a property is no edge of xmllint's list, which takes "
                          "paths as written; the reader expands what the files it walks set, and corefx's projects "
                          "reach their dir.props through GetDirectoryNameOfFileAbove, which it does not follow",
                          from + ": " + include);
            continue;
          }
          const auto to = in_tree(fs::path(from).parent_path().generic_string(), include);
          if (!to || !projects.contains(*to)) {
            table.explain("a ProjectReference to a project file the tree does not hold makes no edge",
                          from + ": " + include);
            continue;
          }
          if (*to == from) {
            table.explain("a project's reference to itself makes no edge", from);
            continue;
          }
          each(from, *to, module_id(from) + ">" + module_id(*to));
        }
    };
    edges_of(references.kept, [&](const std::string& from, const std::string& to, const std::string& edge) {
      // Inserted before the early return, so that the loop over the reader's edges also recognises
      // the ones both sides found.
      yardstick.insert(edge);
      if (edges.contains(edge)) return;
      // Asked before the modules are looked up: a project in a left-out folder has no module
      // either and would otherwise be reported as unreadable.
      if (skipped(from) || skipped(to)) {
        table.explain("a reference from or to a project in a folder every reader leaves out makes no edge", edge);
      } else if (!modules.contains(module_id(from)) || !modules.contains(module_id(to))) {
        table.unexplained("edge of a project the reader could not read", edge);
      } else {
        table.unexplained("ProjectReference the reader misses", edge);
      }
    });
    // Runs after the kept references, because an edge that another item of the project keeps is
    // already in the yardstick and must not be explained away here.
    edges_of(references.not_referenced, [&](const std::string&, const std::string&, const std::string& edge) {
      if (edges.contains(edge) || yardstick.contains(edge)) return;
      table.explain("a ProjectReference whose ReferenceOutputAssembly is false, or an analyzer, makes no edge", edge);
    });
    for (const auto& edge : edges) {
      if (yardstick.contains(edge)) continue;
      // at() throws for an edge without a place, so the reader must record one for each edge.
      const auto& place = found.places.at(edge);
      const auto& text = place.text.value_or("");
      const auto from = edge.substr(0, edge.find('>'));
      // The result is used without a check, which relies on each edge starting at a module in
      // found.modules.
      const auto declared_in = std::ranges::find(found.modules, from, &graph::Module::id)->build_file;
      // The order of the cases picks the rule: a PackageReference in an imported file counts as a
      // package, not as an import.
      if (text.find("PackageReference") != std::string::npos) {
        table.explain("a PackageReference named as a project of the tree is an edge", edge);
      } else if (place.path != declared_in) {
        table.explain("a reference declared in a file the project imports is the project's edge", edge);
      } else if (text.find("$(") != std::string::npos) {
        table.explain("a ProjectReference through a property the project's own files set is an edge, "
                      "expanded as MSBuild would",
                      edge);
      } else {
        table.unexplained("edge xmllint does not list", edge + " (" + place.path + ": " + text + ")");
      }
    }
    // Printed before the check, so the counts appear whether the corpus passes or fails.
    table.print(solutions.listed.size(), modules.size(), yardstick.size(), edges.size());
    EXPECT_TRUE(table.left().empty()) << corpus;
  }
}

}  // namespace
}  // namespace qv_arch::readers::dotnet::yardstick
