#pragma once
// The map report's places: what the text "at" names (a folder, a module, or a
// folder or file inside a module), the path helpers the map and a module's
// inside share, and the answer for a place inside one module.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_client_core/architecture/arch_tools.hpp"

namespace qv_client_core::architecture::tools {

// A place of the map: a folder from the project's top (empty for the top,
// never with a trailing "/"), a module, or a file or folder inside a module.
struct FolderPlace {
  std::string path;
  bool operator==(const FolderPlace&) const = default;
};
struct ModulePlace {
  const ModuleView* module = nullptr;
  bool operator==(const ModulePlace&) const = default;
};
struct InsidePlace {
  const ModuleView* module = nullptr;
  std::string path;  // one of the module's files, or a folder holding some
  bool operator==(const InsidePlace&) const = default;
};
using MapPlace = std::variant<FolderPlace, ModulePlace, InsidePlace>;

// What "at" names, with the modules' files from `code`; else the error text.
std::expected<MapPlace, std::string> place(const View& view, const CodeGraph& code, std::string_view at);

// Whether some module's folder is `folder` or lies under it; never for "".
bool is_folder(const std::vector<ModuleView>& modules, std::string_view folder);
// The text in front of the last "/"; empty without one.
std::string folder_of(std::string_view path);
// The longest run of leading folder names the folders of all paths share.
std::string common_folder(const std::vector<std::string>& paths);
// A source file paired with a header stands at the header's path.
std::string paired(const CodeGraph& code, std::string_view path);
// The module's files, each once, in byte order; test code only `with_tests`.
std::vector<std::string> module_files(const CodeGraph& code, std::string_view module, bool with_tests);
// The thing one level below `folder` on the way to `path`, given every path
// under it, and whether it is that file itself. Folders that hold nothing but
// one folder merge into one step.
std::pair<std::string, bool> part_under(std::string_view folder, std::string_view path,
                                        const std::vector<std::string>& paths);

// The map's answer for a part of a module (its top when `part` is empty):
// what the place holds one level down in layers, the uses between them and
// beyond, and the findings located in it.
Json inside_place(const View& view, const CodeGraph& code, const ModuleView& module, std::string_view part,
                  bool tests, std::string_view end);

}  // namespace qv_client_core::architecture::tools
