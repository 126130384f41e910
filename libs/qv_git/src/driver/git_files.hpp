#pragma once
// The small files of a git folder (a `.git` file, `commondir`, HEAD, a loose
// ref) read as git reads them, and the folders git takes for git folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_git::driver {

// The whole of a small file; none when it cannot be read.
std::optional<std::string> small_file(const std::filesystem::path& path);

bool folder_exists(const std::filesystem::path& path);
bool file_exists(const std::filesystem::path& path);

// A folder git takes for a git folder: objects, refs and a HEAD.
bool git_folder(const std::filesystem::path& path);

// A path named in a git file: relative to the folder holding that file; empty
// where nothing is there.
std::filesystem::path placed(const std::filesystem::path& base, std::string_view text);

// A one-line file's line: one line feed at its end, and nothing else to trim.
std::optional<std::string_view> one_line(std::string_view content);

}  // namespace qv_git::driver
