#pragma once
// Reading git's line-based output.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_model/ids.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {

// git's output as the text it is.
inline std::string_view as_chars(qv_model::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A count git printed, or 0 where the text is no count.
inline std::uint32_t count_or_zero(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// Lines split at line feeds, a carriage return before one dropped; a final line
// feed ends the last line rather than starting an empty one.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The same lines, each a text of its own.
inline std::vector<std::string> owned_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_lines(text)) lines.emplace_back(line);
  return lines;
}

// git's progress as it arrives in pieces: a carriage return or a line feed ends
// a line, so that each redraw of a progress line is a line of its own. Lines are
// read as lossy UTF-8 and trimmed; blank ones are dropped, and so are the bytes
// of a line that never ended.
class ProgressLines {
 public:
  template <class Each>
  void feed(std::string_view piece, Each&& each) {
    for (char c : piece) {
      if (c != '\r' && c != '\n') {
        current_ += c;
        continue;
      }
      std::string line = qv_model::utf8::lossy(current_);
      current_.clear();
      std::string_view trimmed = qv_model::utf8::trim(line);
      if (!trimmed.empty()) each(std::string(trimmed));
    }
  }

 private:
  std::string current_;
};

// An unsigned decimal number that fits `Int`, a leading "+" allowed; none for any other text.
template <class Int = std::uint64_t>
std::optional<Int> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  Int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace qv_git::repo
