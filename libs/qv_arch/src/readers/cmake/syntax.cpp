#include "qv_arch/readers/cmake/syntax.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <tuple>

#include "words.hpp"

namespace qv_arch::readers::cmake {

namespace {

// Reads the text one character (Unicode scalar value) at a time; a byte that
// starts no valid character counts as one character of its own.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at >= text.size(); }
  UChar32 peek() const {
    if (static_cast<unsigned char>(text[at]) < 0x80) return text[at];
    std::int32_t offset = static_cast<std::int32_t>(at);
    UChar32 character = 0;
    U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), character);
    return character;
  }
  // Takes one character and gives its bytes.
  std::string_view take() {
    if (static_cast<unsigned char>(text[at]) < 0x80) return text.substr(at++, 1);
    std::int32_t offset = static_cast<std::int32_t>(at);
    UChar32 character = 0;
    U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), character);
    auto bytes = text.substr(at, static_cast<std::size_t>(offset) - at);
    at = static_cast<std::size_t>(offset);
    return bytes;
  }
};

bool is_name(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Called just after a `#`: a bracket comment ends at its first `]`, any other
// at the end of its line, the newline taken with it.
void skip_comment(Cursor& cursor) {
  if (cursor.done()) return;
  auto end = cursor.text.find(cursor.text[cursor.at] == '[' ? ']' : '\n', cursor.at);
  cursor.at = end == std::string_view::npos ? cursor.text.size() : end + 1;
}

// A byte that stands for itself inside an argument list: ASCII that is no
// white space, parenthesis, comment, quote or escape.
bool plain(unsigned char byte) {
  return byte < 0x80 && std::string_view(" \t\n\v\f\r()#\"\\").find(static_cast<char>(byte)) == std::string_view::npos;
}

using Item = std::tuple<std::string, std::size_t, bool>;  // (text, offset, quoted)

void quoted_argument(Cursor& cursor, std::vector<Item>& items, std::size_t open) {
  std::string text;
  while (!cursor.done()) {
    auto bytes = cursor.take();
    if (bytes == "\"") break;
    if (bytes == "\\") {
      if (cursor.done()) break;
      bytes = cursor.take();
    }
    text += bytes;
  }
  items.emplace_back(std::move(text), open, true);
}

// Reads up to the `)` that closes the list, or to the end of the text; the
// inner parentheses go to `parens`.
std::vector<Item> arguments(Cursor& cursor, std::vector<std::pair<std::size_t, char>>& parens) {
  std::vector<Item> items;
  std::string current;
  std::size_t start = 0;
  std::size_t depth = 0;
  auto end_current = [&] {
    if (!current.empty()) items.emplace_back(std::move(current), start, false);
    current.clear();
  };
  while (!cursor.done()) {
    const auto at = cursor.at;
    const auto character = cursor.peek();
    auto bytes = cursor.take();
    if (character == ')') {
      if (depth == 0) break;
      --depth;
      // Right after a word, it stands after it when the word ends there.
      const char next = cursor.done() ? ' ' : cursor.text[cursor.at];
      const bool ends = std::string_view(" \t\r\n)#").find(next) != std::string_view::npos;
      parens.emplace_back(current.empty() ? items.size() : ends ? items.size() + 1 : Command::in_word, ')');
    } else if (character == '(') {
      ++depth;
      parens.emplace_back(current.empty() ? items.size() : Command::in_word, '(');
    } else if (character == '#') {
      skip_comment(cursor);
    } else if (character >= 0 && u_isUWhiteSpace(character)) {
      end_current();
    } else if (character == '"' && current.empty()) {
      quoted_argument(cursor, items, at);
    } else {
      if (character == '\\' && !cursor.done()) bytes = cursor.take();
      if (current.empty()) start = at;
      current += bytes;
      // The rest of a run of plain ASCII characters is taken at once.
      auto end = cursor.at;
      while (end < cursor.text.size() && plain(static_cast<unsigned char>(cursor.text[end]))) ++end;
      current.append(cursor.text.substr(cursor.at, end - cursor.at));
      cursor.at = end;
    }
  }
  end_current();
  return items;
}

std::uint32_t line_of(const std::vector<std::size_t>& newlines, std::size_t offset) {
  return 1 + static_cast<std::uint32_t>(std::ranges::lower_bound(newlines, offset) - newlines.begin());
}

}  // namespace

std::vector<Command> commands(std::string_view text) {
  struct Cut {
    Command command;
    std::size_t name_offset;
    std::vector<std::size_t> offsets;
  };
  std::vector<Cut> cut;
  Cursor cursor{text};
  std::string name;
  std::size_t name_start = 0;
  auto emit = [&] {
    Cut one{.command = {}, .name_offset = name_start, .offsets = {}};
    one.command.name = words::lower(name);
    for (auto& [argument, offset, quoted] : arguments(cursor, one.command.parens)) {
      one.command.args.push_back(std::move(argument));
      one.command.quoted.push_back(quoted);
      one.offsets.push_back(offset);
    }
    cut.push_back(std::move(one));
    name.clear();
  };
  while (!cursor.done()) {
    const auto at = cursor.at;
    const auto character = cursor.peek();
    if (is_name(character)) {
      if (name.empty()) name_start = at;
      auto end = at;
      while (end < text.size() && is_name(static_cast<unsigned char>(text[end]))) ++end;
      name.append(text.substr(at, end - at));
      cursor.at = end;
      continue;
    }
    if ((character == ' ' || character == '\t') && !name.empty()) {
      while (!cursor.done() && (text[cursor.at] == ' ' || text[cursor.at] == '\t')) ++cursor.at;
      // A name character begins a new word; anything else but `(` ends the name.
      if (!cursor.done() && is_name(cursor.peek())) name.clear();
      if (cursor.done() || text[cursor.at] != '(') name.clear();
      continue;
    }
    cursor.take();
    if (character == '#') {
      skip_comment(cursor);
    } else if (character == '(' && !name.empty()) {
      emit();
      continue;
    }
    name.clear();
  }

  std::vector<std::size_t> newlines;
  for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) newlines.push_back(at);
  std::vector<Command> result;
  result.reserve(cut.size());
  for (auto& one : cut) {
    one.command.line = line_of(newlines, one.name_offset);
    for (auto offset : one.offsets) one.command.lines.push_back(line_of(newlines, offset));
    result.push_back(std::move(one.command));
  }
  return result;
}

std::size_t block_end(std::span<const Command> commands, std::size_t start,
                      std::initializer_list<std::string_view> openers,
                      std::initializer_list<std::string_view> closers) {
  if (closers.size() == 0) return commands.size();
  long depth = 0;
  for (auto index = start; index < commands.size(); ++index) {
    const auto& name = commands[index].name;
    if (std::ranges::find(openers, name) != openers.end()) {
      ++depth;
    } else if (std::ranges::find(closers, name) != closers.end()) {
      if (depth == 1) return index;
      --depth;
    }
  }
  return commands.size();
}

}  // namespace qv_arch::readers::cmake
