#pragma once
// The nine build-file readers, one per build ecosystem, with the language each
// serves, the folders it leaves out and the tools that improve its readings.
// The rest of the system reaches a build-file reader only through this table.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

namespace qv_arch::readers {

struct BuildTool {
  std::string_view name;
  std::string_view gives;  // what the tool adds
  std::string_view how;    // how to get it
  bool file;               // a file inside the project rather than a program on the computer
};

struct BuildReader {
  std::string_view label;  // the language it serves; several readers may share one
  // Left-out folders: a name with a leading "/" only at the project's top, any other at any depth.
  std::span<const std::string_view> skipped;
  std::span<const BuildTool> tools;
  bool (*needs)(std::string_view path);
  Found (*read)(const project::Project& project);
  graph::Ecosystem ecosystem;
};

// In ecosystem order: the order the graph assembly runs them and the languages list shows them.
extern const std::array<BuildReader, 9> BUILD_READERS;

struct Language {
  std::vector<graph::Ecosystem> ecosystems;  // its readers, in table order
  std::vector<BuildTool> tools;              // their tools, the first of each name
  std::vector<std::string_view> skipped;     // every reader's left-out folders, repeats kept
  std::string_view label;
};

// One per label, in the order the labels first appear in the table.
std::vector<Language> languages();
std::unordered_map<graph::Ecosystem, std::string_view> languages_by_ecosystem();
// The label of the ecosystem's row; none for `folders`, which has no reader.
std::optional<std::string_view> label(graph::Ecosystem ecosystem);

}  // namespace qv_arch::readers
