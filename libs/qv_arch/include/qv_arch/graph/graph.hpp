#pragma once
// The module graph of one project at one commit: the modules its build files
// declare, the dependencies between them, and the indexes that say which
// module owns a file. The project graph building creates and fills it; after
// that it is only read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_arch::graph {

// The order is used: the first two are code that ships, the last two are not.
enum class Kind : std::uint8_t { app, library, test, example };

// The build reader that found a module, in the order of the readers' table;
// `folders` marks a module that only the folder layout suggested.
enum class Ecosystem : std::uint8_t { cargo, npm, cmake, qmake, go, python, maven, gradle, dotnet, folders };

// The JSON words: "app", "library", ...; "cargo", "npm", ...
std::string_view name(Kind kind);
std::string_view name(Ecosystem ecosystem);

struct Module {
  std::string id;          // the ecosystem's word, ":" and the folder ("." for the top)
  std::string name;        // shown to people
  std::string dir;         // relative folder without a trailing "/", empty for the top
  std::string build_file;  // the declaring file; the folder itself for a folder-layout module
  Kind kind = Kind::library;
  Ecosystem ecosystem = Ecosystem::folders;

  bool operator==(const Module&) const = default;
};

struct Edge {
  std::string from;  // the depending module's id
  std::string to;    // the id of the module depended on

  auto operator<=>(const Edge&) const = default;
};

struct Place {
  std::string path;
  std::optional<std::uint64_t> line;  // from 1
  std::optional<std::string> text;

  bool operator==(const Place&) const = default;
};

// {"path", "line" when present, "text" when present}, in that order.
nlohmann::ordered_json to_json(const Place& place);

// Orders pairs of texts by their first, then their second text, bytewise, and
// finds a pair from two views without copying them.
struct PairLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, std::string_view>(a.first, a.second) <
           std::pair<std::string_view, std::string_view>(b.first, b.second);
  }
};

// A name a build file links that several modules carry: the reader cannot
// tell which one is meant, and leaves the dependency out.
struct Ambiguity {
  std::string from;                 // the linking module's id
  std::string name;                 // as the build file writes it
  std::vector<std::string> modules;  // the ids that carry it, sorted
  Place at;                         // where the link stands

  bool operator==(const Ambiguity&) const = default;
};

// Why a reader left the rest of a build file unread: too much work, a value
// too large, or a block that picks the projects it configures by a condition
// the reader cannot decide.
enum class Cut : std::uint8_t { work, values, condition };

// A build file a reader read only in part: the dependencies of its modules
// past the cut are missing.
struct PartRead {
  std::string file;
  Cut why = Cut::work;
  std::vector<std::string> modules;  // the ids its reading still gave, in the reader's order

  bool operator==(const PartRead&) const = default;
};

using Texts = std::set<std::string, std::less<>>;
using TextPairs = std::set<std::pair<std::string, std::string>, PairLess>;
template <class Value>
using TextMap = std::map<std::string, Value, std::less<>>;

struct Graph {
  std::vector<Module> modules;  // sorted by id, no two of one id
  std::vector<Edge> edges;      // sorted, unique, no self edges, both ends known
  TextMap<Place> places;        // "from>to" to where a build file declares the edge
  TextMap<std::string> owners;  // path to the module a build file assigns it to
  TextPairs owned_folders;      // (folder of an explicitly owned file, its owner)
  Texts build_roots;            // folders where a build of its own begins
  Texts folderless;             // modules that own files only explicitly
  Texts unbuilt;                // sources in a target's folder that no target lists: no module's
  // (package folder, export name) to the entry files offered to other modules, as written.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>, PairLess> entries;
  TextMap<std::string> code_of;     // a module to the module whose code it stands for
  TextPairs also_declared;          // declared besides `edges`: counted as declared, never drawn
  TextMap<Texts> listed_by;         // a file to the modules whose build files list it by name
  TextPairs not_for_code;           // declared pairs the judgements of code uses leave out
  Texts never_unused;               // never reported as an unused dependency
  Texts unjudged;                   // modules whose code uses are not judged
  TextPairs for_dependents;         // declared for the declaring module's dependents too
  TextMap<Texts> named_in_files;    // names found in the project's files, by owning module
  TextMap<Texts> include_dirs;      // a module to the folders whose headers it claims
  TextMap<Texts> module_tags;       // texts a build reader keeps per module
  TextMap<std::string> names;       // a folder to the name code imports it by
  std::vector<Ambiguity> ambiguous;  // links left out, in the readers' order
  std::vector<PartRead> read_in_part;  // in the readers' order

  // Sorts the modules by id, keeping the first of each id, and keeps the edges
  // between two different known modules, sorted and once each.
  static Graph new_(std::vector<Module> modules, std::vector<Edge> edges);

  const Module* module(std::string_view id) const;  // null when there is none
  // Adds the modules whose ids are new to the graph; of two new modules of one
  // id the first is taken, so that no two modules ever share an id.
  void add_modules(std::vector<Module> added);
  // Records explicit owners pair by pair: a path keeps an owner whose folder
  // holds it (or who sits at the top); a pair naming no module is dropped.
  void own_files(const std::vector<std::pair<std::string, std::string>>& pairs);
  void set_build_roots(Texts folders);  // replaces `build_roots` whole
  // The module that owns the file: its explicit owner, else the module of the
  // deepest folder that holds it and is not cut off by a build root between;
  // none for an unbuilt file.
  const Module* module_of(std::string_view path) const;
  // Whether the file lies in a build of its own that yielded no module.
  bool apart(std::string_view path) const;
  // Whether some module offers the file to others as an entry; extensions and
  // ".d" endings are ignored on both sides.
  bool offers(std::string_view path) const;

 private:
  void index_folders();
  // Each module folder to the positions of its modules in `modules`, in id
  // order; rebuilt whenever the modules change (`new_`, `add_modules`).
  TextMap<std::vector<std::size_t>> by_dir_;
};

// Whether a module folder holds a path: the folder is not empty and the path
// goes on below it.
bool holds(std::string_view folder, std::string_view path);

}  // namespace qv_arch::graph

namespace qv_arch {
using graph::Ecosystem;
using graph::Edge;
using graph::Graph;
using graph::Kind;
using graph::Module;
using graph::Place;
}  // namespace qv_arch
