/*
 * Gives files, folders and modules dense numbers from zero, in the order they are first met, and
 * looks them up again by text. A text that was never numbered comes back as -1.
 */
#include "qv_arch/code/resolve/numbers.hpp"

#include "qv_arch/graph/path.hpp"
#include "qv_model/siphash.hpp"

namespace qv_arch::code::resolve {

namespace {

template <class Map>
std::int32_t number_of(const Map& map, std::string_view text) {
  const auto found = map.find(text);
  return found == map.end() ? -1 : static_cast<std::int32_t>(found->second);
}

}  // namespace

Numbers Numbers::new_(const Owners& owners, const graph::Graph& graph, const Reach& reach) {
  Numbers numbers;
  numbers.files.reserve(owners.size());
  for (const auto& [path, module] : owners) {
    numbers.file_numbers.emplace(path, static_cast<std::uint32_t>(numbers.files.size()));
    numbers.files.push_back(path);
    // The next number is the map's size, and emplace ignores a folder already held, so numbers
    // stay without gaps: a/x, a/y, b/z give a 0 and b 1.
    numbers.folder_numbers.emplace(path::parent(path), static_cast<std::uint32_t>(numbers.folder_numbers.size()));
  }
  for (const auto& module : graph.modules) {
    numbers.module_numbers.emplace(module.id, static_cast<std::uint32_t>(numbers.module_numbers.size()));
  }
  numbers.reach_places.reserve(graph.modules.size());
  for (const auto& module : graph.modules) numbers.reach_places.push_back(reach.position(module.id));
  return numbers;
}

Numbers::Place Numbers::place(const Numbers& numbers, std::string_view path, std::string_view module) {
  return {number_of(numbers.file_numbers, path), number_of(numbers.folder_numbers, path::parent(path)),
          number_of(numbers.module_numbers, module)};
}

std::uint64_t of_part(std::string_view text, std::uint64_t number) {
  qv_model::siphash::SipHasher13 hasher;
  hasher.write(text);
  // The byte 0xFF cannot occur in UTF-8, so it marks where the text ends and the number begins.
  hasher.write_u8(0xFF);
  hasher.write_u64_le(number);
  return hasher.finish();
}

}  // namespace qv_arch::code::resolve
