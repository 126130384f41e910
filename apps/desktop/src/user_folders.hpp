#pragma once
// The folders of the user's desktop that the shell names for its commands.

#include <expected>
#include <filesystem>
#include <string>

namespace quorvell {

// The XDG downloads folder, else the home folder; "unknown path" when neither is known.
std::expected<std::filesystem::path, std::string> downloads_folder();

}  // namespace quorvell
