/*
 * Lists the languages known to this code and, for a given workspace, tells which of their helper
 * tools are present and which language pack is installed. languages() walks a fixed table, asks
 * tool() about each entry and matches installed packs by language name. The to_json methods turn
 * the resulting views into ordered JSON. Nothing is cached apart from the table, so each call
 * looks at the PATH and the disk again.
 */
#include "qv_client_core/account/languages.hpp"

#include <algorithm>
#include <system_error>

#include "qv_agent/agents.hpp"
#include "qv_client_core/packs/packs.hpp"

namespace qv_client_core::languages {

namespace fs = std::filesystem;

namespace {

// The languages of the build-file readers, until those readers give them:
// their labels, tools and the extensions the code readers take.
struct Language {
  std::string name;
  // A tool whose file flag is false is a program looked up on the PATH; one whose flag is true is
  // a file looked for in the workspace, such as gradlew.
  std::vector<Tool> tools;
  std::vector<std::string> sources;
};

const std::vector<Language>& build_languages() {
  // Built on the first call and shared after that, so callers may keep references into it. Its
  // names are also the keys that packs are matched by, so renaming a language here cuts it off
  // from its pack.
  static const std::vector<Language> table = {
      {"Rust",
       {{"cargo-llvm-cov", false, "coverage of the tests, and with it CRAP", "cargo install cargo-llvm-cov"},
        {"rust-analyzer", false, "types and calls read exactly, across crates", "rustup component add rust-analyzer"}},
       {"rs"}},
      {"JavaScript and TypeScript",
       {{"node", false, "coverage of the tests, through vitest, jest or c8",
         "install Node.js from nodejs.org or with your system's package manager"}},
       {"js", "jsx", "mjs", "cjs", "ts", "tsx", "mts", "cts"}},
      {"C and C++",
       {{"clang", false, "types read exactly: macros and templates worked out", "install clang from your system's packages"},
        {"compile_commands.json", true, "the include folders of the build, not guessed",
         "cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, or bear -- make"},
        {"llvm-cov", false, "coverage of the tests, and with it CRAP", "install llvm from your system's packages"}},
       {"c", "cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx", "ipp", "inl"}},
      {"Go", {{"go", false, "coverage of the tests, with go test -coverprofile", "install Go from go.dev"}}, {"go"}},
      {"Python",
       {{"pyright", false, "the types of code without annotations", "pip install pyright"},
        {"coverage", false, "coverage of the tests, and with it CRAP", "pip install coverage pytest-cov"}},
       {"py"}},
      {"Java and Kotlin",
       {{"mvn", false, "the tests run with JaCoCo coverage", "install Apache Maven from maven.apache.org"},
        {"gradlew", true, "the tests run with JaCoCo coverage", "gradle wrapper, in the project"}},
       {"java", "kt", "kts"}},
      {"C#, F# and Visual Basic",
       {{"dotnet", false, "the tests run with coverlet coverage", "install the .NET SDK from dot.net"}},
       {"cs"}},
  };
  return table;
}

bool regular_file(const fs::path& path) {
  // The overload with an error code gives false for a missing or unreadable path, where the other
  // one could throw out of a mere lookup.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

nlohmann::ordered_json ToolView::to_json() const {
  return {{"name", name}, {"file", file}, {"gives", gives}, {"how", how}, {"found", found}};
}

nlohmann::ordered_json LanguageView::to_json() const {
  // The tools start as an explicit array, so a language without any is written as [] and not as
  // null.
  nlohmann::ordered_json out = {{"name", name}, {"modules", modules}, {"tools", nlohmann::ordered_json::array()}};
  for (const auto& each : tools) out["tools"].push_back(each.to_json());
  out["sources"] = sources;
  out["pack"] = pack ? nlohmann::ordered_json(*pack) : nlohmann::ordered_json(nullptr);
  return out;
}

ToolView tool(const Tool& tool, const fs::path& workspace) {
  ToolView view{.name = tool.name, .file = tool.file, .gives = tool.gives, .how = tool.how};
  if (!tool.file) {
    view.found = qv_agent::agents::on_path(tool.name);
    return view;
  }
  // The root of the workspace is looked at first, and a hit there makes the loop below end before
  // its first step.
  view.found = regular_file(workspace / tool.name);
  // A build kept in a folder of its own, one level down, counts too.
  std::error_code error;
  // Looks exactly one level down: build/compile_commands.json is found,
  // out/debug/compile_commands.json is not. If the workspace cannot be listed, the iterator equals
  // the end and the tool counts as not found. The error code is tested on each round, so a listing
  // that breaks off midway ends quietly with what was found so far.
  for (auto it = fs::directory_iterator(workspace, error); !view.found && !error && it != fs::directory_iterator();
       it.increment(error)) {
    view.found = regular_file(it->path() / tool.name);
  }
  return view;
}

qv_git::Result<std::vector<LanguageView>> languages(const fs::path& workspace,
                                                     const std::optional<fs::path>& packs_folder) {
  // The module counts come from the architecture at the head; until the build
  // readers exist there are none, but the workspace must still be a repository.
  auto repo = qv_git::Repo::open(workspace);
  if (!repo) return std::unexpected(repo.error());
  // Only the success of reading the head matters here; its value is not used. A repository whose
  // head cannot be read gives an error and not a list.
  if (auto head = repo->head(); !head) return std::unexpected(head.error());

  // Without a packs folder the list is empty, so no view gets a pack version.
  std::vector<packs::PackView> installed = packs_folder ? packs::installed(*packs_folder) : std::vector<packs::PackView>{};
  std::vector<LanguageView> views;
  for (const auto& language : build_languages()) {
    LanguageView view{.name = language.name, .sources = language.sources};
    for (const auto& each : language.tools) view.tools.push_back(tool(each, workspace));
    // The match is exact and the first one wins, so a pack must carry the table's full name, such
    // as "C and C++", to be seen.
    auto pack = std::find_if(installed.begin(), installed.end(), [&](const auto& p) { return p.language == language.name; });
    if (pack != installed.end()) view.pack = pack->version;
    views.push_back(std::move(view));
  }
  // Larger module counts come first. The sort is stable, so languages with equal counts keep the
  // order of the table, as all do while no counts are filled in.
  std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.modules > b.modules; });
  return views;
}

}  // namespace qv_client_core::languages
