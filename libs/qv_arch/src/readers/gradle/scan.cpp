/*
 * Finds, by matching patterns on Gradle script text, the projects a script depends on, the plugins
 * it applies and what convention scripts add to it. Comments are blanked first by code(), which
 * keeps offsets unchanged; dependencies() calls it itself, while plugins() is handed text already
 * treated. References are gathered, filtered by the blocks around them and classified by the words
 * written before them. conventions() maps script names to texts, and applied() follows plugin ids
 * through that table. The compiled patterns are shared, and without them the scanners return empty
 * results.
 */
#include "qv_arch/readers/gradle/scan.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/place.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "readers/gradle/blocks.hpp"
#include "readers/gradle/patterns.hpp"

namespace qv_arch::readers::gradle {

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

const Patterns* patterns() {
  static const auto compiled = []() -> std::optional<Patterns> {
    // The order matters: list[0] to list[15] below fill Patterns by position, so a pattern added,
    // removed or moved here needs the same change in that list and in the members of Patterns.
    const char* const texts[] = {
        R"re(\bprojects\.([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*))re",
        R"re(project\(\s*["']([^"']+)["']\s*\)\s*\.\s*projectDir\s*=\s*)re"
        R"re((?:file\s*\(|new\s+File\s*\(\s*(?:settingsDir|rootDir|rootProject\.projectDir)\s*,)\s*["']([^"']+)["'])re",
        R"re((?:^|[^A-Za-z0-9])api\b)re",
        R"re(\bproject\s*\(\s*(?:path\s*[:=]\s*)?[A-Za-z_$][\w.$]*\s*\))re",
        R"re((?m)^\s*plugins\s*\{)re",
        R"re(project\(\s*(?:path\s*[:=]\s*)?["']([^"']+)["'])re",
        R"re(["']([^"']+)["'])re",
        R"re(\bconstraints\s*\{)re",
        R"re(\bapply\s*\(?\s*false)re",
        R"re(^(?:id\s*\(?\s*["']([^"']+)["']\s*\)?|`?(application)`?\s*$)(.*)$)re",
        R"re((?i)(?:implementation|api|compile|runtime|optional))re",  // compile, runtime: before Gradle 7
        R"re((?i)(?:implementation|api|compileonly|runtimeonly)\s*\(\s*([A-Za-z]\w*)\.[A-Za-z])re",
        R"re((?:^|[^A-Za-z0-9])test|Test)re",
        R"re((?i)\boptional)re",
        R"re(\bapply\s*\(?\s*plugin\s*[:=]\s*["']([^"']+)["'])re",
        R"re((?m)^\s*include(Flat)?\b)re",
    };
    std::vector<Pattern> list;
    for (const auto* text : texts) {
      // One pattern that does not compile discards the whole set, so callers test a single null
      // pointer instead of each pattern.
      auto pattern = Pattern::compile(text);
      if (!pattern) return std::nullopt;
      list.push_back(std::move(*pattern));
    }
    return Patterns{list[0], list[1], list[2],  list[3],  list[4],  list[5],  list[6],  list[7],
                    list[8], list[9], list[10], list[11], list[12], list[13], list[14], list[15]};
  }();
  return compiled ? &*compiled : nullptr;
}

bool found(const Search& search) { return search.outcome == Search::Outcome::found; }

bool matches(const Pattern& pattern, std::string_view text) { return found(pattern.find(text)); }

// Index 0 is the first capture group, not the whole match. A group that took no part in the match
// has npos as its begin and gives an empty view, which plugins() uses to tell its two alternatives
// apart.
std::string_view group(std::string_view text, const Search& search, std::size_t index) {
  const auto [begin, end] = search.groups.at(index);
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

namespace {

// The last piece of the text split at ";", ")", "{" and "}", untrimmed.
std::string_view last_piece(std::string_view text) {
  const auto cut = text.find_last_of(";){}");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// Joins the words between "-" and "_" in camel case: "My-core_util" becomes "myCoreUtil". Empty
// words, as from "--", are dropped and do not count as the first. Just the first letter of a word
// changes, and only if it is ASCII.
std::string camel(std::string_view part) {
  std::string out;
  bool first = true;
  for (std::size_t start = 0; start <= part.size();) {
    auto end = part.find_first_of("-_", start);
    if (end == std::string_view::npos) end = part.size();
    std::string word(part.substr(start, end - start));
    start = end + 1;
    if (word.empty()) continue;
    if (first && word[0] >= 'A' && word[0] <= 'Z') word[0] = static_cast<char>(word[0] - 'A' + 'a');
    if (!first && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    first = false;
    out += word;
  }
  return out;
}

}  // namespace

// Replaces each comment by spaces of the same byte length and keeps its newlines, so that an
// offset or line number in the result also holds in the script. Strings are stepped over, which
// keeps the "//" of a quoted URL from starting a comment.
std::string code(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  char quote = 0;
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (auto i = from; i < to; ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      // The escaped character is skipped too, so \" does not end the string.
      if (c == '\\') {
        i += 2;
        continue;
      }
      // A newline also ends a string, so a stray quote can hide comment marks no further than its
      // own line.
      if (c == quote || c == '\n') in_string = false;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      in_string = true;
      quote = c;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      auto end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      blank(i, end);
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto close = text.find("*/", i + 2);
      // A block comment that is never closed runs to the end of the text.
      const auto end = close == std::string_view::npos ? text.size() : close + 2;
      blank(i, end);
      i = end;
      continue;
    }
    ++i;
  }
  // The check comes after blanking, so invalid bytes inside a comment do no harm, while any left
  // elsewhere make the result empty.
  if (!qv_model::utf8::valid(out)) return {};
  return out;
}

// Expects text to start with the opening character and returns it up to and including the matching
// close: "{a{b}c}d" gives "{a{b}c}". Without a matching close the whole text comes back, so a
// caller that needs a closed block must check the last character.
std::string_view block(std::string_view text, char open, char close) {
  long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    if (text[i] == close) --depth;
    if (depth == 0) return text.substr(0, i + 1);
  }
  return text;
}

// Walks backwards from offset and returns the labels of the blocks still open there, innermost
// first. In "dependencies {\n constraints { x" the labels at x are "constraints" and
// "dependencies".
std::vector<std::string> enclosing(std::string_view code, std::size_t offset) {
  std::vector<std::string> labels;
  std::size_t unmatched = 0;
  for (auto i = std::min(offset, code.size()); i > 0;) {
    --i;
    if (code[i] == '}') {
      // Going backwards, a "}" means a block that closed before offset; its "{" must be passed
      // over rather than reported.
      ++unmatched;
    } else if (code[i] == '{') {
      if (unmatched > 0) {
        --unmatched;
        continue;
      }
      const auto before = code.substr(0, i);
      const auto cut = before.find_last_of(";{}\n");
      const auto label = cut == std::string_view::npos ? before : before.substr(cut + 1);
      labels.emplace_back(qv_model::utf8::trim(label));
    }
  }
  return labels;
}

// Returns the words before a reference, from which dependencies() reads the configuration name.
// For "implementation(" followed by project(":a") on the next line, the reference's own line holds
// just blanks, so the line above is used.
std::string_view configuration(std::string_view code, std::size_t offset) {
  offset = std::min(offset, code.size());
  const auto newline = offset == 0 ? std::string_view::npos : code.rfind('\n', offset - 1);
  const auto line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto piece = last_piece(code.substr(line_start, offset - line_start));
  if (newline == std::string_view::npos || piece.find_first_not_of(" \t\r\f\v(") != std::string_view::npos)
    return piece;
  // At newline 0 there is no earlier line, and newline - 1 would wrap round to npos and search the
  // whole text.
  const auto previous = newline == 0 ? std::string_view::npos : code.rfind('\n', newline - 1);
  const auto previous_start = previous == std::string_view::npos ? 0 : previous + 1;
  return last_piece(code.substr(previous_start, newline - previous_start));
}

// Turns a project path into the dotted form of a type-safe accessor, without the "projects."
// prefix: ":libs:my-core" becomes "libs.myCore". Empty parts are skipped, so the leading colon
// adds no dot.
std::string accessor(std::string_view path) {
  std::string out;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (!out.empty()) out += '.';
    out += camel(part);
  }
  return out;
}

// Lines count from 1. A line beyond the end of the text still gives a place with its path and
// number, but with empty text.
graph::Place place(std::string_view path, std::string_view text, std::uint64_t line) {
  std::size_t offset = 0;
  for (std::uint64_t at = 1; at < line; ++at) {
    const auto newline = text.find('\n', offset);
    if (newline == std::string_view::npos) return {.path = std::string(path), .line = line, .text = std::string()};
    offset = newline + 1;
  }
  return line_place(path, text, offset, line);
}

namespace {

// Whether code reads something of the project a reference names:
// project(':x').buildDir, project(':x').tasks.
bool read_from(std::string_view code, std::size_t reference) {
  // A call longer than this is read as no property's.
  constexpr std::size_t CALL_LIMIT = 4096;
  const auto open = code.find('(', reference);
  if (open == std::string_view::npos) return false;
  const auto call = block(code.substr(open, CALL_LIMIT), '(', ')');
  const auto after = code.find_first_not_of(" \t\r\f\v", open + call.size());
  // The window may cut the call short, and block() then returns the unclosed rest; the test for
  // ")" rejects such a call. Blanks and newlines before the dot are allowed, so a chain continued
  // on the next line counts.
  return call.ends_with(')') && after != std::string_view::npos &&
         (code[after] == '.' || (code[after] == '?' && code.substr(after, 2) == "?."));
}

}  // namespace

std::vector<Dependency> dependencies(std::string_view script) {
  const auto* compiled = patterns();
  if (compiled == nullptr) return {};
  const auto blanked = code(script);
  const std::string_view text = blanked;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // version constraints, [begin, end)
  for (const auto& match : compiled->constraints.find_all(text)) {
    if (!found(match)) break;
    // The constraints pattern ends with "{", so the last matched character is the brace that
    // block() has to start from.
    const auto start = match.end - 1;
    spans.emplace_back(start, start + block(text.substr(start), '{', '}').size());
  }
  struct Candidate {
    std::size_t at;
    std::string target;
    bool path;  // a project call, not an accessor
  };
  std::vector<Candidate> candidates;
  for (const auto& match : compiled->project.find_all(text)) {
    if (!found(match)) break;
    candidates.push_back({match.begin, std::string(group(text, match, 0)), true});
  }
  for (const auto& match : compiled->accessor.find_all(text)) {
    if (!found(match)) break;
    candidates.push_back({match.begin, "projects." + std::string(group(text, match, 0)), false});
  }
  // A constraint only sets a version for a project that something else brings in, so references
  // within those spans are not dependencies.
  std::erase_if(candidates, [&](const auto& candidate) {
    return std::ranges::any_of(spans, [&](const auto& span) {
      return span.first <= candidate.at && candidate.at < span.second;
    });
  });
  // Ascending offsets let the loop below count newlines from the previous candidate on, instead of
  // from the start each time. blocks is read by the same index, so candidates must not be
  // reordered after this.
  std::ranges::sort(candidates, {}, [](const Candidate& each) { return std::tie(each.at, each.target); });
  std::vector<std::size_t> offsets;
  offsets.reserve(candidates.size());
  for (const auto& candidate : candidates) offsets.push_back(candidate.at);
  auto blocks = around(text, offsets);
  std::vector<Dependency> found_list;
  std::size_t counted = 0;
  std::uint64_t line = 1;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    auto& [at, target, path] = candidates[index];
    line += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                  text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    auto& seen = blocks[index];
    // A project a block picks, or one whose properties code reads outside a
    // dependencies block, is no dependency.
    if (seen.head || !(seen.dependencies || (seen.top && !(path && read_from(text, at))))) continue;
    const auto config = configuration(text, at);
    Dependency dependency{.target = std::move(target), .line = line};
    // The test mark may come from a surrounding block or from the configuration:
    // "testImplementation" and "androidTestImplementation" both match, while "latest" does not.
    dependency.test =
        std::ranges::any_of(seen.labels, [&](auto label) { return matches(compiled->test, label); }) ||
        matches(compiled->test, config);
    // A configuration naming none of the classpath words counts as optional as well:
    // "annotationProcessor" is optional, "compileOnly" is not, as it contains "compile".
    dependency.optional = matches(compiled->optional, config) || !matches(compiled->classpath, config);
    dependency.api = matches(compiled->api, config);
    dependency.picked = std::move(seen.picked);
    found_list.push_back(std::move(dependency));
  }
  return found_list;
}

std::vector<std::string> plugins(std::string_view code) {
  const auto* compiled = patterns();
  if (compiled == nullptr) return {};
  std::vector<std::string> ids;
  std::size_t counted = 0;
  long depth = 0;  // "{" less "}" before the match
  for (const auto& match : compiled->plugins.find_all(code)) {
    if (!found(match)) break;
    // Depth is carried from match to match, so each character is counted once. Only a plugins
    // block at depth 0 applies to this script; one inside pluginManagement is at depth 1 and is
    // passed over.
    for (; counted < match.begin; ++counted) {
      if (code[counted] == '{') ++depth;
      if (code[counted] == '}') --depth;
    }
    if (depth != 0) continue;
    const auto body = block(code.substr(match.end - 1), '{', '}');
    for (std::size_t start = 0; start <= body.size();) {
      auto end = body.find_first_of("\n;{}", start);
      if (end == std::string_view::npos) end = body.size();
      const auto piece = qv_model::utf8::trim(body.substr(start, end - start));
      start = end + 1;
      const auto line = compiled->plugin.find_groups(piece);
      // The whole piece must be a plugin declaration, so an id mentioned inside some other
      // statement is not taken.
      if (!found(line) || line.begin != 0 || line.end != piece.size()) continue;
      // Group 2 is what follows the id. With "apply false" there, the plugin is only put on the
      // classpath for other projects and not applied here.
      if (matches(compiled->not_applied, group(piece, line, 2))) continue;
      auto id = group(piece, line, 0);
      if (id.empty()) id = group(piece, line, 1);
      if (!id.empty()) ids.emplace_back(id);
    }
  }
  return ids;
}

// Joins the ids of the plugins blocks with those of the older "apply plugin:" form, which is
// accepted at any depth.
bool applies_app(std::string_view code) {
  const auto* compiled = patterns();
  if (compiled == nullptr) return false;
  auto ids = plugins(code);
  for (const auto& match : compiled->apply.find_all(code)) {
    if (!found(match)) break;
    ids.emplace_back(group(code, match, 0));
  }
  return std::ranges::any_of(ids, [](std::string_view id) {
    return id == "application" || id == "com.android.application" || id == "org.springframework.boot";
  });
}

Conventions conventions(const project::Project& project) {
  Conventions table;
  for (const auto& path : project.files) {
    if (path.find("/src/main/") == std::string::npos || skipped(path)) continue;
    std::string_view name = path::file_name(path);
    if (name.ends_with(".gradle.kts")) {
      name.remove_suffix(11);
    } else if (name.ends_with(".gradle")) {
      name.remove_suffix(7);
    } else {
      continue;
    }
    auto text = project.text(path);
    if (!text) continue;
    // The key is the file name without its suffix, which is the id Gradle gives a precompiled
    // script without a package: "java-conventions.gradle.kts" is applied as "java-conventions". Of
    // two scripts with one name the later path wins.
    table.insert_or_assign(std::string(name), Script{path, std::move(*text)});
  }
  return table;
}

// Returns what the convention scripts add, not the dependencies of script itself. Results point
// into table, so it must outlive them. A path already in taken is passed over, which ends cycles
// and lets a caller share the set between calls.
std::vector<Applied> applied(std::string_view script, const Conventions& table, std::set<std::string>& taken) {
  // Depth first, as the scripts apply one another, without recursion: a
  // chain of convention scripts is as long as the project makes it.
  struct Frame {
    std::vector<std::string> ids;
    std::size_t next = 0;
  };
  std::vector<Applied> out;
  std::vector<Frame> stack{{plugins(code(script))}};
  while (!stack.empty()) {
    auto& frame = stack.back();
    if (frame.next == frame.ids.size()) {
      stack.pop_back();
      continue;
    }
    // The id is copied and next advanced before the push_back below, which may move the frames and
    // leave the reference dangling.
    const auto id = frame.ids[frame.next++];
    const auto entry = table.find(id);
    if (entry == table.end() || !taken.insert(entry->second.path).second) continue;
    const auto* convention = &entry->second;
    for (auto& dependency : dependencies(convention->text)) out.push_back({std::move(dependency), convention});
    stack.push_back({plugins(code(convention->text))});
  }
  return out;
}

}  // namespace qv_arch::readers::gradle
