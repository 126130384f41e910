/*
 * Finds modules, folders, types, files and members by name and ranks them in one list. find_report
 * reads the arguments, gathers hits of each sort into a vector and sorts it by rank. If nothing
 * matches, it looks at the other end of the change and then asks closest, which calls find_report
 * again with shorter prefixes. The two call each other, and the `closest: false` argument ends
 * that after one round. Names are compared in lower case, so a query has to be lowered before it
 * gets to the ranking.
 */
#include "qv_client_core/architecture/arch_tools_find.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

#include "qv_sync/search.hpp"

namespace qv_client_core::architecture::tools {

namespace {

// Caps both the hits at the asked end and those offered from the other end.
constexpr std::size_t shown = 40;

constexpr std::string_view note =
    "Give a module's or folder's `at` to architecture_map, a file's too; a type's or a member's `type` to "
    "architecture_type. kind (module, folder, file, type, class, interface, ..., member) and module narrow it.";

std::string_view last_part(std::string_view path) {
  auto cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The entry is made only for a match: a search ranks every name of the tree,
// and almost none match.
template <class Entry>
std::optional<Hit> ranked(std::string_view query, std::string_view name, std::uint64_t offset, Entry entry) {
  // The offset ranks some sorts of name behind others: a file named exactly as the query gets 0 +
  // 1 and so ties with a type that merely starts with it. A lower rank is better.
  auto rank = Search::rank(query, name);
  if (!rank) return std::nullopt;
  return Hit{*rank + offset, entry()};
}

// Code points of a UTF-8 text, and the first `count` of them.
std::size_t characters(std::string_view text) {
  // Continuation bytes in UTF-8 have the form 10xxxxxx, so counting the other bytes counts the
  // code points: "é" is two bytes but one character.
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    // Stops at the first byte of the character after the last one wanted, so no character is cut
    // in half: two characters of "aéb" are the three bytes of "aé". A count beyond the text gives
    // all of it.
    if ((text[at] & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, at);
}

// An empty text counts as blank too.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

bool searches(const Search& search, std::string_view kind) { return !search.kind || *search.kind == kind; }
bool in_module(const Search& search, std::string_view module) { return !search.module || *search.module == module; }

void add(std::vector<Hit>& hits, std::optional<Hit> hit) {
  if (hit) hits.push_back(std::move(*hit));
}

void module_candidates(const Search& search, const View& view, const End& end, std::vector<Hit>& hits) {
  // Asking for the contents of a module rules out modules themselves as hits; folders are treated
  // likewise.
  if (search.module || !searches(search, "module")) return;
  for (const auto& module : view.modules) {
    // The view's modules need not exist at the end searched, so each is checked against that end's
    // graph.
    if (end.graph.module(module.id) != nullptr) add(hits, find_hits::module_hit(search.query, module));
  }
}

void folder_candidates(const Search& search, const View& view, std::vector<Hit>& hits) {
  if (search.module || !searches(search, "folder")) return;
  std::set<std::string, std::less<>> folders;
  for (const auto& module : view.modules) {
    std::string_view dir = module.dir;
    if (dir.empty()) continue;
    folders.emplace(dir);
    // Adds each parent folder: "libs/core/src" also gives "libs/core" and "libs". The test for cut
    // > 0 keeps a leading slash from adding an empty name, and the set holds parents shared by
    // several modules once.
    for (auto cut = dir.rfind('/'); cut != std::string_view::npos && cut > 0; cut = dir.rfind('/')) {
      dir = dir.substr(0, cut);
      folders.emplace(dir);
    }
  }
  for (const auto& folder : folders) add(hits, find_hits::folder_hit(search.query, folder));
}

void type_candidates(const Search& search, const View& view, const CodeGraph& code, std::vector<Hit>& hits) {
  for (const auto& type : code.types) {
    // The kind "type" takes in all types, whereas a narrower word has to equal the type's own.
    bool kind = !search.kind || *search.kind == "type" || *search.kind == type.word;
    if (kind && in_module(search, type.module)) add(hits, find_hits::type_hit(search.query, view, type));
  }
}

void member_candidates(const Search& search, const View& view, const CodeGraph& code, std::vector<Hit>& hits) {
  if (!searches(search, "member")) return;
  for (const auto& type : code.types) {
    if (!in_module(search, type.module)) continue;
    for (const auto& member : type.members) add(hits, find_hits::member_hit(search.query, view, type, member));
  }
}

Json entries(std::vector<Hit>& hits) {
  Json all = Json::array();
  for (auto& hit : hits) all.push_back(std::move(hit.entry));
  return all;
}

std::optional<std::string> text_argument(const Json& args, std::string_view key) {
  auto at = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || at == args.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

// A missing argument becomes null. Passed on in an inner search, null is not a string, so
// text_argument treats it as not given.
Json argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto at = args.find(key);
  return at == args.end() ? Json(nullptr) : *at;
}

}  // namespace

std::optional<std::uint64_t> Search::rank(std::string_view query, std::string_view name) {
  // Only the name is lowered here; a query with capitals would not match. For the query "graph",
  // "Graph" gives 0, "GraphView" 1 and "CodeGraph" 2.
  auto lowered = qv_sync::search::lower(name);
  if (lowered == query) return 0;
  if (lowered.starts_with(query)) return 1;
  if (lowered.find(query) != std::string::npos) return 2;
  return std::nullopt;
}

std::vector<Hit> Search::files(const Search& search, const View& view, const CodeGraph& code) {
  std::vector<Hit> hits;
  if (search.kind && *search.kind != "file") return hits;
  std::set<std::pair<std::string, std::string>> pairs;
  // Only the files whose names match are gathered; the rest of the tree is passed over.
  auto keep = [&](const std::string& path, const std::string& module) {
    if (!in_module(search, module)) return;
    // A path listed in code.headers is replaced by the one it maps to before matching, so paths
    // that map to the same one in a module give a single hit.
    auto mapped = code.headers.find(path);
    const std::string& shown_path = mapped == code.headers.end() ? path : mapped->second;
    if (Search::rank(search.query, last_part(shown_path))) pairs.emplace(shown_path, module);
  };
  // Both lists are read, as a file may be known through its types or through its own entry; the
  // set removes the doubles.
  for (const auto& type : code.types) keep(type.file, type.module);
  for (const auto& file : code.files) keep(file.path, file.module);
  for (const auto& [path, module] : pairs) add(hits, find_hits::file_hit(search.query, view, path, module));
  return hits;
}

namespace find_hits {

std::optional<Hit> module_hit(std::string_view query, const ModuleView& module) {
  return ranked(query, module.name, 0, [&] {
    return Json{{"at", module.id},
                {"dir", module.dir},
                {"kind", qv_arch::graph::view::to_value(module.kind)},
                {"name", module.name},
                {"what", "module"}};
  });
}

// Ranked on the type's own name, so that an exact name comes first whatever
// scope the type is declared in; the entry shows the qualified name.
std::optional<Hit> type_hit(std::string_view query, const View& view, const TypeNode& type) {
  return ranked(query, type.name, 0, [&] {
    return Json{{"file", type.file},
                {"line", type.line},
                {"module", module_name(view, type.module)},
                {"name", type.qualified},
                {"type", type.id},
                {"what", std::string(type.word)}};
  });
}

std::optional<Hit> file_hit(std::string_view query, const View& view, std::string_view path, std::string_view module) {
  return ranked(query, last_part(path), 1, [&] {
    std::string_view inside = path;
    auto owner = std::ranges::find(view.modules, module, &ModuleView::id);
    // The length check must come before the index into path. The slash check keeps a module in
    // "libs/a" from claiming "libs/ab/x.cpp". If the path is not under the module's folder, it is
    // shown whole.
    if (owner != view.modules.end() && path.size() > owner->dir.size() && path.starts_with(owner->dir) &&
        path[owner->dir.size()] == '/') {
      inside = path.substr(owner->dir.size() + 1);
    }
    auto name = module_name(view, module);
    return Json{{"at", name + "/" + std::string(inside)}, {"module", name}, {"name", path}, {"what", "file"}};
  });
}

std::optional<Hit> folder_hit(std::string_view query, std::string_view path) {
  return ranked(query, last_part(path), 1, [&] { return Json{{"at", path}, {"name", path}, {"what", "folder"}}; });
}

std::optional<Hit> member_hit(std::string_view query, const View& view, const TypeNode& type, const Member& member) {
  // Members rank two steps behind, so one named exactly as the query comes level with a type that
  // merely contains it.
  return ranked(query, member.name, 2, [&] {
    return Json{{"file", type.file},
                {"kind", std::string(qv_arch::code::name(member.kind))},
                {"line", member.line},
                {"module", module_name(view, type.module)},
                {"name", type.qualified + "." + member.name},
                {"type", type.id},
                {"what", "member"}};
  });
}

}  // namespace find_hits

Answer find_report(const View& view, const Ends& ends, const Json& args) {
  auto end = ends.at(args);
  if (!end) return std::unexpected(end.error());
  auto name = text_argument(args, "name");
  // A blank name is refused, since an empty query would match every name.
  if (!name || blank(*name)) return std::unexpected(std::string("give a name, or part of one"));
  Search search{.query = qv_sync::search::lower(*name)};
  if (auto kind = text_argument(args, "kind")) search.kind = qv_sync::search::lower(*kind);
  if (auto module = text_argument(args, "module")) {
    // The filter compares ids, so the name given is resolved first. An unknown module is an error
    // and not an empty result.
    auto named = module_named(view, *module);
    if (!named) return std::unexpected(named.error());
    search.module = (*named)->id;
  }

  std::vector<Hit> hits;
  // The order of these calls settles ties, because the sort below is stable: at equal rank modules
  // come first, then folders, types, files and members.
  module_candidates(search, view, *end, hits);
  folder_candidates(search, view, hits);
  type_candidates(search, view, end->code, hits);
  for (auto& hit : Search::files(search, view, end->code)) hits.push_back(std::move(hit));
  member_candidates(search, view, end->code, hits);
  std::ranges::stable_sort(hits, {}, &Hit::rank);

  Json answer = {{"end", end->name}, {"note", note}};
  // Looking further is the default; just an explicit false turns it off, as closest does for its
  // inner searches.
  bool looks_further = argument(args, "closest") != Json(false);
  if (hits.empty() && looks_further) {
    bool after = end->name == "after";
    // An exact look at the other end comes before shorter prefixes, so a name that the change
    // removed or added is reported as being there. Folders and members are not searched in this
    // step.
    End other{after ? ends.before : ends.after, after ? ends.before_code : ends.after_code, after ? "before" : "after"};
    std::vector<Hit> there;
    module_candidates(search, view, other, there);
    type_candidates(search, view, other.code, there);
    for (auto& hit : Search::files(search, view, other.code)) there.push_back(std::move(hit));
    if (there.size() > shown) there.resize(shown);
    if (!there.empty()) {
      return Json{{"end", end->name},
                  {"found", Json::array()},
                  {"foundThere", entries(there)},
                  {"nothingNamed", *name},
                  {"thereAtTheOtherEnd", other.name}};
    }
    // With three characters or fewer, closest would have no shorter prefix to try.
    if (characters(search.query) >= 4) {
      auto near = closest(view, ends, args, search.query, end->name);
      if (!near) return std::unexpected(near.error());
      if (*near) {
        return Json{{"closest", std::move(**near)}, {"end", end->name}, {"found", Json::array()}, {"nothingNamed", *name}};
      }
    }
  }
  answer["found"] = listed(entries(hits), shown);
  return answer;
}

std::expected<std::optional<Json>, std::string> closest(const View& view, const Ends& ends, const Json& args,
                                                         std::string_view query, std::string_view end) {
  std::size_t length = characters(query);
  std::size_t shortest = length >= 8 ? length / 2 : 3;
  // Tries prefixes from the longest down. Ten characters give 9 to 5, five give 4 and 3. The
  // decrement in the condition means that the full length, already searched, is skipped and the
  // shortest is included.
  for (std::size_t count = length; count-- > shortest;) {
    auto prefix = first_characters(query, count);
    // A prefix of white space names nothing; it must not turn the whole search into a refusal.
    if (blank(prefix)) continue;
    // Kind, module and end are carried over, so the suggestions keep to the same filters. The
    // false value stops the inner search from calling back here.
    Json inner = {{"closest", false},
                  {"end", end},
                  {"kind", argument(args, "kind")},
                  {"module", argument(args, "module")},
                  {"name", prefix}};
    auto answer = find_report(view, ends, inner);
    if (!answer) return std::unexpected(answer.error());
    const auto& found = (*answer)["found"];
    // A result list takes two forms: a plain array, or an object with a total where it was cut.
    // Both count as found.
    if ((found.is_array() && !found.empty()) || (found.is_object() && found.contains("total") && found["total"].is_number())) {
      return std::optional<Json>(found);
    }
  }
  // An empty optional means that no prefix matched. It is not an error, and the caller then
  // answers with an empty list.
  return std::optional<Json>();
}

}  // namespace qv_client_core::architecture::tools
