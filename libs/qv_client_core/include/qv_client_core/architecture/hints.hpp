#pragma once
// The include folders of a checkout's C and C++ build, from the compilation
// database its build wrote into the working folder (not the commit).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv_client_core::architecture {

// Larger databases are taken as unreadable: the folders they name are hints,
// not worth holding a gigabyte for.
inline constexpr std::uintmax_t kHintsFileLimit = 256ull << 20;

// The folders of the first readable "compile_commands.json": the checkout's
// own, then one in each folder directly below it, in listing order. Only
// regular files are opened (through a link too), so a FIFO or a device never
// holds the reading up; none readable gives no hints.
std::vector<std::string> include_hints(const std::filesystem::path& checkout);

}  // namespace qv_client_core::architecture
