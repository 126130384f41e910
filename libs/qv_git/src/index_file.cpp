#include "index_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv_git::index_file {
namespace {

constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kNameLength = 0x0fff;
constexpr std::uint16_t kSkipWorktree = 0x4000;
constexpr std::uint32_t kGitlinkMode = 0160000;
constexpr std::uint16_t kKnownExtendedFlags = 0x6000;  // skip-worktree and intent-to-add

std::uint32_t be32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}
std::uint16_t be16(const unsigned char* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

// The entries read with object ids of `hash_size` bytes; none when the bytes do
// not fit that reading exactly, which tells a SHA-1 index from a SHA-256 one.
std::optional<Entries> read_with(std::string_view bytes, std::size_t hash_size) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 + hash_size) return std::nullopt;
  const std::size_t end = bytes.size() - hash_size;  // the trailing checksum
  const std::uint32_t version = be32(data + 4);
  const std::uint32_t count = be32(data + 8);
  Entries entries;
  // No more entries than the bytes can hold, whatever the header says.
  const std::size_t fits = std::min<std::size_t>(count, (end - 12) / (40 + hash_size + 4));
  entries.paths.reserve(fits);
  entries.stats.reserve(fits);
  // Names of version 4 are made from the one before, so the last two are kept;
  // the others are read where they stand.
  std::string made[2];
  std::string_view previous;
  int previous_stage = -1;
  std::size_t at = 12;
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::size_t start = at;
    const std::size_t fixed = 40 + hash_size + 2;  // stat data, object id, flags
    if (end - at < fixed) return std::nullopt;
    const std::uint16_t flags = be16(data + at + 40 + hash_size);
    const bool gitlink = be32(data + at + 24) == kGitlinkMode;
    at += fixed;
    std::uint16_t extended = 0;
    if (flags & kExtended) {
      if (version < 3 || end - at < 2) return std::nullopt;
      extended = be16(data + at);
      if (extended & ~kKnownExtendedFlags) return std::nullopt;
      at += 2;
    }
    std::string_view path;
    if (version == 4) {
      // The name is the end of the previous one cut by a number of bytes, then a suffix.
      std::size_t strip = 0;
      for (;;) {
        if (at >= end || strip > bytes.size()) return std::nullopt;
        const unsigned char c = data[at++];
        strip = (strip << 7) | (c & 0x7f);
        if (!(c & 0x80)) break;
        ++strip;
      }
      if (strip > previous.size()) return std::nullopt;
      const void* nul = std::memchr(data + at, 0, end - at);
      if (nul == nullptr) return std::nullopt;
      const std::size_t suffix = static_cast<const unsigned char*>(nul) - (data + at);
      std::string& name = made[n % 2];
      name.assign(previous.substr(0, previous.size() - strip));
      name.append(bytes.substr(at, suffix));
      path = name;
      at += suffix + 1;
    } else {
      const void* nul = std::memchr(data + at, 0, end - at);
      if (nul == nullptr) return std::nullopt;
      const std::size_t length = static_cast<const unsigned char*>(nul) - (data + at);
      path = bytes.substr(at, length);
      // One to eight NUL bytes pad the entry to a multiple of eight.
      const std::size_t padded = start + ((at - start + length + 8) & ~std::size_t{7});
      if (padded > end) return std::nullopt;
      for (std::size_t pad = at + length; pad < padded; ++pad) {
        if (data[pad] != 0) return std::nullopt;
      }
      at = padded;
    }
    if (path.empty() || (flags & kNameLength) != (path.size() < kNameLength ? path.size() : kNameLength)) {
      return std::nullopt;
    }
    const int stage = (flags >> 12) & 3;
    if (n > 0) {
      int order = path.compare(previous);
      if (order < 0 || (order == 0 && stage <= previous_stage)) return std::nullopt;
    }
    if (n == 0 || path != previous) {
      entries.paths.emplace_back(path);
      const unsigned char* field = data + start;
      entries.stats.push_back({be32(field), be32(field + 4), be32(field + 8), be32(field + 12), be32(field + 16),
                               be32(field + 20), be32(field + 24), be32(field + 28), be32(field + 32),
                               be32(field + 36)});
    }
    if (gitlink) entries.gitlinks.emplace_back(path);
    if ((flags & kAssumeValid) || (extended & kSkipWorktree)) entries.flagged = true;
    previous = path;
    previous_stage = stage;
  }
  while (at < end) {
    if (end - at < 8) return std::nullopt;
    const std::uint32_t size = be32(data + at + 4);
    if (std::memcmp(data + at, "link", 4) == 0) return std::nullopt;
    if (end - at - 8 < size) return std::nullopt;
    at += 8 + size;
  }
  return entries;
}

}  // namespace

std::optional<Entries> read(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = be32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);
  if (version < 2 || version > 4) return std::nullopt;
  for (std::size_t hash_size : {20, 32}) {
    if (auto entries = read_with(bytes, hash_size)) return entries;
  }
  return std::nullopt;
}

}  // namespace qv_git::index_file
