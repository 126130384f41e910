// The process table read straight from /proc, one small file at a time,
// relative to one open /proc folder so that no path is built per process.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "background_proc.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::background {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The pieces of the text after `stat`'s last ")": the state letter first.
std::vector<std::string_view> fields_after_name(std::string_view stat, std::size_t most) {
  std::vector<std::string_view> pieces;
  // The search is for the last ")" because a process name may itself hold spaces and brackets. In
  // "7 (a) b) S 1" the pieces are "S" and "1"; stopping at the first ")" would give "b)" as the
  // state.
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return pieces;
  std::size_t at = close + 1;
  while (at < stat.size() && pieces.size() < most) {
    while (at < stat.size() && is_space(stat[at])) ++at;
    std::size_t end = at;
    while (end < stat.size() && !is_space(stat[end])) ++end;
    // Trailing space, such as the newline that ends the file, leaves an empty piece here, which is
    // not counted.
    if (end > at) pieces.push_back(stat.substr(at, end - at));
    at = end;
  }
  return pieces;
}

std::optional<std::string> read_at(int folder, const char* path) {
  int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  std::array<char, 4096> buffer;
  // Files under /proc report a size of 0, so the text is read until read() returns 0 and not by a
  // size asked for beforehand.
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal that arrived before any byte was read is no failure; the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::string pid_path(std::uint32_t pid, const char* file) { return std::to_string(pid) + "/" + file; }

// The NUL-separated pieces of a cmdline or environ file, until `take` says it has enough.
template <class F>
void each_piece(std::string_view bytes, F take) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    // With no NUL left, end is npos and substr gives the whole rest as the last piece. A closing
    // NUL adds no empty piece: "a\0b\0" gives "a" and "b", then the loop ends.
    if (!take(bytes.substr(0, end)) || end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
  }
}

}  // namespace

namespace proc {

// If the open fails, fd_ is negative and read() gives none for every process, so callers need no
// check of their own.
ProcFolder::ProcFolder() : fd_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
ProcFolder::~ProcFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ProcFolder::read(std::uint32_t pid, const char* file) const {
  if (fd_ < 0) return std::nullopt;
  return read_at(fd_, pid_path(pid, file).c_str());
}

std::optional<std::string> ProcFolder::stat(std::uint32_t pid) const {
  auto text = read(pid, "stat");
  if (!text || !qv_model::utf8::valid(*text)) return std::nullopt;
  return text;
}

bool ProcFolder::environ_holds(std::uint32_t pid, std::string_view needle) const {
  auto bytes = read(pid, "environ");
  if (!bytes) return false;
  bool found = false;
  // The callback returns false on a match, which stops the walk. The whole entry is compared, so
  // the needle must be the full NAME=value text; "A=1" does not match "A=12".
  each_piece(*bytes, [&](std::string_view entry) { return !(found = entry == needle); });
  return found;
}

std::optional<std::uint64_t> start_ticks(std::string_view stat) {
  // The start time is field 22 of stat. The pieces begin at field 3, the state, so it is the
  // twentieth piece, at index 19.
  auto pieces = fields_after_name(stat, 20);
  if (pieces.size() < 20) return std::nullopt;
  std::uint64_t ticks = 0;
  auto [end, error] = std::from_chars(pieces[19].data(), pieces[19].data() + pieces[19].size(), ticks);
  // The number must fill the whole piece; "12x" gives none, not 12.
  if (error != std::errc() || end != pieces[19].data() + pieces[19].size()) return std::nullopt;
  return ticks;
}

}  // namespace proc

namespace os {

// Takes decimal digits with an optional leading "+", and gives none for empty text, a lone "+", a
// minus sign or a value over 32 bits. The sum is made in 64 bits so that the overflow shows:
// 4294967295 passes and 4294967296 does not.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint64_t>(c - '0');
    if (next > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    value = static_cast<std::uint32_t>(next);
  }
  return value;
}

// The name runs from the first "(" to the last ")". From "7 (a (b)) S 1 7 5 0" come the name "a
// (b)", ppid 1, pgrp 7 and session 5; piece 0 is the state and is not kept.
std::optional<ProcessEntry> parse_stat(std::string_view stat) {
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  ProcessEntry entry;
  std::size_t open = stat.substr(0, close).find('(');
  if (open != std::string_view::npos) entry.name = std::string(stat.substr(open + 1, close - open - 1));
  auto pieces = fields_after_name(stat, 4);
  if (pieces.size() < 4) return std::nullopt;
  auto ppid = parse_pid(pieces[1]);
  auto pgrp = parse_pid(pieces[2]);
  auto session = parse_pid(pieces[3]);
  if (!ppid || !pgrp || !session) return std::nullopt;
  entry.ppid = *ppid;
  entry.pgrp = *pgrp;
  entry.session = *session;
  return entry;
}

bool alive_by_stat(std::string_view stat) {
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::size_t at = close + 1;
  while (at < stat.size() && is_space(stat[at])) ++at;
  // A zombie, state Z, counts as dead though its pid is still listed. Text that ends right after
  // the name counts as alive.
  return at == stat.size() || stat[at] != 'Z';
}

ProcessTable processes() {
  ProcessTable table;
  proc::ProcFolder folder;
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return table;
  while (dirent* item = ::readdir(listing)) {
    auto pid = parse_pid(item->d_name);
    if (!pid || !qv_model::utf8::valid(item->d_name)) continue;
    auto stat = folder.stat(*pid);
    // A process may end between the listing and this read; it is then left out. The table is
    // therefore gathered over a short time, not at one instant.
    if (!stat) continue;
    if (auto entry = parse_stat(*stat)) table.emplace(*pid, std::move(*entry));
  }
  ::closedir(listing);
  return table;
}

bool alive(std::uint32_t pid) {
  auto stat = proc::ProcFolder().stat(pid);
  return stat && alive_by_stat(*stat);
}

std::vector<std::string> args(std::uint32_t pid) {
  std::vector<std::string> pieces;
  auto bytes = proc::ProcFolder().read(pid, "cmdline");
  if (!bytes) return pieces;
  each_piece(*bytes, [&](std::string_view piece) {
    // Empty arguments are dropped, so a piece's index here can differ from its place in the real
    // argument list.
    if (!piece.empty()) pieces.push_back(qv_model::utf8::lossy(piece));
    return true;
  });
  return pieces;
}

Pids marked(const ProcessTable& table, std::string_view needle) {
  Pids found;
  proc::ProcFolder folder;
  for (const auto& [pid, entry] : table) {
    // A process whose environment cannot be read, for instance one of another user, counts as not
    // marked.
    if (folder.environ_holds(pid, needle)) found.insert(pid);
  }
  return found;
}

// Names one run of one pid, as the boot id, a colon and the start ticks. Ticks count from boot, so
// without the boot id a stamp stored before a restart could match a later process. The boot id is
// read once and reused.
std::optional<std::string> start_stamp(std::uint32_t pid) {
  static const std::string boot = [] {
    auto text = read_at(AT_FDCWD, "/proc/sys/kernel/random/boot_id");
    return text ? std::string(qv_model::utf8::trim(*text)) : std::string();
  }();
  auto stat = proc::ProcFolder().stat(pid);
  if (!stat) return std::nullopt;
  auto ticks = proc::start_ticks(*stat);
  if (!ticks) return std::nullopt;
  return boot + ":" + std::to_string(*ticks);
}

}  // namespace os

}  // namespace qv_client_core::background
