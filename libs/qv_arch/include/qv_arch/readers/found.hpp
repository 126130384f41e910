#pragma once
// What one build-file reader finds in a project; the graph assembly folds the
// findings of every reader into the module graph. Any field may be empty.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/graph/graph.hpp"

namespace qv_arch::readers {

using IdPair = std::pair<std::string, std::string>;

// A published entry file of a package.
struct Entry {
  std::string folder;       // the package's folder
  std::string export_name;  // the name it is published under
  std::string file;         // as the manifest writes it, "./" and all
};

struct Found {
  std::vector<graph::Module> modules;
  std::vector<graph::Edge> edges;             // declared dependencies that become edges
  std::vector<IdPair> owners;                 // (file, module id) assigned by name
  std::vector<graph::Edge> test_edges;        // used by tests only
  std::vector<IdPair> include_dirs;           // (module id, folder whose headers it claims)
  std::vector<IdPair> module_tags;            // (module id, text)
  std::vector<std::string> build_file_owners;  // own only the files assigned to them, their build file among them
  std::vector<IdPair> names;                  // (folder, name code imports it by)
  std::vector<Entry> entries;
  std::vector<graph::Edge> optional_edges;    // feature-gated, peer or optional
  std::vector<IdPair> built_folders;          // (module id, folder of other-language code its build compiles)
  std::vector<std::string> exempt_targets;    // a dependency on one is never unused
  std::vector<std::string> unchecked_users;   // their uses are never undeclared
  std::vector<std::string> settled_kinds;     // kinds the folder-name rule leaves alone
  std::vector<graph::Edge> exempt_edges;      // never reported as unused
  std::vector<IdPair> named_classes;          // (file, fully qualified class name)
  std::map<std::string, graph::Place> places;  // "from>to" to where the edge is declared
  std::vector<IdPair> public_include_dirs;     // (module id, include folder it publishes to its users)
  std::vector<std::string> bare_interfaces;    // interface libraries declaring no files or folders of their own
  std::vector<std::string> definers;           // publish compile definitions to their users
  std::vector<graph::Edge> api_edges;          // passed on to the module's own users; also in `edges`
  std::vector<std::string> unsure_modules;     // not all of their declarations could be read
  std::vector<graph::Ambiguity> ambiguous;     // links to a name several modules carry
  std::vector<graph::PartRead> read_in_part;   // build files whose reading was cut short
  std::vector<std::string> data_files;         // named by a build as data though a language's extension says code
};

}  // namespace qv_arch::readers
