#include "qv_client_core/architecture/hints.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "qv_arch/code/include_dirs.hpp"

namespace qv_client_core::architecture {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabase = "compile_commands.json";

// The file's text, or none when it is no regular file, too large or unreadable.
// Opened without blocking and checked again after the open, so a FIFO that
// takes a regular file's place in between is still never read.
std::optional<std::string> regular_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kHintsFileLimit) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(info.st_size));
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
    auto text = regular_text(candidate);
    if (!text) return std::nullopt;
    return qv_arch::code::include_dirs(*text, root);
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
