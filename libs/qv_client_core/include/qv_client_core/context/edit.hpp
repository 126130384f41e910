#pragma once
// The window's file editor reads and writes a checkout's files directly,
// beside the agent. Every path stays inside the checkout; a write goes through
// only when the file on disk is still the one the editor read, which the
// version stamp tells.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/repo.hpp"

namespace qv_client_core::context::edit {

// Larger files are not read, so one read never holds more than this.
inline constexpr std::uint64_t kMaxFileBytes = 2'097'152;

// A file as the editor sees it. `text` has no leading byte-order mark and LF
// line ends; `version` stamps the bytes on disk. A removed file has both empty.
struct DiskFile {
  std::string path;  // as the caller gave it
  std::string text;
  std::string version;
  // {"path", "text", "version"}, in that order.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const DiskFile&, const DiskFile&) = default;
};

// One change the editor asks for.
struct FileWrite {
  std::string path;
  std::string version;  // what the editor read; empty: a new file, which must not exist
  std::string text;     // the whole new content, with LF line ends
  bool remove = false;
  // An object with "path", "version", "text" and an optional "remove", or an
  // array of those in that order.
  static std::expected<FileWrite, std::string> from_json(const nlohmann::ordered_json& value);
};

// A file outside the edited ones that uses a name.
struct NameUse {
  std::string path;
  std::uint64_t count = 0;  // its lines that hold the name as a whole word
  // {"path", "count"}, in that order.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const NameUse&, const NameUse&) = default;
};

class EditError {
 public:
  enum class Kind { Refused, Changed, Io, Git };

  // The message, shown unchanged.
  static EditError refused(std::string message) { return {Kind::Refused, std::move(message)}; }
  static EditError changed(std::string_view path) { return {Kind::Changed, std::string(path)}; }
  static EditError io(std::string_view path, const std::error_code& error);
  EditError(const qv_git::GitError& error) : kind_(Kind::Git), text_(error.text()) {}

  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  EditError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;  // the whole text, but only the path for `Changed`
};

template <class T>
using EditResult = std::expected<T, EditError>;

// FNV-1a 64 of the bytes as 16 lower-case hexadecimal digits, "-", the byte count.
std::string version_of(std::string_view bytes);

struct RawFile {
  std::string bytes;
  std::filesystem::path path;  // the resolved root joined with the path
};

// The bytes of a regular file inside the checkout: no link, no folder, no
// binary file, nothing over `kMaxFileBytes`.
EditResult<RawFile> read_raw(const std::filesystem::path& root, std::string_view path);
// The file as UTF-8 text for the editor.
EditResult<DiskFile> read_file(const std::filesystem::path& root, std::string_view path);
// Checks every write first and writes nothing when one fails; then writes them
// in order, each through a temporary file renamed into place, keeping an
// existing file's CR LF line ends and byte-order mark. One `DiskFile` per
// write, as read back.
EditResult<std::vector<DiskFile>> write_files(const std::filesystem::path& root, const std::vector<FileWrite>& files);
// The tracked files, submodules' included, whose lines hold `name` as a whole
// word, most uses first, leaving out the paths in `except`.
EditResult<std::vector<NameUse>> uses_outside(const std::filesystem::path& root, std::string_view name,
                                              const std::vector<std::string>& except);

}  // namespace qv_client_core::context::edit
