/*
 * Evaluates qmake project files without running them, and tracks for each statement whether it
 * runs anywhere and whether it runs on Linux. Reading holds what evaluations share, such as parsed
 * files, compiled patterns and include lookups, while Eval holds the variables and position of a
 * single one. Control goes from evaluate to file, run and statement, and from there to
 * assignments, includes and function calls, which lead back into file and run. References that
 * cannot be resolved stay in the values as written, and the tests treat them as unknown. A budget
 * and depth limits bound the work.
 */
#include "qv_arch/readers/qmake/eval.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <ranges>

#include "code/judge/lower.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "readers/qmake/patterns.hpp"

namespace qv_arch::readers::qmake::eval {

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;
using syntax::split_top;

namespace {

// Past this an expansion stops growing: a value that doubles itself line by
// line would otherwise take all memory long before the budget ends.
constexpr std::size_t most_expanded = 1 << 20;

}  // namespace

namespace {

// A group that took no part in the match starts at npos and gives an empty view; otherwise the
// range runs from its first byte to one past its last.
std::string_view piece(std::string_view text, std::pair<std::size_t, std::size_t> range) {
  if (range.first == std::string_view::npos) return {};
  return text.substr(range.first, range.second - range.first);
}

// Expansion leaves a reference it cannot resolve as written, so "$$" in a finished word means that
// part of its value is unknown.
bool holds_reference(std::string_view word) { return word.find("$$") != std::string_view::npos; }

std::string joined(const std::vector<std::string>& words) { return join(words, " ", "", ""); }

// Uses the root locale, so the result does not change with the language of the machine.
std::string upper(std::string_view text) {
  std::string result;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(result);
  return result;
}

std::size_t line_feeds(std::string_view text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

std::string trimmed(std::string_view text) { return std::string(qv_model::utf8::trim(text)); }

// The name of a REFERENCE match: braced, else bare.
std::string_view referenced(std::string_view text, const Search& match) {
  const auto braced = piece(text, match.groups[0]);
  return braced.empty() ? piece(text, match.groups[1]) : braced;
}

struct Scope {
  std::string_view name;
  Truth on_linux;
};

// The answers for a Linux build. Whether a scope holds anywhere is left open by the caller: linux
// ends as maybe and yes, win32 as maybe and no. Build modes such as debug stay open on Linux too.
constexpr std::array<Scope, 30> scopes{{
    {"unix", Truth::yes},        {"linux", Truth::yes},         {"gcc", Truth::yes},
    {"debug", Truth::maybe},     {"release", Truth::maybe},     {"debug_and_release", Truth::maybe},
    {"build_pass", Truth::maybe}, {"clang", Truth::maybe},      {"cross_compile", Truth::maybe},
    {"win32", Truth::no},        {"macx", Truth::no},           {"mac", Truth::no},
    {"macos", Truth::no},        {"osx", Truth::no},            {"ios", Truth::no},
    {"tvos", Truth::no},         {"watchos", Truth::no},        {"android", Truth::no},
    {"wasm", Truth::no},         {"emscripten", Truth::no},     {"freebsd", Truth::no},
    {"openbsd", Truth::no},      {"netbsd", Truth::no},         {"solaris", Truth::no},
    {"qnx", Truth::no},          {"integrity", Truth::no},      {"vxworks", Truth::no},
    {"winrt", Truth::no},        {"msvc", Truth::no},           {"mingw", Truth::no},
}};

const Scope* scope(std::string_view name) {
  const auto found = std::ranges::find(scopes, name, &Scope::name);
  return found == scopes.end() ? nullptr : &*found;
}

}  // namespace

// The two answers are negated apart, and maybe stays maybe. From win32, which is maybe and no,
// comes maybe and yes.
Verdict negate(Verdict v) {
  auto one = [](Truth t) { return t == Truth::yes ? Truth::no : t == Truth::no ? Truth::yes : Truth::maybe; };
  return {one(v.anywhere), one(v.on_linux)};
}

// A single no decides, then a single maybe. Linux, with maybe and yes, joined with debug, with
// maybe twice, gives maybe twice.
Verdict both(Verdict a, Verdict b) {
  auto one = [](Truth x, Truth y) {
    if (x == Truth::no || y == Truth::no) return Truth::no;
    return x == Truth::maybe || y == Truth::maybe ? Truth::maybe : Truth::yes;
  };
  return {one(a.anywhere, b.anywhere), one(a.on_linux, b.on_linux)};
}

// Built from the other two by De Morgan's law, so a single yes decides and then a single maybe.
Verdict either(Verdict a, Verdict b) { return negate(both(negate(a), negate(b))); }

// ---- free helpers ----

std::optional<std::string> resolve(std::string_view folder, std::string_view path) {
  // Paths here start with a slash that stands for the project's top folder. A relative path is put
  // below the given folder, so "lib/a.pri" in "/src/app" gives "/src/app/lib/a.pri". Nothing is
  // returned when the path cannot be joined.
  std::string written(path);
  std::ranges::replace(written, '\\', '/');
  if (!written.starts_with('/')) written = std::string(folder) + "/" + written;
  const auto first = written.find_first_not_of('/');
  const auto normal = path::join("", first == std::string::npos ? std::string_view{} : std::string_view(written).substr(first));
  if (!normal) return std::nullopt;
  return "/" + *normal;
}

std::string join(const std::vector<std::string>& words, std::string_view separator, std::string_view before,
                 std::string_view after) {
  // An empty list gives empty text, without the leading and closing parts. With them, the words a
  // and b, the separator " -l" and the leading part "-l" give "-la -lb".
  if (words.empty()) return {};
  std::string out(before);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(words[i]);
  }
  out.append(after);
  return out;
}

std::string replace(Reading& reading, const std::vector<std::string>& words, std::string_view pattern,
                    std::string_view replacement) {
  // First halves doubled backslashes, since project files write a group reference with two. This
  // must come before the search for group references, which reads the halved text.
  std::string halved;
  for (std::size_t at = 0; at < replacement.size(); ++at) {
    halved.push_back(replacement[at]);
    if (replacement[at] == '\\' && at + 1 < replacement.size() && replacement[at + 1] == '\\') ++at;
  }
  std::string converted;
  std::size_t copied = 0;
  // Rewrites each group reference into the braced form that is handed to replace_all. The braces
  // keep a digit that follows the reference from being read as part of it.
  for (const auto& match : patterns().group.find_all(halved)) {
    if (match.outcome != Search::Outcome::found) break;
    converted.append(halved, copied, match.begin - copied);
    converted.append("${").append(piece(halved, match.groups[0])).append("}");
    copied = match.end;
  }
  converted.append(halved, copied);
  const auto& compiled = reading.pattern(std::string(pattern));
  std::vector<std::string> replaced;
  for (const auto& word : words) {
    if (compiled) {
      // A search that reaches the limits counts as no match: the word stays.
      replaced.push_back(compiled->replace_all(word, converted).value_or(word));
      continue;
    }
    // A pattern that does not compile is taken as plain text. Replacing "(" with "-" turns "a(b(c"
    // into "a-b-c", and an empty pattern leaves the word as it is.
    std::string out;
    std::size_t from = 0;
    for (auto at = word.find(pattern); !pattern.empty() && at != std::string::npos; at = word.find(pattern, from)) {
      out.append(word, from, at - from).append(converted);
      from = at + pattern.size();
    }
    replaced.push_back(out.append(word, from));
  }
  return joined(replaced);
}

// Judges by name alone whether a variable may be a list of the project's own. LIBS and PLUGINS
// pass; PLUGIN_DIRS fails by its ending, and testlibs because TEST is found after upper-casing.
// The answer decides which variables get places recorded and which references mark a value as
// derived.
bool listed(std::string_view name) {
  static constexpr std::array<std::string_view, 22> settings{
      "CONFIG",  "DEFINES",   "DEPENDPATH", "DESTDIR", "DISTFILES", "FORMS",       "HEADERS", "INCLUDEPATH",
      "INSTALLS", "OBJECTIVE_SOURCES", "OTHER_FILES", "OUT_PWD", "PWD", "QT",     "RESOURCES", "SOURCES",
      "SUBDIRS", "TARGET",    "TEMPLATE",   "TRANSLATIONS", "VERSION", "VPATH"};
  if (std::ranges::find(settings, name) != settings.end()) return false;
  if (name.starts_with("QMAKE_") || name.starts_with('_') || name.find('.') != std::string_view::npos) return false;
  const auto up = upper(name);
  for (std::string_view word : {"TEST", "OPTIONAL", "RECOMMEND", "SUGGEST"})
    if (up.find(word) != std::string::npos) return false;
  if (up == "DIR") return false;
  for (std::string_view end : {"PATH", "PATHS", "DIR", "DIRS", "FILE", "FILES", "NAME", "URI", "PWD", "ROOT"})
    if (up.ends_with(end)) return false;
  return true;
}

// Applies one operator to a list. Removal drops all equal elements, and the last branch appends,
// which is also what an operator not named here does.
void apply(std::vector<std::string>& list, std::string_view op, const std::vector<std::string>& words) {
  if (op == "=") {
    list = words;
  } else if (op == "-=") {
    std::erase_if(list, [&](const std::string& element) { return std::ranges::find(words, element) != words.end(); });
  } else if (op == "*=") {
    // Words are compared with the list as it stood before the statement, not with the words just
    // added.
    const auto before = list;
    for (const auto& word : words)
      if (std::ranges::find(before, word) == before.end()) list.push_back(word);
  } else {
    list.insert(list.end(), words.begin(), words.end());
  }
}

// Keeps the text before the first reference: "Qt$$SUFFIX" gives "Qt", and text without a reference
// comes back whole.
std::string_view known(std::string_view value) { return value.substr(0, value.find("$$")); }

// ---- Evaluated ----

std::vector<std::string> Evaluated::names() const {
  // Sorted, so the result does not depend on the order of the map.
  std::vector<std::string> names;
  for (const auto& [name, values] : vars) names.push_back(name);
  std::ranges::sort(names);
  return names;
}

std::vector<std::pair<std::string, Place>> Evaluated::words(std::string_view name) const {
  // Places are kept by word, so equal words in a list share one. A word without a record gets an
  // empty place, and an unset variable gives an empty list.
  std::vector<std::pair<std::string, Place>> out;
  const auto found = vars.find(std::string(name));
  if (found == vars.end()) return out;
  const auto where = places.find(std::string(name));
  for (const auto& word : found->second) {
    Place place;
    if (where != places.end())
      if (const auto at = where->second.find(word); at != where->second.end()) place = at->second;
    out.emplace_back(word, place);
  }
  return out;
}

const std::vector<std::string>& Evaluated::values(std::string_view name) const {
  // One lasting empty list lets an unset name be answered by reference too. References to set
  // variables end with this object.
  static const std::vector<std::string> none;
  const auto found = vars.find(std::string(name));
  return found == vars.end() ? none : found->second;
}

// ---- values and replace functions ----

std::optional<std::string> Eval::value(std::string_view name) const {
  // An unset variable gives nothing, a variable set to an empty list gives empty text. Expansion
  // depends on the difference: it keeps the first reference as written and removes the second.
  const auto found = vars.find(std::string(name));
  if (found == vars.end()) return std::nullopt;
  return joined(found->second);
}

std::string Eval::pwd() const {
  // Set by file() to the folder of the file being read; without it the project's top folder is
  // used.
  const auto found = vars.find("PWD");
  return found == vars.end() || found->second.empty() ? "/" : found->second.front();
}

// Replaces references to variables and calls of functions, and copies the rest. With A holding x
// and y, "-I$$A/z" gives "-Ix y/z". Inserted values are not scanned again, so a value that
// mentions itself cannot loop here. What is unknown stays as written.
std::string Eval::expand(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0;;) {
    // An oversized result uses up the whole budget at once, and the text is cut to 1048576 bytes
    // below.
    if (out.size() > most_expanded) {
      budget = 0;
      break;
    }
    const auto at = text.find("$$", pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, at - pos));
    const auto after = text.substr(at + 2);
    // Two dollar signs at the very end name nothing and are kept.
    if (after.empty()) {
      out.append("$$");
      break;
    }
    // Without a closing brace the rest of the text is taken as the name, and the expansion ends
    // there. A braced name may hold characters, such as a dot, that would end a bare one.
    if (after.front() == '{') {
      const auto close = after.find('}');
      const auto name = after.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      const auto found = value(name);
      if (close == std::string_view::npos) {
        out.append(found ? *found : "$$" + std::string(after));
        break;
      }
      out.append(found ? *found : "$${" + std::string(name) + "}");
      // Steps over the dollar signs, the name and the closing brace. In "$${A}b" the brace is at 2
      // of the text after the dollar signs, so reading goes on at 0 + 2 + 2 + 1 = 5, the "b".
      pos = at + 2 + close + 1;
      continue;
    }
    // Reads whole characters, since a name may hold letters beyond ASCII, but the length counts
    // bytes because it cuts the text. A dot ends the name, so "$$a.b" refers to a.
    std::size_t length = 0;
    while (length < after.size()) {
      const auto [c, size] = syntax::character(after, length);
      if (c != '_' && !u_isalnum(static_cast<UChar32>(c))) break;
      length += size;
    }
    // Forms such as "$$[X]" are not resolved here. The dollar signs are copied, and reading goes
    // on right after them so that the rest is still scanned.
    if (length == 0) {
      out.append("$$");
      pos = at + 2;
      continue;
    }
    const auto name = after.substr(0, length);
    if (length < after.size() && after[length] == '(') {
      // Finds the parenthesis that closes the call. Nested pairs are counted, and those inside
      // double quotes are passed over, so a quoted ")" does not end the arguments.
      bool quoted = false;
      std::size_t depth = 0;
      std::size_t close = std::string_view::npos;
      for (std::size_t i = length; i < after.size(); ++i) {
        if (after[i] == '"') {
          quoted = !quoted;
        } else if (!quoted && after[i] == '(') {
          ++depth;
        } else if (!quoted && after[i] == ')' && depth > 0 && --depth == 0) {
          close = i;
          break;
        }
      }
      if (close == std::string_view::npos) {
        out.append("$$").append(after);
        break;
      }
      // The arguments go on unexpanded, because many functions take the name of a variable and
      // need its list rather than its joined text. A call without an answer stays as written.
      const auto result = call(name, split_top(after.substr(length + 1, close - length - 1), ','));
      out.append(result ? *result : "$$" + std::string(after.substr(0, close + 1)));
      pos = at + 2 + close + 1;
      continue;
    }
    const auto found = value(name);
    out.append(found ? *found : "$$" + std::string(name));
    pos = at + 2 + length;
  }
  if (out.size() > most_expanded) out.resize(most_expanded);
  // Long results cost more: 6400 bytes take 100 from the budget, and fewer than 64 take nothing.
  spend(out.size() / 64);
  return out;
}

std::vector<std::string> Eval::words_of(std::string_view text) {
  // A variable's name gives its list directly, so words that hold spaces are not split again. Text
  // that looks like a name but is unset gives no words, and other text is expanded and then split.
  const auto name = trimmed(text);
  if (const auto found = vars.find(name); found != vars.end()) return found->second;
  if (patterns().name.find(name).outcome == Search::Outcome::found) return {};
  return syntax::words(expand(name));
}

// Built-in names are tried first, so a project's own function of the same name is not reached.
// Nothing is returned for an unknown function, and the caller then keeps the text. At least one
// argument must be passed, since several branches read the first without a check.
std::optional<std::string> Eval::call(std::string_view name, const std::vector<std::string>& arguments) {
  // A missing argument reads as empty text, which is why join and replace can be called with fewer
  // than they take.
  auto argument = [&](std::size_t k) {
    return k < arguments.size() ? expand(trimmed(arguments[k])) : std::string();
  };
  auto each = [&](auto&& change) {
    std::vector<std::string> out;
    for (const auto& word : words_of(arguments[0])) out.emplace_back(change(std::string_view(word)));
    return joined(out);
  };
  if (name == "first" || name == "last") {
    const auto words = words_of(arguments[0]);
    if (words.empty()) return std::string();
    return name == "first" ? words.front() : words.back();
  }
  if (name == "join") return join(words_of(arguments[0]), argument(1), argument(2), argument(3));
  if (name == "unique") return joined(words_of(arguments[0]));
  if (name == "replace") return replace(reading, words_of(arguments[0]), argument(1), argument(2));
  if (name == "dirname") return each(path::parent);
  if (name == "basename") return each(path::file_name);
  if (name == "lower") return code::judge::lower(argument(0));
  if (name == "upper") return upper(argument(0));
  // A path that cannot be resolved against the current folder is given back as written.
  if (name == "absolute_path") {
    auto written = argument(0);
    return resolve(pwd(), written).value_or(written);
  }
  // These calls give back their first argument, expanded but otherwise unchanged.
  static constexpr std::array<std::string_view, 9> unchanged{
      "quote",       "shell_path",  "clean_path",     "system_path",        "native_path",
      "shell_quote", "qtLibraryName", "qtLibraryTarget", "qtLibraryTargetName"};
  if (std::ranges::find(unchanged, name) != unchanged.end()) return argument(0);
  // An expansion has no condition of its own, so the call inherits how sure the current position
  // is. The function is copied because its body may change the table it comes from.
  if (const auto function = defined.find(std::string(name)); function != defined.end() && function->second.replace) {
    const auto called = function->second;
    if (auto value = run_defined(called, arguments, reached_on_linux, reached_for_certain)) return joined(*value);
  }
  return std::nullopt;
}

// ---- conditions ----

Verdict Eval::condition(std::string_view text) {
  // Splits at "|" first, so a "!" applies to its own alternative. For "win32|linux" the result is
  // maybe anywhere and yes on Linux.
  const auto alternatives = split_top(text, '|');
  if (alternatives.size() >= 2) {
    // Starts from no, which leaves the first alternative unchanged when the two are combined.
    Verdict any{Truth::no, Truth::no};
    for (const auto& alternative : alternatives) any = either(any, condition(alternative));
    return any;
  }
  // Read "!" by "!" without recursion: a long run of them must not use up the stack.
  auto rest = qv_model::utf8::trim(text);
  bool negated = false;
  while (rest.starts_with('!')) {
    negated = !negated;
    rest = qv_model::utf8::trim(rest.substr(1));
  }
  auto verdict = [&]() -> Verdict {
    // The answer of a test function is used for both questions alike.
    if (const auto match = patterns().call.find_groups(rest); match.outcome == Search::Outcome::found) {
      const auto t = test(piece(rest, match.groups[0]), split_top(piece(rest, match.groups[1]), ','));
      return {t, t};
    }
    // Looked up before the scopes, so a project that adds debug to CONFIG gets a plain yes instead
    // of the table's maybe.
    if (const auto config = vars.find("CONFIG");
        config != vars.end() && std::ranges::find(config->second, rest) != config->second.end())
      return {Truth::yes, Truth::yes};
    if (const auto* known_scope = scope(rest)) return {Truth::maybe, known_scope->on_linux};
    // Compiler specifications and wildcards are judged by the part before the first mark.
    // "win32-msvc" leads to win32 and is ruled out on Linux, while "linux-g++" stays open because
    // the compiler is not known.
    const auto mark = rest.find_first_of("*+-");
    // A plain word that is neither in CONFIG nor a scope counts as a CONFIG value that is not set.
    if (mark == std::string_view::npos) return {Truth::no, Truth::no};
    const auto* named = scope(rest.substr(0, mark));
    return {Truth::maybe, named && named->on_linux == Truth::no ? Truth::no : Truth::maybe};
  }();
  return negated ? negate(verdict) : verdict;
}

// Answers yes or no where the known values settle the question, and maybe otherwise, including for
// unknown functions. A maybe does not stop the statement from running, but it takes away its
// certainty.
Truth Eval::test(std::string_view name, const std::vector<std::string>& arguments) {
  auto raw = [&](std::size_t k) { return k < arguments.size() ? trimmed(arguments[k]) : std::string(); };
  if (name == "equals" || name == "contains") {
    const auto variable = raw(0);
    // A variable changed under an open condition may hold something else in a real build, so no
    // comparison for equality is trusted.
    if (name == "equals" && unsure.contains(variable)) return Truth::maybe;
    const auto found = vars.find(variable);
    if (found == vars.end()) return Truth::maybe;
    const auto wanted = expand(raw(1));
    const auto& words = found->second;
    // An unresolved reference on either side means the texts being compared are not final.
    const bool references = holds_reference(wanted) || std::ranges::any_of(words, holds_reference);
    if (name == "equals") {
      if (references) return Truth::maybe;
      return joined(words) == wanted ? Truth::yes : Truth::no;
    }
    // The pattern must cover the whole word. The inner group binds the anchors to all
    // alternatives; without it "a|b" would also accept "ax".
    const auto& compiled = reading.pattern("^(?:" + wanted + ")$");
    for (const auto& word : words) {
      if (word == wanted) return Truth::yes;
      // A search that reaches the limits counts as no match.
      if (compiled && compiled->find(word).outcome == Search::Outcome::found) return Truth::yes;
    }
    // Without a match, a word that still holds a reference could turn into the wanted one.
    return references ? Truth::maybe : Truth::no;
  }
  if (name == "exists") {
    const auto written = expand(raw(0));
    if (holds_reference(written) || written.find('*') != std::string::npos) return Truth::maybe;
    const auto resolved = resolve(pwd(), written);
    if (!resolved) return Truth::maybe;
    // Project paths are kept without a leading slash, so it is cut off. For "/" nothing remains,
    // and the full length is used as the start because npos would throw.
    const auto at = std::string_view(*resolved).substr(resolved->find_first_not_of('/') == std::string::npos
                                                           ? resolved->size()
                                                           : resolved->find_first_not_of('/'));
    return reading.project.has(at) || reading.folders.contains(std::string(at)) ? Truth::yes : Truth::no;
  }
  if (name == "isEmpty") {
    const auto variable = raw(0);
    // Checked before the lookup, since an unset variable may still have been touched under an open
    // condition.
    if (unsure.contains(variable)) return Truth::maybe;
    const auto found = vars.find(variable);
    if (found == vars.end() || found->second.empty()) return Truth::yes;
    // One word without a reference proves the list is not empty. If each word holds one, they
    // might all expand to nothing.
    return std::ranges::all_of(found->second, holds_reference) ? Truth::maybe : Truth::no;
  }
  // A test function of the project counts only when it returns exactly one word, "true" or
  // "false"; other results fall through to maybe.
  if (const auto function = defined.find(std::string(name)); function != defined.end() && !function->second.replace) {
    const auto called = function->second;
    const auto value = run_defined(called, arguments, reached_on_linux, reached_for_certain);
    if (value && value->size() == 1 && (value->front() == "true" || value->front() == "false"))
      return value->front() == "true" ? Truth::yes : Truth::no;
  }
  return Truth::maybe;
}

std::optional<std::pair<Verdict, std::string>> Eval::otherwise(Verdict before, std::string_view text) const {
  // Reads "else" alone or followed by a colon, and returns the opposite of the earlier verdict
  // with the remaining text. "else:linux" leaves "linux", while "elsewhere" is no else because no
  // colon follows.
  if (text.size() < 4 || !text.starts_with("else")) return std::nullopt;
  if (text == "else") return std::pair{negate(before), std::string()};
  const auto rest = qv_model::utf8::trim(text.substr(4));
  if (!rest.starts_with(':')) return std::nullopt;
  return std::pair{negate(before), trimmed(rest.substr(1))};
}

// ---- assignments ----

void Eval::assignment(const std::string& name, std::string_view op, std::string_view value, std::uint64_t line,
                      bool may, bool certain) {
  // Expanded before anything is changed, so that "A = $$A b" still sees the old value of A. For
  // the same reason the variable itself is written last.
  const auto words = syntax::words(expand(value));
  spend(words.size());
  if (listed(name) || name == "INCLUDEPATH" || name == "CONFIG" || name.ends_with(".depends")) {
    std::unordered_map<std::string, std::uint64_t> lines;
    std::uint64_t i = 0;
    for (auto rest = value;; ++i) {
      const auto end = rest.find('\n');
      for (auto& word : syntax::words(expand(rest.substr(0, end)))) lines.try_emplace(std::move(word), line + i);
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
    auto& recorded = places[name];
    if (op == "-=") {
      for (const auto& word : words) recorded.erase(word);
    } else {
      // A plain assignment starts the records afresh, while adding keeps the place where a word
      // was first given.
      if (op == "=") recorded.clear();
      for (const auto& word : words) {
        if (recorded.contains(word)) continue;
        // The trace goes on changing while files are read, so each word gets a copy of the way
        // that led to it, with the last step set to the word's own line.
        auto copy = std::make_shared<Trace>(trace);
        if (!copy->empty()) {
          const auto at = lines.find(word);
          // A word that only forms when the value is expanded as a whole is not found by line and
          // falls back to the line of the value.
          copy->back().line = at == lines.end() ? line : at->second;
        }
        recorded.emplace(word, std::move(copy));
      }
    }
  }
  // Collects the targets a Linux build may get. The variable below takes the statement in any
  // case.
  if (name == "TARGET" && may) apply(targets, op, words);
  // Kept beside the normal variables, so that readers can tell settings that surely apply from
  // those under an open condition.
  if ((name == "CONFIG" || name == "QT") && certain) apply(certain_vars[name], op, words);
  // Only a sure plain assignment settles a variable again. A sure addition to a doubtful list
  // leaves it doubtful.
  if (certain && op == "=") unsure.erase(name);
  if (!certain) unsure.insert(name);
  // Marks a value as derived if it refers to a variable that is not a list of the project's own,
  // or to one already derived. After "A = $$PWD/x", "B = $$A" makes B derived too. A plain
  // assignment without such a reference removes the mark.
  if (op == "=") {
    bool from_other = false;
    for (const auto& match : patterns().reference.find_all(value)) {
      if (match.outcome != Search::Outcome::found) break;
      const std::string other(referenced(value, match));
      if (other.empty()) continue;
      if (!listed(other) || derived.contains(other)) {
        from_other = true;
        break;
      }
    }
    if (from_other) {
      derived.insert(name);
    } else {
      derived.erase(name);
    }
    // An assignment that may not run replaces a value that still holds a reference. The old value
    // is set aside first, so that include() can try it when the new one leads to no file.
    if (const auto old = vars.find(name);
        !certain && old != vars.end() && std::ranges::any_of(old->second, holds_reference))
      pending[name] = old->second;
  }
  apply(vars[name], op, words);
}

// ---- files and includes ----

void Eval::file(std::string_view path, std::size_t depth) {
  // The parsed form is shared by all evaluations of this reading, and a file without text is
  // passed over. The entry must be in place before the run, since function definitions take shared
  // ownership of the segments from it.
  std::shared_ptr<const Segments> segments;
  if (const auto found = reading.parsed.find(std::string(path)); found != reading.parsed.end()) {
    segments = found->second;
  } else {
    const auto text = reading.project.text(path);
    if (!text) return;
    segments = std::make_shared<const Segments>(syntax::parse(*text));
    reading.parsed.emplace(std::string(path), segments);
  }
  // The file starts with no open blocks, so a stray closing brace in it cannot close one of the
  // includer's. The includer's conditions still count through the two reached flags.
  auto outer_blocks = std::exchange(blocks, {});
  // The current folder holds for this file alone and is put back afterwards. If there was none
  // before, it is erased, so that the name reads as unset again and not as empty.
  std::optional<std::vector<std::string>> outer_pwd;
  if (const auto found = vars.find("PWD"); found != vars.end()) outer_pwd = found->second;
  vars["PWD"] = {"/" + std::string(path::parent(path))};
  // The line stays 0 until the first statement fills it in.
  trace.push_back({std::make_shared<const std::string>(path), 0});
  run(*segments, 0, segments->size(), depth);
  trace.pop_back();
  blocks = std::move(outer_blocks);
  if (outer_pwd) {
    vars["PWD"] = std::move(*outer_pwd);
  } else {
    vars.erase("PWD");
  }
}

void Eval::run(const Segments& segments, std::size_t begin, std::size_t end, std::size_t depth) {
  // Works on a half-open range, so that the same loop serves whole files and function bodies. It
  // ends early when a sure return() has run or when the evaluation is cut.
  for (std::size_t index = begin; index < end && !returning; ++index) {
    if (cut()) break;
    spend(1);
    const auto& segment = segments[index];
    if (const auto* open = std::get_if<syntax::Open>(&segment)) {
      const auto otherwise_form = otherwise(last, open->text);
      const std::string rest = otherwise_form ? otherwise_form->second : open->text;
      const auto head = qv_model::utf8::trim(std::string_view(rest).substr(0, rest.find('(')));
      // Stays at no for function definitions and for loops. Their statements are still walked
      // over, but the no on the block stack keeps them from running.
      Verdict verdict{Truth::no, Truth::no};
      if (head == "defineReplace" || head == "defineTest") {
        // The body runs when the function is called; the first definition of a name is kept until another replaces it.
        std::size_t close = index + 1;
        for (std::size_t open_blocks = 1; close < end; ++close) {
          if (std::holds_alternative<syntax::Open>(segments[close])) ++open_blocks;
          if (std::holds_alternative<syntax::Close>(segments[close]) && --open_blocks == 0) break;
        }
        const auto opened = rest.find('(');
        const auto closed = rest.rfind(')');
        if (opened != std::string::npos && closed != std::string::npos && closed > opened) {
          const auto name = trimmed(std::string_view(rest).substr(opened + 1, closed - opened - 1));
          // The function keeps the segments alive through the shared entry of the current file.
          // The pointer check makes sure the stored positions belong to exactly those segments.
          const auto* shared = reading.parsed.contains(*trace.back().path) ? &reading.parsed.at(*trace.back().path) : nullptr;
          if (!name.empty() && shared && shared->get() == &segments)
            defined[name] = {.segments = *shared, .path = trace.back().path, .begin = index + 1,
                             .end = std::min(close, end), .replace = head == "defineReplace"};
        }
      } else if (head != "for") {
        // The conditions must all hold, and after an else the opposite of the previous verdict is
        // joined in as well.
        verdict = {};
        if (!rest.empty())
          for (const auto& piece : syntax::split_conditions(rest)) verdict = both(verdict, condition(piece));
        if (otherwise_form) verdict = both(verdict, otherwise_form->first);
      }
      // Pushed even when the block does not run, so that the closing brace finds its own entry.
      blocks.push_back(verdict);
    } else if (std::holds_alternative<syntax::Close>(segment)) {
      // A closing brace without an open block is passed over. Otherwise the verdict of the closed
      // block is kept for an else that may follow.
      if (!blocks.empty()) {
        last = blocks.back();
        blocks.pop_back();
      }
    } else {
      statement(std::get<syntax::Statement>(segment), depth);
    }
  }
}

// Runs a function's body and gives the words of its return(), or nothing if it was not run or
// reached none. State that belongs to the call is swapped out before the run and put back after
// it.
std::optional<std::vector<std::string>> Eval::run_defined(const Defined& function,
                                                          const std::vector<std::string>& arguments, bool may,
                                                          bool certain) {
  // A function that calls itself ends here; each call pays for the variables it sets aside.
  if (calls >= 10 || cut()) return std::nullopt;
  spend(1 + vars.size());
  // The call's variables are its own, but for what it exports.
  auto saved = vars;
  std::vector<std::string> all;
  // The arguments become the variables 1, 2 and so on, and ARGS holds all their words. Called with
  // "a b" and "c", 1 holds a and b, 2 holds c, and ARGS holds all three.
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    auto words = syntax::words(expand(trimmed(arguments[index])));
    all.insert(all.end(), words.begin(), words.end());
    vars[std::to_string(index + 1)] = std::move(words);
  }
  vars["ARGS"] = std::move(all);
  // The body starts without open blocks, exports or a result, so nested calls do not mix theirs.
  auto outer_blocks = std::exchange(blocks, {});
  auto outer_exported = std::exchange(exported, {});
  auto outer_returned = std::exchange(returned, std::nullopt);
  const auto outer_reached = std::pair{reached_on_linux, reached_for_certain};
  // The flags can only be lowered: in a call that is not sure to run, no statement counts as
  // certain.
  reached_on_linux = may && reached_on_linux;
  reached_for_certain = certain && reached_for_certain;
  ++calls;
  trace.push_back({function.path, 0});
  // The length of the trace serves as the depth, since each file and each call adds a step.
  // Includes inside functions thus meet the same limit.
  run(*function.segments, function.begin, function.end, trace.size());
  trace.pop_back();
  --calls;
  // A return() ends this call alone; left set, it would stop the caller's loop as well.
  returning = false;
  // Exported variables are written into the caller's set before that is put back. If the caller is
  // a function itself, it must export them again to pass them further out.
  for (const auto& name : exported)
    if (auto value = vars.find(name); value != vars.end()) saved[name] = value->second;
  vars = std::move(saved);
  blocks = std::move(outer_blocks);
  exported = std::move(outer_exported);
  std::tie(reached_on_linux, reached_for_certain) = outer_reached;
  // Hands out this call's result and restores the caller's in one step.
  return std::exchange(returned, std::move(outer_returned));
}

void Eval::statement(const syntax::Statement& statement, std::size_t depth) {
  // Needs a file or call on the trace, which file() and run_defined() provide.
  trace.back().line = statement.line;
  const auto otherwise_form = otherwise(last, statement.text);
  const std::string rest = otherwise_form ? otherwise_form->second : statement.text;
  auto pieces = syntax::split_conditions(rest);
  // The last piece is the statement itself, and those before it are its conditions: in
  // "unix:debug:X = 1" two conditions guard the assignment.
  const auto proper = std::move(pieces.back());
  pieces.pop_back();
  Verdict verdict = otherwise_form ? otherwise_form->first : Verdict{};
  for (const auto& piece : pieces) verdict = both(verdict, condition(piece));
  // Set before the early return below, so that an else after a false condition finds its verdict.
  // A statement without a condition leaves it alone.
  if (otherwise_form || !pieces.empty()) last = verdict;
  auto runs = [](const Verdict& v) { return v.anywhere != Truth::no; };
  // One no in the statement's own conditions or in an open block is enough to skip it; a maybe
  // still runs.
  if (!runs(verdict) || !std::ranges::all_of(blocks, runs)) return;
  // Conditions may span lines of their own. With three line feeds in the whole text and one in the
  // statement proper, the statement starts two lines further down.
  const auto before = line_feeds(rest);
  const auto within = line_feeds(proper);
  if (before > within) trace.back().line += before - within;
  // The first flag says the statement is not ruled out on Linux, the second that it surely runs
  // anywhere. Both also take in the position from which this file or function was reached.
  const bool may = verdict.on_linux != Truth::no && reached_on_linux &&
                   std::ranges::none_of(blocks, [](const Verdict& v) { return v.on_linux == Truth::no; });
  const bool certain = verdict.anywhere == Truth::yes && reached_for_certain &&
                       std::ranges::all_of(blocks, [](const Verdict& v) { return v.anywhere == Truth::yes; });
  if (const auto match = patterns().assign.find_groups(proper); match.outcome == Search::Outcome::found) {
    const auto value_at = match.groups[2].first;
    // Moves on to the line where the value itself begins, from which the assignment counts its
    // words.
    const auto line = (trace.empty() ? 0 : trace.back().line) + line_feeds(std::string_view(proper).substr(0, value_at));
    assignment(std::string(piece(proper, match.groups[0])), piece(proper, match.groups[1]),
               piece(proper, match.groups[2]), line, may, certain);
    return;
  }
  const auto match = patterns().call.find_groups(proper);
  if (match.outcome != Search::Outcome::found) return;
  const auto name = piece(proper, match.groups[0]);
  const auto arguments = piece(proper, match.groups[1]);
  // The limit ends files that include each other: the first file has depth 0, and one at depth 12
  // has its own includes passed over.
  if (name == "include" && depth <= 11) {
    include(arguments, depth, may, certain);
  } else if (name == "return" && calls > 0) {
    // Only a return() that surely runs ends the call; one under a condition may not.
    returned = syntax::words(expand(arguments));
    auto surely = [](const Verdict& v) { return v.anywhere == Truth::yes; };
    if (surely(verdict) && std::ranges::all_of(blocks, surely)) returning = true;
  } else if (name == "export" && calls > 0) {
    exported.push_back(trimmed(arguments));
  } else if (name == "unset") {
    vars.erase(trimmed(arguments));
  } else if (const auto function = defined.find(std::string(name)); function != defined.end()) {
    const auto called = function->second;  // the call may define functions anew
    run_defined(called, split_top(arguments, ','), may, certain);
  }
}

void Eval::include(std::string_view arguments, std::size_t depth, bool may, bool certain) {
  // The included file runs under the condition of the include statement. The outer flags are put
  // back even if no file is found.
  const auto outer = std::pair{reached_on_linux, reached_for_certain};
  reached_on_linux = may;
  reached_for_certain = certain;
  const auto raw = trimmed(split_top(arguments, ',').front());
  auto found = included(expand(raw));
  if (!found) {
    // Second try with the values set aside by assignment(). References that have such a value are
    // replaced by it, and the others stay for the expansion that follows.
    std::string rewritten;
    std::size_t copied = 0;
    bool replaced = false;
    for (const auto& match : patterns().reference.find_all(raw)) {
      if (match.outcome != Search::Outcome::found) break;
      const auto held = pending.find(std::string(referenced(raw, match)));
      if (held == pending.end()) continue;
      // Copies the text since the last replacement, then the held value, then the part that the
      // match took beyond the name.
      rewritten.append(raw, copied, match.begin - copied).append(joined(held->second)).append(piece(raw, match.groups[2]));
      copied = match.end;
      replaced = true;
    }
    // The tail after the last replaced reference is added here; without a replacement the second
    // try would only repeat the first.
    if (replaced) found = included(expand(rewritten.append(raw, copied)));
  }
  if (found) file(*found, depth + 1);
  reached_on_linux = outer.first;
  reached_for_certain = outer.second;
}

std::optional<std::string> Eval::included(std::string_view text) {
  // A path without open references must name a project file exactly, seen from the current folder.
  if (!holds_reference(text)) {
    const auto resolved = resolve(pwd(), text);
    if (!resolved) return std::nullopt;
    auto at = resolved->substr(resolved->find_first_not_of('/') == std::string::npos ? resolved->size()
                                                                                       : resolved->find_first_not_of('/'));
    if (!reading.project.has(at)) return std::nullopt;
    return at;
  }
  const std::string key(text);
  // The answer depends on the text and the project's files but not on the current folder, so it
  // can be reused across evaluations. Failed searches are kept too.
  if (const auto cached = reading.lookups.find(key); cached != reading.lookups.end()) return cached->second;
  auto answer = [&]() -> std::optional<std::string> {
    // With an unknown start, the path is matched by its end: "$$ROOT/common/a.pri" looks for files
    // that end in "/common/a.pri". A reference with no slash after it gives nothing to search by.
    const auto tail = text.substr(text.rfind("$$") + 2);
    const auto slash = tail.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto needle = std::string(tail.substr(slash));
    std::optional<std::string> best;
    std::size_t best_score = 0;
    for (const auto& candidate : reading.project.files) {
      // The slash put in front lets a file at the top match as well, and the one in the needle
      // keeps "uncommon/a.pri" from matching "/common/a.pri".
      if (!("/" + candidate).ends_with(needle)) continue;
      const auto held = reading.feature_folders.find(std::string(path::parent(candidate)));
      const std::size_t score = held == reading.feature_folders.end() ? 0 : held->second;
      // Folders with more feature files win, then the shorter path. Between equally long paths the
      // later one in the project's list is taken.
      if (!best || score > best_score || (score == best_score && candidate.size() <= best->size())) {
        best = candidate;
        best_score = score;
      }
    }
    return best;
  }();
  reading.lookups.emplace(key, answer);
  return answer;
}

// ---- readings ----

Reading::Reading(const project::Project& project) : project(project) {
  // Collects the feature files by name: "foo.prf" and the template "foo.prf.in" both belong to
  // "foo". The count per folder later helps to choose between files that fit an include.
  for (const auto& path : project.files) {
    if (skipped(path)) continue;
    const auto file = path::file_name(path);
    std::string_view name;
    if (file.size() >= 4 && file.ends_with(".prf")) {
      name = file.substr(0, file.size() - 4);
    } else if (file.size() >= 7 && file.ends_with(".prf.in")) {
      name = file.substr(0, file.size() - 7);
    } else {
      continue;
    }
    feature_files[std::string(name)].push_back(path);
    ++feature_folders[std::string(path::parent(path))];
  }
  // Puts finished files before templates and then sorts by path; feature() takes the first of
  // them.
  for (auto& [name, paths] : feature_files)
    std::ranges::stable_sort(paths, {}, [](const std::string& p) { return std::pair{p.ends_with(".in"), std::string_view(p)}; });
  // Climbing stops at the first folder already known, because its ancestors were entered together
  // with it.
  for (const auto& path : project.files) {
    for (auto folder = path::parent(path); !folder.empty(); folder = path::parent(folder))
      if (!folders.emplace(folder).second) break;
  }
}

const std::optional<Pattern>& Reading::pattern(const std::string& expression) {
  // An expression that does not compile is kept as an empty entry, so it is not compiled again and
  // callers can test for it.
  if (const auto found = compiled.find(expression); found != compiled.end()) return found->second;
  auto made = Pattern::compile(expression);
  return compiled.emplace(expression, made ? std::optional<Pattern>(std::move(*made)) : std::nullopt).first->second;
}

Evaluated Reading::evaluate(std::string_view path) {
  // Each evaluation starts with fresh variables, while parsed files, patterns and lookups carry
  // over through this reading.
  Eval eval(*this);
  eval.vars["_PRO_FILE_"] = {"/" + std::string(path)};
  eval.vars["_PRO_FILE_PWD_"] = {"/" + std::string(path::parent(path))};
  const auto file = path::file_name(path);
  // The target is named after the project file until a statement changes it: "app.pro" starts with
  // "app". The list of possible targets starts the same way, so the default survives conditional
  // changes.
  if (file.size() >= 4 && file.ends_with(".pro")) {
    eval.vars["TARGET"] = {std::string(file.substr(0, file.size() - 4))};
    eval.targets = eval.vars["TARGET"];
  }
  eval.file(path, 0);
  return {.targets = std::move(eval.targets),
          .vars = std::move(eval.vars),
          .places = std::move(eval.places),
          .certain_vars = std::move(eval.certain_vars),
          .derived = std::move(eval.derived),
          .cut = eval.cut()};
}

std::optional<Feature> Reading::feature(std::string_view name) {
  // Answers are kept by name, including the answer that there is no such feature.
  const std::string key(name);
  if (const auto cached = features.find(key); cached != features.end()) return cached->second;
  const auto files = feature_files.find(key);
  if (files == feature_files.end() || files->second.empty()) {
    features.emplace(key, std::nullopt);
    return std::nullopt;
  }
  const auto path = files->second.front();
  // A template is filled in before it is evaluated, and the result is stored under the template's
  // own path. The later evaluation finds it there and does not read the raw text. A template
  // already parsed is left as it is.
  if (path.ends_with(".in") && !parsed.contains(path)) {
    const auto file = path::file_name(path);
    const auto folder = path::parent(path);
    const Vars* substitutes = nullptr;
    // Keeps the matching project's evaluation alive after the loop, since the pointer above refers
    // to its variables.
    Evaluated owner;
    for (const auto& candidate : project.files) {
      // The values come from a project file in the same folder that names this template in
      // QMAKE_SUBSTITUTES; the first one found is used.
      if (path::parent(candidate) != folder || !candidate.ends_with(".pro")) continue;
      auto evaluated = evaluate(candidate);
      const auto& listed_files = evaluated.values("QMAKE_SUBSTITUTES");
      if (std::ranges::any_of(listed_files, [&](const std::string& v) { return path::file_name(v) == file; })) {
        owner = std::move(evaluated);
        substitutes = &owner.vars;
        break;
      }
    }
    const auto text = project.text(path).value_or("");
    std::string filled;
    std::size_t copied = 0;
    for (const auto& match : patterns().substitution.find_all(text)) {
      if (match.outcome != Search::Outcome::found) break;
      filled.append(text, copied, match.begin - copied);
      copied = match.end;
      // A match without a name stands for literal dollar signs. They are written out so that the
      // parsed text holds an ordinary reference.
      if (match.groups[0].first == std::string::npos) {
        filled.append("$$");
        continue;
      }
      // The position has already moved past the match, so a placeholder without a value vanishes
      // from the text.
      if (!substitutes) continue;
      if (const auto held = substitutes->find(std::string(piece(text, match.groups[0]))); held != substitutes->end())
        filled.append(joined(held->second));
    }
    filled.append(text, copied);
    parsed.emplace(path, std::make_shared<const Segments>(syntax::parse(filled)));
  }
  const auto evaluated = evaluate(path);
  Feature found;
  // Keeps the part of a library name before any reference, so "foo$$SUFFIX" adds "foo". An empty
  // part is dropped, as is a name equal to the one added just before.
  auto add = [&](std::string_view library) {
    const auto name_part = known(library);
    if (!name_part.empty() && (found.libraries.empty() || found.libraries.back() != name_part))
      found.libraries.emplace_back(name_part);
  };
  for (const auto& library : evaluated.values("LIBNAME")) add(library);
  for (const auto& library : evaluated.values("LIBS"))
    if (library.size() >= 2 && library.starts_with("-l")) add(std::string_view(library).substr(2));
  // Words in CONFIG that name other known features are the features this one uses, each with the
  // place where it was added.
  for (auto& [word, place] : evaluated.words("CONFIG"))
    if (word != name && feature_files.contains(word)) found.uses.emplace_back(std::move(word), std::move(place));
  features.emplace(key, found);
  return found;
}

std::vector<Feature> Reading::read_features() {
  std::vector<std::string> names;
  for (const auto& [name, files] : feature_files) names.push_back(name);
  // The constructor gives each name at least one file, so each yields a feature. What is moved
  // into the list is a copy, and the stored answers stay whole.
  std::vector<Feature> found;
  for (const auto& name : names)
    if (auto feature_found = feature(name)) found.push_back(std::move(*feature_found));
  return found;
}

}  // namespace qv_arch::readers::qmake::eval
