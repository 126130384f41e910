#pragma once
// Putting paths of the working tree back as a snapshot holds them
// (`Repo::restore_snapshot_path`, `Repo::entry_from`).

#include <cstdint>
#include <filesystem>

#include "qv_git/repo.hpp"

namespace qv_git::restore {

// Makes `file` 0755 when `mode` is git's 100755; any other mode leaves its bits
// as they are. A failure is ignored: the content is what matters.
void set_mode(const std::filesystem::path& file, std::uint32_t mode);

}  // namespace qv_git::restore
