/*
 * Finds the log file a shell command writes to, and reads the last few lines of such a file for
 * display. log_file_of cuts the command into words, asks candidate_at at each word for a
 * redirection target, strips clinging punctuation and resolves what is left against the folder.
 * tail_lines starts close to the end of the file instead of reading it whole, then cleans and
 * shortens each line. The two halves share no state, and both report failure as an empty result,
 * not as an error.
 */
#include "qv_client_core/agent/tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "qv_model/utf8.hpp"

namespace qv_client_core::tail {
namespace {

constexpr off_t kWindow = 8192;
constexpr std::size_t kLines = 5;

// The length of the UTF-8 character starting with `lead`; a stray byte counts alone.
std::size_t character_length(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  // The bytes 0xf5 to 0xff start no character and count as 1 here; 0x80 to 0xc1 pass both
  // remaining tests and end at the last return.
  if (lead >= 0xe0) return lead <= 0xef ? 3 : 1;
  if (lead >= 0xc2) return 2;
  return 1;
}

// Unicode white space, as the model's trimming knows it.
bool is_white_space(std::string_view character) { return qv_model::utf8::trim(character).empty(); }

// The words are views into `text`, so the command must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    // A character cut off at the end claims more bytes than are left: a final 0xe2 asks for 3 and
    // gets 1, which keeps `i` within the text.
    std::size_t length = std::min(character_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (is_white_space(text.substr(i, length))) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += length;
  }
  // The last word has no white space after it to close it in the loop.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// Quotes, a closing parenthesis and a semicolon cling to a target in `(cmd > 'x.log');`.
std::string_view clean(std::string_view candidate) {
  constexpr std::string_view kClinging = "\"');";
  auto clinging = [&](char c) { return kClinging.find(c) != std::string_view::npos; };
  while (!candidate.empty() && clinging(candidate.front())) candidate.remove_prefix(1);
  while (!candidate.empty() && clinging(candidate.back())) candidate.remove_suffix(1);
  return candidate;
}

// The target a redirection word names, in itself or in the words after it.
std::optional<std::string_view> candidate_at(const std::vector<std::string_view>& words, std::size_t at) {
  std::string_view word = words[at];
  auto next = [&](std::size_t ahead) -> std::optional<std::string_view> {
    if (at + ahead < words.size()) return words[at + ahead];
    return std::nullopt;
  };
  // A rest beginning with "&" duplicates a descriptor ("2>&1") rather than naming a file.
  auto rest_or_next = [&](std::size_t skip, bool descriptor_possible) -> std::optional<std::string_view> {
    // `>x.log` names its target in the word itself, while a bare `>` leaves an empty rest and
    // takes the next word.
    std::string_view rest = word.substr(skip);
    if (rest.empty()) return next(1);
    if (descriptor_possible && rest.starts_with('&')) return std::nullopt;
    return rest;
  };
  // Longer operators are tested before their own prefixes: were `&>` tried first, `&>>x.log` would
  // yield `>x.log`.
  if (word.starts_with("&>>")) return rest_or_next(3, false);
  if (word.starts_with("&>")) return rest_or_next(2, false);
  // One option is skipped, so `tee -a x.log` yields `x.log`.
  if (word == "tee") {
    auto target = next(1);
    if (target && target->starts_with('-')) return next(2);
    return target;
  }
  if (word.starts_with("2>>")) return rest_or_next(3, true);
  if (word.starts_with("2>")) return rest_or_next(2, true);
  if (word.starts_with(">>")) return rest_or_next(2, true);
  if (word.starts_with(">")) return rest_or_next(1, true);
  return std::nullopt;
}

// Without HOME the target keeps its `~/` and is treated like a relative path.
std::filesystem::path expand_home(std::string_view target) {
  if (target.starts_with("~/")) {
    if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / target.substr(2);
  }
  return std::filesystem::path(target);
}

// Owns one descriptor, negative when the open failed. Copying is deleted because two owners would
// close the same descriptor twice.
class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The bytes from `from` to the end, or none on a seek or read error.
std::optional<std::string> read_from(int fd, off_t from) {
  if (::lseek(fd, from, SEEK_SET) < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal can interrupt a read before any byte arrives; that is no error and the read is
      // repeated.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<std::filesystem::path> log_file_of(std::string_view command, const std::filesystem::path& folder) {
  auto words = split_words(command);
  for (std::size_t at = 0; at < words.size(); ++at) {
    auto candidate = candidate_at(words, at);
    if (!candidate) continue;
    std::string_view target = clean(*candidate);
    // A rejected target does not end the search: `cmd > /dev/null 2> err.log` goes on to
    // `err.log`. The test comes after clean, so `/dev/null;` is recognised too.
    if (target.empty() || target == "/dev/null" || target.starts_with('&') || target.starts_with('-')) continue;
    std::filesystem::path path = expand_home(target);
    return path.is_absolute() ? path : folder / path;
  }
  return std::nullopt;
}

std::vector<std::string> tail_lines(const std::filesystem::path& file, std::size_t width) {
  File opened(file);
  if (opened.fd() < 0) return {};
  struct stat status {};
  // When the size cannot be had, 0 makes the read begin at the start of the file.
  off_t size = ::fstat(opened.fd(), &status) == 0 ? status.st_size : 0;
  // A file of 10000 bytes is read from byte 1808, one of 8192 or fewer from 0.
  off_t from = size > kWindow ? size - kWindow : 0;
  auto bytes = read_from(opened.fd(), from);
  if (!bytes) return {};
  // The window may begin inside a character, so the bytes are made valid text before they are
  // split. `rest` views this string, which must stay unchanged during the loop.
  std::string text = qv_model::utf8::lossy(*bytes);

  std::vector<std::string> lines;
  std::string_view rest = text;
  // Reading from inside the file, the first piece may be the end of a cut line.
  bool skip_piece = from > 0;
  while (true) {
    std::size_t end = rest.find('\n');
    // With no newline left, `end` is npos and the piece is all the rest, so an unfinished last
    // line is kept as well.
    std::string_view piece = rest.substr(0, end);
    if (!skip_piece) {
      std::string line;
      for (char c : qv_model::utf8::trim_end(piece)) {
        if (c != '\r') line += c;
      }
      if (!qv_model::utf8::trim(line).empty()) {
        // The ellipsis takes one place of the width: at width 10, a line of 12 is cut to its first
        // 9 and the mark.
        if (qv_model::utf8::length(line) > width) {
          line = std::string(qv_model::utf8::first(line, width == 0 ? 0 : width - 1)) + "…";
        }
        lines.push_back(std::move(line));
      }
    }
    skip_piece = false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Blank lines were dropped before this count, so seven lines with text lose the first two.
  if (lines.size() > kLines) lines.erase(lines.begin(), lines.end() - kLines);
  return lines;
}

}  // namespace qv_client_core::tail
