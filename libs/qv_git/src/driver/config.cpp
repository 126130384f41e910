#include "driver/config.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "git_run.hpp"

extern char** environ;

namespace qv_git::driver {
namespace {

namespace fs = std::filesystem;

// The variables that change what git reads as configuration, as one text.
std::string config_environment() {
  std::vector<std::string> found;
  for (char** each = environ; each && *each; ++each) {
    std::string_view entry(*each);
    if (entry.starts_with("GIT_CONFIG") || entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=")) {
      found.emplace_back(entry);
    }
  }
  std::ranges::sort(found);
  std::string joined;
  for (const auto& entry : found) joined += entry + '\0';
  return joined;
}

// One spelling per file, as git may name a file by another path than ours.
fs::path normal(const fs::path& path) {
  std::error_code error;
  fs::path found = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : found;
}

std::string variable(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

// The files git reads before any include, present or not: the system's, the
// user's, the repository's and the worktree's.
std::vector<fs::path> base_files(const GitFolders& folders) {
  std::vector<fs::path> files = {"/etc/gitconfig", folders.common_dir / "config", folders.git_dir / "config.worktree"};
  for (const char* name : {"GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL"}) {
    if (std::string path = variable(name); !path.empty()) files.emplace_back(path);
  }
  const std::string home = variable("HOME");
  const std::string xdg = variable("XDG_CONFIG_HOME");
  if (!xdg.empty()) files.push_back(fs::path(xdg) / "git" / "config");
  if (!home.empty()) {
    files.push_back(fs::path(home) / ".config" / "git" / "config");
    files.push_back(fs::path(home) / ".gitconfig");
  }
  for (auto& file : files) file = normal(file);
  return files;
}

// git's listing: "file:PATH" NUL "key" LF "value" NUL, the LF and value left
// out for a name without "="; the files it came from beside it.
struct Listing {
  Config config;
  std::vector<std::optional<fs::path>> origins;  // of each entry: its file, none from the command line
  bool understood = true;
};

Listing parse_listing(std::string_view out, const fs::path& root) {
  Listing listing;
  while (!out.empty()) {
    auto origin_end = out.find('\0');
    if (origin_end == std::string_view::npos) return {.config = {}, .origins = {}, .understood = false};
    std::string_view origin = out.substr(0, origin_end);
    out.remove_prefix(origin_end + 1);
    auto entry_end = out.find('\0');
    if (entry_end == std::string_view::npos) return {.config = {}, .origins = {}, .understood = false};
    std::string_view entry = out.substr(0, entry_end);
    out.remove_prefix(entry_end + 1);
    if (origin.starts_with("file:")) {
      listing.origins.push_back(normal(root / fs::path(std::string(origin.substr(5)))));
    } else if (origin.starts_with("command line:")) {
      listing.origins.emplace_back();
    } else {
      // A blob or standard input has no file to watch.
      listing.understood = false;
    }
    ConfigEntry parsed;
    if (auto line = entry.find('\n'); line != std::string_view::npos) {
      parsed.key = std::string(entry.substr(0, line));
      parsed.value = std::string(entry.substr(line + 1));
    } else {
      parsed.key = std::string(entry);
    }
    listing.config.entries.push_back(std::move(parsed));
  }
  return listing;
}

// The files the includes name, present or not, each from the file that names
// it; false when one cannot be placed.
bool add_includes(const Config& config, const std::vector<std::optional<fs::path>>& origins,
                  std::vector<fs::path>& files, bool& onbranch) {
  const std::string home = variable("HOME");
  for (std::size_t i = 0; i < config.entries.size(); ++i) {
    const ConfigEntry& entry = config.entries[i];
    const bool include = entry.key == "include.path";
    const bool conditional = entry.key.starts_with("includeif.") && entry.key.ends_with(".path");
    if (!include && !conditional) continue;
    if (conditional && entry.key.find("onbranch:") != std::string::npos) onbranch = true;
    if (!entry.value || !origins[i]) return false;
    const std::string& path = *entry.value;
    if (path.starts_with("~/")) {
      if (home.empty()) return false;
      files.push_back(normal(fs::path(home) / path.substr(2)));
    } else if (fs::path(path).is_absolute()) {
      files.push_back(normal(path));
    } else if (path.starts_with('~') || path.starts_with("%(")) {
      return false;
    } else {
      files.push_back(normal(origins[i]->parent_path() / path));
    }
  }
  return true;
}

struct KeptConfig {
  std::string environment;
  Stamps stamps;
  bool settled = false;
  std::shared_ptr<const Config> config;
};

KeptReads<KeptConfig>& config_cache() { return KeptReads<KeptConfig>::instance(); }

}  // namespace

std::vector<const ConfigEntry*> Config::all(std::string_view key) const {
  std::vector<const ConfigEntry*> found;
  for (const auto& entry : entries) {
    if (entry.key == key) found.push_back(&entry);
  }
  return found;
}

std::optional<bool> Config::boolean(std::string_view key, bool unset) const {
  auto values = all(key);
  if (values.empty()) return unset;
  // A name written without "=" is true.
  if (!values.back()->value) return true;
  std::string value = *values.back()->value;
  std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (value == "true" || value == "yes" || value == "on") return true;
  if (value.empty() || value == "false" || value == "no" || value == "off") return false;
  std::string_view digits = value;
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  // Past nine digits git's int may overflow, which git refuses.
  const bool number = !digits.empty() && digits.size() <= 9 &&
                      std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  if (!number) return std::nullopt;
  return digits.find_first_not_of('0') != std::string_view::npos;
}

bool Config::from_file(const fs::path& file) const { return std::ranges::find(files, file) != files.end(); }

bool Config::any_with_prefix(std::string_view prefix) const {
  return std::ranges::any_of(entries, [&](const ConfigEntry& entry) { return entry.key.starts_with(prefix); });
}

std::optional<std::shared_ptr<const Config>> config_of(const repo::Repo& repo, const GitFolders& folders) {
  const std::string root = repo.root().string();
  const std::string environment = config_environment();
  std::vector<fs::path> watched = base_files(folders);
  {
    std::lock_guard held(config_cache().lock);
    auto found = config_cache().by_key.find(root);
    if (found != config_cache().by_key.end() && found->second.environment == environment) {
      const KeptConfig& kept = found->second;
      if (kept.settled && kept.stamps.unchanged()) return kept.config;
      // The includes found last time are watched from before this read on.
      watched = kept.stamps.paths;
    }
  }
  // Taken before git reads, so that a change made while it reads is seen next time.
  Stamps before = Stamps::of(watched);
  const std::int64_t read_at = now_ns();
  auto out = repo.output(repo.command({"config", "--list", "-z", "--show-origin"}));
  if (!out) return std::nullopt;
  Listing listing = parse_listing(repo::as_chars(*out), repo.root());
  if (!listing.understood) return std::nullopt;
  for (const auto& origin : listing.origins) {
    if (origin && !listing.config.from_file(*origin)) listing.config.files.push_back(*origin);
  }
  auto config = std::make_shared<const Config>(std::move(listing.config));

  std::vector<fs::path> needed = base_files(folders);
  bool onbranch = false;
  for (const auto& origin : listing.origins) {
    if (origin) needed.push_back(*origin);
  }
  const bool placed = add_includes(*config, listing.origins, needed, onbranch);
  if (onbranch) needed.push_back(normal(folders.git_dir / "HEAD"));
  std::ranges::sort(needed);
  needed.erase(std::ranges::unique(needed).begin(), needed.end());
  // A file this read depends on that was not watched before it has no stamp
  // from before the read: it is stamped now and trusted from the next read.
  const bool all_watched = std::ranges::all_of(needed, [&](const fs::path& path) {
    return std::ranges::find(before.paths, path) != before.paths.end();
  });
  KeptConfig kept{.environment = environment,
            .stamps = all_watched ? std::move(before) : Stamps::of(needed),
            .settled = placed && all_watched,
            .config = config};
  kept.settled = kept.settled && kept.stamps.settled_at(read_at);
  std::lock_guard held(config_cache().lock);
  config_cache().by_key.insert_or_assign(root, std::move(kept));
  return config;
}

void forget_configs() {
  std::lock_guard held(config_cache().lock);
  config_cache().by_key.clear();
}

}  // namespace qv_git::driver
