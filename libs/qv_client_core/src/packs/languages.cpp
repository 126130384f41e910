/*
 * Reports, for each language the build readers know, how many modules the workspace has in it,
 * which helper tools are present, which source extensions are read and which pack is installed.
 * languages builds one view per row of the readers' table, calls tool for each helper, and sorts
 * the result by module count. The to_json methods turn the views into ordered JSON.
 */
#include "qv_client_core/packs/languages.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <system_error>

#include "qv_agent/agents.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/readers/table.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/packs/packs.hpp"

namespace qv_client_core::packs {

namespace fs = std::filesystem;

namespace {

// The extensions the built-in code readers take for a build readers' label,
// in the code-language table's order.
std::vector<std::string> sources_of(std::string_view label) {
  std::vector<std::string> sources;
  for (const auto& language : qv_arch::code::CODE_LANGUAGES) {
    if (language.ecosystem != label) continue;
    for (auto extension : language.extensions) {
      // Several rows can share a label and repeat an extension; each is kept once, at its first
      // place.
      if (std::ranges::find(sources, extension) == sources.end()) sources.emplace_back(extension);
    }
  }
  return sources;
}

// Programs some systems install under another name: Debian's coverage.py is python3-coverage.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kAlsoCalled{{{"coverage", "python3-coverage"}}};

bool regular_file(const fs::path& path) {
  // The overload with an error code returns false for a missing or unreadable path instead of
  // throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

nlohmann::ordered_json ToolView::to_json() const {
  return {{"name", name}, {"file", file}, {"gives", gives}, {"how", how}, {"found", found}};
}

nlohmann::ordered_json LanguageView::to_json() const {
  nlohmann::ordered_json out = {{"name", name}, {"modules", modules}, {"tools", nlohmann::ordered_json::array()}};
  for (const auto& each : tools) out["tools"].push_back(each.to_json());
  out["sources"] = sources;
  // The key is written even without a pack, as null, so the shape stays the same for every
  // language.
  out["pack"] = pack ? nlohmann::ordered_json(*pack) : nlohmann::ordered_json(nullptr);
  return out;
}

ToolView tool(const Tool& tool, const fs::path& workspace) {
  ToolView view{.name = tool.name, .file = tool.file, .gives = tool.gives, .how = tool.how};
  // A tool is either a program looked up on the path, under its own or its other name, or a file
  // looked for in the workspace.
  if (!tool.file) {
    view.found = qv_agent::agents::on_path(tool.name) ||
                 std::ranges::any_of(kAlsoCalled, [&](const auto& also) {
                   return also.first == tool.name && qv_agent::agents::on_path(also.second);
                 });
    return view;
  }
  view.found = regular_file(workspace / tool.name);
  // A build kept in a folder of its own, one level down, counts too.
  std::error_code error;
  // If the folder cannot be opened, the iterator equals the end and the loop does not run. A hit
  // in the workspace itself skips it too, and an error while stepping ends it, leaving the file as
  // not found.
  for (auto it = fs::directory_iterator(workspace, error); !view.found && !error && it != fs::directory_iterator();
       it.increment(error)) {
    // Entries that are not folders need no test of their own, because no regular file can lie
    // beneath them.
    view.found = regular_file(it->path() / tool.name);
  }
  return view;
}

qv_git::Result<std::vector<LanguageView>> languages(const fs::path& workspace,
                                                     const std::optional<fs::path>& packs_folder) {
  // The module counts come from the architecture at the head; a repository
  // without commits has no modules.
  auto view_at_head = architecture::at_head(workspace.string());
  if (!view_at_head) return std::unexpected(view_at_head.error());
  const std::vector<qv_arch::graph::ModuleView>& modules = view_at_head->modules;

  // Without a packs folder the list is empty, and every view goes without a pack.
  std::vector<packs::PackView> installed = packs_folder ? packs::installed(*packs_folder) : std::vector<packs::PackView>{};
  std::vector<LanguageView> views;
  for (const auto& language : qv_arch::readers::languages()) {
    LanguageView view{.name = std::string(language.label), .sources = sources_of(language.label)};
    // A language can cover several ecosystems; a module counts when its own is among them.
    view.modules = std::ranges::count_if(
        modules, [&](const auto& module) { return std::ranges::find(language.ecosystems, module.ecosystem) != language.ecosystems.end(); });
    for (const auto& each : language.tools) {
      view.tools.push_back(tool(Tool{std::string(each.name), each.file, std::string(each.gives), std::string(each.how)},
                                workspace));
    }
    auto pack = std::find_if(installed.begin(), installed.end(), [&](const auto& p) { return p.language == view.name; });
    if (pack != installed.end()) view.pack = pack->version;
    views.push_back(std::move(view));
  }
  // The stable sort keeps languages with equal counts in table order: counts of 0, 4, 0 put the
  // second first and leave the other two as they were.
  std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.modules > b.modules; });
  return views;
}

}  // namespace qv_client_core::packs
