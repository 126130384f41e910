/*
 * Holds the CMake variables of a reading as text, with lists joined by ";", and works out what
 * assignment commands do to them. expand() replaces ${...} references and the other readers of
 * arguments build on it; assigned() turns a command into an Assignment, which assign() then
 * stores. Sizes are limited throughout: a value that would pass a limit is left out and noted in
 * capped, and bytes must stay equal to the total size of the values in the table. Expansion and
 * pattern work is counted even in const methods, for Budget::step() to charge.
 */
#include "qv_arch/readers/cmake/vars.hpp"

#include <algorithm>

namespace qv_arch::readers::cmake {

namespace {

// The reverse of split(), save that split() drops empty items.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (index > 0) text += ';';
    text += items[index];
  }
  return text;
}

// Passes on the non-empty pieces: "a;;b;" visits a and b, and an empty text visits nothing. The
// pieces are views into the text and last no longer than it does.
template <class Visit>
void split(std::string_view text, Visit visit) {
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// Every non-overlapping occurrence, left to right; an empty match text stands
// before every character and at the end.
std::string replaced(std::string_view input, std::string_view match, std::string_view by) {
  std::string out;
  if (match.empty()) {
    for (std::size_t at = 0; at < input.size(); ++at) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so nothing is put before them and
      // characters stay whole. "ab" with "-" becomes "-a-b-".
      if ((static_cast<unsigned char>(input[at]) & 0xC0) != 0x80) out += by;
      out += input[at];
    }
    out += by;
    return out;
  }
  std::size_t start = 0;
  for (auto at = input.find(match); at != std::string_view::npos; at = input.find(match, start)) {
    out.append(input.substr(start, at - start));
    out += by;
    // The search goes on after the match, and inserted text is not searched again: "aaa" with "aa"
    // replaced by "b" gives "ba".
    start = at + match.size();
  }
  out.append(input.substr(start));
  return out;
}

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

// The expression compiled, from the reading's store when it has one; paid for
// when it is compiled.
std::optional<Pattern> compiled(const Vars& vars, std::string_view expression) {
  // A stored entry may be empty, meaning the expression did not compile, so a bad expression is
  // not tried again and again.
  if (vars.expressions != nullptr)
    if (auto known = vars.expressions->compiled.find(expression); known != vars.expressions->compiled.end())
      return known->second;
  vars.worked += compile_units + expression.size() / 256;
  auto made = Pattern::compile(expression);
  std::optional<Pattern> pattern = made ? std::optional(std::move(*made)) : std::nullopt;
  // When the store is full, further expressions still work but are compiled and paid for at each
  // use.
  if (vars.expressions != nullptr && vars.expressions->compiled.size() < Expressions::kept)
    vars.expressions->compiled.emplace(std::string(expression), pattern);
  return pattern;
}

// The search, paid for by the bytes it looks at, and far more when it ran away.
Search searched(const Vars& vars, const Pattern& pattern, std::string_view text, bool groups) {
  auto search = groups ? pattern.find_groups(text) : pattern.find(text);
  // One unit for the search and one for each full 256 bytes: 1000 bytes cost 1 + 3 = 4 units.
  vars.worked += 1 + text.size() / 256 + (search.outcome == Search::Outcome::limit ? runaway_units : 0);
  return search;
}

// string(REGEX REPLACE) as CMake runs it: each search starts where the last
// match ended, and "^" matches there; "\N" in the replacement stands for a
// group (\0 the whole match). None when CMake would stop with an error (an
// empty match, a group the expression does not have) or a search ran away.
std::optional<std::string> regex_replaced(const Vars& vars, std::string_view input, std::string_view expression,
                                          std::string_view replacement) {
  const auto pattern = compiled(vars, expression);
  if (!pattern) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at <= input.size();) {
    // The rest is searched as a text of its own, which is what lets "^" match at each restart. The
    // offsets found are therefore relative to the rest, not to the input.
    const auto rest = input.substr(at);
    const auto search = searched(vars, *pattern, rest, true);
    if (search.outcome == Search::Outcome::limit) return std::nullopt;
    if (search.outcome == Search::Outcome::none) {
      out.append(rest);
      break;
    }
    if (search.end == search.begin) return std::nullopt;
    out.append(rest.substr(0, search.begin));
    for (std::size_t index = 0; index < replacement.size(); ++index) {
      const char c = replacement[index];
      // A backslash at the very end has nothing to escape and is copied as it is.
      if (c != '\\' || index + 1 == replacement.size()) {
        out += c;
        continue;
      }
      const char next = replacement[++index];
      if (next < '0' || next > '9') {
        // A backslash before anything but a digit is dropped and the character kept, so a doubled
        // backslash gives one.
        out += next;
        continue;
      }
      const auto group = static_cast<std::size_t>(next - '0');
      if (group == 0) {
        out.append(rest.substr(search.begin, search.end - search.begin));
      } else if (group <= search.groups.size()) {
        const auto [begin, end] = search.groups[group - 1];
        // A group that took no part in the match has no position and adds nothing.
        if (begin != std::string_view::npos) out.append(rest.substr(begin, end - begin));
      } else {
        return std::nullopt;
      }
      // Tested while the replacement is being built, so repeated groups cannot make the text grow
      // far past the limit.
      if (out.size() > value_limit) return std::nullopt;
    }
    at += search.end;
    // Without this stop, "x*" on "xx" would match it whole, then match the empty rest, and be
    // refused as an empty match.
    if (at == input.size()) break;
  }
  return out;
}

// Whether a value of `size` may take the place of one of `old` among values of `total` bytes.
bool fits(std::size_t total, std::size_t old, std::size_t size) {
  // The total must already include the old size, or the unsigned subtraction wraps. With a total
  // of 100, replacing 10 bytes by 30 tests 120 against the limit.
  return size <= value_limit && total - old + size <= total_limit;
}

}  // namespace

// Builds the result from left to right and keeps a stack of where each open "${" stands in it, so
// inner references are resolved first. With B=x, "${A_${B}}" has become "${A_x" when the last
// brace arrives, and A_x is looked up. References to unset variables stay in the text, which
// callers use to recognise them.
std::string Vars::expand(std::string_view text) const {
  if (text.find("${") == std::string_view::npos) return std::string(text);
  std::string out;
  std::vector<std::size_t> opens;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == '{') {
      opens.push_back(out.size());
      out += "${";
      ++at;
      continue;
    }
    if (text[at] == '}' && !opens.empty()) {
      const auto open = opens.back();
      opens.pop_back();
      std::string_view name = std::string_view(out).substr(open + 2);
      // A name that still holds an unresolved inner reference cannot be looked up, so the outer
      // one stays as text too.
      if (name.find("${") == std::string_view::npos) {
        auto value = table.find(name);
        // A value that would take the text, or the command's expansions, past
        // their limit is not substituted.
        if (value != table.end()) {
          if (open + value->second.size() <= value_limit && expanded + value->second.size() <= expansion_limit) {
            // Cuts the result back to where the reference began before the value goes in. The
            // value itself is not scanned for further references.
            out.resize(open);
            out += value->second;
            expanded += value->second.size();
            continue;
          }
          capped = true;
        }
      }
    }
    out += text[at];
  }
  return out;
}

std::vector<std::string> Vars::list(std::string_view text) const {
  std::vector<std::string> items;
  // Splitting comes after expansion, so a variable holding "a;b" gives two items. The expanded
  // text is a temporary that lives until the call ends, hence the copies.
  split(expand(text), [&](std::string_view item) { items.emplace_back(item); });
  return items;
}

// The two vectors have equal length: items that come from one argument share its line. Quotes are
// not considered, so a quoted "a;b" is split as well.
std::pair<std::vector<std::string>, std::vector<std::uint32_t>> Vars::flat(const Command& command) const {
  std::pair<std::vector<std::string>, std::vector<std::uint32_t>> result;
  const auto count = std::min(command.args.size(), command.lines.size());
  for (std::size_t index = 0; index < count; ++index) {
    for (auto& item : list(command.args[index])) {
      result.first.push_back(std::move(item));
      result.second.push_back(command.lines[index]);
    }
  }
  return result;
}

std::vector<std::string> Vars::values(std::span<const std::string> arguments) const {
  std::vector<std::string> result;
  for (const auto& argument : arguments) {
    for (auto& item : list(argument)) {
      // What follows these words is not part of the value: set(X a CACHE STRING "doc") gives just
      // a.
      if (item == "PARENT_SCOPE" || item == "CACHE") return result;
      result.push_back(std::move(item));
    }
  }
  return result;
}

std::vector<std::string> Vars::call_args(const Command& command) const {
  std::vector<std::string> result;
  for (std::size_t index = 0; index < command.args.size(); ++index) {
    // A quoted argument stays one value even when it is empty or contains ";". An unquoted one may
    // give several values, or none.
    if (index < command.quoted.size() && command.quoted[index]) {
      result.push_back(expand(command.args[index]));
    } else {
      for (auto& item : list(command.args[index])) result.push_back(std::move(item));
    }
  }
  return result;
}

// Works out an assignment without storing it, so that run() can first decide whether to keep it.
// The name is left unexpanded for assign(). None means that the command is not understood or its
// result could not be worked out.
std::optional<Assignment> Vars::assigned(const Command& command) const {
  const auto& args = command.args;
  const std::span<const std::string> all(args);
  if (command.name == "set" && !args.empty()) return Assignment{args[0], values(all.subspan(1)), false};
  if (command.name == "list" && args.size() >= 2 && args[0] == "APPEND")
    return Assignment{args[1], values(all.subspan(2)), true};
  if (command.name == "string" && args.size() >= 4 && args[0] == "REPLACE") {
    // The inputs are joined with ";" before the replacement, so a match may span two of them.
    auto value = replaced(joined(values(all.subspan(4))), expand(args[1]), expand(args[2]));
    return Assignment{args[3], {std::move(value)}, false};
  }
  if (command.name == "string" && args.size() >= 5 && args[0] == "REGEX" && args[1] == "REPLACE") {
    // The inputs are joined as CMake joins them: a quoted argument keeps its ";".
    std::string input;
    for (std::size_t index = 5; index < args.size(); ++index) {
      if (index < command.quoted.size() && command.quoted[index]) {
        input += expand(args[index]);
      } else {
        for (const auto& item : list(args[index])) input += item;
      }
    }
    auto value = regex_replaced(*this, input, expand(args[2]), expand(args[3]));
    if (!value) return std::nullopt;
    return Assignment{args[4], {std::move(*value)}, false};
  }
  if (command.name == "string" && args.size() >= 2 && args[0] == "CONCAT") {
    std::string value;
    // Parts are expanded but not split, so their semicolons are kept.
    for (const auto& part : all.subspan(2)) value += expand(part);
    return Assignment{args[1], {std::move(value)}, false};
  }
  if (command.name == "string" && args.size() >= 3 && (args[0] == "TOLOWER" || args[0] == "TOUPPER")) {
    auto value = expand(args[1]);
    const bool up = args[0] == "TOUPPER";
    // Changes ASCII letters alone; bytes of other characters are left as they are.
    for (auto& c : value) {
      if (up && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (!up && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return Assignment{args[2], {std::move(value)}, false};
  }
  if (command.name == "get_filename_component" && args.size() >= 3) {
    const auto path = expand(args[1]);
    const auto slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cuts at the first dot, not the last: "a/b.tar.gz" gives "b".
    if (args[2] == "NAME_WE") file = file.substr(0, file.find('.'));
    return Assignment{args[0], {std::move(file)}, false};
  }
  return std::nullopt;
}

void Vars::assign(const Command& command, bool unsure) {
  if (auto assignment = assigned(command)) assign(std::move(*assignment), unsure);
}

// Stores the value as a list without repeated new items: set(X a b a) keeps "a;b". When unsure,
// the old items are kept in front of the new ones, so both possible values are represented, and
// the name is marked uncertain.
void Vars::assign(Assignment assignment, bool unsure) {
  auto name = expand(assignment.name);
  if (unsure) uncertain.insert(name);
  std::string old;
  if (assignment.append || unsure) {
    if (auto value = table.find(name); value != table.end()) old = value->second;
  }
  std::string text;
  // Holds views into old and the assignment's values, so neither may change while keep() is in
  // use. The short path below moves old away but does not use this set.
  std::unordered_set<std::string_view> kept;
  auto keep = [&](std::string_view piece) {
    if (!kept.insert(piece).second) return;
    if (!text.empty()) text += ';';
    text += piece;
  };
  // Items are counted up to the few that the search below serves, with the
  // library's search for ";" rather than byte by byte over a long value.
  std::size_t added = 0;
  for (const auto& value : assignment.values)
    for (auto at = value.find(';'); added <= 16; at = value.find(';', at + 1)) {
      ++added;
      // Needed before the loop's own step: npos + 1 is 0 and would start the search over.
      if (at == std::string::npos) break;
    }
  if (added <= 16) {
    // A few items joined to a long list: each is looked for in the list's
    // text, so a loop that adds item by item does not hash the list each time.
    text = std::move(old);
    // A hit counts when it is bounded by ";" or the ends of the text. Looking for "lib" in
    // "mylib;lib" passes over the hit at 2 and accepts the one at 6.
    auto holds = [&](std::string_view piece) {
      for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        if ((at == 0 || text[at - 1] == ';') && (at + piece.size() == text.size() || text[at + piece.size()] == ';'))
          return true;
      return false;
    };
    for (const auto& value : assignment.values)
      split(value, [&](std::string_view piece) {
        if (holds(piece)) return;
        if (!text.empty()) text += ';';
        text += piece;
      });
  } else {
    split(old, keep);
    for (const auto& value : assignment.values) split(value, keep);
  }
  auto entry = table.find(name);
  const std::size_t old_size = entry == table.end() ? 0 : entry->second.size();
  if (fits(bytes, old_size, text.size())) {
    bytes = bytes - old_size + text.size();
    if (entry != table.end()) {
      entry->second = std::move(text);
    } else {
      table.emplace(std::move(name), std::move(text));
    }
    return;
  }
  // Too long to store. The old value is removed as well, since it would now be out of date, and
  // known() answers none for the name.
  capped = true;
  if (entry != table.end()) {
    bytes -= old_size;
    table.erase(entry);
  }
  uncertain.insert(std::move(name));
}

// None means that the expression did not compile or its search ran away, which is not the same as
// a plain no.
std::optional<bool> Vars::matches(std::string_view text, std::string_view expression) const {
  const auto pattern = compiled(*this, expression);
  if (!pattern) return std::nullopt;
  const auto search = searched(*this, *pattern, text, false);
  if (search.outcome == Search::Outcome::limit) return std::nullopt;
  return search.outcome == Search::Outcome::found;
}

// Stricter than expand(), which still substitutes an uncertain value: here only a value that is
// sure is given.
std::optional<std::string> Vars::known(std::string_view name) const {
  if (uncertain.contains(name)) return std::nullopt;
  auto value = table.find(name);
  if (value == table.end()) return std::nullopt;
  return value->second;
}

// Stores the text as it is, without dropping repeated items, and makes the name certain again. The
// former value is returned so that a caller can hand it to restore() later.
std::optional<std::string> Vars::insert(const std::string& name, std::string value) {
  if (auto unsure = uncertain.find(name); unsure != uncertain.end()) uncertain.erase(unsure);
  auto entry = table.find(name);
  const std::size_t old_size = entry == table.end() ? 0 : entry->second.size();
  if (!fits(bytes, old_size, value.size())) {
    // Left out for length, as an assignment would be: the old value goes too.
    capped = true;
    uncertain.insert(name);
    if (entry == table.end()) return std::nullopt;
    std::string previous = std::move(entry->second);
    bytes -= old_size;
    table.erase(entry);
    return previous;
  }
  bytes = bytes - old_size + value.size();
  if (entry == table.end()) {
    table.emplace(name, std::move(value));
    return std::nullopt;
  }
  return std::exchange(entry->second, std::move(value));
}

void Vars::remove(std::string_view name) {
  if (auto entry = table.find(name); entry != table.end()) {
    // The size is taken off before the entry goes, which keeps bytes in step with the table.
    bytes -= entry->second.size();
    table.erase(entry);
  }
}

// None stands for a variable that was unset before, so it is removed and not set to an empty text.
void Vars::restore(const std::string& name, std::optional<std::string> previous) {
  if (previous) {
    insert(name, std::move(*previous));
  } else {
    remove(name);
  }
}

}  // namespace qv_arch::readers::cmake
