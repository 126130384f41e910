#pragma once
// UTF-8 checks and the lossy reading of bytes from other programs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv_model::utf8 {

bool valid(std::string_view text);
// The bytes as text, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Without the white space (in Unicode's sense) at the end, or at both ends.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// The pieces of the text between runs of white space, none of them empty.
std::vector<std::string_view> words(std::string_view text);
// Characters (Unicode scalar values) of valid UTF-8: how many, and the first `count` of them.
std::size_t length(std::string_view text);
std::string_view first(std::string_view text, std::size_t count);
// The bytes from `start` to just before `end` when both fall inside the text on
// the first byte of a character (or at its end); otherwise the empty text.
std::string_view range(std::string_view text, std::size_t start, std::size_t end);

}  // namespace qv_model::utf8
