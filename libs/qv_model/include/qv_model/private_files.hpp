#pragma once
// Folders and files of their user's alone, whatever the umask: what the
// program keeps of its user (prompts, answers, tokens, code) is made for its
// owner only, as ssh keeps ~/.ssh, and a folder of the user's own that another
// user could read or change is narrowed to its owner.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv_model::private_files {

inline constexpr mode_t kFolderMode = 0700;
inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kProgramMode = 0700;

// Makes `folder` and each missing parent for its owner alone; what exists
// already is left as it is.
std::error_code make_folder(const std::filesystem::path& folder);

// ::open with close-on-exec; a file it creates is its owner's alone.
int open(const std::filesystem::path& file, int flags, mode_t mode = kFileMode);

// Writes `bytes` as the whole of `file`, which is then its owner's alone with
// `mode` (an existing one too).
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode = kFileMode);

// A mode changed to its owner's bits.
struct Narrowed {
  std::string name;  // the entry's name in its folder, empty for the folder itself
  mode_t from = 0;
  mode_t to = 0;
};

// `mode` with its owner's bits alone, when the group or everyone has any;
// none when it is its owner's alone already.
std::optional<mode_t> narrowed(mode_t mode);

// Narrows what is open as `fd` (as `info` found it) to its owner's bits when
// the group or everyone has any; the change made, none when none was needed.
std::expected<std::optional<Narrowed>, std::error_code> narrow(int fd, const struct stat& info, std::string name = {});

// An entry that belongs to another user.
struct Stranger {
  std::filesystem::path path;
  uid_t owner = 0;
};

// What keeping a folder private found and did.
struct Kept {
  std::vector<Narrowed> narrowed;   // the folder first, then its entries in the order met
  std::optional<Stranger> stranger;  // the first one met; nothing is narrowed after it
};

// Makes `folder` when it is missing, then narrows it and each of its own
// entries (files and folders, not what they hold) that reach beyond their
// owner; the folder or an entry of another user's stops it.
std::expected<Kept, std::error_code> keep_folder(const std::filesystem::path& folder);

// The folder "<name>-<uid>" under the system's temporary folder, its user's
// alone: made so when missing, narrowed when it is the user's own but open to
// others. One that is a link, no folder, or another user's (who could plant
// what an agent working there reads, or read what it writes) is passed over
// for a new folder of mkdtemp's, which no one else can have made.
std::expected<std::filesystem::path, std::error_code> own_temporary_folder(std::string_view name);

// "0755": a mode's permission bits as chmod takes them.
std::string mode_text(mode_t mode);

}  // namespace qv_model::private_files
