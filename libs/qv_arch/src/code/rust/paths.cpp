/*
 * Turns Rust paths into dotted names and dotted import specifiers into the file they lead to. A
 * specifier is split at its dots, its first segment picks the folder to start from, and the
 * longest run of the remaining segments that names an existing file wins. The folder that holds a
 * file's child modules is the base for the self, super and same-folder cases. No file is opened
 * here; the Files object passed in answers whether a path exists.
 */
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_arch/code/rust/read.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::rust {

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view by) {
  std::vector<std::string_view> pieces;
  for (auto at = text.find(by); at != std::string_view::npos; at = text.find(by)) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + by.size());
  }
  pieces.push_back(text);
  return pieces;
}

std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Paths are relative to the top of the tree, so the empty folder adds no "/".
std::string joined(std::string_view folder, std::string_view rest) {
  if (folder.empty()) return std::string(rest);
  std::string out(folder);
  out += '/';
  out += rest;
  return out;
}

// Trailing segments may name an item instead of a module, so shorter prefixes are tried in turn.
// With base src and segments a, b the order is src/a/b.rs, src/a/b/mod.rs, src/a.rs, src/a/mod.rs.
std::vector<std::string> longest(std::string_view base, std::span<const std::string_view> segments,
                                 const Files& files) {
  for (std::size_t n = segments.size(); n >= 1; --n) {
    std::string stem(base);
    for (std::size_t at = 0; at < n; ++at) {
      if (!stem.empty()) stem += '/';
      stem += segments[at];
    }
    if (files.exists(stem + ".rs")) return {stem + ".rs"};
    if (files.exists(stem + "/mod.rs")) return {stem + "/mod.rs"};
  }
  // No segment named a file, so the item is looked for in the module that owns base: its sibling
  // .rs file first, then a root file inside the folder.
  std::vector<std::string> roots;
  if (!base.empty()) roots.push_back(std::string(base) + ".rs");
  for (std::string_view file : {"mod.rs", "lib.rs", "main.rs"}) roots.push_back(joined(base, file));
  if (auto named = named_root(base)) roots.push_back(*named);
  for (auto& root : roots) {
    if (files.exists(root)) return {std::move(root)};
  }
  return {};
}

}  // namespace

std::string dotted(std::string_view path) {
  std::string out;
  bool first = true;
  for (auto piece : split(path, "::")) {
    if (!std::exchange(first, false)) out += '.';
    out += qv_model::utf8::trim(piece);
  }
  return out;
}

// For a.b.self the name brought in is b; for a lone self it is empty.
std::string brought(std::string_view path) {
  const auto segments = split(path, ".");
  if (segments.back() != "self") return std::string(segments.back());
  return segments.size() > 1 ? std::string(segments[segments.size() - 2]) : std::string();
}

// For crates/my-app/src this gives crates/my-app/src/my_app.rs, since a dash cannot stand in a
// Rust crate name.
std::optional<std::string> named_root(std::string_view folder) {
  const auto segments = split(folder, "/");
  if (segments.size() < 2 || segments.back() != "src" || segments[segments.size() - 2].empty()) return std::nullopt;
  std::string name(segments[segments.size() - 2]);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return std::string(folder) + "/" + name + ".rs";
}

// src/net/mod.rs and src/net.rs both give src/net, the folder where their child modules live.
std::string module_dir(std::string_view path) {
  const auto folder = folder_of(path);
  const auto slash = path.rfind('/');
  const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file == "main.rs" || file == "lib.rs" || file == "mod.rs") return std::string(folder);
  if (named_root(folder) == path) return std::string(folder);
  while (path.ends_with(".rs")) path.remove_suffix(3);
  return std::string(path);
}

std::vector<std::string> imports(std::string_view path, std::string_view specifier, const Files& files) {
  const auto segments = split(specifier, ".");
  const std::span<const std::string_view> all(segments);
  const std::string dir = module_dir(path);
  if (segments[0] == "self") return longest(dir, all.subspan(1), files);
  if (segments[0] == "crate") {
    const auto parts = split(path, "/");
    std::string root;
    // One past the end means no src folder was found. Otherwise the last one wins: for
    // a/src/b/src/c.rs the root is a/src/b/src.
    std::size_t last_src = parts.size();
    for (std::size_t at = 0; at < parts.size(); ++at) {
      if (parts[at] == "src") last_src = at;
    }
    if (last_src == parts.size()) {
      root = folder_of(path);
    } else {
      for (std::size_t at = 0; at <= last_src; ++at) root = joined(root, parts[at]);
    }
    return longest(root, all.subspan(1), files);
  }
  if (segments[0] == "super") {
    std::string_view up = dir;
    std::size_t at = 0;
    while (at < segments.size() && segments[at] == "super") {
      up = folder_of(up);
      ++at;
    }
    return longest(up, all.subspan(at), files);
  }
  // A module beside the file is preferred to a crate of the same name.
  const std::string here = joined(dir, segments[0]);
  if (files.exists(here + ".rs") || files.exists(here + "/mod.rs")) return longest(dir, all, files);
  auto crate = files.module_dir(path, segments[0]);
  if (!crate) return {};
  return longest(joined(*crate, "src"), all.subspan(1), files);
}

bool test(std::string_view path) {
  const auto parts = split(path, "/");
  // The final part is the file's own name, so it is left out of the comparison.
  for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
    if (parts[at] == "tests" || parts[at] == "benches" || parts[at] == "examples") return true;
  }
  return false;
}

}  // namespace qv_arch::code::rust
