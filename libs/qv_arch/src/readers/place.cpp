#include "qv_arch/readers/place.hpp"

#include <algorithm>
#include <string>

#include "qv_model/utf8.hpp"

namespace qv_arch::readers {

graph::Place line_place(std::string_view path, std::string_view text, std::size_t offset, std::uint64_t line) {
  const auto before = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  const auto begin = before == std::string_view::npos ? 0 : before + 1;
  auto end = text.find('\n', offset);
  if (end == std::string_view::npos) end = text.size();
  auto content = text.substr(begin, end - begin);
  if (content.ends_with('\r')) content.remove_suffix(1);
  content = qv_model::utf8::first(qv_model::utf8::trim(content), 160);
  return {.path = std::string(path), .line = line, .text = std::string(content)};
}

graph::Place Lines::at(std::size_t offset) {
  offset = std::min(offset, text_.size());
  if (offset < counted_to_) {
    counted_to_ = 0;
    line_ = 1;
  }
  line_ += static_cast<std::uint64_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                                                 text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  counted_to_ = offset;
  return line_place(path_, text_, offset, line_);
}

}  // namespace qv_arch::readers
