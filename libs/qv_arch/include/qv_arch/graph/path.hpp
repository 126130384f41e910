#pragma once
// Project-relative paths with "/" between their parts, whatever a build file
// wrote. Nothing here touches the disk: these are operations on texts.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv_arch::path {

// The folder of a path: its part before the last "/", empty when it has none.
std::string_view parent(std::string_view path);
// The part after the last "/", or the whole path.
std::string_view file_name(std::string_view path);

// A reference written in a build file, taken from `folder`. None for an
// absolute reference (a leading "/" or a drive letter) and for one that climbs
// above the project's top, so that nothing a manifest names lies outside it.
std::optional<std::string> join(std::string_view folder, std::string_view reference);

// Whether `path` matches `pattern`: "*" and "?" within one part, a whole part
// "**" across any number of parts; empty and "." parts are ignored on both sides.
bool glob(std::string_view pattern, std::string_view path);
bool parts_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path);
bool part_match(std::string_view pattern, std::string_view part);

}  // namespace qv_arch::path
