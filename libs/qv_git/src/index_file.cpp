#include "index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>

namespace qv_git::index_file {
namespace {

// The buffers kept between reads: enough for the few index files one snapshot
// holds at once, and no more memory than a large repository's few indexes take.
constexpr std::size_t kBuffersKept = 4;
constexpr std::size_t kSmallestKept = 64 * 1024;
constexpr std::size_t kMostBytesKept = 64 * 1024 * 1024;

std::mutex g_buffers_lock;
std::vector<std::string> g_buffers;

// The smallest kept buffer that holds `size` bytes, or else the largest one.
std::string lend(std::size_t size) {
  std::lock_guard held(g_buffers_lock);
  if (g_buffers.empty()) return {};
  auto fits = g_buffers.end(), largest = g_buffers.begin();
  for (auto it = g_buffers.begin(); it != g_buffers.end(); ++it) {
    if (it->capacity() >= size && (fits == g_buffers.end() || it->capacity() < fits->capacity())) fits = it;
    if (it->capacity() > largest->capacity()) largest = it;
  }
  if (fits == g_buffers.end()) fits = largest;
  std::string lent = std::move(*fits);
  g_buffers.erase(fits);
  return lent;
}

void give_back(std::string& bytes) {
  if (bytes.capacity() < kSmallestKept) return;
  bytes.clear();
  std::lock_guard held(g_buffers_lock);
  auto smallest = std::ranges::min_element(g_buffers, {}, &std::string::capacity);
  std::size_t kept = bytes.capacity();
  for (const std::string& buffer : g_buffers) kept += buffer.capacity();
  if (g_buffers.size() < kBuffersKept && kept <= kMostBytesKept) {
    g_buffers.push_back(std::move(bytes));
  } else if (smallest != g_buffers.end() && smallest->capacity() < bytes.capacity() &&
             kept - smallest->capacity() <= kMostBytesKept) {
    *smallest = std::move(bytes);
  }
}

constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kNameLength = 0x0fff;
constexpr std::uint16_t kSkipWorktree = 0x4000;
constexpr std::uint32_t kGitlinkMode = 0160000;
constexpr std::uint32_t kSparseFolderMode = 040000;
constexpr std::uint16_t kKnownExtendedFlags = 0x6000;  // skip-worktree and intent-to-add
constexpr std::uint16_t kIntentToAdd = 0x2000;

std::uint32_t be32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}
std::uint16_t be16(const unsigned char* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

std::string hex_of(const unsigned char* id, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kHex[id[i] >> 4];
    hex += kHex[id[i] & 15];
  }
  return hex;
}

// The root's tree in the bytes of a TREE extension, when git noted it for all
// `count` entries; none where git would have to write it again.
std::optional<std::string> root_tree(std::string_view extension, std::uint32_t count, std::size_t hash_size) {
  // The root comes first, with an empty name: "\0", its entry count, " ", its subtree count, "\n".
  if (extension.empty() || extension[0] != '\0') return std::nullopt;
  std::size_t line_end = extension.find('\n', 1);
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view counts = extension.substr(1, line_end - 1);
  std::size_t space = counts.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::uint32_t entries = 0;
  auto [end, error] = std::from_chars(counts.data(), counts.data() + space, entries);
  // "-1" for a tree to write again does not read as a count.
  if (error != std::errc() || end != counts.data() + space || entries != count) return std::nullopt;
  if (extension.size() - (line_end + 1) < hash_size) return std::nullopt;
  return hex_of(reinterpret_cast<const unsigned char*>(extension.data()) + line_end + 1, hash_size);
}

// Gives `sink` the entries read with object ids of `hash_size` bytes; false when
// the bytes do not fit that reading exactly, which tells a SHA-1 index from a
// SHA-256 one. The sink is told first how many entries there can be, then each
// entry: its path, whether it is the path's first, its stat fields, whether it
// is a submodule's, and whether it is flagged.
template <class Sink>
bool read_with(std::string_view bytes, std::size_t hash_size, Sink& sink) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 + hash_size) return false;
  const std::size_t end = bytes.size() - hash_size;  // the trailing checksum
  const std::uint32_t version = be32(data + 4);
  const std::uint32_t count = be32(data + 8);
  // No more entries than the bytes can hold, whatever the header says.
  sink.expect(std::min<std::size_t>(count, (end - 12) / (40 + hash_size + 4)));
  // Names of version 4 are made from the one before, so the last two are kept;
  // the others are read where they stand.
  std::string made[2];
  std::string_view previous;
  int previous_stage = -1;
  // Every entry one that write-tree puts in the tree as it stands.
  bool plain = true;
  std::size_t at = 12;
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::size_t start = at;
    const std::size_t fixed = 40 + hash_size + 2;  // stat data, object id, flags
    if (end - at < fixed) return false;
    const std::uint16_t flags = be16(data + at + 40 + hash_size);
    const bool gitlink = be32(data + at + 24) == kGitlinkMode;
    at += fixed;
    std::uint16_t extended = 0;
    if (flags & kExtended) {
      if (version < 3 || end - at < 2) return false;
      extended = be16(data + at);
      if (extended & ~kKnownExtendedFlags) return false;
      at += 2;
    }
    std::string_view path;
    if (version == 4) {
      // The name is the end of the previous one cut by a number of bytes, then a suffix.
      std::size_t strip = 0;
      for (;;) {
        if (at >= end || strip > bytes.size()) return false;
        const unsigned char c = data[at++];
        strip = (strip << 7) | (c & 0x7f);
        if (!(c & 0x80)) break;
        ++strip;
      }
      if (strip > previous.size()) return false;
      const void* nul = std::memchr(data + at, 0, end - at);
      if (nul == nullptr) return false;
      const std::size_t suffix = static_cast<const unsigned char*>(nul) - (data + at);
      std::string& name = made[n % 2];
      name.assign(previous.substr(0, previous.size() - strip));
      name.append(bytes.substr(at, suffix));
      path = name;
      at += suffix + 1;
    } else {
      const void* nul = std::memchr(data + at, 0, end - at);
      if (nul == nullptr) return false;
      const std::size_t length = static_cast<const unsigned char*>(nul) - (data + at);
      path = bytes.substr(at, length);
      // One to eight NUL bytes pad the entry to a multiple of eight.
      const std::size_t padded = start + ((at - start + length + 8) & ~std::size_t{7});
      if (padded > end) return false;
      for (std::size_t pad = at + length; pad < padded; ++pad) {
        if (data[pad] != 0) return false;
      }
      at = padded;
    }
    if (path.empty() || (flags & kNameLength) != (path.size() < kNameLength ? path.size() : kNameLength)) {
      return false;
    }
    const int stage = (flags >> 12) & 3;
    if (stage != 0 || (extended & kIntentToAdd) || be32(data + start + 24) == kSparseFolderMode) plain = false;
    if (n > 0) {
      int order = path.compare(previous);
      if (order < 0 || (order == 0 && stage <= previous_stage)) return false;
    }
    sink.entry(path, n == 0 || path != previous, data + start, gitlink,
               (flags & kAssumeValid) || (extended & kSkipWorktree));
    previous = path;
    previous_stage = stage;
  }
  while (at < end) {
    if (end - at < 8) return false;
    const std::uint32_t size = be32(data + at + 4);
    if (std::memcmp(data + at, "link", 4) == 0) return false;
    if (end - at - 8 < size) return false;
    if constexpr (requires { sink.whole_tree(std::string()); }) {
      if (plain && std::memcmp(data + at, "TREE", 4) == 0) {
        if (auto root = root_tree(bytes.substr(at + 8, size), count, hash_size)) sink.whole_tree(std::move(*root));
      }
    }
    at += 8 + size;
  }
  return true;
}

struct EntriesSink {
  Entries entries;
  void expect(std::size_t count) {
    entries.paths.reserve(count);
    entries.stats.reserve(count);
  }
  void entry(std::string_view path, bool first, const unsigned char* field, bool gitlink, bool flagged) {
    if (first) {
      entries.paths.emplace_back(path);
      entries.stats.push_back({be32(field), be32(field + 4), be32(field + 8), be32(field + 12), be32(field + 16),
                               be32(field + 20), be32(field + 24), be32(field + 28), be32(field + 32),
                               be32(field + 36)});
    }
    if (gitlink) entries.gitlinks.emplace_back(path);
    if (flagged) entries.flagged = true;
  }
  void whole_tree(std::string id) { entries.tree = std::move(id); }
};

struct CheckSink {
  void expect(std::size_t) {}
  void entry(std::string_view, bool, const unsigned char*, bool, bool) {}
};

struct PathSink {
  const std::function<void(std::string_view path, bool gitlink)>& take;
  void expect(std::size_t) {}
  void entry(std::string_view path, bool, const unsigned char*, bool gitlink, bool) { take(path, gitlink); }
};

struct GitlinkSink {
  std::size_t hash_size;
  std::vector<Gitlink> links;
  bool sparse = false;
  void expect(std::size_t) {}
  void entry(std::string_view path, bool, const unsigned char* field, bool gitlink, bool) {
    if (be32(field + 24) == kSparseFolderMode) sparse = true;
    if (!gitlink || ((be16(field + 40 + hash_size) >> 12) & 3) != 0) return;
    links.push_back({std::string(path), hex_of(field + 40, hash_size)});
  }
};

// Whether the bytes start as an index of a version this reads.
bool known_header(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "DIRC") return false;
  const std::uint32_t version = be32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);
  return version >= 2 && version <= 4;
}

}  // namespace

FileImage::~FileImage() { give_back(bytes); }

std::expected<FileImage, std::error_code> read_image(const std::filesystem::path& from) {
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return std::unexpected(errno_code());
  FileImage image;
  struct stat info;
  std::error_code error;
  if (::fstat(source, &info) != 0) error = errno_code();
  if (!error) {
    image.modified = info.st_mtim;
    auto size = static_cast<std::size_t>(info.st_size);
    if (size >= kSmallestKept) image.bytes = lend(size);
    image.bytes.reserve(size);
    error = read_through(source, [&](std::string_view piece) {
      image.bytes.append(piece);
      return std::error_code();
    });
  }
  ::close(source);
  if (error) return std::unexpected(error);
  return image;
}

std::optional<Entries> read(std::string_view bytes) {
  if (!known_header(bytes)) return std::nullopt;
  for (std::size_t hash_size : {20, 32}) {
    EntriesSink sink;
    if (read_with(bytes, hash_size, sink)) return std::move(sink.entries);
  }
  return std::nullopt;
}

bool each_entry(std::string_view bytes, const std::function<void(std::string_view path, bool gitlink)>& take) {
  if (!known_header(bytes)) return false;
  for (std::size_t hash_size : {20, 32}) {
    // Read once to know the reading fits, so that `take` sees only the one that does.
    CheckSink check;
    if (!read_with(bytes, hash_size, check)) continue;
    PathSink sink{take};
    return read_with(bytes, hash_size, sink);
  }
  return false;
}

std::optional<std::vector<Gitlink>> gitlinks(std::string_view bytes) {
  if (!known_header(bytes)) return std::nullopt;
  for (std::size_t hash_size : {20, 32}) {
    GitlinkSink sink{hash_size};
    if (!read_with(bytes, hash_size, sink)) continue;
    if (sink.sparse) return std::nullopt;
    return std::move(sink.links);
  }
  return std::nullopt;
}

}  // namespace qv_git::index_file
