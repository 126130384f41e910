/*
 * Maps a path to its file number and a number to its facts, and widens a set of files along
 * exported imports that pass a name on. The walk takes files from a work list, asks the fact
 * lookup about each, and puts newly reached files into both the caller's set and the list.
 */
#include "qv_arch/code/resolve/resolver.hpp"

#include <algorithm>
#include <functional>

namespace qv_arch::code::resolve {

std::size_t TextPairHash::operator()(const std::pair<std::string, std::string>& pair) const {
  const std::size_t first = std::hash<std::string>{}(pair.first);
  return first ^ (std::hash<std::string>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

std::uint32_t Resolver::file_number(std::string_view path) const {
  const auto found = numbers.file_numbers.find(path);
  return found == numbers.file_numbers.end() ? NO_FILE : found->second;
}

const Facts* Resolver::facts_of(std::uint32_t file) const {
  if (file >= numbers.files.size() || !facts) return nullptr;
  const auto found = facts->find(std::string(numbers.files[file]));
  return found == facts->end() || !found->second ? nullptr : found->second.get();
}

void Resolver::follow(FileSet& set, std::string_view name) const {
  std::vector<std::pair<std::uint32_t, std::string_view>> work;
  work.reserve(set.size());
  for (const auto file : set) work.emplace_back(file, name);
  // After the starting files, a file is queued only when it is new to the set, so imports that
  // lead back in a circle end.
  while (!work.empty()) {
    const auto [file, wanted] = work.back();
    work.pop_back();
    const Facts* facts = facts_of(file);
    if (facts == nullptr) continue;
    // A file that declares the name itself ends its branch; its imports are not followed.
    if (std::ranges::any_of(facts->types, [&](const TypeFact& type) { return type.name == wanted; })) continue;
    for (std::size_t at = 0; at < facts->imports.size(); ++at) {
      const Import& import = facts->imports[at];
      if (!import.exported) continue;
      std::optional<std::string_view> passed;
      const auto& named = import.names;
      if (std::ranges::any_of(named, [](const Named& each) { return each.name == "*"; })) {
        passed = wanted;
      } else if (const auto by_alias = std::ranges::find(named, wanted, &Named::alias); by_alias != named.end()) {
        // An import of A as B passes a wanted B on as A, the name the next file knows.
        passed = by_alias->name;
      }
      if (!passed || file >= imports.size() || at >= imports[file].size()) continue;
      for (const auto next : imports[file][at]) {
        if (set.insert(next).second) work.emplace_back(next, *passed);
      }
    }
  }
}

}  // namespace qv_arch::code::resolve
