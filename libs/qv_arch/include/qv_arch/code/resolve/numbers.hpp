#pragma once
// Numbers for the texts the resolver meets again and again (file paths, their
// folders, module ids), so that its tables compare and store small integers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_arch/code/resolve/index.hpp"

namespace qv_arch::code::resolve {

struct Numbers {
  // A file's own number, its folder's and its module's; -1 for a text without one.
  struct Place {
    std::int32_t file = -1;
    std::int32_t folder = -1;
    std::int32_t module = -1;

    bool operator==(const Place&) const = default;
  };

  std::vector<std::string_view> files;  // the owners' paths in order; a file's number is its position
  std::unordered_map<std::string_view, std::uint32_t> file_numbers;
  std::unordered_map<std::string_view, std::uint32_t> folder_numbers;  // in the order the files first name them
  std::unordered_map<std::string_view, std::uint32_t> module_numbers;  // in the graph's module order
  // Per module number, its place in the `reach` it was made with; none for a module it lacks.
  std::vector<std::optional<std::uint32_t>> reach_places;

  // Borrows the owners' paths and the graph's module ids, which must outlive the numbers.
  static Numbers new_(const Owners& owners, const graph::Graph& graph, const Reach& reach);

  static Place place(const Numbers& numbers, std::string_view path, std::string_view module);
};

// A key of a text and a number that is the same in every run: SipHash-1-3 under
// zero keys of the text, one 0xFF byte and the number as 8 little-endian bytes.
std::uint64_t of_part(std::string_view text, std::uint64_t number);

}  // namespace qv_arch::code::resolve
