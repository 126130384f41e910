/*
 * Checks, repairs and cuts UTF-8 text by hand. One decoder, sequence_length, decides what is well
 * formed; validation, repair, trimming and word splitting all step through the text by the length
 * it returns, with 0 standing for an invalid sequence. The counting and slicing functions only
 * tell continuation bytes from the others and do not validate. Functions that return views point
 * into the caller's text, which must outlive them.
 */
#include "qv_model/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qv_model::utf8 {
namespace {

// The length of the well-formed sequence at `at`, or 0 when it is not one.
std::size_t sequence_length(const unsigned char* s, std::size_t size, std::size_t at, std::uint32_t& point) {
  unsigned char c = s[at];
  std::size_t length;
  if (c < 0x80) {
    point = c;
    return 1;
  }
  // 0xc0 and 0xc1 are left out, as they could only begin overlong forms of ASCII.
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
    point = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    point = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    point = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to `length` bytes from `at`.
  if (at + length > size) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((s[at + k] & 0xc0) != 0x80) return 0;
    point = point << 6 | (s[at + k] & 0x3f);
  }
  // Refuses what the lead byte alone lets through: overlong forms (e0 80 80 decodes to 0), values
  // past the last code point (f4 90 80 80 gives 0x110000) and surrogates (ed a0 80 gives 0xd800).
  if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10ffff)) ||
      (point >= 0xd800 && point <= 0xdfff)) {
    return 0;
  }
  return length;
}

// Reads eight bytes, so the caller must have checked that they are there. memcpy lets `s` have any
// alignment, and the mask is the same in either byte order.
bool ascii_block(const unsigned char* s) {
  std::uint64_t chunk;
  std::memcpy(&chunk, s, 8);
  return (chunk & 0x8080808080808080ull) == 0;
}

bool is_white_space(std::uint32_t point) {
  return (point >= 0x09 && point <= 0x0d) || point == 0x20 || point == 0x85 || point == 0xa0 || point == 0x1680 ||
         (point >= 0x2000 && point <= 0x200a) || point == 0x2028 || point == 0x2029 || point == 0x202f ||
         point == 0x205f || point == 0x3000;
}

}  // namespace

bool valid(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size && ascii_block(s + i)) {
      i += 8;
      continue;
    }
    std::uint32_t point;
    std::size_t length = sequence_length(s, size, i, point);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  if (valid(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint32_t point;
    std::size_t length = sequence_length(s, bytes.size(), i, point);
    if (length > 0) {
      out.append(bytes.data() + i, length);
      i += length;
      continue;
    }
    out += "\xef\xbf\xbd";
    // One replacement for the longest start of a sequence that could still have been valid.
    std::size_t skip = 1;
    unsigned char c = s[i];
    // The length that the lead byte promises. For e2 82 41 it is 3, the loop takes 82 and stops at
    // 41, so two bytes become one replacement and `A` survives. For ed a0 80 the second byte is
    // out of range at once, so each of the three bytes gets its own replacement.
    std::size_t want = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 1;
    while (skip < want && i + skip < bytes.size() && (s[i + skip] & 0xc0) == 0x80) {
      unsigned char second = s[i + 1];
      if (skip == 1 && ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) ||
                        (c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f))) {
        break;
      }
      ++skip;
    }
    i += skip;
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    auto* s = reinterpret_cast<const unsigned char*>(text.data());
    // Steps back from the last byte over continuation bytes, at most to the fourth byte from the
    // end, to find where the last character starts.
    std::size_t start = text.size() - 1;
    while (start > 0 && (s[start] & 0xc0) == 0x80 && text.size() - start < 4) --start;
    std::uint32_t point;
    // The length is compared first because `point` may be unset when the sequence is invalid. A
    // stray byte at the end therefore stops the trimming.
    if (sequence_length(s, text.size(), start, point) != text.size() - start || !is_white_space(point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_end(text);
  while (!text.empty()) {
    auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t point;
    std::size_t length = sequence_length(s, text.size(), 0, point);
    if (length == 0 || !is_white_space(point)) break;
    text.remove_prefix(length);
  }
  return text;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t word = std::string_view::npos;  // where the word under way began
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t point = 0;
    std::size_t length = sequence_length(s, text.size(), at, point);
    bool space = length != 0 && is_white_space(point);
    if (space && word != std::string_view::npos) {
      found.push_back(text.substr(word, at - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = at;
    }
    at += length == 0 ? 1 : length;  // an invalid byte belongs to a word
  }
  // Text that does not end in white space leaves its last word open.
  if (word != std::string_view::npos) found.push_back(text.substr(word));
  return found;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

std::string_view first(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // `count` goes down only at bytes that start a character, and the loop stops at the start of
    // the one after the last wanted. For `aéb` and 2 it stops at byte 3, which keeps both bytes of
    // `é`.
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && count-- == 0) break;
  }
  return text.substr(0, i);
}

// Offsets are in bytes. A reversed range, or an end that is past the text or inside a character,
// gives an empty view.
std::string_view range(std::string_view text, std::size_t start, std::size_t end) {
  auto boundary = [&](std::size_t at) {
    return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80);
  };
  if (start > end || !boundary(start) || !boundary(end)) return {};
  return text.substr(start, end - start);
}

}  // namespace qv_model::utf8
