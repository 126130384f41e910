#include "qv_client_core/architecture/hints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <system_error>

#include "qv_arch/code/include_dirs.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabase = "compile_commands.json";

// One version of a database file: the window asks for hints on every poll,
// and a database of hundreds of MiB must be parsed once, not each time.
struct Version {
  std::string where;  // the file and the checkout its folders are taken against
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  friend bool operator==(const Version&, const Version&) = default;
};

constexpr std::size_t kVersionsKept = 8;

// The hints of the databases read lately, the latest last.
qv_model::Locked<std::deque<std::pair<Version, std::vector<std::string>>>>& read_lately() {
  static auto* kept = new qv_model::Locked<std::deque<std::pair<Version, std::vector<std::string>>>>("hints");
  return *kept;
}

// The file's text, read to its end or `size` bytes; none on a read error.
std::optional<std::string> text_of(int fd, std::size_t size) {
  std::string text;
  text.resize(size);
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// The hints of the file, or none when it is no regular file, too large or
// unreadable. Opened without blocking and checked again after the open, so a
// FIFO that takes a regular file's place in between is still never read.
std::optional<std::vector<std::string>> regular_hints(const fs::path& path, const std::string& root) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kHintsFileLimit) return std::nullopt;
  const Version version{.where = path.string() + '\0' + root,
                        .device = info.st_dev,
                        .inode = info.st_ino,
                        .size = info.st_size,
                        .modified = info.st_mtim.tv_sec * 1'000'000'000ll + info.st_mtim.tv_nsec};
  {
    auto kept = read_lately().lock();
    for (const auto& [seen, hints] : *kept) {
      if (seen == version) return hints;
    }
  }
  auto text = text_of(fd, static_cast<std::size_t>(info.st_size));
  if (!text) return std::nullopt;
  auto hints = qv_arch::code::include_dirs(*text, root);
  auto kept = read_lately().lock();
  std::erase_if(*kept, [&](const auto& entry) { return entry.first.where == version.where; });
  if (kept->size() >= kVersionsKept) kept->pop_front();
  kept->emplace_back(version, hints);
  return hints;
}

// Only a regular file, or a link to one, is a candidate: the check before the
// open keeps a FIFO from being opened at all.
bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::vector<std::string> include_hints(const fs::path& checkout) {
  const std::string root = checkout.string();
  auto hints_of = [&](const fs::path& candidate) -> std::optional<std::vector<std::string>> {
    if (!is_regular(candidate)) return std::nullopt;
    return regular_hints(candidate, root);
  };
  if (auto hints = hints_of(checkout / kDatabase)) return *hints;
  std::error_code error;
  fs::directory_iterator entries(checkout, error);
  if (error) return {};
  for (auto at = fs::begin(entries); at != fs::end(entries); at.increment(error)) {
    if (error) break;
    if (auto hints = hints_of(at->path() / kDatabase)) return *hints;
  }
  return {};
}

}  // namespace qv_client_core::architecture
