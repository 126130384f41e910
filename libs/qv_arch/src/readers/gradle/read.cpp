/*
 * Turns the Gradle builds of a project into modules and the dependency edges between them. For
 * each settings file, read() makes a Build, which writes out simple helpers and loops, collects
 * the projects from includes and build scripts, and sets up the tables that resolve() and select()
 * look names up in. Each project's script, with the convention scripts it applies, then gives
 * references: plain ones belong to the script's own project, and those in picking blocks go to the
 * projects select() returns. Build fills its tables in a fixed order in its constructor, and the
 * list of projects must not change afterwards because other tables point into it. What cannot be
 * decided is recorded in read_in_part or unsure_modules rather than guessed.
 */
#include "qv_arch/readers/gradle/read.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/gradle/scan.hpp"
#include "qv_arch/readers/jvm_named.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "readers/gradle/patterns.hpp"

namespace qv_arch::readers::gradle {

namespace {

bool is_settings(std::string_view path) {
  const auto name = path::file_name(path);
  return name == "settings.gradle" || name == "settings.gradle.kts";
}

bool is_build_script(std::string_view path) {
  const auto name = path::file_name(path);
  return name == "build.gradle" || name == "build.gradle.kts";
}

// Whether the folder holds the other one: the top holds every folder.
bool holds(std::string_view folder, std::string_view inner) {
  // The slash test keeps siblings apart: "app" holds "app/core" but not "apple", which merely
  // starts with the same letters.
  return folder.empty() || inner == folder ||
         (inner.starts_with(folder) && inner.size() > folder.size() && inner[folder.size()] == '/');
}

// The top folder is the empty path and gets "gradle:.", so its id is never a bare prefix;
// "libs/core" gives "gradle:libs/core".
std::string module_id(std::string_view folder) {
  return "gradle:" + (folder.empty() ? std::string(".") : std::string(folder));
}

// Drops every leading colon, so "a:b" and ":a:b" compare alike once a caller puts a single ":"
// back in front. The root's ":" becomes empty.
std::string_view without_colons(std::string_view text) {
  while (text.starts_with(':')) text.remove_prefix(1);
  return text;
}

std::string colons_as_slashes(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, ':', '/');
  return out;
}

std::string_view last_name(std::string_view folder) { return path::file_name(folder); }

struct Entry {
  // Relative to the top of the project and empty for the top itself; modules are identified by
  // this, not by the key.
  std::string folder;
  std::string key;  // the Gradle path, ":" for the root
};

// ---- settings helpers and loops written out ----

// Past this much written-out text a settings file's helpers are left as they are.
constexpr std::size_t WRITTEN_LIMIT = 1U << 20;
// The bytes of conditions one build reads for its projects, and the
// dependencies its picking blocks give, past which a block picks none: the
// script is said to be read in part.
constexpr std::size_t CONDITION_WORK = 8U << 20;
constexpr std::size_t PICKED_LIMIT = 100'000;

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns the text's size when nothing but space is left, so callers compare the result with the
// size before reading a character there.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

std::size_t past_word(std::string_view text, std::size_t at) {
  while (at < text.size() && name_char(text[at])) ++at;
  return at;
}

// A quoted text with nothing to fill in, at `at`: its inside and where it ends.
std::optional<std::pair<std::string_view, std::size_t>> literal(std::string_view text, std::size_t at) {
  if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return std::nullopt;
  const auto close = text.find(text[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const auto inside = text.substr(at + 1, close - at - 1);
  // A "$" would need filling in, and a backslash may mean that the quote found above is an escaped
  // one and not the end. Refusing both lets the inside be used as it stands.
  if (inside.find_first_of("$\\\n") != std::string_view::npos) return std::nullopt;
  return std::pair{inside, close + 1};
}

// The literals of a list written between `at` and `close`, separated by
// commas; none when anything else stands there.
std::optional<std::vector<std::string_view>> literals(std::string_view text, std::size_t at, char close,
                                                      std::size_t& end) {
  std::vector<std::string_view> out;
  at = skip_space(text, at);
  // An empty list is an answer, an empty vector, and differs from nullopt, which means the list
  // holds something that cannot be read.
  if (at < text.size() && text[at] == close) {
    end = at + 1;
    return out;
  }
  for (;;) {
    const auto one = literal(text, skip_space(text, at));
    // Also the way out for a trailing comma: in ['a', ] the next item starts at "]", which is no
    // quoted text, so the whole list is refused. `end` is written on success alone.
    if (!one) return std::nullopt;
    out.push_back(one->first);
    at = skip_space(text, one->second);
    if (at < text.size() && text[at] == close) {
      end = at + 1;
      return out;
    }
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

// The body with each parameter given its literal: a bare name becomes the
// quoted text, "$name" and "${name}" inside a double-quoted text become it.
std::string filled(std::string_view body, const std::vector<std::string_view>& names,
                   const std::vector<std::string_view>& values) {
  // Walks the body once and copies quoted texts as units, so a parameter's name is not replaced by
  // a quoted literal inside another quoted text. With name = core, include("$name-api") becomes
  // include("core-api") and include(name) becomes include('core').
  std::string out;
  const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return values[i];
    return std::nullopt;
  };
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '\'' || c == '"') {
      auto close = i + 1;
      while (close < body.size() && body[close] != c && body[close] != '\n') close += body[close] == '\\' ? 2 : 1;
      // An escape moves two characters at a time and can step beyond the body's end, and an
      // unclosed text has no quote to step over; the cap keeps the substr and the loop below in
      // range.
      close = std::min(close + 1, body.size());
      // Single-quoted texts fill nothing in, so '$name' is copied unchanged.
      if (c == '\'') {
        out.append(body.substr(i, close - i));
        i = close;
        continue;
      }
      out += '"';
      for (auto at = i + 1; at < close;) {
        if (body[at] == '$' && at + 1 < close) {
          const bool braced = body[at + 1] == '{';
          const auto start = at + (braced ? 2 : 1);
          const auto end = past_word(body, start);
          const auto value = value_of(body.substr(start, end - start));
          // With braces the name must be followed at once by "}". "${name.x}" is therefore left as
          // written, while "$name.x" gets its value followed by ".x".
          if (value && (!braced || (end < close && body[end] == '}'))) {
            out.append(*value);
            at = end + (braced ? 1 : 0);
            continue;
          }
        }
        out += body[at++];
      }
      i = close;
      continue;
    }
    if (name_char(c)) {
      const auto end = past_word(body, i);
      // A word after a dot is a member of something else, so project.name stays even when a
      // parameter is called name. Words are taken whole, so "names" does not match "name" either.
      const auto value = (i > 0 && body[i - 1] == '.') ? std::nullopt : value_of(body.substr(i, end - i));
      if (value) {
        out.append("'").append(*value).append("'");
      } else {
        out.append(body.substr(i, end - i));
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The parameter names of a definition's list: "name, path", "String name",
// "name: String".
std::optional<std::vector<std::string_view>> parameters(std::string_view list) {
  std::vector<std::string_view> out;
  // No parameters is a valid list and gives an empty vector, which matches calls with empty
  // parentheses.
  if (qv_model::utf8::trim(list).empty()) return out;
  // Runs while start is at most the size, so an empty piece after a last comma is still seen, and
  // refused below. Without such a comma, start ends one past the size and the loop stops.
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    auto piece = qv_model::utf8::trim(list.substr(start, end - start));
    start = end + 1;
    if (const auto colon = piece.find(':'); colon != std::string_view::npos) {
      piece = qv_model::utf8::trim(piece.substr(0, colon));
    } else if (const auto space = piece.find_last_of(" \t"); space != std::string_view::npos) {
      piece = piece.substr(space + 1);
    }
    // Refuses what is no plain name, such as a default value: "name = 'x'" leaves 'x' after its
    // last space. The caller then does not treat the definition as a helper.
    if (piece.empty() || !std::ranges::all_of(piece, name_char)) return std::nullopt;
    out.push_back(piece);
  }
  return out;
}

// The settings text as the reader reads it: every helper function's body
// and every loop over a literal list blanked where it stands, and written out
// after the text once for each call with literal arguments, or each element.
std::string written_out(std::string_view text) {
  // `out` keeps the length of `text` while parts of it are blanked, so offsets found in `text`
  // hold in both. Searches read `text`, and the written-out bodies are collected apart and joined
  // at the end.
  std::string out(text);
  std::string added;
  const auto blank = [&](std::size_t from, std::size_t to) {
    // Newlines survive, so patterns that depend on where a line starts still see the same lines.
    for (auto i = from; i < to; ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  const auto add = [&](std::string_view body, const std::vector<std::string_view>& names,
                       const std::vector<std::string_view>& values) {
    if (added.size() + body.size() > WRITTEN_LIMIT) return;
    added += '\n';
    added += filled(body, names, values);
    added += '\n';
  };
  struct Helper {
    // The name, parameters and body are views into the text, which must outlive the list of
    // helpers.
    std::string_view name;
    std::vector<std::string_view> names;
    std::string_view body;
    std::size_t begin = 0, end = 0;  // the whole definition
  };
  std::vector<Helper> helpers;
  // Definitions: "def name(...) {" and "fun name(...) {" at a statement's start.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!(text.substr(at, 4) == "def " || text.substr(at, 4) == "fun ")) continue;
    // Keeps words that merely end in these letters from counting as a definition: in "undef x("
    // the "def " follows an "n".
    if (at > 0 && text[at - 1] != '\n' && text[at - 1] != ' ' && text[at - 1] != '\t' && text[at - 1] != ';') continue;
    const auto name_at = skip_space(text, at + 4);
    const auto name_end = past_word(text, name_at);
    const auto open = skip_space(text, name_end);
    if (name_end == name_at || open >= text.size() || text[open] != '(') continue;
    const auto list = block(text.substr(open), '(', ')');
    const auto brace = skip_space(text, open + list.size());
    // The brace must follow the parameter list directly. A definition with a return type or an "="
    // body is not taken as a helper and stays in the text as it is.
    if (!list.ends_with(')') || brace >= text.size() || text[brace] != '{') continue;
    const auto body = block(text.substr(brace), '{', '}');
    auto names = parameters(list.substr(1, list.size() - 2));
    if (!names || !body.ends_with('}')) continue;
    helpers.push_back({text.substr(name_at, name_end - name_at), std::move(*names), body.substr(1, body.size() - 2),
                       at, brace + body.size()});
    // Lands on the closing brace, so the loop goes on after the definition and one nested in the
    // body is not listed by itself.
    at = brace + body.size() - 1;
  }
  const auto inside_helper = [&](std::size_t at) {
    return std::ranges::any_of(helpers, [&](const Helper& helper) { return helper.begin <= at && at < helper.end; });
  };
  for (const auto& helper : helpers) {
    // Without this the includes in the body would be read with the parameter names unfilled,
    // beside the copies written out for the calls.
    blank(helper.begin, helper.end);
    // Calls: "name('a', 'b')" anywhere, and "name 'a', 'b'" without parentheses.
    for (auto at = text.find(helper.name); at != std::string_view::npos; at = text.find(helper.name, at + 1)) {
      const auto end = at + helper.name.size();
      // The name must stand alone: not part of a longer word, not a method of something else, and
      // not within a definition. Calls inside a helper's body have no fixed literals yet, so they
      // are passed over.
      if ((at > 0 && (name_char(text[at - 1]) || text[at - 1] == '.')) || (end < text.size() && name_char(text[end])) ||
          inside_helper(at))
        continue;
      auto open = end;
      while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) ++open;
      std::size_t after = 0;
      std::optional<std::vector<std::string_view>> values;
      if (open < text.size() && text[open] == '(') {
        values = literals(text, open + 1, ')', after);
      } else if (open > end) {
        auto line_end = text.find('\n', open);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::string line(text.substr(open, line_end - open));
        values = literals(line + "\n", 0, '\n', after);
      }
      // The number of arguments must match the number of parameters, which also sorts out two
      // helpers with the same name: a('x') fits a(p) and not a(p, q).
      if (values && values->size() == helper.names.size()) add(helper.body, helper.names, *values);
    }
  }
  // Loops: "[...].each {", "listOf(...).forEach {", "for (x in [...]) {".
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A loop in a helper's body has been blanked with the helper; writing it out here would add
    // includes that no call asked for.
    if (inside_helper(at)) continue;
    std::size_t list_end = 0;
    std::optional<std::vector<std::string_view>> values;
    std::string_view loop_name;
    std::size_t brace = 0;
    if (text[at] == '[' || ((text.substr(at, 7) == "listOf(" || text.substr(at, 8) == "arrayOf(" ||
                             text.substr(at, 6) == "setOf(") &&
                            (at == 0 || !name_char(text[at - 1])))) {
      const auto open = text[at] == '[' ? at : text.find('(', at);
      // Nearly every "[" in a script is tried here, and an index or a map fails at once because
      // what follows is not a plain list of quoted texts.
      values = literals(text, open + 1, text[at] == '[' ? ']' : ')', list_end);
      if (!values) continue;
      const auto dot = skip_space(text, list_end);
      if (dot >= text.size() || text[dot] != '.') continue;
      const auto method_end = past_word(text, dot + 1);
      const auto method = text.substr(dot + 1, method_end - dot - 1);
      if (method != "each" && method != "forEach") continue;
      brace = skip_space(text, method_end);
    } else if (text.substr(at, 3) == "for" && (at == 0 || !name_char(text[at - 1])) && at + 3 < text.size() &&
               !name_char(text[at + 3])) {
      auto open = skip_space(text, at + 3);
      if (open >= text.size() || text[open] != '(') continue;
      const auto name_at = skip_space(text, open + 1);
      const auto name_end = past_word(text, name_at);
      const auto in_at = skip_space(text, name_end);
      // What follows the first word must be the whole word "in", so "index" does not pass. Taking
      // the smaller offset keeps the look at the next character inside the text.
      if (name_end == name_at || text.substr(in_at, 2) != "in" || name_char(text[std::min(in_at + 2, text.size() - 1)]))
        continue;
      loop_name = text.substr(name_at, name_end - name_at);
      auto list_at = skip_space(text, in_at + 2);
      char close = ']';
      if (text.substr(list_at, 7) == "listOf(") {
        // Moves from the "l" of "listOf(" to its parenthesis, so that list_at + 1 below is the
        // first place inside the list, as it is for "[".
        list_at += 6;
        close = ')';
      } else if (list_at >= text.size() || text[list_at] != '[') {
        continue;
      }
      values = literals(text, list_at + 1, close, list_end);
      if (!values) continue;
      const auto paren = skip_space(text, list_end);
      if (paren >= text.size() || text[paren] != ')') continue;
      brace = skip_space(text, paren + 1);
    } else {
      continue;
    }
    if (brace >= text.size() || text[brace] != '{') continue;
    const auto whole = block(text.substr(brace), '{', '}');
    if (!whole.ends_with('}')) continue;
    auto body = whole.substr(1, whole.size() - 2);
    if (loop_name.empty()) {
      // The block's parameter is "it" unless a single word stands before the first "->". In { name
      // -> include(name) } the loop name becomes "name" and the body starts after the arrow.
      // Anything longer before the arrow leaves "it" and the full body.
      loop_name = "it";
      if (const auto arrow = body.find("->"); arrow != std::string_view::npos) {
        const auto before = qv_model::utf8::trim(body.substr(0, arrow));
        if (!before.empty() && std::ranges::all_of(before, name_char)) {
          loop_name = before;
          body = body.substr(arrow + 2);
        }
      }
    }
    // ['a', 'b'].each { include(it) } adds include('a') and include('b'). An empty list adds
    // nothing, yet the loop is still blanked below.
    for (const auto value : *values) add(body, {loop_name}, {value});
    blank(at, brace + whole.size());
    // Continues after the loop, so loops nested in its body are not expanded by themselves; the
    // text written out is not scanned again.
    at = brace + whole.size() - 1;
  }
  return out + added;
}

// One settings file's build: its projects and the ways a script names them.
class Build {
 public:
  // The order matters. Folder overrides are read before the includes that use them, script folders
  // are added once the includes are known, and the lookup tables come last. by_name_ holds
  // addresses of elements of entries_, so nothing may be added to that list after it is filled.
  Build(const project::Project& project, const std::string& settings, const std::vector<std::string>& all_settings)
      : root_(path::parent(settings)) {
    const auto* compiled = patterns();
    const auto text = written_out(code(project.text(settings).value_or("")));
    if (compiled != nullptr) {
      read_project_dirs(*compiled, text);
      read_includes(*compiled, text);
    }
    add_script_folders(project, all_settings);
    for (const auto& entry : entries_) accessors_.emplace_back(accessor(entry.key), entry.folder);
    for (const auto& entry : entries_)
      if (entry.key != ":") by_name_[std::string(last_name(entry.folder))].push_back(&entry);
    // A project can also be reached by its folder's last name when no other project shares it.
    // These short accessors are added after the full ones and never replace one: if "core" is
    // already an accessor, a project in "libs/core" does not take it over.
    std::set<std::string, std::less<>> known;
    for (const auto& pair : accessors_) known.insert(pair.first);
    for (const auto& [name, list] : by_name_) {
      if (list.size() != 1 || name.empty()) continue;
      auto extra = accessor(name);
      if (!known.contains(extra)) accessors_.emplace_back(std::move(extra), list.front()->folder);
    }
    for (const auto& entry : entries_) folders_.insert(entry.folder);
  }

  // The name table points into the project list.
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& root() const { return root_; }
  bool root_is_project() const { return folders_.contains(root_); }

  // The projects the picks of a block give, for a block in the script of the
  // project of Gradle path `owner`; none when a condition cannot be decided,
  // with the projects it might have picked.
  struct Selection {
    // These point into the Build's own list and are valid as long as the Build is. The candidates
    // may hold the same project twice; the caller removes repeats by module id.
    std::vector<const Entry*> picked;
    bool undecided = false;
    std::vector<const Entry*> candidates;
  };
  // Applies the picks from left to right, adding or removing projects, and is not const because it
  // adds to the work count. For "subprojects - project(':c')", the first pick gathers the owner's
  // descendants and the second takes ":c" out again.
  Selection select(const std::vector<Pick>& picked, std::string_view owner) {
    Selection out;
    std::vector<const Entry*> chosen;
    for (const auto& pick : picked) {
      std::vector<const Entry*> set;
      // A pick with the path ":" counts from the root, whichever script it stands in; others count
      // from the script's own project.
      const std::string_view base = pick.path == ":" ? std::string_view(":") : owner;
      switch (pick.kind) {
        case Pick::Kind::own:
          set = keyed(owner);
          break;
        case Pick::Kind::root:
          set = keyed(":");
          break;
        case Pick::Kind::all:
          // Takes the base project itself, then falls through to gather those below it.
          set = keyed(base);
          [[fallthrough]];
        case Pick::Kind::children:
          // Takes descendants at any depth: ":a" gives ":a:b" and ":a:b:c" but not ":ab", thanks
          // to the added colon. The root needs its own test, since ":" with a colon added would be
          // "::", the start of no ordinary key.
          for (const auto& entry : entries_)
            if (entry.key != base && (base == ":" || entry.key.starts_with(std::string(base) + ":")))
              set.push_back(&entry);
          break;
        case Pick::Kind::path:
          if (const auto folder = resolve(pick.path))
            for (const auto& entry : entries_)
              if (entry.folder == *folder) set.push_back(&entry);
          break;
        case Pick::Kind::unknown:
          // Nothing can be picked for sure, so the owner and everything below it become the
          // candidates.
          out.undecided = true;
          set = keyed(owner);
          for (const auto& entry : entries_)
            if (entry.key != owner && (owner == ":" || entry.key.starts_with(std::string(owner) + ":")))
              set.push_back(&entry);
          break;
      }
      if (!pick.condition.empty() && pick.kind != Pick::Kind::unknown) {
        std::vector<const Entry*> kept;
        for (const auto* entry : set) {
          // The last part of the key: "core" for ":libs:core", and empty for the root's ":".
          const auto name = std::string_view(entry->key).substr(entry->key.rfind(':') + 1);
          // Charged per project tested: a condition of 200 bytes over 1,000 projects costs
          // 200,000. The count is kept across calls, and once it passes the limit every later
          // condition of this build is left undecided.
          condition_work_ += pick.condition.size();
          const auto answer = condition_work_ > CONDITION_WORK
                                  ? std::nullopt
                                  : picks(pick.condition, pick.parameter, name, entry->key);
          if (!answer) out.undecided = true;
          if (answer.value_or(false)) kept.push_back(entry);
        }
        if (out.undecided) out.candidates.insert(out.candidates.end(), set.begin(), set.end());
        set = std::move(kept);
      } else if (pick.kind == Pick::Kind::unknown) {
        out.candidates.insert(out.candidates.end(), set.begin(), set.end());
      }
      if (pick.removed) {
        // Removes from what is chosen so far, so a pick further right can add the same project
        // back.
        std::erase_if(chosen, [&](const Entry* entry) { return std::ranges::find(set, entry) != set.end(); });
      } else {
        for (const auto* entry : set)
          if (std::ranges::find(chosen, entry) == chosen.end()) chosen.push_back(entry);
      }
    }
    // One undecided pick voids the whole selection, even projects an earlier pick had settled: a
    // partial answer would look like a complete one.
    if (out.undecided) return out;
    out.picked = std::move(chosen);
    return out;
  }

  // Gives the folder of the project a dependency names, or nothing when it matches no project of
  // this build. Typesafe accessors are matched by name; paths go through the folder overrides,
  // then the default folder, then the last name alone.
  std::optional<std::string> resolve(std::string_view target) const {
    if (target.starts_with("projects.")) {
      const auto wanted = target.substr(9);
      const std::pair<std::string, std::string>* best = nullptr;
      for (const auto& pair : accessors_) {
        const auto& name = pair.first;
        // An accessor may be followed by more members, but only at a dot: "a.b.path" fits "a.b",
        // while "a.bc" does not. The longest fit wins, so "a.b" is preferred to "a".
        const bool fits =
            wanted == name || (wanted.starts_with(name) && wanted.size() > name.size() && wanted[name.size()] == '.');
        if (fits && (best == nullptr || name.size() >= best->first.size())) best = &pair;
      }
      if (best == nullptr) return std::nullopt;
      return best->second;
    }
    const auto bare = without_colons(target);
    std::optional<std::string> candidate;
    // An override set with projectDir replaces the folder that the path would give by default.
    if (const auto mapped = project_dirs_.find(":" + std::string(bare)); mapped != project_dirs_.end()) {
      candidate = mapped->second;
    } else {
      candidate = path::join(root_, colons_as_slashes(bare));
    }
    // A folder counts only if it is a project. Otherwise the last name is tried: ":x:core" finds
    // "libs/core" when that is the one project whose folder is called core. With two such folders
    // the answer is nothing rather than either of them.
    if (candidate && folders_.contains(*candidate)) return candidate;
    const auto colon = target.rfind(':');
    const auto name = colon == std::string_view::npos ? target : target.substr(colon + 1);
    const auto named = by_name_.find(name);
    if (named != by_name_.end() && named->second.size() == 1) return named->second.front()->folder;
    return std::nullopt;
  }

 private:
  std::vector<const Entry*> keyed(std::string_view key) const {
    std::vector<const Entry*> out;
    for (const auto& entry : entries_)
      if (entry.key == key) out.push_back(&entry);
    return out;
  }

  void read_project_dirs(const Patterns& compiled, std::string_view text) {
    for (const auto& match : compiled.project_dir.find_all(text)) {
      // The results end at the first match that was not found.
      if (!found(match)) break;
      auto folder = group(text, match, 1);
      while (folder.starts_with("$rootDir/")) folder.remove_prefix(9);
      while (folder.starts_with("${rootDir}/")) folder.remove_prefix(11);
      auto joined = path::join(root_, folder);
      if (!joined) continue;
      // Keys have exactly one leading colon, the same form read_includes and resolve look up. A
      // later assignment for the same project replaces the earlier one.
      project_dirs_.insert_or_assign(":" + std::string(without_colons(group(text, match, 0))), std::move(*joined));
    }
  }

  void read_includes(const Patterns& compiled, std::string_view text) {
    const auto statements = compiled.include.find_all(text);
    for (std::size_t index = 0; index < statements.size(); ++index) {
      const auto& match = statements[index];
      if (!found(match)) break;
      // The first group takes part in the match for includeFlat alone; its projects lie beside the
      // settings folder and not below it.
      const bool flat = match.groups.at(0).first != std::string_view::npos;
      // A statement ends where the next include begins, so that lines that all
      // end in "," are not each read again by every include above them.
      const auto next = index + 1 < statements.size() && found(statements[index + 1]) ? statements[index + 1].begin
                                                                                       : text.size();
      const auto rest = text.substr(match.end, next - match.end);
      std::string_view arguments;
      const auto first = rest.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string_view::npos && rest[first] == '(') {
        arguments = block(rest.substr(first), '(', ')');
      } else {
        // Without parentheses the arguments run on for as long as a line ends in a comma. For
        // include 'a', followed by a line with 'b', both lines are taken, and the next statement
        // is not.
        std::size_t end = 0;
        for (;;) {
          auto newline = rest.find('\n', end);
          const auto line_end = newline == std::string_view::npos ? rest.size() : newline;
          const auto line = qv_model::utf8::trim_end(rest.substr(end, line_end - end));
          end = line_end;
          if (line.empty() || !line.ends_with(',') || newline == std::string_view::npos) break;
          end = newline + 1;
        }
        arguments = rest.substr(0, end);
      }
      for (const auto& quoted : compiled.quoted.find_all(arguments)) {
        if (!found(quoted)) break;
        const auto bare = without_colons(group(arguments, quoted, 0));
        // A path with a value to fill in that the settings file does not give is no project.
        if (bare.find('$') != std::string_view::npos) continue;
        auto key = std::string(":").append(bare);
        std::optional<std::string> folder;
        if (const auto mapped = project_dirs_.find(key); mapped != project_dirs_.end()) {
          folder = mapped->second;
        } else {
          // With the settings in "app", include ':x:y' gives "app/x/y", while includeFlat 'lib'
          // starts from "app/../lib". If the join gives no folder, the project is dropped.
          folder = path::join(root_, (flat ? "../" : "") + colons_as_slashes(bare));
        }
        if (folder) entries_.push_back({std::move(*folder), std::move(key)});
      }
    }
  }

  // Adds the folders that have a build script but that no include named, such as those included in
  // a way the reader could not follow.
  void add_script_folders(const project::Project& project, const std::vector<std::string>& all_settings) {
    std::set<std::string, std::less<>> listed;
    for (const auto& entry : entries_) listed.insert(entry.folder);
    std::set<std::string, std::less<>> folders;
    for (const auto& path : project.files) {
      if (!is_build_script(path) || skipped(path)) continue;
      const auto folder = path::parent(path);
      if (!holds(root_, folder)) continue;
      std::optional<std::string_view> innermost;
      for (const auto& settings : all_settings) {
        const auto other = path::parent(settings);
        // The longest folder that holds the script is its nearest settings file. With settings at
        // the top and in "tools", the script in "tools/x" belongs to "tools", and the top build
        // leaves it alone.
        if (holds(other, folder) && (!innermost || other.size() > innermost->size())) innermost = other;
      }
      if (innermost != root_) continue;
      // Looks for buildSrc as a whole part of the path, at any depth: the code there builds the
      // build itself and is no project of it.
      bool build_src = false;
      for (std::size_t start = 0; start <= folder.size();) {
        auto end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        if (folder.substr(start, end - start) == "buildSrc") build_src = true;
        start = end + 1;
      }
      if (build_src) continue;
      // The root's own script makes a project only when the includes gave none, as in a build with
      // a single project.
      if (folder == root_ && !entries_.empty()) continue;
      if (listed.contains(folder)) continue;
      // A set, so a folder with both a Groovy and a Kotlin script is added once, and in sorted
      // order.
      folders.emplace(folder);
    }
    for (const auto& folder : folders) {
      // Stays empty for the root, whose key then comes out as ":". With the root "app", the folder
      // "app/x/y" gives ":x:y".
      std::string_view relative;
      if (folder != root_) {
        relative = folder;
        if (!root_.empty() && folder.starts_with(root_ + "/")) relative.remove_prefix(root_.size() + 1);
      }
      entries_.push_back({folder, ":" + slashes_as_colons(relative)});
    }
  }

  static std::string slashes_as_colons(std::string_view relative) {
    std::string out(relative);
    std::ranges::replace(out, '/', ':');
    return out;
  }

  std::string root_;
  // Grows over all select() calls of this build and is never reset.
  std::size_t condition_work_ = 0;
  std::map<std::string, std::string, std::less<>> project_dirs_;  // by Gradle path
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, std::string>> accessors_;  // (accessor, folder)
  std::map<std::string, std::vector<const Entry*>, std::less<>> by_name_;
  std::set<std::string, std::less<>> folders_;
};

// Whether another settings file lies at or above this one's folder.
bool nested(const std::string& settings, const std::vector<std::string>& all_settings) {
  const auto root = path::parent(settings);
  return std::ranges::any_of(all_settings, [&](const std::string& other) {
    if (other == settings) return false;
    const auto folder = path::parent(other);
    return folder.empty() || folder == root || (root.starts_with(folder) && root.size() > folder.size() &&
                                                root[folder.size()] == '/');
  });
}

// Says whether a script may depend on projects that its references do not show: a project path
// worked out at run time or, in a nested build, a catalog entry from any catalog but "projects",
// whose names resolve() handles itself.
bool unsure(const Patterns& compiled, std::string_view script, bool in_nested_build) {
  if (matches(compiled.computed, script)) return true;
  if (!in_nested_build) return false;
  for (const auto& match : compiled.catalog.find_all(script)) {
    if (!found(match)) break;
    if (group(script, match, 0) != "projects") return true;
  }
  return false;
}

}  // namespace

// Selects the files whose text the reader wants: settings and build scripts, Gradle scripts under
// src/main, which can hold conventions, and META-INF resources outside skipped folders.
bool needs(std::string_view path) {
  if (is_settings(path) || is_build_script(path)) return true;
  if (path.find("/src/main/") != std::string_view::npos && (path.ends_with(".gradle.kts") || path.ends_with(".gradle")))
    return true;
  return path.find("/resources/META-INF/") != std::string_view::npos && !skipped(path);
}

namespace {

// The build script of a project folder, when it has one.
std::optional<std::string> script_of(const project::Project& project, std::string_view folder) {
  // The top folder gets no prefix, as "/build.gradle" would name no file in the list. When both
  // scripts exist, the Groovy one is taken.
  const auto prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  for (const char* name : {"build.gradle", "build.gradle.kts"})
    if (project.has(prefix + name)) return prefix + name;
  return std::nullopt;
}

// Holds views of the script's path and text, so the strings passed to references_of and the
// conventions table must outlive the references.
struct Reference {
  Dependency dependency;
  std::string_view path;
  std::string_view text;
};

// A script's references with those of the convention scripts it applies.
std::vector<Reference> references_of(const std::optional<std::string>& path, const std::string& script,
                                     const Conventions& table) {
  std::vector<Reference> references;
  for (auto& dependency : dependencies(script))
    references.push_back({std::move(dependency), path ? std::string_view(*path) : "", script});
  std::set<std::string> taken;
  // These keep the path and text of the convention script, so the place reported for an edge is
  // where the dependency is written and not the script that applies it.
  for (auto& each : applied(script, table, taken))
    references.push_back({std::move(each.dependency), each.script->path, each.script->text});
  return references;
}

}  // namespace

Found read(const project::Project& project) {
  Found found;
  const auto* compiled = patterns();
  // Without the patterns no script can be read, and the result stays empty.
  if (compiled == nullptr) return found;
  const auto table = conventions(project);
  std::vector<std::string> all_settings;
  for (const auto& path : project.files)
    if (is_settings(path) && !skipped(path)) all_settings.push_back(path);

  const auto declare = [&](const Build& build, std::string_view folder, const Reference& reference) {
    const auto target = build.resolve(reference.dependency.target);
    // A target outside this build, or the module itself, gives no edge.
    if (!target || *target == folder) return;
    const auto from = module_id(folder);
    auto to = module_id(*target);
    // A test dependency is listed apart and returns here, so it never becomes a plain edge.
    // Optional and api ones are recorded in their own lists and as plain edges too.
    if (reference.dependency.test) {
      found.test_edges.push_back({from, std::move(to)});
      return;
    }
    if (reference.dependency.optional) found.optional_edges.push_back({from, to});
    if (reference.dependency.api) found.api_edges.push_back({from, to});
    // The first reference to make an edge gives its place; later ones for the same pair leave it
    // alone.
    const auto key = from + ">" + to;
    if (!found.places.contains(key))
      found.places.emplace(key, place(reference.path, reference.text, reference.dependency.line));
    found.edges.push_back({from, std::move(to)});
  };
  // A script's references: its own project's, and those its blocks declare
  // for the projects they pick; a block whose picks cannot be decided gives
  // none and says so.
  const auto cut = [&](std::string_view path, graph::Cut why) -> graph::PartRead& {
    const std::string file(path);
    // A file has one entry and keeps the reason it was first cut for. The reference returned can
    // become stale when another file is added, so use it before calling cut again.
    auto part = std::ranges::find(found.read_in_part, file, &graph::PartRead::file);
    if (part != found.read_in_part.end()) return *part;
    return found.read_in_part.emplace_back(graph::PartRead{.file = file, .why = why, .modules = {}});
  };
  // Counted over all builds of the project, not afresh for each settings file.
  std::size_t picked_edges = 0;
  const auto declare_all = [&](Build& build, const Entry& owner, bool own_module,
                               const std::vector<Reference>& references) {
    // A block's references are together: one selection serves them all.
    const std::vector<Pick>* last = nullptr;
    Build::Selection selection;
    for (const auto& reference : references) {
      const auto& picked = reference.dependency.picked;
      if (picked.empty()) {
        // With own_module false the script's plain references are dropped, because its folder is
        // no module that an edge could start from.
        if (own_module) declare(build, owner.folder, reference);
        continue;
      }
      // Picks are compared by value with those of the previous picking reference, so a run of
      // dependencies from one block does not test its conditions again or add to the work count.
      if (last == nullptr || *last != picked) selection = build.select(picked, owner.key);
      last = &picked;
      if (selection.undecided) {
        auto& part = cut(reference.path, graph::Cut::condition);
        for (const auto* entry : selection.candidates) {
          auto id = module_id(entry->folder);
          if (std::ranges::find(part.modules, id) == part.modules.end()) part.modules.push_back(std::move(id));
        }
        continue;
      }
      // A selection is taken whole or not at all. At 99,990 a selection of 20 is cut and not
      // counted, while a later one of 10 still fits exactly.
      if (picked_edges + selection.picked.size() > PICKED_LIMIT) {
        cut(reference.path, graph::Cut::work);
        continue;
      }
      picked_edges += selection.picked.size();
      for (const auto* entry : selection.picked) declare(build, entry->folder, reference);
    }
  };

  for (const auto& settings : all_settings) {
    Build build(project, settings, all_settings);
    const bool in_nested_build = nested(settings, all_settings);
    // The root's script configures the build's projects also when the root
    // is no project of its own.
    if (!build.root_is_project()) {
      if (const auto path = script_of(project, build.root())) {
        const auto script = project.text(*path).value_or("");
        // Stands in for the project the root lacks, so that the picks in its script count from
        // ":".
        declare_all(build, Entry{build.root(), ":"}, false, references_of(path, script, table));
      }
    }
    for (const auto& entry : build.entries()) {
      const auto& folder = entry.folder;
      const auto script_path = script_of(project, folder);
      // A project without a script is still a module, with an empty text and no references; its
      // build file is then given as the settings file.
      const auto script = script_path ? project.text(*script_path).value_or("") : std::string();
      const auto from = module_id(folder);
      if (unsure(*compiled, script, in_nested_build)) found.unsure_modules.push_back(from);
      declare_all(build, entry, true, references_of(script_path, script, table));

      // The name is the last part of the key, "core" for ":libs:core". The root's key leaves
      // nothing, so its folder's name is used, and "(root)" when the folder is the top and has no
      // name either.
      std::string name(without_colons(entry.key));
      if (const auto colon = name.rfind(':'); colon != std::string::npos) name = name.substr(colon + 1);
      if (name.empty()) name = std::string(last_name(folder));
      if (name.empty()) name = "(root)";
      found.modules.push_back({
          .id = from,
          .name = std::move(name),
          .dir = folder,
          .build_file = script_path.value_or(settings),
          .kind = applies_app(code(script)) ? graph::Kind::app : graph::Kind::library,
          .ecosystem = graph::Ecosystem::gradle,
      });
    }
  }
  // Skipped when there are no modules, since the named classes would have nothing to belong to.
  if (!found.modules.empty()) found.named_classes = jvm_named::named(project);
  return found;
}

}  // namespace qv_arch::readers::gradle
