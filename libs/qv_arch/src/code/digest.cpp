#include "qv_arch/code/digest.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "qv_model/siphash.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code {

namespace {

constexpr bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line without its white space at either end. Most lines begin and end
// in ASCII, whose white space is taken off here; only a line with another
// byte at an end is handed to the full trim, which knows the rest.
std::string_view trimmed(std::string_view line) {
  // Indentation is most of the white space, and runs of one blank or one tab
  // are taken eight bytes at a time.
  constexpr std::uint64_t SPACES = 0x2020202020202020ULL;
  constexpr std::uint64_t TABS = 0x0909090909090909ULL;
  for (std::uint64_t word = 0; line.size() >= 8; line.remove_prefix(8)) {
    std::memcpy(&word, line.data(), 8);
    if (word != SPACES && word != TABS) break;
  }
  while (!line.empty() && ascii_white_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && ascii_white_space(line.back())) line.remove_suffix(1);
  if (line.empty() || (static_cast<unsigned char>(line.front()) < 0x80 && static_cast<unsigned char>(line.back()) < 0x80))
    return line;
  return qv_model::utf8::trim(line);
}

// The hasher of one digest, fed its trimmed lines. They reach the hasher in
// blocks of many: fed one short line and its mark at a time, it spends more
// on the pieces than on the bytes.
class Lines {
 public:
  void line(std::string_view line) {
    line = trimmed(line);
    if (line.empty()) return;
    // A line and its mark that fit the block go in with one copy.
    if (line.size() < block_.size() - held_) {
      std::memcpy(block_.data() + held_, line.data(), line.size());
      held_ += line.size();
      block_[held_++] = '\xff';
      return;
    }
    add(line);
    add("\xff");
  }

  std::uint64_t finish() {
    hasher_.write(std::string_view(block_.data(), held_));
    held_ = 0;
    return hasher_.finish();
  }

 private:
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      if (held_ == block_.size()) {
        hasher_.write(std::string_view(block_.data(), held_));
        held_ = 0;
      }
      const std::size_t taken = std::min(bytes.size(), block_.size() - held_);
      std::memcpy(block_.data() + held_, bytes.data(), taken);
      held_ += taken;
      bytes.remove_prefix(taken);
    }
  }

  qv_model::siphash::SipHasher13 hasher_;
  std::array<char, 4096> block_;
  std::size_t held_ = 0;
};

}  // namespace

std::uint64_t digest(std::string_view text) {
  Lines lines;
  while (true) {
    const auto end = text.find('\n');
    // A "\r" before the "\n" is white space and goes with the trim.
    lines.line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines.finish();
}

std::uint64_t digest(std::span<const std::string_view> pieces) {
  Lines lines;
  // A line that runs over the end of a piece is gathered here.
  std::string across;
  bool open = false;
  for (std::string_view piece : pieces) {
    while (true) {
      const auto end = piece.find('\n');
      const auto part = piece.substr(0, end);
      if (end == std::string_view::npos) {
        across += part;
        open = true;
        break;
      }
      if (open) {
        across += part;
        lines.line(across);
        across.clear();
        open = false;
      } else {
        lines.line(part);
      }
      piece.remove_prefix(end + 1);
    }
  }
  // The text's last line, which no line feed ends (empty when one did).
  lines.line(across);
  return lines.finish();
}

}  // namespace qv_arch::code
