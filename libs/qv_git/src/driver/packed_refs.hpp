#pragma once
// The packed-refs file, read once per version of it.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv_git::driver {

struct PackedRefs {
  std::map<std::string, std::string, std::less<>> ids;  // by ref name; a tag's peeled id is not kept
};

// The refs of the packed-refs file at `path` (none when it is absent), whose
// ids have `hex` digits; none when a line is not of a shape git writes.
std::optional<std::shared_ptr<const PackedRefs>> packed_refs(const std::filesystem::path& path, std::size_t hex);

}  // namespace qv_git::driver
