/*
 * Answers what a folder, a module or a part of a module holds, and what its contents use and are
 * used by, at one end of a change. map_report picks the end, place turns the given text into one
 * of three kinds of place, and a report is chosen by that kind and the view argument. The reports
 * roll single dependencies up into counted pairs between the things held, get layers for them from
 * layers_of, and sort by layer or count. map_report pages the long lists last, so the reports
 * themselves build them whole.
 */
#include "qv_client_core/architecture/arch_tools_map.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "qv_client_core/architecture/arch_tools_change.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qv_client_core::architecture::tools {


namespace {

// True only strictly below the folder and only at a name boundary: "src/a" is under "src", but
// "src" and "srcx/a" are not. An empty folder does not stand for the top here, so callers test for
// that case themselves.
bool starts_under(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The path without `folder` and the "/" after it at its start; whole otherwise.
std::string below(std::string_view path, std::string_view folder) {
  if (folder.empty()) return std::string(path);
  if (starts_under(path, folder)) return std::string(path.substr(folder.size() + 1));
  return std::string(path);
}

std::string last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lowered_ascii(std::string_view text) {
  std::string out(text);
  // The cast keeps bytes above 127 within the range std::tolower accepts where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Trims Unicode white space from both ends.
std::string_view trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t at = start;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // ICU sets c negative for a malformed sequence, so trimming stops there and the bytes stay in
    // the text. start moves on only after this test, which keeps the first character that is not
    // white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = at;
  }
  int32_t end = length;
  // Going back stops at start, so text made of white space alone gives an empty view and never a
  // negative length.
  while (end > start) {
    int32_t at = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Finds a folder or file of the module from the text after its name. The result keeps a pointer to
// module, so that object must outlive it. On failure the error suggests files with a similar name.
std::expected<MapPlace, std::string> inside_of(const ModuleView& module, const CodeGraph& code,
                                               std::string_view rest) {
  const auto all = module_files(code, module.id, true);
  const auto c1 = common_folder(all);
  // The common folder without tests is worked out too, since tests kept elsewhere shorten the one
  // with them. With m/src/a.cpp, m/src/b.cpp and the test m/tests/t.cpp the two are "m" and
  // "m/src", and only the second lets "a.cpp" be found as m/src/a.cpp.
  const auto c2 = common_folder(module_files(code, module.id, false));
  const auto joined = [&](std::string_view folder) {
    return folder.empty() ? std::string(rest) : std::string(folder) + "/" + std::string(rest);
  };
  // The order decides when several fit: the text as a whole path, then below the module's
  // directory, then below the common folder without tests, then below the one with them. A
  // candidate counts once a file equals it or lies under it.
  for (const auto& candidate : {std::string(rest), joined(module.dir), joined(c2), joined(c1)}) {
    for (const auto& file : all)
      if (file == candidate || starts_under(file, candidate)) return InsidePlace{&module, candidate};
  }
  auto part = lowered_ascii(last_name(rest));
  // Cutting at the first dot lets "Map.test.cpp" search for "map", so files with another ending
  // are suggested as well. A name starting with a dot leaves an empty part, which every file
  // matches.
  if (const auto dot = part.find('.'); dot != std::string::npos) part.resize(dot);
  std::string like;
  std::size_t found = 0;
  for (const auto& file : all) {
    // Six suggestions at most, taken in the sorted order module_files gives.
    if (found == 6) break;
    if (lowered_ascii(last_name(file)).find(part) == std::string::npos) continue;
    like += found == 0 ? "; its files like it: " : ", ";
    like += file;
    ++found;
  }
  return std::unexpected(module.name + " has no folder or file " + std::string(rest) + like + "; architecture_map at=" +
                         module.name + " shows what it holds");
}

}  // namespace

// Folders are known only through the directories of modules: one exists if a module sits in it or
// below it. The empty folder gives false here; place handles the top separately.
bool is_folder(const std::vector<ModuleView>& modules, std::string_view folder) {
  if (folder.empty()) return false;
  return std::ranges::any_of(modules,
                             [&](const ModuleView& m) { return m.dir == folder || starts_under(m.dir, folder); });
}

std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Splits a path into its names: "a/b" gives "a" and "b", an empty path gives none. The names are
// views into the argument, so the string behind it must outlive the result.
static std::vector<std::string_view> names_of(std::string_view folder) {
  std::vector<std::string_view> names;
  while (!folder.empty()) {
    const auto slash = folder.find('/');
    names.push_back(folder.substr(0, slash));
    if (slash == std::string_view::npos) break;
    folder.remove_prefix(slash + 1);
  }
  return names;
}

std::string common_folder(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  // Kept in a variable of its own because common holds views into it until the end of the
  // function.
  const auto first = folder_of(paths.front());
  auto common = names_of(first);
  // Whole names are compared, and common can only shrink: a/b/x.cpp and a/b/c/y.cpp give "a/b",
  // while a/x.cpp and ab/y.cpp share nothing and give an empty string. A single path gives its own
  // folder.
  for (const auto& path : paths) {
    const auto folder = folder_of(path);
    const auto names = names_of(folder);
    std::size_t keep = 0;
    while (keep < common.size() && keep < names.size() && common[keep] == names[keep]) ++keep;
    common.resize(keep);
  }
  std::string out;
  for (const auto name : common) out += (out.empty() ? "" : "/") + std::string(name);
  return out;
}

// Files that the headers map sends to the same path count as one file in the reports; a path
// without an entry stands for itself.
std::string paired(const CodeGraph& code, std::string_view path) {
  const auto it = code.headers.find(path);
  return it == code.headers.end() ? std::string(path) : it->second;
}

std::vector<std::string> module_files(const CodeGraph& code, std::string_view module, bool with_tests) {
  // The set drops the repeats that come from several types in one file or from paired paths, and
  // leaves the result sorted.
  std::set<std::string, std::less<>> files;
  for (const auto& node : code.types)
    if (node.module == module && (with_tests || !node.test)) files.insert(paired(code, node.file));
  for (const auto& node : code.files)
    if (node.module == module && (with_tests || !node.test)) files.insert(paired(code, node.path));
  return {files.begin(), files.end()};
}

// Gives the entry directly in folder through which path is reached, and whether that entry is the
// file itself. The path is expected to lie under folder, and paths are the files that decide how
// far a chain of single folders is followed.
std::pair<std::string, bool> part_under(std::string_view folder, std::string_view path,
                                        const std::vector<std::string>& paths) {
  const auto rest = below(path, folder);
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return {std::string(path), true};
  std::string at = folder.empty() ? rest.substr(0, slash) : std::string(folder) + "/" + rest.substr(0, slash);
  // Folders holding nothing but one other folder are merged into it. For m/src/core/a.cpp and
  // m/src/core/b.cpp seen from "m", "m/src" holds only "core", so the walk goes on to
  // "m/src/core", which holds two names and is returned.
  for (;;) {
    std::set<std::string_view> names;
    bool all_folders = true;
    for (const auto& entry : paths) {
      if (!starts_under(entry, at)) continue;
      const std::string_view inner = std::string_view(entry).substr(at.size() + 1);
      const auto next = inner.find('/');
      names.insert(inner.substr(0, next));
      if (next == std::string_view::npos) all_folders = false;
    }
    // A file directly in the folder also ends the walk, even if it is the only entry, so the
    // result here is always a folder. No match at all ends it too.
    if (names.size() != 1 || !all_folders) return {at, false};
    at += "/" + std::string(*names.begin());
  }
}

// Resolves the text in a fixed order: a folder if it ends in "/", a module, a part of a module,
// then a folder. Empty text, or slashes alone, means the top.
std::expected<MapPlace, std::string> place(const View& view, const CodeGraph& code, std::string_view at) {
  std::string_view text = trimmed(at);
  while (text.starts_with('/')) text.remove_prefix(1);
  // The ending slash has to be looked at before it is stripped below: it is how a caller reaches
  // the folder when a module answers to the same text.
  if (text.ends_with('/') && is_folder(view.modules, text.substr(0, text.size() - 1)))
    return FolderPlace{std::string(text.substr(0, text.size() - 1))};
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return FolderPlace{};
  auto whole = module_named(view, text);
  if (whole) return ModulePlace{*whole};
  // The longest leading piece that names a module wins: "a/b/c" tries "a/b" before "a". The test
  // for slash > 0 keeps slash - 1 from wrapping round.
  for (auto slash = text.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = text.rfind('/', slash - 1)) {
    // The first module found is final. If it has no such part, the error of inside_of is returned
    // and no shorter piece is tried.
    if (auto module = module_named(view, text.substr(0, slash))) return inside_of(**module, code, text.substr(slash + 1));
  }
  if (is_folder(view.modules, text)) return FolderPlace{std::string(text)};
  auto error = std::move(whole).error();
  // Replaces the nine characters of "no module" and leaves the space after them, so "no module x"
  // becomes "no module or folder x".
  if (error.starts_with("no module ")) error.replace(0, 9, "no module or folder");
  return std::unexpected(std::move(error));
}

// Groups the module's nodes into holdings, the direct entries of a folder or the single nodes of a
// file, then counts each edge between the holdings of its two ends. An empty part means the whole
// module, looked at from the common folder of its files.
Json inside_place(const View& view, const CodeGraph& code, const ModuleView& module, std::string_view part,
                  bool tests, std::string_view end) {
  // The module's nodes with their files, and what each key of a holding is.
  enum class Key : std::uint8_t { type, file, path, module };
  qv_arch::graph::TextMap<std::string> node_files;
  for (const auto& node : code.types)
    if (node.module == module.id && (tests || !node.test)) node_files.emplace(node.id, paired(code, node.file));
  for (const auto& node : code.files)
    if (node.module == module.id && (tests || !node.test)) node_files.emplace(node.id, paired(code, node.path));
  std::set<std::string, std::less<>> file_set;
  for (const auto& [id, path] : node_files) file_set.insert(path);
  const std::vector<std::string> files(file_set.begin(), file_set.end());
  // Worked out from the files left after the tests filter, so the same module can have a different
  // common folder with tests: true.
  const std::string common = common_folder(files);
  const std::string at = part.empty() ? common : std::string(part);
  const bool is_file = file_set.contains(at);
  const std::string at_folder = is_file ? folder_of(at) : at;

  struct Holding {
    std::string key;
    bool inside = false;
    Key kind = Key::path;
  };
  // Holdings of the module's own nodes, worked out once: edges visit them many times.
  qv_arch::graph::TextMap<Holding> own;
  // Decides where a node of this module is counted. In a file each node is a holding under its own
  // id; in a folder the holding is the direct entry that leads to the node's file; anything else
  // goes to the outside case below.
  const auto own_holding = [&](std::string_view id, const std::string& path) -> Holding {
      const bool inside = is_file ? path == at : at.empty() || starts_under(path, at);
      if (inside && is_file) return Holding{std::string(id), true, code.node(id) ? Key::type : Key::file};
      if (inside) return Holding{part_under(at, path, files).first, true, Key::path};
      // An outside node is grouped from the nearest folder it shares with the place. Seen from
      // m/a/b, the files m/a/c/x.cpp and m/a/c/y.cpp share "m/a" with it and both fall under
      // "m/a/c".
      const auto here = names_of(at_folder);
      const auto there_folder = folder_of(path);
      const auto there = names_of(there_folder);
      std::string shared;
      for (std::size_t i = 0; i < here.size() && i < there.size() && here[i] == there[i]; ++i)
        shared += (i == 0 ? "" : "/") + std::string(here[i]);
      return Holding{part_under(shared, path, files).first, false, Key::path};
  };
  for (const auto& [id, path] : node_files) own.emplace(id, own_holding(id, path));
  // Nodes of other modules are grouped by module. Nothing is returned for a node without a known
  // owner or for one of this module's tests that was left out, and edges touching such a node are
  // then skipped.
  const auto holding = [&](std::string_view id) -> std::optional<Holding> {
    if (const auto found = own.find(id); found != own.end()) return found->second;
    const auto owner = code.module_of(id);
    if (owner && *owner != module.id) return Holding{"module:" + std::string(*owner), false, Key::module};
    return std::nullopt;
  };

  struct Held {
    std::uint64_t types = 0;
    std::uint64_t abstract_ = 0;
    Key kind = Key::path;
  };
  std::map<std::string, Held, std::less<>> held;
  for (const auto& [id, path] : node_files) {
    const auto h = holding(id);
    if (!h || !h->inside) continue;
    auto& entry = held[h->key];
    entry.kind = h->kind;
    // Only types raise the counts. An entry whose files have just code outside types is still
    // listed, with 0 types.
    if (const auto* node = code.node(id)) {
      ++entry.types;
      if (node->abstract_) ++entry.abstract_;
    }
  }
  std::map<std::pair<std::string, std::string>, std::uint64_t> between;
  std::map<std::pair<std::string, bool>, std::uint64_t> beyond;  // (key, used by the place)
  qv_arch::graph::TextMap<Key> beyond_kinds;
  for (const auto& edge : code.edges) {
    const auto from = holding(edge.from);
    const auto to = holding(edge.to);
    // Uses within one holding say nothing about how the holdings depend on each other, so they are
    // dropped. An edge with both ends outside the place matches no branch below and is not counted
    // either.
    if (!from || !to || from->key == to->key) continue;
    if (from->inside && to->inside) {
      ++between[{from->key, to->key}];
    } else if (from->inside) {
      ++beyond[{to->key, false}];
      beyond_kinds[to->key] = to->kind;
    } else if (to->inside) {
      ++beyond[{from->key, true}];
      beyond_kinds[from->key] = from->kind;
    }
  }

  qv_arch::graph::Texts keys;
  for (const auto& [key, entry] : held) keys.insert(key);
  Pairs pairs;
  for (const auto& [pair, count] : between) pairs.push_back(pair);
  // Layers come from the uses inside the place alone; what lies beyond it does not raise or lower
  // them.
  const auto levels = layers_of(keys, pairs);
  const auto layer = [&](const std::string& key) {
    const auto found = levels.find(key);
    return found == levels.end() ? Json(nullptr) : Json(found->second);
  };
  const auto label = [&](const std::string& key, Key kind) {
    // The node can be used without a null test because own_holding gives this kind only to ids
    // that code.node finds.
    if (kind == Key::type) return code.node(key)->name;
    if (kind == Key::file) return last_name(node_files.at(key)) + " (code outside types)";
    return below(key, at);
  };

  std::vector<std::pair<std::string, Json>> rows;
  for (const auto& [key, entry] : held) {
    Json row = Json::object();
    row["layer"] = layer(key);
    if (entry.kind == Key::type) {
      const auto* node = code.node(key);
      row["abstract"] = node->abstract_;
      row["id"] = key;
      row["line"] = node->line;
      row["members"] = node->members.size();
      row["name"] = node->name;
      row["visibility"] = std::string(qv_arch::code::name(node->visibility));
      row["what"] = std::string(node->word);
    } else if (entry.kind == Key::file) {
      row["name"] = last_name(node_files.at(key));
      row["what"] = "code outside types";
    } else {
      row["abstract"] = entry.abstract_;
      // This form can be given back as at: inside_of joins the part after the module's name to the
      // common folders with and without tests, and this one is cut below one of them.
      row["at"] = module.name + "/" + below(key, common);
      row["name"] = below(key, at);
      row["types"] = entry.types;
      row["what"] = file_set.contains(key) ? "file" : "folder";
    }
    rows.emplace_back(key, std::move(row));
  }
  // An entry without a layer counts as -1 and so comes after layer 0. The sort is stable, which
  // leaves equal layers in key order.
  const auto by_layer = [](const Json& row) { return row["layer"].is_number() ? row["layer"].get<std::int64_t>() : -1; };
  std::ranges::stable_sort(rows, std::greater<>{}, [&](const auto& row) { return by_layer(row.second); });
  Json holds = Json::array();
  for (auto& [key, row] : rows) holds.push_back(std::move(row));

  std::vector<std::pair<std::uint64_t, Json>> links;
  // Both keys are sure to be in held: they come from nodes inside the place, and each of those was
  // entered there above.
  for (const auto& [pair, count] : between)
    links.emplace_back(count, Json{{"from", label(pair.first, held.at(pair.first).kind)},
                                   {"to", label(pair.second, held.at(pair.second).kind)},
                                   {"uses", count}});
  std::ranges::stable_sort(links, std::greater<>{}, &std::pair<std::uint64_t, Json>::first);
  Json between_rows = Json::array();
  for (auto& [count, row] : links) between_rows.push_back(std::move(row));

  // Builds either side from the one map: true picks who uses the place, false what the place uses.
  // The busiest come first, so the limit of 40 falls on the least used.
  const auto outside_rows = [&](bool used_by) {
    std::vector<std::pair<std::uint64_t, Json>> found;
    for (const auto& [entry, count] : beyond) {
      if (entry.second != used_by) continue;
      const auto& key = entry.first;
      if (beyond_kinds.at(key) == Key::module) {
        // Seven is the length of the "module:" prefix that holding puts before the id.
        const auto id = key.substr(7);
        found.emplace_back(count, Json{{"id", id}, {"module", module_name(view, id)}, {"uses", count}});
      } else {
        const auto part_name = below(key, common);
        found.emplace_back(count, Json{{"at", module.name + "/" + part_name},
                                       {"of", module.name},
                                       {"part", part_name},
                                       {"uses", count}});
      }
    }
    std::ranges::stable_sort(found, std::greater<>{}, &std::pair<std::uint64_t, Json>::first);
    Json out = Json::array();
    for (auto& [count, row] : found) out.push_back(std::move(row));
    return listed(std::move(out), 40);
  };

  Json findings = Json::array();
  for (const auto& finding : view.findings) {
    if (!finding.at) continue;
    const auto& raw = finding.at->path;
    const auto mapped = paired(code, raw);
    // For a file either spelling matches, the path in the finding or the one it is paired with. A
    // folder is compared with the paired path, as its holdings are.
    const bool in = is_file ? mapped == at || raw == at : at.empty() || starts_under(mapped, at);
    if (in) findings.push_back(qv_arch::graph::view::to_value(finding));
  }

  Json answer = Json::object();
  answer["between"] = std::move(between_rows);
  answer["end"] = std::string(end);
  answer["findings"] = listed(std::move(findings), 30);
  answer["holds"] = std::move(holds);
  answer["path"] = at;
  answer["place"] = part.empty() ? module.name : module.name + "/" + below(at, common);
  answer["usedBy"] = outside_rows(true);
  answer["uses"] = outside_rows(false);
  answer["what"] = is_file ? "file" : !part.empty() ? "folder" : "module";
  return answer;
}

namespace {

constexpr std::string_view folder_note =
    "Each thing it holds with its layer: 0 at the bottom, what depends on more higher; a dependency between two of "
    "them stands for `dependencies` module dependencies. Give a folder's `at`, or a module's name, as at= to look "
    "into it. Tests and examples are left out unless tests: true.";
constexpr std::string_view types_note =
    "The types other modules use most first: what a change to each reaches beyond the module; modules: the first 8 "
    "of the otherModules using it. architecture_type with transitive: true says how far.";

// A count argument: a non-negative integer; anything else counts as absent.
std::optional<std::uint64_t> count_arg(const Json& args, std::string_view key) {
  // Absence is told apart from a value because map_report has two defaults for limit, 60 for pairs
  // and 40 for other lists.
  const auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Unlike starts_under, this takes in the folder itself, and an empty folder takes in everything.
bool in_folder(std::string_view dir, std::string_view folder) {
  return folder.empty() || dir == folder || starts_under(dir, folder);
}

// This is the line between what is listed by default and what is left out: every kind but these
// two needs tests: true.
bool app_or_library(qv_arch::graph::Kind kind) {
  return kind == qv_arch::graph::Kind::app || kind == qv_arch::graph::Kind::library;
}

const std::optional<qv_arch::graph::Metrics>& metrics_at(const ModuleView& module, const End& end) {
  // Every end not named "before" reads the metrics after the change. The result refers into module
  // and lives no longer than it.
  return end.name == "before" ? module.before : module.after;
}

Json metrics_value(const std::optional<qv_arch::graph::Metrics>& metrics) {
  return metrics ? qv_arch::graph::view::to_value(*metrics) : Json(nullptr);
}

// Gives null for an id the view does not hold. Callers then write null for the name and directory
// and do not treat the module as a test.
const ModuleView* view_module(const View& view, std::string_view id) {
  for (const auto& m : view.modules)
    if (m.id == id) return &m;
  return nullptr;
}

template <class Row>
Json rows_by_count(std::vector<std::pair<std::uint64_t, Row>> rows) {
  // Being stable, the sort leaves rows with equal counts in the order they were added, so the
  // answer does not vary between runs.
  std::ranges::stable_sort(rows, std::greater<>{}, &std::pair<std::uint64_t, Row>::first);
  Json out = Json::array();
  for (auto& [count, row] : rows) out.push_back(std::move(row));
  return out;
}

// Sorts the modules under the folder into direct entries, counts the declared dependencies between
// these, and lists the modules outside one by one. With folder "libs", modules in libs/a, libs/b/x
// and libs/b/y make two entries: the first module itself and the folder "libs/b".
Json folder_answer(const View& view, const End& end, std::string_view folder, bool tests) {
  std::vector<const ModuleView*> listed_modules;
  std::set<std::string, std::less<>> left_out;
  for (const auto& m : view.modules) {
    // The view also holds modules that are absent at the chosen end, so the end's own graph
    // decides whether one is listed.
    if (!end.graph.module(m.id) || !in_folder(m.dir, folder)) continue;
    if (!tests && !app_or_library(m.kind)) {
      left_out.insert(m.id);
      continue;
    }
    listed_modules.push_back(&m);
  }
  // Each module stands for one entry of its own folder, so that a module's
  // folder counts as holding something besides its sub-folders.
  std::vector<std::string> entries;
  for (std::size_t n = 0; n < listed_modules.size(); ++n)
    entries.push_back(listed_modules[n]->dir + "/\x01" + std::to_string(n));
  std::map<std::string, std::vector<const ModuleView*>, std::less<>> by_folder;
  std::vector<std::string> folder_of_module;
  for (std::size_t n = 0; n < listed_modules.size(); ++n) {
    const auto* m = listed_modules[n];
    // A module lying in the folder itself has no entry below it to go by, so it gets a marked key
    // made of its id. Such a key holds one module and is replaced by the plain id below, so the
    // mark stays out of the answer.
    const std::string key = m->dir == folder ? "\x02" + m->id : part_under(folder, entries[n], entries).first;
    by_folder[key].push_back(m);
    folder_of_module.push_back(key);
  }
  // A holding of one module goes by the module's id.
  std::map<std::string, std::vector<const ModuleView*>, std::less<>> holdings;
  qv_arch::graph::TextMap<std::string> holding_of;
  for (auto& [key, modules] : by_folder) {
    const std::string final_key = modules.size() == 1 ? modules.front()->id : key;
    for (const auto* m : modules) holding_of[m->id] = final_key;
    // Appending, and not assigning, keeps both groups if a module's id happens to equal the path
    // of another holding.
    auto& held = holdings[final_key];
    held.insert(held.end(), modules.begin(), modules.end());
  }
  const auto is_test = [&](std::string_view id) {
    if (tests) return false;
    const auto* m = view_module(view, id);
    return m && !app_or_library(m->kind);
  };
  std::map<std::pair<std::string, std::string>, std::uint64_t> between;
  std::map<std::string, std::uint64_t, std::less<>> uses;
  std::map<std::string, std::uint64_t, std::less<>> used_by;
  // Dependencies inside one holding are dropped. Across the folder's edge the outside module is
  // counted by itself, so three held modules depending on the same one give it 3 in uses.
  for (const auto& edge : end.graph.edges) {
    const auto from = holding_of.find(edge.from);
    const auto to = holding_of.find(edge.to);
    const bool from_held = from != holding_of.end();
    const bool to_held = to != holding_of.end();
    if (from_held && to_held) {
      if (from->second != to->second) ++between[{from->second, to->second}];
    } else if (to_held) {
      // left_out is a set, so a test counts once however many edges it has, and whether it lies in
      // the folder or only touches it from outside.
      if (is_test(edge.from))
        left_out.insert(edge.from);
      else
        ++used_by[edge.from];
    } else if (from_held) {
      if (is_test(edge.to))
        left_out.insert(edge.to);
      else
        ++uses[edge.to];
    }
  }
  qv_arch::graph::Texts keys;
  for (const auto& [key, modules] : holdings) keys.insert(key);
  Pairs pairs;
  for (const auto& [pair, count] : between) pairs.push_back(pair);
  const auto levels = layers_of(keys, pairs);
  const auto alone = [&](const std::string& key) -> const ModuleView* {
    const auto& modules = holdings.at(key);
    // Having one module is not enough: the key must also be its id before the holding is shown as
    // a module with its metrics and not as a folder.
    return modules.size() == 1 && modules.front()->id == key ? modules.front() : nullptr;
  };
  const auto display = [&](const std::string& key) {
    if (const auto* m = alone(key)) return m->name;
    return below(key, folder);
  };
  std::vector<std::pair<std::int64_t, Json>> rows;
  for (const auto& [key, modules] : holdings) {
    const auto level = levels.find(key);
    const Json layer = level == levels.end() ? Json(nullptr) : Json(level->second);
    Json row = Json::object();
    row["layer"] = layer;
    if (const auto* m = alone(key)) {
      row["change"] = std::string(qv_arch::graph::name(m->change));
      row["id"] = m->id;
      row["metrics"] = metrics_value(metrics_at(*m, end));
      row["name"] = m->name;
      row["what"] = std::string(qv_arch::graph::name(m->kind));
    } else {
      row["at"] = key;
      row["changed"] = std::ranges::count_if(modules, [](const ModuleView* m) { return m->change != qv_arch::Change::same; });
      row["modules"] = modules.size();
      row["name"] = below(key, folder);
      row["what"] = std::ranges::find(view.repositories, key) != view.repositories.end() ? "repository" : "folder";
    }
    // The sort key stands apart from the row, which shows null for a missing layer while sorting
    // it as -1, below the bottom layer.
    rows.emplace_back(level == levels.end() ? -1 : static_cast<std::int64_t>(level->second), std::move(row));
  }
  std::ranges::stable_sort(rows, std::greater<>{}, &std::pair<std::int64_t, Json>::first);
  Json holds = Json::array();
  for (auto& [layer, row] : rows) holds.push_back(std::move(row));

  std::vector<std::pair<std::uint64_t, Json>> links;
  for (const auto& [pair, count] : between)
    links.emplace_back(count, Json{{"dependencies", count}, {"from", display(pair.first)}, {"to", display(pair.second)}});
  const auto outside = [&](const std::map<std::string, std::uint64_t, std::less<>>& counts) {
    std::vector<std::pair<std::uint64_t, Json>> found;
    for (const auto& [id, count] : counts) {
      const auto* m = view_module(view, id);
      found.emplace_back(count, Json{{"dependencies", count},
                                     {"dir", m ? Json(m->dir) : Json(nullptr)},
                                     {"id", id},
                                     {"name", m ? Json(m->name) : Json(nullptr)}});
    }
    return listed(rows_by_count(std::move(found)), 40);
  };
  Json answer = Json::object();
  answer["between"] = rows_by_count(std::move(links));
  answer["end"] = std::string(end.name);
  answer["holds"] = std::move(holds);
  answer["note"] = folder_note;
  answer["place"] = folder.empty() ? std::string("the project's top") : std::string(folder);
  answer["testsLeftOut"] = left_out.size();
  answer["usedBy"] = outside(used_by);
  answer["uses"] = outside(uses);
  answer["what"] = "folder";
  return answer;
}

Json types_answer(const View& view, const End& end, const ModuleView& module, bool tests) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, Json>> rows;
  for (const auto& node : end.code.types) {
    if (node.module != module.id || (node.test && !tests)) continue;
    std::set<std::string, std::less<>> users;
    std::set<std::string, std::less<>> others;
    std::uint64_t from_others = 0;
    for (const auto& edge : end.code.edges_to(node.id)) {
      // One user can have several edges to the same type, for example by inheriting and by using
      // it, and must count once. Two users in another module and one in this give usedBy 3,
      // fromOtherModules 2 and otherModules 1.
      if (!users.insert(edge.from).second) continue;
      const auto owner = end.code.module_of(edge.from);
      // A user whose owner is not known counts in usedBy but not among the other modules.
      if (owner && *owner != module.id) {
        ++from_others;
        others.insert(std::string(*owner));
      }
    }
    Json names = Json::array();
    for (const auto& id : others) {
      // The ids come from a sorted set, so the eight named are the first by id, not those that use
      // the type most.
      if (names.size() == 8) break;
      names.push_back(module_name(view, id));
    }
    rows.emplace_back(from_others, users.size(),
                      Json{{"abstract", node.abstract_},
                           {"file", node.file},
                           {"fromOtherModules", from_others},
                           {"id", node.id},
                           {"line", node.line},
                           {"modules", std::move(names)},
                           {"otherModules", others.size()},
                           {"type", node.qualified},
                           {"usedBy", users.size()},
                           {"what", std::string(node.word)}});
  }
  std::ranges::stable_sort(rows, [](const auto& a, const auto& b) {
    // Comparing the two counts with > puts the largest first, and the number of all users decides
    // between types that equally many outside types use.
    return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
  });
  Json types = Json::array();
  for (auto& row : rows) types.push_back(std::move(std::get<2>(row)));
  return Json{{"end", std::string(end.name)}, {"module", module.name}, {"note", types_note}, {"types", std::move(types)}};
}

constexpr std::string_view table_note =
    "Every module under the place, the highest layer first: what depends on more is higher. here: the modules it "
    "depends on (or that depend on it) under the same place; beyond: the others. counts: as a module's own answer "
    "counts its neighbours. mainSequence: a, its abstract types of all but enums, and d, its distance from a + "
    "instability = 1 (near a 0 and instability 0, the zone of pain). moduleFindings: its findings between modules; "
    "the code's are architecture findings: \"all\" with at.";
constexpr std::string_view module_note =
    "typeUses: how many pairs (a type of the depending module, a type of the other) there are where the first uses "
    "the second; declared: whether the build files say it depends on it (a module used without that is used by its "
    "code all the same, and one declared with 0 typeUses is used by nothing of its code). metrics ca and ce count "
    "what the build files declare between modules not tests; counts count the modules listed: usedByDeclared and "
    "dependsOnDeclared what the build files declare, usedBy and dependsOn that and what the code uses without it, "
    "instabilityWithCodeUses the instability of both together. unstable: it points at a module less stable than "
    "this one (whose instability is higher). Visibility: public, hidden (public to the compiler, kept to its module "
    "by a convention such as a detail namespace), internal (its module only), private. projectLayer: 0 at the "
    "bottom of the whole project; a layer in `inside` is within the module. Give at=<module>/<folder or file> to "
    "look further in, architecture_type for a type.";

// The declared pairs and the code's module uses of one end, together.
struct Uses {
  // Gives for a pair (depending module, other module) the number that module_place reports as
  // typeUses.
  ModuleUses code;
  std::set<std::pair<std::string, std::string>> declared;
  std::set<std::pair<std::string, std::string>> all;
};

Uses uses_at(const End& end) {
  Uses uses{module_uses(end.code), {}, {}};
  for (const auto& edge : end.graph.edges) uses.declared.emplace(edge.from, edge.to);
  // The union counts a pair once when it is both declared and used by code, so neighbour counts
  // made from it are not doubled.
  uses.all = uses.declared;
  for (const auto& [pair, count] : uses.code) uses.all.insert(pair);
  return uses;
}

// A module's neighbours over all pairs, tests and examples left out unless asked.
struct Neighbours {
  // Both lists keep the whole pair in the order (from, to), since module_place needs it to look up
  // the declaration and the type uses.
  std::vector<std::pair<std::string, std::string>> depends_on;
  std::vector<std::pair<std::string, std::string>> used_by;
  std::uint64_t depends_declared = 0;
  std::uint64_t used_declared = 0;
  std::uint64_t tests_left_out = 0;
};

Neighbours neighbours(const View& view, const Uses& uses, std::string_view id, bool tests) {
  Neighbours found;
  for (const auto& pair : uses.all) {
    // A pair of the module with itself would count on the depending side only, because this side
    // is tested first.
    const bool from_here = pair.first == id;
    if (!from_here && pair.second != id) continue;
    const auto& other = from_here ? pair.second : pair.first;
    const auto* m = view_module(view, other);
    if (!tests && m && !app_or_library(m->kind)) {
      ++found.tests_left_out;
      continue;
    }
    const bool declared = uses.declared.contains(pair);
    if (from_here) {
      found.depends_on.push_back(pair);
      // Adding the bool adds 1 for a declared pair and 0 for one found only in code.
      found.depends_declared += declared;
    } else {
      found.used_by.push_back(pair);
      found.used_declared += declared;
    }
  }
  return found;
}

Json counts_of(const Neighbours& n) {
  const auto depends = n.depends_on.size();
  const auto used = n.used_by.size();
  Json instability = nullptr;
  // Without neighbours the ratio would be 0 divided by 0, so it stays null. Otherwise it is
  // rounded to two places: 1 dependency and 2 users give 1 / 3, shown as 0.33.
  if (depends + used > 0)
    instability = std::round(static_cast<double>(depends) / static_cast<double>(depends + used) * 100.0) / 100.0;
  return Json{{"dependsOn", depends},
              {"dependsOnDeclared", n.depends_declared},
              {"instabilityWithCodeUses", instability},
              {"usedBy", used},
              {"usedByDeclared", n.used_declared}};
}

struct TypeCounts {
  std::uint64_t types = 0;
  // The base for the share of abstract types. With 10 types of which 2 are enums and 4 others
  // abstract, the share is taken of 8.
  std::uint64_t non_enum = 0;
  std::uint64_t abstract_ = 0;
};

TypeCounts type_counts(const CodeGraph& code, std::string_view id) {
  TypeCounts counts;
  for (const auto& node : code.types) {
    // Test types stay out whatever the tests argument says, so abstractness does not move with
    // that filter.
    if (node.module != id || node.test) continue;
    ++counts.types;
    if (node.kind == qv_arch::code::TypeKind::enum_) continue;
    ++counts.non_enum;
    if (node.abstract_) ++counts.abstract_;
  }
  return counts;
}

std::optional<double> instability_at(const ModuleView& m, const End& end) {
  const auto& metrics = metrics_at(m, end);
  return metrics ? std::optional<double>(metrics->instability) : std::nullopt;
}

bool finding_of(const qv_arch::Finding& finding, std::string_view id) {
  return std::ranges::find(finding.modules, id) != finding.modules.end();
}

// Lists the modules under the folder one by one, not grouped by sub-folder. The ids to list are
// settled first, because whether a neighbour is here or beyond can only be told once all are
// known.
Json folder_modules(const View& view, const End& end, std::string_view folder, const Json& args) {
  const auto tests_it = args.find("tests");
  const bool tests = tests_it != args.end() && tests_it->is_boolean() && tests_it->get<bool>();
  const Uses uses = uses_at(end);
  std::set<std::string, std::less<>> listed_ids;
  std::uint64_t left_out = 0;
  for (const auto& m : view.modules) {
    if (!in_folder(m.dir, folder)) continue;
    if (!tests && !app_or_library(m.kind)) ++left_out;
    if (end.graph.module(m.id) && (tests || app_or_library(m.kind))) listed_ids.insert(m.id);
  }
  // Every module's types counted in one walk of the code graph.
  qv_arch::graph::TextMap<TypeCounts> per_module;
  for (const auto& node : end.code.types) {
    // These conditions must stay the same as in type_counts, or a module's mainSequence would
    // differ between this table and its own answer.
    if (node.test || !listed_ids.contains(node.module)) continue;
    auto& counts = per_module[node.module];
    ++counts.types;
    if (node.kind == qv_arch::code::TypeKind::enum_) continue;
    ++counts.non_enum;
    if (node.abstract_) ++counts.abstract_;
  }
  std::vector<std::pair<std::uint64_t, Json>> rows;
  for (const auto& m : view.modules) {
    if (!listed_ids.contains(m.id)) continue;
    const auto counted = per_module.find(m.id);
    const TypeCounts counts = counted == per_module.end() ? TypeCounts{} : counted->second;
    Json depends{{"beyond", 0}, {"here", 0}};
    Json used{{"beyond", 0}, {"here", 0}};
    // These two splits count declared dependencies only, while counts goes over uses.all and so
    // takes in what the code uses undeclared. The numbers of one row can therefore differ.
    for (const auto& edge : end.graph.edges) {
      if (edge.from == m.id) {
        auto& slot = depends[listed_ids.contains(edge.to) ? "here" : "beyond"];
        slot = slot.get<std::uint64_t>() + 1;
      }
      if (edge.to == m.id) {
        auto& slot = used[listed_ids.contains(edge.from) ? "here" : "beyond"];
        slot = slot.get<std::uint64_t>() + 1;
      }
    }
    rows.emplace_back(m.level, Json{{"change", std::string(qv_arch::graph::name(m.change))},
                                    {"counts", counts_of(neighbours(view, uses, m.id, tests))},
                                    {"dependsOn", std::move(depends)},
                                    {"dir", m.dir},
                                    {"id", m.id},
                                    {"kind", std::string(qv_arch::graph::name(m.kind))},
                                    {"mainSequence", sequence(counts.abstract_, counts.non_enum, instability_at(m, end))},
                                    {"metrics", metrics_value(metrics_at(m, end))},
                                    {"moduleFindings", std::ranges::count_if(view.findings, [&](const auto& f) {
                                       return finding_of(f, m.id);
                                     })},
                                    {"name", m.name},
                                    {"projectLayer", m.level},
                                    {"usedBy", std::move(used)}});
  }
  std::ranges::stable_sort(rows, std::greater<>{}, &std::pair<std::uint64_t, Json>::first);
  std::vector<Json> kept;
  const auto zone = text_arg(args, "zone");
  for (auto& [layer, row] : rows)
    if (!zone || (row["mainSequence"].contains("zone") && row["mainSequence"]["zone"] == *zone))
      kept.push_back(std::move(row));
  if (text_arg(args, "sort") == "distance") {
    const auto distance = [](const Json& row) {
      const auto& d = row["mainSequence"].value("d", Json(nullptr));
      // A row without a numeric distance sorts as -1. Equal distances keep the order by layer from
      // the sort above.
      return d.is_number() ? d.get<double>() : -1.0;
    };
    std::ranges::stable_sort(kept, std::greater<>{}, distance);
  }
  return Json{{"end", std::string(end.name)},
              {"modules", Json(std::move(kept))},
              {"note", table_note},
              {"place", folder.empty() ? std::string("the project's top") : std::string(folder)},
              {"testsLeftOut", tests ? 0 : left_out}};
}

Json module_place(const View& view, const End& end, const ModuleView& m, const Json& args) {
  const auto tests_it = args.find("tests");
  const bool tests = tests_it != args.end() && tests_it->is_boolean() && tests_it->get<bool>();
  const bool only_dependencies = text_arg(args, "only") == "dependencies";
  const Uses uses = uses_at(end);
  const Neighbours n = neighbours(view, uses, m.id, tests);
  // Joins three sources for one neighbour: the declared pairs, the type uses in code and the edge
  // in the view. A pair that is declared but unused has declared true and typeUses 0.
  const auto row_of = [&](const std::pair<std::string, std::string>& pair, const std::string& other) {
    const auto* o = view_module(view, other);
    const auto count = uses.code.find(pair);
    Json row{{"declared", uses.declared.contains(pair)},
             {"dir", o ? Json(o->dir) : Json(nullptr)},
             {"id", other},
             {"kind", o ? Json(std::string(qv_arch::graph::name(o->kind))) : Json(nullptr)},
             {"name", o ? Json(o->name) : Json(nullptr)},
             {"typeUses", count == uses.code.end() ? 0 : count->second}};
    // change, cycle and unstable are written only when they hold, so a missing key means no. The
    // first edge for the pair settles it.
    for (const auto& edge : view.edges) {
      if (edge.from != pair.first || edge.to != pair.second) continue;
      if (edge.change != qv_arch::Change::same) row["change"] = std::string(qv_arch::graph::name(edge.change));
      if (edge.cycle) row["cycle"] = true;
      if (edge.unstable) row["unstable"] = true;
      break;
    }
    // The count is read while the arguments are evaluated, before the pair's constructor takes the
    // contents out of row; std::move by itself moves nothing.
    return std::pair<std::uint64_t, Json>(row["typeUses"].get<std::uint64_t>(), std::move(row));
  };
  std::vector<std::pair<std::uint64_t, Json>> depends;
  for (const auto& pair : n.depends_on) depends.push_back(row_of(pair, pair.second));
  std::vector<std::pair<std::uint64_t, Json>> used;
  for (const auto& pair : n.used_by) used.push_back(row_of(pair, pair.first));

  const auto counts = type_counts(end.code, m.id);
  Json abstract_ones = Json::array();
  // The same conditions as for abstract_ in type_counts, so this list is as long as the
  // abstractTypes number until map_report pages it.
  for (const auto& node : end.code.types)
    if (node.module == m.id && !node.test && node.kind != qv_arch::code::TypeKind::enum_ && node.abstract_)
      abstract_ones.push_back(
          Json{{"file", node.file}, {"line", node.line}, {"name", node.name}, {"what", std::string(node.word)}});
  Json findings = Json::array();
  for (const auto& finding : view.findings)
    if (finding_of(finding, m.id)) findings.push_back(qv_arch::graph::view::to_value(finding));
  // Null if the module does not exist at this end, which leaves buildFile null while the rest
  // still comes from the view.
  const auto* module = end.graph.module(m.id);

  Json answer{{"abstractTypes", counts.abstract_},
              {"buildFile", module ? Json(module->build_file) : Json(nullptr)},
              {"change", std::string(qv_arch::graph::name(m.change))},
              {"counts", counts_of(n)},
              {"dependsOn", listed(rows_by_count(std::move(depends)), 60)},
              {"dir", m.dir},
              {"end", std::string(end.name)},
              {"id", m.id},
              {"kind", std::string(qv_arch::graph::name(m.kind))},
              {"mainSequence", sequence(counts.abstract_, counts.non_enum, instability_at(m, end))},
              {"metrics", metrics_value(metrics_at(m, end))},
              {"module", m.name},
              {"note", module_note},
              {"projectLayer", m.level},
              {"testsLeftOut", tests ? 0 : n.tests_left_out},
              {"types", counts.types},
              {"usedBy", listed(rows_by_count(std::move(used)), 60)}};
  // Asking for dependencies only also saves the work of inside_place, which goes through all
  // types, files and edges of the code graph.
  if (!only_dependencies) {
    answer["abstractOnes"] = std::move(abstract_ones);
    answer["findings"] = listed(std::move(findings), 30);
    // The empty part makes this the whole module. Only what it holds and the pairs between are
    // taken, as findings and neighbours are already answered here at module level.
    const Json top = inside_place(view, end.code, m, "", tests, end.name);
    answer["inside"] = Json{{"between", top.value("between", Json(nullptr))}, {"holds", top.value("holds", Json(nullptr))}};
  }
  if (!m.dir.empty()) {
    const auto more = std::ranges::count_if(view.modules, [&](const ModuleView& o) {
      // Only modules present at this end and strictly below the directory count, so this module is
      // not counted as one of its own sub-modules. The slash added to at makes place choose the
      // folder.
      return end.graph.module(o.id) && starts_under(o.dir, m.dir);
    });
    if (more >= 1)
      answer["alsoAFolder"] =
          Json{{"at", m.dir + "/"}, {"moreModules", more}, {"note", "its folder holds other modules: give at ending in /"}};
  }
  return answer;
}
}  // namespace

Answer map_report(const View& view, const Ends& ends, const Json& args) {
  // Arguments that are not an object are treated as none given. The conditional makes a temporary
  // object, and binding it to the reference keeps it alive to the end of the function.
  const Json& given = args.is_object() ? args : Json::object();
  auto end = ends.at(given);
  if (!end) return std::unexpected(end.error());
  const std::string at = text_arg(given, "at").value_or("");
  const auto tests_it = given.find("tests");
  const bool tests = tests_it != given.end() && tests_it->is_boolean() && tests_it->get<bool>();
  const auto view_arg = text_arg(given, "view");
  auto found = place(view, end->code, at);
  if (!found) {
    const bool after = end->name == "after";
    const std::string other = after ? "before" : "after";
    // The second lookup only makes the message more helpful: a place that exists at the other end
    // is still an error, but one that says which end to ask for.
    if (place(view, after ? ends.before_code : ends.after_code, at))
      return std::unexpected(found.error() + "; it is there " + other + " the change (end: " + other + ")");
    return std::unexpected(found.error());
  }
  Json answer;
  if (const auto* folder = std::get_if<FolderPlace>(&*found)) {
    // Only "modules" changes the answer for a folder; any other view, "types" included, gives the
    // grouped one.
    answer = view_arg == "modules" ? folder_modules(view, *end, folder->path, given)
                                   : folder_answer(view, *end, folder->path, tests);
  } else if (const auto* module = std::get_if<ModulePlace>(&*found)) {
    if (view_arg == "types")
      answer = types_answer(view, *end, *module->module, tests);
    else if (view_arg == "modules")
      answer = folder_modules(view, *end, module->module->dir, given);
    else
      answer = module_place(view, *end, *module->module, given);
  } else {
    const auto& inside = std::get<InsidePlace>(*found);
    answer = inside_place(view, end->code, *inside.module, inside.path, tests, end->name);
  }
  // One offset serves all lists of the answer, so a later page moves on in each of them at once.
  // The default limit is applied per list.
  const auto offset = count_arg(given, "offset").value_or(0);
  const auto limit = count_arg(given, "limit");
  if (answer.contains("between")) page(answer["between"], offset, limit.value_or(60));
  // module_place puts its pairs one level down, under inside, so they need a step of their own.
  // The contains tests matter because operator[] on a JSON object would add a missing key as null.
  if (answer.contains("inside") && answer["inside"].is_object() && answer["inside"].contains("between"))
    page(answer["inside"]["between"], offset, limit.value_or(60));
  for (const char* key : {"modules", "types", "abstractOnes"})
    if (answer.contains(key) && answer[key].is_array()) page(answer[key], offset, limit.value_or(40));
  return answer;
}

}  // namespace qv_client_core::architecture::tools
