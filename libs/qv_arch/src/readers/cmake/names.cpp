/*
 * Settles which target a name written in a link command means, seen from the folder that links.
 * Candidates sharing a name are narrowed by how near their folders lie, and an answer is given
 * only when a single id is left. Names tries the name as written, then its alias, then the part
 * after a known namespace prefix; resolve returns the one id found, while rivals follows the same
 * steps to report the ids that tie. linked stands apart: it unwraps the text of one link item into
 * plain names.
 */
#include <algorithm>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

// How many "/"-separated parts two folders share from the start; the top and
// the top share one (the empty part).
std::size_t shared_depth(std::string_view a, std::string_view b) {
  // "libs/a" and "libs/b" share 1, "" and "libs" share 0, since the empty part differs from
  // "libs".
  std::size_t shared = 0;
  while (true) {
    const auto a_end = std::min(a.find('/'), a.size());
    const auto b_end = std::min(b.find('/'), b.size());
    if (a.substr(0, a_end) != b.substr(0, b_end)) return shared;
    ++shared;
    // Stops once either path has no slash left; going on would remove a prefix longer than the
    // view.
    if (a_end == a.size() || b_end == b.size()) return shared;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// The items of a $<LINK_LIBRARY:feature,a,b> or $<LINK_GROUP:...> wrapper; none when it is no such wrapper.
std::optional<std::vector<std::string_view>> feature_items(std::string_view text, std::string_view prefix) {
  // The text must be longer than the prefix, or the length computed for the inside would wrap
  // below zero.
  if (text.size() <= prefix.size() || !text.starts_with(prefix) || !text.ends_with('>')) return std::nullopt;
  auto inside = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  // What stands before the first comma is the feature, not an item; "a,b" after it gives "a" and
  // "b".
  const auto comma = inside.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> items;
  for (auto rest = inside.substr(comma + 1);;) {
    const auto next = rest.find(',');
    items.push_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return items;
}

}  // namespace

// The top folder, which is empty, is written as ".", so a target app there becomes "cmake:.#app".
std::string target_id(const Target& target) {
  return "cmake:" + (target.folder.empty() ? std::string(".") : target.folder) + "#" + target.name;
}

namespace {

// The distinct ids of the targets, sorted.
std::vector<std::string> ids_of(std::span<const Target* const> targets) {
  std::vector<std::string> ids;
  for (const auto* target : targets) ids.push_back(target_id(*target));
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::ranges::sort(ids);
  const auto [end, last] = std::ranges::unique(ids);
  ids.erase(end, last);
  return ids;
}

}  // namespace

// Counts ids, not targets: two declarations of one name in one folder still give an answer; an
// empty span gives none.
std::optional<std::string> one(std::span<const Target* const> targets) {
  auto ids = ids_of(targets);
  if (ids.size() != 1) return std::nullopt;
  return std::move(ids.front());
}

// by_name keeps pointers into the caller's vector, which must outlive this object and not be
// reallocated.
Names::Names(const std::vector<Target>& targets, const TextMap<std::string>& alias_table, const TextSet& namespace_set)
    : aliases(alias_table), namespaces(namespace_set) {
  for (const auto& target : targets) by_name[target.name].push_back(&target);
}

namespace {

// The targets of one name that a link from the folder may mean, nearest
// first; when they are of several ids, those its folder's own build file declares.
std::vector<const Target*> nearest(const std::vector<const Target*>& targets, std::string_view from) {
  std::size_t best = 0;
  for (const auto* target : targets) best = std::max(best, shared_depth(from, target->folder));
  std::vector<const Target*> near;
  for (const auto* target : targets)
    if (shared_depth(from, target->folder) == best) near.push_back(target);
  if (one(near)) return near;
  // Drops targets declared by a file outside their own folder, such as an included one. This may
  // leave nothing, which callers take as no answer.
  std::erase_if(near, [](const Target* target) { return path::parent(target->file) != target->folder; });
  return near;
}

}  // namespace

std::optional<std::string> Names::pick(std::string_view name, std::string_view from) const {
  const auto entry = by_name.find(name);
  if (entry == by_name.end() || entry->second.empty()) return std::nullopt;
  return one(nearest(entry->second, from));
}

std::vector<std::string> Names::rivals(std::string_view name, std::string_view from) const {
  auto of = [&](std::string_view written) -> std::vector<std::string> {
    const auto entry = by_name.find(written);
    if (entry == by_name.end()) return {};
    auto ids = ids_of(nearest(entry->second, from));
    return ids.size() > 1 ? ids : std::vector<std::string>{};
  };
  // Empty stands for both an unknown name and one with a single id, so the search goes on to the
  // alias in either case.
  if (auto ids = of(name); !ids.empty()) return ids;
  if (auto alias = aliases.find(name); alias != aliases.end())
    if (auto ids = of(alias->second); !ids.empty()) return ids;
  if (const auto colons = name.find("::"); colons != std::string_view::npos && namespaces.contains(name.substr(0, colons)))
    return of(name.substr(colons + 2));
  return {};
}

// An ambiguous name falls through to the next step just as an unknown one does. With "qv" a known
// namespace, "qv::core" is finally looked up as "core".
std::optional<std::string> Names::resolve(std::string_view name, std::string_view from) const {
  if (auto id = pick(name, from)) return id;
  if (auto alias = aliases.find(name); alias != aliases.end())
    if (auto id = pick(alias->second, from)) return id;
  if (const auto colons = name.find("::"); colons != std::string_view::npos) {
    if (namespaces.contains(name.substr(0, colons))) return pick(name.substr(colons + 2), from);
  }
  return std::nullopt;
}

bool Names::is_call_keyword(const Call& call, std::string_view argument) const {
  // The call's own keywords win even over a target of the same name; a word that merely looks like
  // a keyword yields to a known target or alias.
  if (call.keywords.contains(std::string(argument))) return true;
  if (argument.size() < 2 || !words::keyword_like(argument)) return false;
  return !by_name.contains(argument) && !aliases.contains(argument);
}

// The views returned point into the text passed in, so it must outlive them.
std::vector<std::string_view> linked(std::string_view text) {
  auto items = feature_items(text, "$<LINK_LIBRARY:");
  if (!items) items = feature_items(text, "$<LINK_GROUP:");
  if (!items) {
    constexpr std::string_view build = "$<BUILD_INTERFACE:";
    if (text.size() > build.size() && text.starts_with(build) && text.ends_with('>')) {
      // The inside of this wrapper stays one item and is not split at commas.
      items = {{text.substr(build.size(), text.size() - build.size() - 1)}};
    } else {
      items = {{text}};
    }
  }
  std::erase_if(*items, [](std::string_view item) { return item.empty() || is_keyword(item); });
  return std::move(*items);
}

}  // namespace qv_arch::readers::cmake
