#pragma once
// Archives through libarchive: the gzip data the program carries, and the
// agent downloads unpacked into their folder, never outside it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv_agent::unpack {

enum class Kind { zip, tar_gz, tar_bz2, program };

// By the address's ending, before any "?" or "#", in any case.
Kind kind_of(std::string_view url);

std::expected<std::string, std::string> gunzip(const unsigned char* data, std::size_t size);

// Every entry of the archive at `archive` into `folder`. An entry whose path
// or link would leave `folder` fails the whole unpacking, as does a damaged
// archive.
std::expected<void, std::string> extract(const std::filesystem::path& archive, Kind kind,
                                         const std::filesystem::path& folder);
// The same for an archive held in memory.
std::expected<void, std::string> extract_bytes(std::string_view archive, Kind kind, const std::filesystem::path& folder);

// A relative path that stays inside its folder: not absolute, no "..".
bool stays_inside(const std::filesystem::path& path);

}  // namespace qv_agent::unpack
