// Reading git's raw, NUL-separated diff of two trees.

#include <charconv>
#include <string_view>

#include "qv_git/patch.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::changes {
namespace {

// Git writes mode 0 and the all-zero id for the side where the path is absent.
std::optional<std::uint32_t> mode_of(std::string_view text) {
  // Parsed as octal, the way git prints modes: "100644" becomes 33188, which is 0100644.
  std::uint32_t mode = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  // The whole field has to be digits. "10064x" stops before the x and gives no mode, just as
  // "000000" does.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || mode == 0) return std::nullopt;
  return mode;
}

// An id that does not parse gives the same empty result as an absent side, so a caller cannot tell
// the two apart. An empty text also ends here, since it holds no character other than '0'.
std::optional<Oid> id_of(std::string_view text) {
  if (text.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  auto id = Oid::parse(text);
  if (!id) return std::nullopt;
  return std::move(*id);
}

std::optional<Change::Status> status_of(std::string_view status) {
  if (status.empty()) return std::nullopt;
  // Only the first letter counts; the similarity score after it is dropped, so "R087" is a rename.
  switch (status.front()) {
    case 'A': return Change::Status::Added;
    case 'D': return Change::Status::Deleted;
    case 'M': return Change::Status::Modified;
    case 'R': return Change::Status::Renamed;
    case 'T': return Change::Status::TypeChanged;
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view status_letter(ChangeKind kind) {
  switch (kind) {
    case Change::Status::Added: return "A";
    case Change::Status::Deleted: return "D";
    case Change::Status::Modified: return "M";
    case Change::Status::Renamed: return "R";
    case Change::Status::TypeChanged: return "T";
  }
  return "M";
}

Result<std::vector<Change>> parse_raw(ByteView output) {
  std::string_view rest(reinterpret_cast<const char*>(output.data()), output.size());
  // Takes the next non-empty field off the front of `rest`. Fields are views into `output`, so
  // nothing is copied until a path is stored. A last field without a closing NUL is still
  // returned.
  auto next_field = [&rest]() -> std::optional<std::string_view> {
    while (!rest.empty()) {
      auto end = rest.find('\0');
      std::string_view field = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!field.empty()) return field;
    }
    return std::nullopt;
  };
  auto unexpected = [](const char* what) { return std::unexpected(GitError::unexpected(what)); };

  std::vector<Change> changes;
  while (auto header = next_field()) {
    if (!qv_model::utf8::valid(*header)) return unexpected("diff-tree");
    std::string_view head = *header;
    while (head.starts_with(':')) head.remove_prefix(1);
    // For ":100644 100755 <id> <id> M" the pieces are old mode, new mode, old id, new id and
    // status, with the colon already gone.
    std::string_view pieces[5];
    std::size_t count = 0;
    while (count < 5) {
      auto space = head.find(' ');
      pieces[count++] = head.substr(0, space);
      if (space == std::string_view::npos) break;
      head.remove_prefix(space + 1);
    }
    if (count < 5) return unexpected("diff-tree");
    auto status = status_of(pieces[4]);
    if (!status && pieces[4].empty()) return unexpected("diff-tree status");
    if (!status) {
      // Any other letter (a copy, an unmerged or unknown entry) is passed over with its
      // paths: a copy names two, the others one.
      const int paths = pieces[4].starts_with('C') ? 2 : 1;
      // The paths must be consumed even though they are not used; otherwise the next round would
      // read a path as a header.
      for (int n = 0; n < paths; ++n) {
        if (!next_field()) return unexpected("diff-tree");
      }
      continue;
    }

    Change change{.status = *status,
                  .old_blob = id_of(pieces[2]),
                  .new_blob = id_of(pieces[3]),
                  .old_mode = mode_of(pieces[0]),
                  .new_mode = mode_of(pieces[1])};
    // A rename is followed by two paths, the old one first; the other statuses kept here have one.
    if (*status == Change::Status::Renamed) {
      auto old_path = next_field();
      if (!old_path) return unexpected("diff-tree");
      change.old_path = qv_model::utf8::lossy(*old_path);
    }
    auto path = next_field();
    if (!path) return unexpected("diff-tree");
    change.path = qv_model::utf8::lossy(*path);
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace qv_git::changes
