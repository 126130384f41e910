/*
 * Turns what was read from a project's CMake files into graph modules, edges, source owners,
 * include folders and ambiguous names. The entry point takes its Reading by value and reshapes it
 * in a fixed order: targets outside the build go, targets of shared .cmake files settle in one
 * folder, and only then are names resolved to ids. Link sections of declaring commands become
 * ordinary links before the loop that makes the main edges, so both pass the same checks. Two
 * caches that live for one run, one of paths by file name and one of build file texts, spare
 * repeated work.
 */
#include <algorithm>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::readers::cmake {

namespace {

using graph::Edge;
using graph::Kind;

// Longest excerpt of a build file line kept beside an edge or an ambiguous name. line_text applies
// it after trimming, so indentation does not use it up.
constexpr std::size_t place_characters = 160;

// The project's paths by file name, built the first time a value behind an
// unset variable has to be looked for.
struct FileNames {
  const project::Project& project;
  // The keys are copies but the listed paths are views into project.files, so the project must
  // outlive this index and its file list must stay unchanged.
  std::optional<TextMap<std::vector<std::string_view>>> index;

  // Returns null when no project file has that name. The pointer stays valid while this object
  // lives, since the index is not changed once it is built.
  const std::vector<std::string_view>* paths(std::string_view name) {
    if (!index) {
      index.emplace();
      for (const auto& path : project.files) (*index)[std::string(path::file_name(path))].push_back(path);
    }
    auto entry = index->find(name);
    return entry == index->end() ? nullptr : &entry->second;
  }
};

// Finds the project file a value means. A path that exists from the folder wins; otherwise a value
// such as "${SRC}/a/b.cpp" is reduced to "a/b.cpp" and matched against the ends of the known
// paths. The variable's value is never needed, but a second variable after the first "}/" gives no
// answer.
std::optional<std::string> source(const project::Project& project, FileNames& names, std::string_view folder,
                                  std::string_view value) {
  if (auto joined = path::join(folder, current_folder(value)); joined && project.has(*joined)) return joined;
  if (value.size() < 2 || !value.starts_with("${")) return std::nullopt;
  const auto close = value.find("}/", 2);
  if (close == std::string_view::npos) return std::nullopt;
  const auto rest = value.substr(close + 2);
  if (words::contains(rest, "${")) return std::nullopt;
  const auto* listed = names.paths(path::file_name(rest));
  if (listed == nullptr) return std::nullopt;
  std::optional<std::string> answer;
  for (auto path : *listed) {
    // The tail must start at a folder boundary: "a/b.cpp" matches "lib/a/b.cpp" but not
    // "lib/xa/b.cpp". The size test comes before the subtraction, which would otherwise wrap
    // around.
    if (path != rest && !(path.ends_with(rest) && path.size() > rest.size() && path[path.size() - rest.size() - 1] == '/'))
      continue;
    // Two files that fit equally well give no answer rather than a guess.
    if (answer) return std::nullopt;
    answer = std::string(path);
  }
  return answer;
}

// Picks the project files out of a command's values in one pass, so a folder among the values only
// helps those after it. Each value is tried in the prefix folder, then the calling folder, then
// the other named folders, the latest first. Values that match no file are dropped.
std::vector<std::string> call_sources(const project::Project& project, FileNames& names, std::string_view folder,
                                      std::span<const std::string> values) {
  std::vector<std::string> result;
  std::optional<std::string> base;
  std::vector<std::string> extra;
  for (std::size_t index = 0; index < values.size(); ++index) {
    const auto& value = values[index];
    if (auto joined = path::join(folder, current_folder(value));
        joined && !project.has(*joined) && project.has_folder(*joined)) {
      // With the values "PREFIX", "src", "a.cpp" called from "lib", "src" becomes the base and
      // "lib/src/a.cpp" is tried before "lib/a.cpp". A later prefix replaces the earlier one.
      if (index > 0 && words::contains(values[index - 1], "PREFIX")) {
        base = std::move(*joined);
      } else {
        extra.push_back(std::move(*joined));
      }
      continue;
    }
    std::optional<std::string> answer;
    if (base) answer = source(project, names, *base, value);
    if (!answer) answer = source(project, names, folder, value);
    for (auto from = extra.rbegin(); !answer && from != extra.rend(); ++from) answer = source(project, names, *from, value);
    if (!answer || path::file_name(*answer) == "CMakeLists.txt" || answer->ends_with(".cmake")) continue;
    result.push_back(std::move(*answer));
  }
  return result;
}

// Targets that shared .cmake files declare once per including folder keep one home.
void home_shared(std::vector<Target>& targets) {
  // Keyed by target name and declaring file, so targets of the same name from different .cmake
  // files do not compete.
  std::map<std::pair<std::string, std::string>, std::string> homes;
  for (const auto& target : targets) {
    if (!target.file.ends_with(".cmake")) continue;
    auto [home, added] = homes.try_emplace({target.name, target.file}, target.folder);
    // The first including folder is the home unless the target is also declared from the .cmake
    // file's own folder, which wins whatever the order.
    if (target.folder == path::parent(target.file)) home->second = target.folder;
  }
  std::erase_if(targets, [&](const Target& target) {
    return target.file.ends_with(".cmake") && homes.at({target.name, target.file}) != target.folder;
  });
}

// The empty folder is the project's top and holds every path. The slash test keeps "src2/a.cpp"
// out of "src"; the index is in range because a path equal to the folder has already returned.
bool within(std::string_view path, std::string_view folder) {
  return folder.empty() || path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// Targets of .cmake files move to the common folder of their sources.
void move_to_sources(std::vector<Target>& targets, const std::vector<Call>& calls, const project::Project& project,
                     FileNames& names) {
  // Moves are applied after the scan, so each check below compares with the folders the targets
  // had at its start.
  std::vector<std::pair<std::size_t, std::string>> moves;
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const auto& target = targets[index];
    if (!target.file.ends_with(".cmake") || target.folder == path::parent(target.file)) continue;
    std::vector<std::string> files;
    for (const auto& call : calls) {
      if (call.target != target.name || call.file != target.file) continue;
      for (auto& file : call_sources(project, names, call.folder, call.args))
        if (code::is_source(file)) files.push_back(std::move(file));
    }
    if (files.empty()) continue;
    // Starts at the first file's folder and climbs until every file fits: "src/a/x.cpp" and
    // "src/b/y.cpp" go from "src/a" to "src". The climb ends at the latest at the empty folder,
    // which holds everything.
    std::string common(path::parent(files.front()));
    for (const auto& file : files) {
      while (!common.empty() && !within(file, common)) common = std::string(path::parent(common));
    }
    // Sources that share nothing but the project's top say nothing about a home, so the target
    // stays where it is.
    if (common.empty()) continue;
    // A target listed earlier that already lives in or below the common folder keeps this one from
    // moving there.
    const bool taken = std::ranges::any_of(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(index),
                                           [&](const Target& earlier) { return within(earlier.folder, common); });
    if (!taken) moves.emplace_back(index, std::move(common));
  }
  for (auto& [index, folder] : moves) targets[index].folder = std::move(folder);
}

// The values of a declaring command that a section opened by a matching keyword holds.
std::vector<std::size_t> section(const Names& names, const Call& call, auto test) {
  // Positions are returned instead of values because callers also look up the line of a value and
  // compare two sections of one call.
  std::vector<std::size_t> positions;
  bool open = false;
  for (std::size_t index = 0; index < call.args.size(); ++index) {
    const auto& value = call.args[index];
    // Each keyword of the call opens or closes the section anew. If DEPENDS and SRCS are such
    // keywords, "DEPENDS", "a", "b", "SRCS", "c.cpp" tested for DEPENDS gives positions 1 and 2.
    if (names.is_call_keyword(call, value)) {
      open = test(value);
    } else if (open && !is_keyword(value)) {
      positions.push_back(index);
    }
  }
  return positions;
}

// Matches parts of words, so a project's own keywords such as PUBLIC_LINK_LIBS or TEST_DEPENDS
// count too. Callers tell the test ones apart by looking for TEST themselves.
bool links_word(std::string_view keyword) {
  return words::contains(keyword, "DEPENDS") || words::contains(keyword, "LIBS") || words::contains(keyword, "LIBRARIES") ||
         words::contains(keyword, "LINK") || words::contains(keyword, "RECOMMENDS");
}

// The texts of the build files that declare edges, each asked for once.
using Texts = TextMap<std::optional<std::string>>;

std::optional<std::string> line_text(const project::Project& project, Texts& texts, const std::string& file,
                                     std::uint32_t line) {
  auto known = texts.find(file);
  // A file without a text is remembered as well, so it is not asked for again.
  if (known == texts.end()) known = texts.emplace(file, project.text(file)).first;
  const auto& text = known->second;
  if (!text || line == 0) return std::nullopt;
  std::size_t start = 0;
  for (std::uint32_t at = 1; at < line; ++at) {
    start = text->find('\n', start);
    if (start == std::string::npos) return std::nullopt;
    ++start;
  }
  auto end = text->find('\n', start);
  std::string_view content = std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (content.ends_with('\r')) content.remove_suffix(1);
  return std::string(qv_model::utf8::first(qv_model::utf8::lossy(qv_model::utf8::trim(content)), place_characters));
}

// The name is compared in lower case, but a folder counts only when a whole part of its path is
// "test" or "tests": "core/tests/unit" does, "core/testing" does not.
bool is_test(const Target& target, const TextSet& test_programs) {
  if (test_programs.contains(target.name)) return true;
  const auto lower = words::lower(target.name);
  if (lower.ends_with("test") || lower.ends_with("tests") || lower.starts_with("test_")) return true;
  for (std::size_t start = 0; start <= target.folder.size();) {
    auto end = std::min(target.folder.find('/', start), target.folder.size());
    const auto part = std::string_view(target.folder).substr(start, end - start);
    if (part == "test" || part == "tests") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool outside_build(std::string folder, const TextMap<std::string>& parents) {
  // Climbs to the folder where the chain of parents ends, and only that one is judged. If
  // "3rdparty/z" has the parent "app" and "app" the empty top folder, "3rdparty/z" is inside the
  // build. The step limit ends a chain that loops.
  for (int step = 0; step < 64; ++step) {
    auto parent = parents.find(folder);
    if (parent == parents.end()) break;
    folder = parent->second;
  }
  if (folder.empty()) return false;
  for (std::size_t start = 0; start <= folder.size();) {
    auto end = std::min(folder.find('/', start), folder.size());
    const auto part = std::string_view(folder).substr(start, end - start);
    if (part == "wizards" || part == "3rdparty" || part == "testcases" || part == "templates" || part == "test-data" ||
        part == "test_data" || part == "thirdparty" || part == "third-party" ||
        (part.size() >= 8 && part.starts_with("testdata")))
      return true;
    start = end + 1;
  }
  return false;
}

Found found(Reading reading) {
  Found result;
  const auto& project = reading.project;
  auto& targets = reading.targets;
  const auto outside = [&](const std::string& folder) { return outside_build(folder, reading.parents); };
  // Goes before the next two steps, so a folder outside the build can neither become a shared
  // target's home nor block a move.
  std::erase_if(targets, [&](const Target& target) { return outside(target.folder); });
  home_shared(targets);
  FileNames file_names{project, std::nullopt};
  move_to_sources(targets, reading.calls, project, file_names);
  std::erase_if(reading.links, [&](const Link& link) { return outside(link.folder); });
  std::erase_if(reading.calls, [&](const Call& call) { return outside(call.folder); });
  // Built after the last change to the targets' folders; the ids made at the end of the function
  // come from the same settled list.
  const Names names(targets, reading.aliases, reading.namespaces);

  // Owners: the declaring commands' files, then those of target_sources.
  auto own = [&](const std::string& target, const std::string& folder, std::span<const std::string> values) {
    if (auto id = names.resolve(target, folder))
      for (auto& file : call_sources(project, file_names, folder, values)) result.owners.emplace_back(std::move(file), *id);
  };
  for (const auto& call : reading.calls) own(call.target, call.folder, call.args);
  for (const auto& listed : reading.sources) own(listed.target, listed.folder, listed.values);

  for (const auto& listed : reading.includes) {
    const auto id = names.resolve(listed.target, listed.folder);
    if (!id) continue;
    // Values before any scope word count as visible. "PRIVATE", "src", "PUBLIC", "include" puts
    // both folders in include_dirs but only "include" in public_include_dirs.
    bool visible = true;
    for (const auto& value : listed.values) {
      if (value == "PRIVATE") {
        visible = false;
        continue;
      }
      if (value == "PUBLIC" || value == "INTERFACE") {
        visible = true;
        continue;
      }
      std::string text = value;
      if (text.starts_with("$<BUILD_INTERFACE:")) {
        // Drops the 18 characters of the opening, and the loop below the closing bracket:
        // "$<BUILD_INTERFACE:include>" becomes "include".
        text.erase(0, 18);
        while (text.ends_with('>')) text.pop_back();
      }
      if (is_keyword(text) || text == "LINK_INTERFACE_LIBRARIES" || text == "SYSTEM" || text == "BEFORE" ||
          text == "AFTER")
        continue;
      std::string folder;
      if (text.starts_with("${PROJECT_SOURCE_DIR}") || text.starts_with("${CMAKE_SOURCE_DIR}")) {
        // These paths start at the project's top instead of the listing folder:
        // "${CMAKE_SOURCE_DIR}/include" becomes "include".
        folder = text.substr(text.find('}') + 1);
        while (folder.starts_with('/')) folder.erase(0, 1);
      } else {
        std::string_view relative = text;
        for (auto next = current_folder(relative); next != relative; next = current_folder(relative)) relative = next;
        auto joined = path::join(listed.folder, relative);
        if (!joined) continue;
        folder = std::move(*joined);
      }
      // Other generator expressions and variables that are still unresolved name no folder that
      // can be told, so they are left out.
      if (folder.find_first_of("<>") != std::string::npos || words::contains(folder, "${")) continue;
      while (folder.ends_with('/')) folder.pop_back();
      result.include_dirs.emplace_back(*id, folder);
      if (visible) result.public_include_dirs.emplace_back(*id, std::move(folder));
    }
  }

  // Any entry for the target counts here, whatever its values, so a bare interface has neither
  // listed sources nor include directories.
  TextSet with_files;
  for (const auto* lists : {&reading.sources, &reading.includes})
    for (const auto& listed : *lists)
      if (auto id = names.resolve(listed.target, listed.folder)) with_files.insert(std::move(*id));
  for (const auto& [name, folder] : reading.interfaces)
    if (auto id = names.resolve(name, folder); id && !with_files.contains(*id)) result.bare_interfaces.push_back(*id);

  // Adds an edge for each value that resolves to another target. Pairs are not made unique here,
  // so a name listed twice gives two edges.
  auto section_edges = [&](auto test, std::vector<Edge>& into) {
    for (const auto& call : reading.calls) {
      const auto positions = section(names, call, test);
      if (positions.empty()) continue;
      const auto from = names.resolve(call.target, call.folder);
      if (!from) continue;
      for (auto position : positions)
        if (auto to = names.resolve(call.args[position], call.folder); to && *to != *from) into.push_back({*from, *to});
    }
  };
  section_edges([](std::string_view keyword) { return links_word(keyword) && words::contains(keyword, "TEST"); },
                result.test_edges);
  // RECOMMENDS is also a link word, so these targets get an ordinary edge below as well, unless
  // the keyword contains TEST.
  section_edges([](std::string_view keyword) { return words::contains(keyword, "RECOMMENDS"); }, result.optional_edges);

  for (const auto& call : reading.calls) {
    for (std::size_t index = 0; index + 1 < call.args.size(); ++index) {
      const auto& value = call.args[index];
      const auto& next = call.args[index + 1];
      if (value.size() < 2 || !words::keyword_like(value) || !words::contains(value, "DEFINE") ||
          !(words::contains(value, "PUBLIC") || words::contains(value, "INTERFACE")))
        continue;
      // A keyword followed directly by another one has no values: "PUBLIC_DEFINES", "FOO=1" marks
      // the target, "PUBLIC_DEFINES", "SRCS" does not when SRCS is a keyword.
      if (call.keywords.contains(next) || is_keyword(next)) continue;
      if (auto id = names.resolve(call.target, call.folder)) result.definers.push_back(*id);
      // One filled section is enough, and the call's target would resolve no differently for a
      // later one.
      break;
    }
  }
  for (const auto& [target, folder] : reading.definitions)
    if (auto id = names.resolve(target, folder)) result.definers.push_back(*id);

  for (auto& call : reading.calls) {
    const auto public_positions = section(names, call, [](std::string_view keyword) { return words::contains(keyword, "PUBLIC"); });
    const auto positions =
        section(names, call, [](std::string_view keyword) { return links_word(keyword) && !words::contains(keyword, "TEST"); });
    for (auto position : positions) {
      const bool visible = std::ranges::find(public_positions, position) != public_positions.end();
      reading.links.push_back({call.target, call.args[position], call.folder, call.file,
                               position < call.lines.size() ? call.lines[position] : 1, visible});
    }
  }

  Texts texts;
  std::set<std::pair<std::string, std::string>> told;  // (from, name) already found ambiguous
  for (const auto& link : reading.links) {
    const auto from = names.resolve(link.target, link.folder);
    const auto to = names.resolve(link.name, link.folder);
    // The pair is recorded only after the other two tests, so links that resolve leave no mark. A
    // name without rivals is simply unknown to the build and is not reported.
    if (from && !to && told.emplace(*from, link.name).second) {
      if (auto rivals = names.rivals(link.name, link.folder); !rivals.empty())
        result.ambiguous.push_back({.from = *from,
                                    .name = link.name,
                                    .modules = std::move(rivals),
                                    .at = {link.file, link.line, line_text(project, texts, link.file, link.line)}});
    }
    if (!from || !to) continue;
    if (*from == *to) continue;
    // Comes before the check for a known pair: when a private link from a to b is followed by a
    // public one, the second adds no edge but still makes the pair part of the API.
    if (link.public_) result.api_edges.push_back({*from, *to});
    auto key = *from + ">" + *to;
    if (result.places.contains(key)) continue;
    // The first link of a pair supplies its place; later ones add neither a place nor an edge.
    result.places.emplace(std::move(key),
                          graph::Place{link.file, link.line, line_text(project, texts, link.file, link.line)});
    result.edges.push_back({*from, *to});
  }

  TextMap<std::size_t> part_of;  // a folder read in part to its place in `read_in_part`
  // When two partly read files share a folder, emplace keeps the first, and the folder's modules
  // are noted there.
  for (std::size_t at = 0; at < reading.read_in_part.size(); ++at)
    part_of.emplace(path::parent(reading.read_in_part[at].file), at);
  TextSet made;
  for (const auto& target : targets) {
    auto id = target_id(target);
    // Targets that share an id make one module, described by the first of them.
    if (!made.insert(id).second) continue;
    if (reading.budget.cut.contains(target.folder) || reading.budget.capped.contains(target.folder))
      result.unsure_modules.push_back(id);
    if (auto part = part_of.find(target.folder); part != part_of.end())
      reading.read_in_part[part->second].modules.push_back(id);
    // Moves the id away, so the lists above must take their copies first.
    result.modules.push_back({.id = std::move(id),
                              .name = target.name,
                              .dir = target.folder,
                              .build_file = target.file,
                              .kind = is_test(target, reading.test_programs) ? Kind::test : target.kind,
                              .ecosystem = graph::Ecosystem::cmake});
  }
  // Handed over last, because the loop above still adds modules to its entries.
  result.read_in_part = std::move(reading.read_in_part);
  return result;
}

}  // namespace qv_arch::readers::cmake
