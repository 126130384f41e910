/*
 * Finds Go modules, their packages and the imports between them by reading the project's files as
 * text. The read function first collects roots from go.mod files and use lists from go.work files,
 * then puts each source file under its nearest root, and last turns imports into edges. That order
 * is needed, since a package's import path comes from its root and an import resolves only against
 * the full list of packages. The helpers that search by pattern share one compiled set, and a
 * search that hits its limit ends the scan with what was found so far.
 */
#include "qv_arch/readers/golang/read.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "qv_arch/graph/path.hpp"
#include "qv_arch/readers/place.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/pattern.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::readers::golang {

namespace {

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

// Patterns run on one line at a time start with `^`; those run from a place
// found that way start with `\G`, so that no white space before a keyword is
// ever looked for on an earlier line.
struct Patterns {
  Pattern module_word;   // a line that begins with the word module
  Pattern package_word;  // a line that begins with the word package
  Pattern import_word;   // a line that begins with import
  Pattern module_rest;   // the module path after the word
  Pattern package_rest;  // the package name after the word
  Pattern block;         // a parenthesised import block's body
  Pattern single;        // one import, with an optional alias
  Pattern quoted;        // one path inside a block
  Pattern major;         // a major-version suffix: v2, v3...
};

// The set is compiled once, on the first call, and kept, so the pointer stays valid. If one
// pattern fails to compile the whole set is withheld and null comes back, which callers must check
// for.
const Patterns* patterns() {
  static const auto compiled = []() -> std::optional<Patterns> {
    auto module_word = Pattern::compile(R"re(^\s*module(?=\s|$))re");
    auto package_word = Pattern::compile(R"re(^\s*package(?=\s|$))re");
    auto import_word = Pattern::compile(R"re(^\s*import)re");
    auto module_rest = Pattern::compile(R"re(\G\s+(\S+))re");
    auto package_rest = Pattern::compile(R"re(\G\s+(\w+))re");
    auto block = Pattern::compile(R"re(\G\s*\(\s*([^)]*)\))re");
    auto single = Pattern::compile(R"re(\G\s*[\w.]*\s*"([^"]+)")re");
    auto quoted = Pattern::compile(R"re("([^"]+)")re");
    auto major = Pattern::compile(R"re(^v[0-9]+$)re");
    if (!module_word || !package_word || !import_word || !module_rest || !package_rest || !block || !single ||
        !quoted || !major) {
      return std::nullopt;
    }
    return Patterns{*module_word, *package_word, *import_word, *module_rest, *package_rest,
                    *block,       *single,       *quoted,      *major};
  }();
  return compiled ? &*compiled : nullptr;
}

bool found(const Search& search) { return search.outcome == Search::Outcome::found; }

// The index counts capture groups from 0 without the whole match, so 0 is the first pair of
// parentheses. A group that took no part in the match gives an empty view.
std::string_view group(std::string_view text, const Search& search, std::size_t index) {
  const auto [begin, end] = search.groups.at(index);
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

// Calls `visit(line, start)` for each line split at "\n" until it returns false.
template <class Visit>
void each_line(std::string_view text, Visit visit) {
  // With <= an empty text still gives one empty line, and a text ending in a newline gives an
  // empty last one. A "\r" stays on the line for the visitor to deal with.
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(text.substr(start, end - start), start)) return;
    start = end + 1;
  }
}

// The first word after a line-leading keyword, the word allowed on a later
// line as long as only white space comes between.
std::optional<std::string> first_after(std::string_view text, std::string_view keyword, const Pattern& word,
                                       const Pattern& rest) {
  std::optional<std::string> answer;
  each_line(text, [&](std::string_view line, std::size_t start) {
    if (line.find(keyword) == std::string_view::npos) return true;
    auto head = word.find(line);
    if (head.outcome == Search::Outcome::limit) return false;
    if (!found(head)) return true;
    // This search runs on the whole text from just past the keyword, so a module path on the line
    // after the word module is still found. The end of the head counts within the line, hence the
    // added start.
    auto tail = rest.find_groups(text, start + head.end);
    if (tail.outcome == Search::Outcome::limit) return false;
    if (!found(tail)) return true;
    answer = std::string(group(text, tail, 0));
    return false;
  });
  return answer;
}

bool is_go_source(std::string_view path) {
  if (!path.ends_with(".go") || path.ends_with("_test.go")) return false;
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Whole path segments are compared: a/testdata/b.go is out, while a/mytestdata/b.go stays in.
    if (path.substr(start, end - start) == "testdata") return false;
    start = end + 1;
  }
  return true;
}

// The dir must be root itself or a folder below it, which the owner search in read ensures. Root
// srv with dir srv/api gives "api", and the root itself gives an empty view.
std::string_view relative(std::string_view root, std::string_view dir) {
  std::string_view rel = dir.starts_with(root) ? dir.substr(root.size()) : dir;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return rel;
}

// Go's own tree declares its standard library as the module "std", whose
// packages every module imports by their bare folder paths.
constexpr std::string_view standard_library = "std";

std::string module_id(std::string_view folder) {
  return "go:" + (folder.empty() ? std::string(".") : std::string(folder));
}

}  // namespace

// These are the kinds of file whose text read asks for, so a new kind there belongs here as well.
// Skipped folders are weighed in read, not here.
bool needs(std::string_view path) {
  const auto file = path::file_name(path);
  if (file == "go.mod" || file == "go.work") return true;
  return is_go_source(path);
}

// Returns the arguments of a directive in both its forms: "use ./a" gives "./a", and a block
// opened by "use (" gives one entry for each line that is not blank, up to ")". A replace argument
// comes back whole, arrow included.
std::vector<std::string> directives(std::string_view text, std::string_view word) {
  std::vector<std::string> arguments;
  bool in_block = false;
  auto add = [&](std::string_view argument) {
    std::string kept;
    for (char c : argument) {
      if (c != '"') kept += c;
    }
    arguments.push_back(std::move(kept));
  };
  each_line(text, [&](std::string_view line, std::size_t) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The comment is cut before trimming, so that ") // end" still closes a block.
    if (auto comment = line.find("//"); comment != std::string_view::npos) line = line.substr(0, comment);
    line = qv_model::utf8::trim(line);
    if (in_block) {
      if (line == ")") {
        in_block = false;
      } else if (!line.empty()) {
        add(line);
      }
      return true;
    }
    if (!line.starts_with(word) || line.size() == word.size()) return true;
    // The character after the word keeps longer words out: for use, "useful ./a" is passed over
    // while "use(" counts.
    const char next = line[word.size()];
    if (next != ' ' && next != '\t' && next != '(') return true;
    auto rest = qv_model::utf8::trim(line.substr(word.size()));
    if (rest == "(") {
      in_block = true;
    } else {
      add(rest);
    }
    return true;
  });
  return arguments;
}

// With module example.com/m at root srv, dir srv/api gives example.com/m/api and srv itself gives
// example.com/m. These strings are the keys by which read resolves imports.
std::string import_path(std::string_view module, std::string_view root, std::string_view dir) {
  auto rel = relative(root, dir);
  if (rel.empty()) return std::string(module);
  if (module == standard_library) return std::string(rel);
  return std::string(module) + "/" + std::string(rel);
}

// A package below the root is named by its folder path within the module. One at the root takes
// the last part of the module path, or the part before a major-version suffix, so
// example.com/tool/v2 gives tool. A module path without a slash is used as it is, even v2.
std::string name(std::string_view module, std::string_view root, std::string_view dir) {
  auto rel = relative(root, dir);
  if (!rel.empty()) return std::string(rel);
  auto slash = module.rfind('/');
  auto last = slash == std::string_view::npos ? module : module.substr(slash + 1);
  if (slash == std::string_view::npos) return std::string(last);
  const auto* compiled = patterns();
  if (compiled != nullptr && found(compiled->major.find(last))) {
    auto before = module.substr(0, slash);
    auto earlier = before.rfind('/');
    return std::string(earlier == std::string_view::npos ? before : before.substr(earlier + 1));
  }
  return std::string(last);
}

graph::Place place(std::string_view path, std::string_view text, std::size_t offset) {
  // An offset past the end is clamped first, since the count below would otherwise run beyond the
  // text.
  offset = std::min(offset, text.size());
  const auto line = 1 + static_cast<std::uint64_t>(
                            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  return line_place(path, text, offset, line);
}

std::optional<std::string> module_path(std::string_view text) {
  const auto* compiled = patterns();
  if (compiled == nullptr) return std::nullopt;
  return first_after(text, "module", compiled->module_word, compiled->module_rest);
}

std::optional<std::string> package_name(std::string_view text) {
  const auto* compiled = patterns();
  if (compiled == nullptr) return std::nullopt;
  return first_after(text, "package", compiled->package_word, compiled->package_rest);
}

// Returns each import path with the offset where it stands in the text, in order and with repeats
// kept; read drops the repeats. No gap is needed after the keyword, so import"fmt" and import( are
// read too.
std::vector<Import> imports(std::string_view text) {
  std::vector<Import> found_imports;
  const auto* compiled = patterns();
  if (compiled == nullptr) return found_imports;
  // A block or a quoted path that is never closed cannot match; knowing where
  // the last closer stands keeps each failed look from running to the end.
  const auto last_close = text.rfind(')');
  const auto last_quote = text.rfind('"');
  std::size_t resume = 0;  // no declaration starts before the end of the last one
  each_line(text, [&](std::string_view line, std::size_t start) {
    // Lines inside a declaration already read are passed over. Without this, a block line with an
    // alias such as importer "x/y" would be taken for a second import of x/y.
    if (start < resume) return true;
    if (line.find("import") == std::string_view::npos) return true;
    auto head = compiled->import_word.find(line);
    if (head.outcome == Search::Outcome::limit) return false;
    if (!found(head)) return true;
    const auto from = start + head.end;
    if (last_close != std::string_view::npos && from <= last_close) {
      auto body = compiled->block.find_groups(text, from);
      if (body.outcome == Search::Outcome::limit) return false;
      if (found(body)) {
        const auto [begin, end] = body.groups.at(0);
        // The view is cut at the block's end but still begins at the text's start, so no quote
        // past the block is seen and the offsets found fit the whole text.
        const auto inside = text.substr(0, end);
        for (std::size_t at = begin; at <= end;) {
          auto path = compiled->quoted.find_groups(inside, at);
          if (!found(path)) break;
          const auto [path_begin, path_end] = path.groups.at(0);
          found_imports.push_back({std::string(text.substr(path_begin, path_end - path_begin)), path_begin});
          // Going on past the closing quote keeps it from being read as the opening quote of the
          // next path.
          at = path.end;
        }
        resume = body.end;
        return true;
      }
    }
    // A failed block match falls through to here, as it does for import "fmt" with a parenthesis
    // somewhere further down.
    if (last_quote != std::string_view::npos && from <= last_quote) {
      auto one = compiled->single.find_groups(text, from);
      if (one.outcome == Search::Outcome::limit) return false;
      if (found(one)) {
        const auto [begin, end] = one.groups.at(0);
        found_imports.push_back({std::string(text.substr(begin, end - begin)), begin});
        resume = one.end;
      }
    }
    return true;
  });
  return found_imports;
}

// Tells whether the first build constraint before the package clause is exactly "ignore"; "ignore
// && linux" does not count, and later constraints are not looked at. A folder whose sources are
// all ignored makes no package in read.
bool ignored(std::string_view text) {
  bool answer = false;
  each_line(text, [&](std::string_view line, std::size_t) {
    line = qv_model::utf8::trim(line);
    if (line.starts_with("package ")) return false;
    std::string_view rest;
    if (line.starts_with("//go:build")) {
      rest = line.substr(10);
    } else if (line.starts_with("// +build")) {
      rest = line.substr(9);
    } else {
      return true;
    }
    answer = qv_model::utf8::trim(rest) == "ignore";
    return false;
  });
  return answer;
}

Found read(const project::Project& project) {
  // Keyed by the folder of the go.mod, which is empty at the project's root. The map must be
  // complete before the next loop, which takes pointers into it.
  std::map<std::string, Root, std::less<>> roots;
  std::vector<std::vector<std::string>> uses;
  for (const auto& file : project.files) {
    if (skipped(file)) continue;
    const auto file_name = path::file_name(file);
    if (file_name != "go.mod" && file_name != "go.work") continue;
    const auto text = project.text(file);
    if (!text) continue;
    const auto folder = path::parent(file);
    if (file_name == "go.work") {
      std::vector<std::string> used;
      for (const auto& argument : directives(*text, "use")) {
        if (auto joined = path::join(folder, argument)) used.push_back(std::move(*joined));
      }
      uses.push_back(std::move(used));
      continue;
    }
    auto module = module_path(*text);
    // A go.mod without a readable module line makes no root, so its packages fall to a root
    // further up or are left out.
    if (!module) continue;
    Root root{.module = std::move(*module), .replaces = {}};
    for (const auto& argument : directives(*text, "replace")) {
      const std::string_view whole = argument;
      const auto arrow = whole.find("=>");
      if (arrow == std::string_view::npos) continue;
      // Only the first word on each side is kept, so the version in "example.com/b v1.2.0 => ../b"
      // plays no part.
      const auto before = qv_model::utf8::words(whole.substr(0, arrow));
      const auto after = qv_model::utf8::words(whole.substr(arrow + 2));
      if (before.empty() || after.empty()) continue;
      const auto target = after.front();
      // Only a target written as a relative path can name a folder here; a module path such as
      // example.com/fork is passed over.
      if (target != "." && target != ".." && !target.starts_with("./") && !target.starts_with("../")) continue;
      if (auto joined = path::join(folder, target)) root.replaces.emplace_back(before.front(), std::move(*joined));
    }
    roots.emplace(std::string(folder), std::move(root));
  }

  std::map<std::string, Package, std::less<>> packages;
  for (const auto& file : project.files) {
    if (!is_go_source(file) || skipped(file)) continue;
    const auto dir = path::parent(file);
    const std::pair<const std::string, Root>* owner = nullptr;
    for (const auto& entry : roots) {
      const auto& folder = entry.first;
      // The slash test keeps folder srv from holding srv2/api.
      const bool holds = folder.empty() || folder == dir ||
                         (dir.size() > folder.size() && dir.starts_with(folder) && dir[folder.size()] == '/');
      // Of nested modules the deepest one owns the file: with roots at "" and srv, srv/api/a.go
      // belongs to srv.
      if (holds && (owner == nullptr || folder.size() > owner->first.size())) owner = &entry;
    }
    if (owner == nullptr) continue;
    const auto text = project.text(file);
    if (text && ignored(*text)) continue;
    auto at = packages.find(dir);
    if (at == packages.end()) {
      const auto& [folder, root] = *owner;
      at = packages
               .emplace(std::string(dir),
                        Package{.import_path = import_path(root.module, folder, dir),
                                .name = name(root.module, folder, dir),
                                .root = folder,
                                .build_file = folder.empty() ? std::string("go.mod") : folder + "/go.mod",
                                .imports = {},
                                .main = false})
               .first;
    }
    // By now the package exists, so a file without text still counts for its folder and only adds
    // no imports.
    if (!text) continue;
    auto& package = at->second;
    // One file declaring main is enough, and no later file takes the mark back.
    if (package_name(*text) == "main") package.main = true;
    Lines lines(file, *text);
    for (const auto& import : imports(*text)) {
      // The first file to import a path, in project order, gives the place kept for it.
      if (package.imports.contains(import.path)) continue;
      package.imports.emplace(import.path, lines.at(import.offset));
    }
  }

  Found found_modules;
  // The views point into packages, which must not change from here on.
  std::map<std::string_view, std::string_view> index;  // import path to folder; the folder sorting last wins
  for (const auto& [folder, package] : packages) {
    found_modules.modules.push_back({
        .id = module_id(folder),
        .name = package.name,
        .dir = folder,
        .build_file = package.build_file,
        .kind = package.main ? graph::Kind::app : graph::Kind::library,
        .ecosystem = graph::Ecosystem::go,
    });
    index.insert_or_assign(package.import_path, folder);
  }

  auto used_together = [&](std::string_view a, std::string_view b) {
    return std::ranges::any_of(uses, [&](const std::vector<std::string>& used) {
      return std::ranges::find(used, a) != used.end() && std::ranges::find(used, b) != used.end();
    });
  };
  for (const auto& [folder, package] : packages) {
    const auto from = module_id(folder);
    for (const auto& [path, where] : package.imports) {
      auto target = index.find(path);
      // A package naming itself (a doc comment's example, say) is no dependency.
      if (target == index.end() || target->second == folder) continue;
      // Neither lookup is checked, since index holds only folders found in packages and each
      // package's root was taken from roots.
      const auto& other = packages.find(target->second)->second;
      const auto& other_module = roots.find(other.root)->second.module;
      // A matching import path alone makes no edge, since two modules of one project need not be
      // linked. It counts within one module, towards the standard library, through a replace line
      // of the importing module, or through one go.work that lists both.
      bool counts = package.root == other.root || other_module == standard_library;
      if (!counts) {
        const auto& replaces = roots.find(package.root)->second.replaces;
        counts = std::ranges::any_of(replaces, [&](const auto& pair) {
          return pair.first == other_module && pair.second == other.root;
        });
      }
      if (!counts) counts = used_together(package.root, other.root);
      if (!counts) continue;
      const auto to = module_id(target->second);
      // Each folder has a single import path, so a pair of packages comes up at most once and no
      // place is overwritten by another import.
      found_modules.places.insert_or_assign(from + ">" + to, where);
      found_modules.edges.push_back({from, to});
    }
  }

  // Roots are listed even if no package was found under them.
  for (const auto& [folder, root] : roots) found_modules.names.emplace_back(folder, root.module);
  return found_modules;
}

}  // namespace qv_arch::readers::golang
