/*
 * Parses a packed-refs file into a map from ref name to id and keeps the result in a process-wide
 * cache keyed by path. A call stamps the file first and returns the kept map when stamp and id
 * length both match. Otherwise it reads and parses the file with the lock released, so two threads
 * may parse the same file at once. Callers share one immutable map through a shared pointer.
 */
#include "driver/packed_refs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "driver/file_stamp.hpp"
#include "driver/refs.hpp"

namespace qv_git::driver {
namespace {

struct KeptPacked {
  FileStamp stamp;
  std::size_t hex = 0;
  std::shared_ptr<const PackedRefs> refs;
};

KeptReads<KeptPacked>& packed_cache() { return KeptReads<KeptPacked>::instance(); }

bool id_of_length(std::string_view text, std::size_t hex) {
  return text.size() == hex &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The file's lines: an optional "# pack-refs with:" header, "<id> <name>" per
// ref, and "^<id>" after a tag for what it peels to.
std::optional<PackedRefs> parse(std::string_view content, std::size_t hex) {
  PackedRefs refs;
  if (content.starts_with("# pack-refs with:")) {
    auto end = content.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    content.remove_prefix(end + 1);
  }
  // True only straight after a ref line, so a "^" line that comes first or follows another "^"
  // line rejects the whole file.
  bool after_ref = false;
  while (!content.empty()) {
    auto end = content.find('\n');
    // A last line without its line feed may be cut short, so nothing is taken from the file.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    if (line.starts_with('^')) {
      if (!after_ref || !id_of_length(line.substr(1), hex)) return std::nullopt;
      after_ref = false;
      continue;
    }
    // With `hex` 40 the space is at index 40 and the name starts at 41, so the shortest line has
    // 42 characters.
    if (line.size() < hex + 2 || line[hex] != ' ' || !id_of_length(line.substr(0, hex), hex)) return std::nullopt;
    std::string_view name = line.substr(hex + 1);
    if (!name.starts_with("refs/") || !plain_ref_name(name)) return std::nullopt;
    if (!refs.ids.emplace(std::string(name), std::string(line.substr(0, hex))).second) return std::nullopt;
    after_ref = true;
  }
  return refs;
}

}  // namespace

std::optional<std::shared_ptr<const PackedRefs>> packed_refs(const std::filesystem::path& path, std::size_t hex) {
  const FileStamp before = stamp_of(path);
  if (!before.present) {
    // errno must still be the one `stamp_of` left, so no call may come between. Only a missing
    // file counts as having no refs.
    if (errno != ENOENT) return std::nullopt;
    static const auto none = std::make_shared<const PackedRefs>();
    return none;
  }
  {
    std::lock_guard held(packed_cache().lock);
    auto found = packed_cache().by_key.find(path.native());
    if (found != packed_cache().by_key.end() && found->second.stamp == before && found->second.hex == hex) {
      return found->second.refs;
    }
  }
  const std::int64_t read_at = now_ns();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  content.resize(before.size);
  std::size_t have = 0;
  for (;;) {
    // A full buffer still needs a read that returns 0 to prove the end: 100 bytes grow to 4296
    // before it.
    if (have == content.size()) content.resize(content.size() * 2 + 4096);
    ssize_t n = ::read(fd, content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(have);
  auto parsed = parse(content, hex);
  if (!parsed) return std::nullopt;
  auto refs = std::make_shared<const PackedRefs>(std::move(*parsed));
  // KeptPacked only when the file read is the one stamped, and stamped long enough
  // ago that a rewrite in place would show.
  if (stamp_of(path) == before && settled(before, read_at)) {
    std::lock_guard held(packed_cache().lock);
    packed_cache().by_key.insert_or_assign(path.native(), KeptPacked{.stamp = before, .hex = hex, .refs = refs});
  }
  return refs;
}

}  // namespace qv_git::driver
