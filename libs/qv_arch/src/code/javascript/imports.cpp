/*
 * Turns the specifier written in an import into the path of a project file, and tells test files
 * by their paths. `imports` cuts a query off the specifier, then joins a relative one to the
 * importing file's folder or hands any other to `package`, which starts from the folder that
 * `module_dir` gives. Both routes end in `first_existing`, which asks `Files` about the spellings
 * from `candidates` in turn, so the order of the lists here decides which of several existing
 * files is taken.
 */
#include <algorithm>
#include <array>

#include "code/normalised.hpp"
#include "qv_arch/code/javascript/javascript.hpp"

namespace qv_arch::code::javascript {

namespace {

// Order is priority: the exact path is tried first, then these from the left, so with both `a.ts`
// and `a.js` present, `./a` gives `a.ts`.
constexpr std::array<std::string_view, 9> ENDINGS{".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".mts", ".cts", ".d.ts"};

// Compiled endings and the source endings tried in their place.
struct Compiled {
  std::string_view ending;
  std::array<std::string_view, 3> sources;
  // How many of `sources` are filled; the rest are empty strings, which would only repeat the bare
  // path.
  std::size_t count;
};
constexpr std::array<Compiled, 4> COMPILED{{
    {".js", {".ts", ".tsx", ".d.ts"}, 3},
    {".jsx", {".tsx"}, 1},
    {".mjs", {".mts"}, 1},
    {".cjs", {".cts"}, 1},
}};

std::optional<std::string> first_existing(std::string_view path, const Files& files) {
  for (auto& candidate : candidates(path)) {
    if (files.exists(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::vector<std::string> found(std::optional<std::string> path) {
  if (!path) return {};
  return {std::move(*path)};
}

std::string under(std::string_view folder, std::string_view entry) {
  return folder.empty() ? std::string(entry) : std::string(folder) + "/" + std::string(entry);
}

std::vector<std::string> package(std::string_view from, std::string_view specifier, const Files& files) {
  std::string name;
  std::optional<std::string> sub;
  const auto slash = specifier.find('/');
  // A scoped name keeps its first slash: `@s/lib/a/b` splits into `@s/lib` and `a/b`, while
  // `lib/a/b` splits into `lib` and `a/b`.
  if (specifier.starts_with('@') && slash != std::string_view::npos) {
    const auto second = specifier.find('/', slash + 1);
    name = std::string(specifier.substr(0, second));
    if (second != std::string_view::npos) sub = std::string(specifier.substr(second + 1));
  } else {
    name = std::string(specifier.substr(0, slash));
    if (slash != std::string_view::npos) sub = std::string(specifier.substr(slash + 1));
  }
  std::string module = name;
  std::ranges::replace(module, '-', '_');
  const auto folder = files.module_dir(from, module);
  if (!folder) return {};
  // Without a slash `rfind` gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
  std::vector<std::string> places;
  if (sub) {
    places = {"src/" + *sub, *sub, "lib/" + *sub};
  } else {
    places = {"src/index", "index", "src/" + std::string(last), "lib/index"};
  }
  for (const auto& place : places) {
    if (auto path = first_existing(under(*folder, place), files)) return {std::move(*path)};
  }
  for (std::string_view entry : files.entries(*folder, sub ? std::string_view(*sub) : std::string_view())) {
    while (entry.starts_with("./")) entry.remove_prefix(2);
    if (auto path = first_existing(under(*folder, entry), files)) return {std::move(*path)};
  }
  return {};
}

}  // namespace

std::vector<std::string> candidates(std::string_view path) {
  std::vector<std::string> out;
  out.emplace_back(path);
  for (auto ending : ENDINGS) out.push_back(std::string(path) + std::string(ending));
  for (const auto& compiled : COMPILED) {
    // For `a.js`, the spellings `a.js`, `a.js.ts` and the like are followed by `a.ts`, `a.tsx` and
    // `a.d.ts`.
    if (path.ends_with(compiled.ending)) {
      const auto bare = std::string(path.substr(0, path.size() - compiled.ending.size()));
      for (std::size_t at = 0; at < compiled.count; ++at) out.push_back(bare + std::string(compiled.sources[at]));
      break;
    }
  }
  // An empty path must give `index`, since `/index` would be another path.
  const std::string index = path.empty() ? std::string("index") : std::string(path) + "/index";
  for (auto ending : ENDINGS) out.push_back(index + std::string(ending));
  return out;
}

std::vector<std::string> imports(std::string_view from, std::string_view specifier, const Files& files) {
  specifier = specifier.substr(0, specifier.find('?'));
  const bool relative = specifier == "." || specifier == ".." || specifier.starts_with("./") || specifier.starts_with("../");
  if (!relative) return package(from, specifier, files);
  const auto slash = from.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : from.substr(0, slash);
  auto path = normalised(std::string(folder) + "/" + std::string(specifier), Above::refused);
  if (!path) return {};
  return found(first_existing(*path, files));
}

bool test(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::vector<std::string_view> parts;
  for (std::string_view rest = file;;) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // The first and last parts do not count: `a.test.ts` is a test file by its middle part,
  // `test.ts` is not.
  for (std::size_t at = 1; at + 1 < parts.size(); ++at) {
    if (parts[at] == "test" || parts[at] == "spec" || parts[at] == "test-d" || parts[at] == "spec-d") return true;
  }
  if (slash == std::string_view::npos) return false;
  for (std::string_view folders = path.substr(0, slash);;) {
    const auto cut = folders.rfind('/');
    const auto segment = cut == std::string_view::npos ? folders : folders.substr(cut + 1);
    if (segment == "__tests__" || segment == "__mocks__") return true;
    if (cut == std::string_view::npos) return false;
    folders = folders.substr(0, cut);
  }
}

}  // namespace qv_arch::code::javascript
