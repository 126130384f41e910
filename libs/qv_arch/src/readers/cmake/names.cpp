#include <algorithm>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/cmake/reading.hpp"
#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

// How many "/"-separated parts two folders share from the start; the top and
// the top share one (the empty part).
std::size_t shared_depth(std::string_view a, std::string_view b) {
  std::size_t shared = 0;
  while (true) {
    const auto a_end = std::min(a.find('/'), a.size());
    const auto b_end = std::min(b.find('/'), b.size());
    if (a.substr(0, a_end) != b.substr(0, b_end)) return shared;
    ++shared;
    if (a_end == a.size() || b_end == b.size()) return shared;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// The items of a $<LINK_LIBRARY:feature,a,b> or $<LINK_GROUP:...> wrapper; none when it is no such wrapper.
std::optional<std::vector<std::string_view>> feature_items(std::string_view text, std::string_view prefix) {
  if (text.size() <= prefix.size() || !text.starts_with(prefix) || !text.ends_with('>')) return std::nullopt;
  auto inside = text.substr(prefix.size(), text.size() - prefix.size() - 1);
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

std::string target_id(const Target& target) {
  return "cmake:" + (target.folder.empty() ? std::string(".") : target.folder) + "#" + target.name;
}

std::optional<std::string> one(std::span<const Target* const> targets) {
  std::vector<std::string> ids;
  for (const auto* target : targets) ids.push_back(target_id(*target));
  std::ranges::sort(ids);
  const auto [end, last] = std::ranges::unique(ids);
  ids.erase(end, last);
  if (ids.size() != 1) return std::nullopt;
  return std::move(ids.front());
}

Names::Names(const std::vector<Target>& targets, const TextMap<std::string>& alias_table, const TextSet& namespace_set)
    : aliases(alias_table), namespaces(namespace_set) {
  for (const auto& target : targets) by_name[target.name].push_back(&target);
}

std::optional<std::string> Names::pick(std::string_view name, std::string_view from) const {
  const auto entry = by_name.find(name);
  if (entry == by_name.end() || entry->second.empty()) return std::nullopt;
  std::size_t best = 0;
  for (const auto* target : entry->second) best = std::max(best, shared_depth(from, target->folder));
  std::vector<const Target*> near;
  for (const auto* target : entry->second)
    if (shared_depth(from, target->folder) == best) near.push_back(target);
  if (auto id = one(near)) return id;
  // Of targets equally near, the one its folder's own build file declares.
  std::erase_if(near, [](const Target* target) { return path::parent(target->file) != target->folder; });
  return one(near);
}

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
  if (call.keywords.contains(std::string(argument))) return true;
  if (argument.size() < 2 || !words::keyword_like(argument)) return false;
  return !by_name.contains(argument) && !aliases.contains(argument);
}

std::vector<std::string_view> linked(std::string_view text) {
  auto items = feature_items(text, "$<LINK_LIBRARY:");
  if (!items) items = feature_items(text, "$<LINK_GROUP:");
  if (!items) {
    constexpr std::string_view build = "$<BUILD_INTERFACE:";
    if (text.size() > build.size() && text.starts_with(build) && text.ends_with('>')) {
      items = {{text.substr(build.size(), text.size() - build.size() - 1)}};
    } else {
      items = {{text}};
    }
  }
  std::erase_if(*items, [](std::string_view item) { return item.empty() || is_keyword(item); });
  return std::move(*items);
}

}  // namespace qv_arch::readers::cmake
