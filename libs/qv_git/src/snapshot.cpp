#include "qv_git/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "driver/config.hpp"
#include "index_file.hpp"
#include "leftovers.hpp"
#include "qv_git/git_folders.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/overlay.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::snapshot {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_index_counter{0};

using index_file::errno_code;
using index_file::FileImage;
using index_file::read_image;
using index_file::read_through;

bool exists_unfollowed(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The process id in the name of a temporary index, "quorvell-index-<pid>-<counter>",
// or of the cache's transient copy, "quorvell-snapshot-index-<pid>-<counter>";
// none for any other name.
std::optional<pid_t> owner_of(std::string_view name) {
  for (std::string_view prefix : {"quorvell-index-", "quorvell-snapshot-index-"}) {
    auto found = leftovers::owned(name, prefix);
    if (!found) continue;
    if (found->rest.empty() || !std::ranges::all_of(found->rest, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return found->owner;
  }
  return std::nullopt;
}

// Removes what snapshots cut short by a kill left behind.
void remove_leftovers(const fs::path& git_folder) {
  std::error_code error;
  for (fs::directory_iterator it(git_folder, error), end; !error && it != end; it.increment(error)) {
    auto owner = owner_of(it->path().filename().string());
    if (!owner || !leftovers::left_behind(*owner)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

// The globs of ".quorvellignore" (or, when that cannot be read, the older name).
std::vector<std::string> ignore_file_globs(const fs::path& root) {
  for (const char* name : {".quorvellignore", ".driftlaneignore"}) {
    std::ifstream in(root / name, std::ios::binary);
    if (!in) continue;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) continue;
    std::string text = buffer.str();
    if (!qv_model::utf8::valid(text)) continue;
    std::vector<std::string> globs;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line = qv_model::utf8::trim(std::string_view(text).substr(start, end - start));
      if (!line.empty() && line.front() != '#') globs.emplace_back(line);
      start = end + 1;
    }
    return globs;
  }
  return {};
}

// A git command that works on the temporary index instead of the user's.
process::Command on_index(const Repo& repo, const TempIndex& index, std::vector<std::string> args) {
  auto command = repo.command(std::move(args));
  command.set_env("GIT_INDEX_FILE", index.path().string());
  return command;
}

// "." and then each path left out.
Bytes include_all_but(const std::vector<std::string>& left_out) {
  Bytes list{'.', 0};
  for (const std::string& path : left_out) {
    static constexpr std::string_view kMagic = ":(exclude,literal)";
    list.insert(list.end(), kMagic.begin(), kMagic.end());
    list.insert(list.end(), path.begin(), path.end());
    list.push_back(0);
  }
  return list;
}

// Each path followed by a NUL byte, as git's "-z --stdin" reads paths: no pathspec magic.
Bytes nul_list(const std::vector<std::string>& paths) {
  Bytes list;
  for (const std::string& path : paths) {
    list.insert(list.end(), path.begin(), path.end());
    list.push_back(0);
  }
  return list;
}

std::error_code write_all(int target, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t put = ::write(target, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno != EINTR) return errno_code();
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  return {};
}

// Gives a copy its source's modification time; the access time is left as it is.
std::error_code keep_time(int target, const timespec& modified) {
  timespec times[2] = {{0, UTIME_OMIT}, modified};
  return ::futimens(target, times) == 0 ? std::error_code() : errno_code();
}

std::error_code write_image(const FileImage& image, const fs::path& to) {
  int target = qv_model::private_files::open(to, O_WRONLY | O_CREAT | O_TRUNC);
  if (target < 0) return errno_code();
  std::error_code error = write_all(target, image.bytes);
  if (!error) error = keep_time(target, image.modified);
  if (::close(target) != 0 && !error) error = errno_code();
  return error;
}

// The untracked scan, with the files it found that go in.
struct UntrackedScan {
  std::vector<Skipped> skipped;
  std::uint64_t total = 0;
  std::vector<std::string> going_in;
  // Every path git listed names a file exactly: valid UTF-8, and no repository
  // inside the work tree, which git lists as a folder.
  bool plain_files = true;
};

// The cache as it was read, once, so that what is worked out from it holds for what is
// copied, whoever replaces the file meanwhile; and what it and the user's index list.
struct CacheImage {
  FileImage cache;
  std::optional<index_file::Entries> cached;  // none where only git can read the file
  std::optional<index_file::Entries> user;
};

// None when there is no cache to start from (or it cannot be read, which ends the same way).
std::optional<CacheImage> read_cache(const TempIndex& index, const fs::path& cache) {
  if (!exists_unfollowed(cache)) return std::nullopt;
  auto image = read_image(cache);
  if (!image) return std::nullopt;
  CacheImage read{.cache = std::move(*image)};
  read.cached = index_file::read(read.cache.bytes);
  // The temporary index still is the copy of the user's; with nothing ever staged there is none.
  if (!exists_unfollowed(index.path())) {
    read.user = index_file::Entries{};
  } else if (auto user = read_image(index.path())) {
    read.user = index_file::read(user->bytes);
  }
  return read;
}

// Whether "core.sparseCheckout" is on, read from the configuration the git driver
// keeps; git is asked where that cannot be had, or a value is one only git reads.
bool sparse_checkout(const Repo& repo) {
  if (auto folders = git_folders(repo.root())) {
    if (auto config = driver::config_of(repo, *folders)) {
      if (auto sparse = (*config)->boolean("core.sparsecheckout", false)) return *sparse;
    }
  }
  auto sparse = repo.text({"config", "--bool", "core.sparseCheckout"});
  // git tells an unset key by exit code 1; any other failure counts as off too.
  return sparse && *sparse == "true";
}

process::Command remove_cached(const Repo& repo, const TempIndex& index) {
  return on_index(repo, index,
                  {"rm", "--cached", "-q", "--ignore-unmatch", "--pathspec-from-file=-", "--pathspec-file-nul"});
}

const std::vector<std::string> kIgnoredTracked = {"ls-files", "-z", "-c", "-i", "--exclude-standard"};

// The seeding as git tells it, for an index this process cannot read itself.
bool seed_through_git(const Repo& repo, const TempIndex& index, const FileImage& cache,
                      const std::vector<Skipped>& skipped, std::vector<std::string>& forced) {
  auto flags = repo.output(repo.command({"ls-files", "-v", "-z"}));
  if (!flags) return false;
  for (const std::string& entry : ops::nul_records(*flags)) {
    char tag = entry.front();
    if (tag == 'S' || (tag >= 'a' && tag <= 'z')) return false;
  }
  if (write_image(cache, index.path())) return false;
  auto user_ignored = repo.output(repo.command(kIgnoredTracked));
  if (!user_ignored) return false;
  auto cached_ignored = repo.output(on_index(repo, index, kIgnoredTracked));
  if (!cached_ignored) return false;
  auto user_list = ops::nul_records(*user_ignored);
  std::set<std::string> tracked_ignored(user_list.begin(), user_list.end());
  auto cached_list = ops::nul_records(*cached_ignored);
  std::set<std::string> in_cache(cached_list.begin(), cached_list.end());

  std::vector<std::string> removal;
  for (const std::string& path : in_cache) {
    if (!tracked_ignored.contains(path)) removal.push_back(path);
  }
  for (const Skipped& entry : skipped) removal.push_back(entry.path);
  if (!removal.empty() && !repo.output_with_stdin(remove_cached(repo, index), literal_pathspecs(removal))) {
    return false;
  }
  // A std::set iterates in byte order already.
  for (const std::string& path : tracked_ignored) {
    if (!in_cache.contains(path) && exists_unfollowed(repo.root() / path)) forced.push_back(path);
  }
  return true;
}

// What has become of the files behind the entries that only one of the cache and
// the user's index holds. Those only the cache holds came from untracked files that
// went in last time; those only the user's index holds were missing files then.
struct CacheStart {
  std::vector<std::string> unchanged;  // the cache's, as git noted them, so no add hashes them again
  std::vector<std::string> changed;    // the cache's, changed since or of another kind
  std::vector<std::string> back;       // the user's, there again
  bool back_all_files = true;          // every one of `back` a file or a link
  std::uint64_t bytes = 0;             // what the cache's untracked files that may go in hold now
};

// Whether a file is as git noted it when it hashed it. One noted in the second the
// cache was written may have changed since without showing it, so it never is.
bool as_noted(const index_file::Stat& noted, const struct stat& now, const timespec& written) {
  std::uint32_t mode = S_ISLNK(now.st_mode)   ? 0120000
                       : S_ISREG(now.st_mode) ? ((now.st_mode & 0100) ? 0100755 : 0100644)
                                              : 0;
  auto low = [](auto value) { return static_cast<std::uint32_t>(value); };
  return mode != 0 && noted.mode == mode && std::int64_t{noted.mtime_seconds} < written.tv_sec &&
         noted.mtime_seconds == low(now.st_mtim.tv_sec) && noted.mtime_nanoseconds == low(now.st_mtim.tv_nsec) &&
         noted.ctime_seconds == low(now.st_ctim.tv_sec) && noted.ctime_nanoseconds == low(now.st_ctim.tv_nsec) &&
         noted.ino == low(now.st_ino) && noted.size == low(now.st_size) && noted.uid == now.st_uid &&
         noted.gid == now.st_gid;
}

// Up to this many entries the index's own stat data tells the tracked files that
// may have changed sooner than git's listing; past it git's threads are sooner.
constexpr std::size_t kMostNotedHere = 1000;

// The tracked files that may have changed since the user's index noted them, from
// that index's stat data (in the temporary copy, which keeps its time): each file
// not as noted, or noted in the second the index was written, which git would hash
// to tell. None where git must list them: an index this process cannot read, one
// with flagged entries, which git passes over, or submodules, which git compares
// by their commits; and one past `kMostNotedHere` entries.
struct Unnoted {
  std::vector<std::string> files;
  std::optional<std::string> tree;  // of the whole index, where git noted it
};

std::optional<Unnoted> unnoted_files(const Repo& repo, const TempIndex& index) {
  if (!exists_unfollowed(index.path())) return Unnoted{};
  auto image = read_image(index.path());
  if (!image) return std::nullopt;
  auto entries = index_file::read(image->bytes);
  if (!entries || entries->flagged || !entries->gitlinks.empty() || entries->paths.size() > kMostNotedHere) {
    return std::nullopt;
  }
  // A file beyond a link to a folder is gone for git, whatever it holds.
  std::unordered_map<std::string, bool> folders;  // by path: a folder, not a link
  auto plain_folders = [&](std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      auto [known, added] = folders.try_emplace(std::string(path.substr(0, slash)), false);
      if (added) {
        struct stat info;
        known->second = ::lstat((repo.root() / known->first).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (!known->second) return false;
    }
    return true;
  };
  Unnoted unnoted{.tree = std::move(entries->tree)};
  for (std::size_t at = 0; at < entries->paths.size(); ++at) {
    const std::string& path = entries->paths[at];
    struct stat now;
    if (!plain_folders(path) || ::lstat((repo.root() / path).c_str(), &now) != 0 ||
        !as_noted(entries->stats[at], now, image->modified)) {
      unnoted.files.push_back(path);
    }
  }
  return unnoted;
}

CacheStart start_from(const Repo& repo, const CacheImage& read, std::uint64_t max_file_bytes) {
  const auto& cached = *read.cached;
  const auto& user = *read.user;
  CacheStart start;
  for (std::size_t c = 0, u = 0; c < cached.paths.size() || u < user.paths.size();) {
    int order = c == cached.paths.size() ? 1 : u == user.paths.size() ? -1 : cached.paths[c].compare(user.paths[u]);
    struct stat now;
    if (order == 0) {
      ++c, ++u;
    } else if (order < 0) {
      const std::string& path = cached.paths[c];
      if (::lstat((repo.root() / path).c_str(), &now) == 0) {
        auto size = static_cast<std::uint64_t>(now.st_size);
        if ((S_ISREG(now.st_mode) || S_ISLNK(now.st_mode)) && size <= max_file_bytes) start.bytes += size;
        (as_noted(cached.stats[c], now, read.cache.modified) ? start.unchanged : start.changed).push_back(path);
      } else if (errno != ENOENT && errno != ENOTDIR) {
        start.changed.push_back(path);
      }  // a file gone is taken out by the add of the tracked files
      ++c;
    } else {
      const std::string& path = user.paths[u++];
      if (::lstat((repo.root() / path).c_str(), &now) != 0) continue;
      start.back.push_back(path);
      if (!S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode)) start.back_all_files = false;
    }
  }
  return start;
}

// The user's entries that the ignore rules match, which only a forced add puts back.
Result<std::vector<std::string>> forced_back(const Repo& repo, std::vector<std::string> back) {
  std::vector<std::string> forced;
  if (back.empty()) return forced;
  auto user_ignored = repo.output(repo.command(kIgnoredTracked));
  if (!user_ignored) return std::unexpected(user_ignored.error());
  auto list = ops::nul_records(*user_ignored);
  std::unordered_set<std::string> tracked_ignored(list.begin(), list.end());
  for (std::string& path : back) {
    if (tracked_ignored.contains(qv_model::utf8::lossy(path))) forced.push_back(std::move(path));
  }
  return forced;
}

// The untracked total of the last snapshot of each work tree in this process, by
// its index path; with `now`, that snapshot's own is kept.
std::optional<std::uint64_t> untracked_total(const fs::path& index, std::optional<std::uint64_t> now = {}) {
  static std::mutex lock;
  static std::map<fs::path, std::uint64_t> totals;
  std::lock_guard held(lock);
  if (now) totals[index] = *now;
  if (auto found = totals.find(index); found != totals.end()) return found->second;
  return std::nullopt;
}

// Replaces the cache with this snapshot's index; every failure only costs the next snapshot time.
void refresh_cache(const TempIndex& index, const fs::path& cache) {
  fs::path fresh = fmt::format("{}-{}-{}", cache.string(), ::getpid(), index.serial());
  // git replaces an index file whole and never writes into it, nor does anything
  // here once the tree is written, so a second name keeps the index as it is now.
  if (::link(index.path().c_str(), fresh.c_str()) == 0 || !copy_index(index.path(), fresh)) {
    std::error_code renamed;
    fs::rename(fresh, cache, renamed);
    if (!renamed) return;
  }
  std::error_code ignored;
  fs::remove(fresh, ignored);
}

// Where git keeps a work tree's index: in the git folder its ".git" entry names,
// or where git says for one that entry does not name plainly.
Result<std::string> index_path(const Repo& repo) {
  if (auto folders = git_folders(repo.root())) return (folders->git_dir / "index").string();
  return repo.text({"rev-parse", "--path-format=absolute", "--git-path", "index"});
}

// Globs the scan matches itself, the way git matches a glob pathspec: literal
// characters, "*" within a folder or file name, and "**" as a whole name standing for
// any number of folders. git normalises other forms first, or reads more into them.
bool simple_glob(std::string_view glob) {
  if (glob.empty() || glob.front() == '/' || glob.back() == '/') return false;
  if (glob.find_first_of("\\[?") != std::string_view::npos) return false;
  for (std::size_t start = 0; start <= glob.size();) {
    std::size_t end = std::min(glob.find('/', start), glob.size());
    std::string_view name = glob.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || (name != "**" && name.find("**") != std::string_view::npos)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// "*" against one name, which it may not cross.
bool match_name(std::string_view glob, std::string_view name) {
  std::size_t g = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = n;
    } else if (g < glob.size() && glob[g] == name[n]) {
      ++g, ++n;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// "**" matches no folder or more; at the end, at least one name.
bool match_names(std::span<const std::string_view> glob, std::span<const std::string_view> path) {
  if (glob.empty()) return path.empty();
  if (glob.front() == "**") {
    if (glob.size() == 1) return !path.empty();
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (match_names(glob.subspan(1), path.subspan(skip))) return true;
    }
    return false;
  }
  return !path.empty() && match_name(glob.front(), path.front()) && match_names(glob.subspan(1), path.subspan(1));
}

// A simple glob against a path, as a glob pathspec: the path itself, a folder
// holding the path, or a match of the pattern.
bool glob_matches(std::string_view glob, std::span<const std::string_view> glob_names, std::string_view path,
                  std::span<const std::string_view> path_names) {
  if (path == glob || (path.starts_with(glob) && path[glob.size()] == '/')) return true;
  return match_names(glob_names, path_names);
}

Result<UntrackedScan> scan_untracked(const Repo& repo, const SnapshotOptions& options) {
  std::vector<std::string> globs = options.exclude;
  for (std::string& glob : ignore_file_globs(repo.root())) globs.push_back(std::move(glob));

  // The files the globs match are picked from the one listing of untracked files where
  // they are simple; else git lists them too, side by side, as they walk the same tree.
  bool matched_here = std::ranges::all_of(globs, simple_glob);
  for (const char* name : {"GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS",
                           "GIT_ICASE_PATHSPECS"}) {
    if (const char* value = std::getenv(name); value && *value) matched_here = false;
  }
  auto excluded_listing = [&] {
    std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z", "--"};
    for (const std::string& glob : globs) args.push_back(":(glob)" + glob);
    return repo.output(repo.command(std::move(args)));
  };
  std::optional<Result<Bytes>> excluded;
  std::jthread excluded_by_git;
  if (!globs.empty() && !matched_here) excluded_by_git = std::jthread([&] { excluded = excluded_listing(); });
  auto all = repo.output(repo.command({"ls-files", "--others", "--exclude-standard", "-z"}));
  if (excluded_by_git.joinable()) excluded_by_git.join();
  if (!all) return std::unexpected(all.error());
  auto listed = ops::nul_records(*all);
  bool folders = std::ranges::any_of(listed, [](const std::string& path) { return path.ends_with('/'); });

  std::set<std::string> matched;
  if (!globs.empty() && matched_here) {
    // git shows a repository inside the work tree as a folder, which pathspecs match in ways of their own.
    if (folders) {
      excluded = excluded_listing();
    } else {
      std::vector<std::vector<std::string_view>> glob_names;
      for (const std::string& glob : globs) glob_names.push_back(names_of(glob));
      for (const std::string& path : listed) {
        auto path_names = names_of(path);
        for (std::size_t g = 0; g < globs.size(); ++g) {
          if (glob_matches(globs[g], glob_names[g], path, path_names)) {
            matched.insert(path);
            break;
          }
        }
      }
    }
  }
  if (excluded) {
    if (!*excluded) return std::unexpected(excluded->error());
    for (std::string& path : ops::nul_records(**excluded)) matched.insert(std::move(path));
  }
  UntrackedScan scan;
  scan.plain_files =
      !folders && qv_model::utf8::valid(std::string_view(reinterpret_cast<const char*>(all->data()), all->size()));
  for (const std::string& path : matched) scan.skipped.push_back({path, {.kind = SkipReason::Kind::Excluded}});
  for (std::string& path : listed) {
    if (matched.contains(path)) continue;
    struct stat info;
    std::uint64_t size =
        ::lstat((repo.root() / path).c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (size > options.max_file_bytes) {
      scan.skipped.push_back({std::move(path), {.kind = SkipReason::Kind::TooLarge, .size = size}});
    } else {
      scan.total += size;
      scan.going_in.push_back(std::move(path));
    }
  }
  std::stable_sort(scan.skipped.begin(), scan.skipped.end(),
                   [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
  return scan;
}

}  // namespace

std::string stream_ref(std::string_view stream) { return "refs/quorvell/streams/" + std::string(stream); }
std::string heads_ref(std::string_view stream) { return "refs/quorvell/heads/" + std::string(stream); }
std::string branch_ref(std::string_view stream) { return "refs/quorvell/branches/" + std::string(stream); }

Bytes literal_pathspecs(const std::vector<std::string>& paths) { return ops::literal(paths); }

Bytes include_all(const std::vector<Skipped>& skipped) {
  std::vector<std::string> paths;
  for (const Skipped& entry : skipped) paths.push_back(entry.path);
  return include_all_but(paths);
}

std::error_code copy_index(const fs::path& from, const fs::path& to) {
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return errno_code();
  struct stat info;
  if (::fstat(source, &info) != 0) {
    auto error = errno_code();
    ::close(source);
    return error;
  }
  // An index names every file of the checkout, and the untracked ones too: the copies are this user's alone.
  int target = qv_model::private_files::open(to, O_WRONLY | O_CREAT | O_TRUNC);
  if (target < 0) {
    auto error = errno_code();
    ::close(source);
    return error;
  }
  std::error_code error = read_through(source, [&](std::string_view piece) { return write_all(target, piece); });
  if (!error) error = keep_time(target, info.st_mtim);
  if (::close(target) != 0 && !error) error = errno_code();
  ::close(source);
  return error;
}

Result<void> remove_leftover_indexes(const Repo& repo) {
  auto common = repo.text({"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return std::unexpected(common.error());
  const fs::path folder(*common);
  remove_leftovers(folder);
  std::error_code error;
  for (fs::directory_iterator it(folder / "worktrees", error), end; !error && it != end; it.increment(error)) {
    std::error_code unread;
    if (!it->is_symlink(unread) && it->is_directory(unread)) remove_leftovers(it->path());
  }
  return {};
}

Result<TempIndex> TempIndex::create(const Repo& repo) {
  auto index_text = index_path(repo);
  if (!index_text) return std::unexpected(index_text.error());
  fs::path index = *index_text;
  remove_leftovers(index.parent_path());
  std::uint64_t serial = g_index_counter.fetch_add(1);
  fs::path path = index.parent_path() /
                  ("quorvell-index-" + std::to_string(::getpid()) + "-" + std::to_string(serial));
  TempIndex temp(path, index, serial);
  // With nothing ever staged there is no index; git then starts from an empty one.
  if (exists_unfollowed(index)) {
    if (auto error = copy_index(index, path)) return std::unexpected(GitError::io(error));
  }
  return temp;
}

TempIndex::TempIndex(TempIndex&& other) noexcept
    : path_(std::exchange(other.path_, {})), index_(std::move(other.index_)), serial_(other.serial_) {}

TempIndex::~TempIndex() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

std::error_code TempIndex::reseed() const {
  auto error = copy_index(index_, path_);
  if (error == std::errc::no_such_file_or_directory && !exists_unfollowed(index_)) {
    std::error_code ignored;
    fs::remove(path_, ignored);
    return {};
  }
  return error;
}

}  // namespace qv_git::snapshot

namespace qv_git::repo {

using namespace qv_git::snapshot;

Result<Oid> Repo::commit_tree(const Oid& tree, const std::vector<Oid>& parents, std::string_view message) const {
  std::vector<std::string> args = {"commit-tree", "--no-gpg-sign", tree.text()};
  for (const Oid& parent : parents) {
    args.push_back("-p");
    args.push_back(parent.text());
  }
  args.push_back("-m");
  args.emplace_back(message);
  auto command = this->command(std::move(args));
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) command.set_env(name, std::string(kCommitName));
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
    command.set_env(name, std::string(kCommitEmail));
  }
  auto out = output(command);
  if (!out) return std::unexpected(out.error());
  return Oid::parse(lossy(*out));
}

Result<std::pair<std::vector<Skipped>, std::uint64_t>> Repo::untracked(const SnapshotOptions& options) const {
  auto scan = scan_untracked(*this, options);
  if (!scan) return std::unexpected(scan.error());
  return std::pair{std::move(scan->skipped), scan->total};
}

namespace {

// One reading of the work tree into a snapshot.
Result<Snapshot> snapshot_once(const Repo& repo, const SnapshotOptions& options, const std::optional<Oid>& parent,
                               std::string_view message, const std::function<void(const Oid& tree)>& tree_ready) {
  // The scan does not touch the index, so it runs while the temporary index is made
  // and the files it tracks are brought up to date, which needs no untracked list.
  std::optional<Result<UntrackedScan>> scanned;
  std::jthread scanning([&] { scanned = scan_untracked(repo, options); });
  auto index = TempIndex::create(repo);
  if (!index) return std::unexpected(index.error());
  fs::path cache = index->index().parent_path() / "quorvell-snapshot-index";

  // Sparse and flagged entries live only in the user's index; a cached copy would lose them.
  const bool sparse = sparse_checkout(repo);
  std::optional<CacheImage> cached;
  bool may_seed = false;
  std::optional<CacheStart> start;
  auto read = [&] {
    cached = read_cache(*index, cache);
    may_seed = cached && !sparse && !(cached->user && cached->user->flagged);
    if (may_seed && cached->cached && cached->user) start = start_from(repo, *cached, options.max_file_bytes);
  };
  // The cache is read before the scan ends only where the last snapshot of this
  // work tree would have started from it, or where there was none.
  auto last = untracked_total(index->index());
  const bool read_ahead = !sparse && (!last || *last >= options.seed_min_bytes);
  if (read_ahead) read();

  bool seeded = false;   // the temporary index started from the cache
  bool refused = false;  // starting from it failed
  bool tracked = false;  // the temporary index's tracked files are up to date, or `listed` names those that are not
  // The tracked files changed since the user's index noted them, which the add by
  // name updates with the untracked ones: none where git's add of them ran instead.
  std::optional<std::vector<std::string>> listed;
  // The tree the user's index noted for all it holds, while the temporary index is its copy as it was.
  std::optional<std::string> noted_tree;
  // Starts the temporary index over, from the cache or from the user's index.
  auto restart = [&](bool from_cache) -> std::error_code {
    if (from_cache == seeded) return {};
    seeded = from_cache && !write_image(cached->cache, index->path());
    if (from_cache && !seeded) refused = true;
    return seeded ? std::error_code() : index->reseed();
  };
  // The cache's untracked files changed since are held back until the scan tells
  // whether they still go in, so that nothing the scan leaves out is ever hashed.
  auto update_tracked = [&](bool from_cache) -> Result<void> {
    if (auto error = restart(from_cache)) return std::unexpected(GitError::io(error));
    listed.reset();
    noted_tree.reset();
    if (!seeded) {
      // The add by name hashes them again; one unchanged goes in as it was.
      if (auto unnoted = unnoted_files(repo, *index)) {
        listed = std::move(unnoted->files);
        noted_tree = std::move(unnoted->tree);
        tracked = true;
        return {};
      }
      // Listing them writes no index, where an add of them would write the whole
      // of it once more before the untracked files go in. The listing is the one
      // git's add of them works from; submodules count by their commit alone.
      auto changed = repo.output(on_index(repo, *index, {"diff-files", "--name-only", "-z", "--ignore-submodules=dirty"}));
      if (changed) {
        listed = ops::nul_records(*changed);
        tracked = true;
        return {};
      }
    }
    auto updated = seeded && !start->changed.empty()
                       ? repo.output_with_stdin(on_index(repo, *index, {"add", "-u", "--pathspec-from-file=-",
                                                                    "--pathspec-file-nul"}),
                                           include_all_but(start->changed))
                       : repo.output(on_index(repo, *index, {"add", "-u"}));
    if (!updated && seeded) {
      // A cache that git refuses costs this snapshot the work it saves; it does not fail it.
      refused = true;
      if (auto error = restart(false)) return std::unexpected(GitError::io(error));
      updated = repo.output(on_index(repo, *index, {"add", "-u"}));
    }
    if (!updated) return std::unexpected(updated.error());
    tracked = true;
    return {};
  };
  // Only the scan's total tells for sure whether to start from the cache; what the
  // cache's own untracked files hold now tells it ahead, and the scan corrects a wrong guess.
  std::optional<Result<void>> ahead;
  if (!sparse) ahead = update_tracked(start && start->bytes >= options.seed_min_bytes);
  std::vector<Oid> parents;
  if (parent) parents.push_back(*parent);
  // Where the tracked files are as the user's index noted them and the last snapshot
  // here found nothing untracked to take, the tree is most likely the noted one: it
  // is committed while the scan runs, and the commit is kept if the scan agrees.
  std::optional<Oid> guessed_tree;
  std::optional<Result<Oid>> guessed;
  std::jthread guessing;
  if (ahead && *ahead && !seeded && listed && listed->empty() && noted_tree && (!last || *last == 0)) {
    if (auto noted = Oid::parse(*noted_tree)) {
      guessed_tree = *noted;
      try {
        guessing = std::jthread([&] { guessed = repo.commit_tree(*guessed_tree, parents, message); });
      } catch (const std::system_error&) {
        guessed_tree.reset();  // no thread to spare: the commit waits for the scan
      }
    }
  }
  scanning.join();
  auto& scan = *scanned;
  if (!scan) return std::unexpected(scan.error());
  if (ahead && !*ahead) return std::unexpected(ahead->error());
  untracked_total(index->index(), scan->total);
  if (!read_ahead && !sparse && scan->total >= options.seed_min_bytes) read();
  bool from_cache = may_seed && scan->total >= options.seed_min_bytes;
  if (start && tracked && !refused && from_cache != seeded) {
    if (auto again = update_tracked(from_cache); !again) return std::unexpected(again.error());
  }

  std::vector<std::string> forced;
  if (from_cache && !start) {
    // An index this process cannot read: git lists what the cache must lose and gain.
    tracked = false;
    seeded = seed_through_git(repo, *index, cached->cache, scan->skipped, forced);
    if (!seeded) {
      forced.clear();
      if (auto error = index->reseed()) return std::unexpected(GitError::io(error));
    }
  }
  bool from_index = false;  // the tree is the one the user's index noted, which git has not checked
  auto make_tree = [&]() -> Result<Oid> {
    // Without git's walk of the work tree, the untracked files that go in are added by name.
    bool walk = !tracked || sparse || !scan->plain_files || (start && seeded && !start->back_all_files);
    std::vector<std::string> by_name;
    if (start && seeded) {
      std::unordered_set<std::string_view> going_in(scan->going_in.begin(), scan->going_in.end());
      std::unordered_set<std::string_view> in_cache;
      std::vector<std::string> removal;
      for (const auto* list : {&start->unchanged, &start->changed}) {
        for (const std::string& path : *list) {
          in_cache.insert(path);
          if (!going_in.contains(qv_model::utf8::lossy(path))) {
            removal.push_back(path);
          } else if (list == &start->changed) {
            by_name.push_back(path);
          }
        }
      }
      if (!removal.empty()) {
        auto removed = repo.output_with_stdin(remove_cached(repo, *index), literal_pathspecs(removal));
        if (!removed) return std::unexpected(removed.error());
      }
      if (walk) {
        auto back = forced_back(repo, start->back);
        if (!back) return std::unexpected(back.error());
        forced = std::move(*back);
      } else {
        // A tracked file back is added whether the ignore rules match it or not, as the walk or a forced add would.
        by_name.insert(by_name.end(), start->back.begin(), start->back.end());
        for (const std::string& path : scan->going_in) {
          if (!in_cache.contains(path)) by_name.push_back(path);
        }
      }
    } else if (!walk) {
      if (listed) by_name = *listed;
      by_name.insert(by_name.end(), scan->going_in.begin(), scan->going_in.end());
    }
    if (walk) {
      auto added = repo.output_with_stdin(
          on_index(repo, *index, {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}),
          include_all(scan->skipped));
      if (!added) return std::unexpected(added.error());
    } else if (!by_name.empty()) {
      auto add_by_name = [&] {
        return repo.output_with_stdin(
            on_index(repo, *index, {"update-index", "--add", "--replace", "--remove", "-z", "--stdin"}),
            nul_list(by_name));
      };
      auto added = add_by_name();
      if (!added && listed && !listed->empty() && !seeded) {
        // The add by name refuses some tracked paths git's add takes, such as one
        // beyond a link to a folder; a refusal leaves the index as it was.
        by_name.erase(by_name.begin(), by_name.begin() + static_cast<std::ptrdiff_t>(listed->size()));
        listed.reset();
        if (auto error = index->reseed()) return std::unexpected(GitError::io(error));
        auto updated = repo.output(on_index(repo, *index, {"add", "-u"}));
        if (!updated) return std::unexpected(updated.error());
        added = by_name.empty() ? Result<Bytes>() : add_by_name();
      }
      if (!added) return std::unexpected(added.error());
    }
    if (!forced.empty()) {
      auto forced_in = repo.output_with_stdin(
          on_index(repo, *index, {"add", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"}),
          literal_pathspecs(forced));
      if (!forced_in) return std::unexpected(forced_in.error());
    }
    // Nothing went in: the tree is the one the user's index noted, which write-tree would give.
    if (!walk && !seeded && by_name.empty() && forced.empty() && listed && noted_tree) {
      if (auto noted = Oid::parse(*noted_tree)) {
        from_index = true;
        return noted;
      }
    }
    auto tree_text = repo.output(on_index(repo, *index, {"write-tree"}));
    if (!tree_text) return std::unexpected(tree_text.error());
    return Oid::parse(lossy(*tree_text));
  };
  auto tree = make_tree();
  if (!tree && seeded) {
    // A cache that git refuses, such as one naming objects pruned since, costs this
    // snapshot the work it saves; it does not fail it.
    forced.clear();
    if (auto error = index->reseed()) return std::unexpected(GitError::io(error));
    seeded = tracked = false;
    tree = make_tree();
  }
  if (!tree) return std::unexpected(tree.error());
  // write-tree keeps the trees it made in the index, so the next snapshot's only
  // rebuilds those of folders that changed; the copy runs beside the commit.
  std::jthread refreshing([&] { refresh_cache(*index, cache); });
  if (options.submodules) {
    // The cache is the index before the overlays, which it must never hold; so
    // the copy ends before they go in, and the tree is written again with them.
    auto folded = overlay::add_overlays(repo, index->path(), options, [&] { refreshing.join(); });
    if (!folded) return std::unexpected(folded.error());
    if (folded->markerless) overlay::note_markerless(*tree);
    if (folded->changed) {
      auto tree_text = repo.output(on_index(repo, *index, {"write-tree"}));
      if (!tree_text) return std::unexpected(tree_text.error());
      tree = Oid::parse(lossy(*tree_text));
      if (!tree) return std::unexpected(tree.error());
    }
    for (Skipped& entry : folded->skipped) scan->skipped.push_back(std::move(entry));
  }
  if (tree_ready) tree_ready(*tree);
  if (guessing.joinable()) guessing.join();
  const bool guessed_right = guessed && *guessed && guessed_tree == *tree;
  auto commit = guessed_right ? std::move(*guessed) : repo.commit_tree(*tree, parents, message);
  if (!commit && from_index) {
    // An index that names a tree the repository lacks costs this snapshot a tree written anew.
    auto tree_text = repo.output(on_index(repo, *index, {"write-tree"}));
    if (!tree_text) return std::unexpected(tree_text.error());
    tree = Oid::parse(lossy(*tree_text));
    if (!tree) return std::unexpected(tree.error());
    commit = repo.commit_tree(*tree, parents, message);
  }
  if (!commit) return std::unexpected(commit.error());
  return Snapshot{*commit, *tree, std::move(scan->skipped)};
}

// The file git names when a snapshot's git failed because the file was gone
// by the time git read it, after a listing (git's own or ours) named it: a
// file renamed or deleted in the work tree while it was read. None for any
// other failure.
std::optional<std::string> vanished_file(const GitError& error) {
  if (error.kind() != GitError::Kind::Failed) return std::nullopt;
  static const std::regex kGone(
      R"re((?:unable to stat '([^'\n]*)': (?:No such file or directory|Not a directory)))re"
      R"re(|(?:open\("([^"\n]*)"\): (?:No such file or directory|Not a directory)))re"
      R"re(|(?:pathspec '([^'\n]*)' did not match any files))re");
  std::smatch found;
  const std::string& said = error.stderr_text();
  if (!std::regex_search(said, found, kGone)) return std::nullopt;
  for (std::size_t group = 1; group < found.size(); ++group) {
    if (found[group].matched) return found[group].str();
  }
  return std::nullopt;
}

}  // namespace

Result<Snapshot> Repo::snapshot(const SnapshotOptions& options, const std::optional<Oid>& parent,
                                std::string_view message, const std::function<void(const Oid& tree)>& tree_ready) const {
  auto taken = snapshot_once(*this, options, parent, message, tree_ready);
  if (taken || !vanished_file(taken.error())) return taken;
  // A file moved between the listing and git's read of it: the work tree is read once more, as it is now.
  taken = snapshot_once(*this, options, parent, message, tree_ready);
  if (taken) return taken;
  auto gone = vanished_file(taken.error());
  if (!gone) return taken;
  return std::unexpected(GitError::message(fmt::format(
      "the files changed while they were read: {} went away between their listing and its reading, twice; "
      "try again once they stand still",
      qv_model::utf8::lossy(*gone))));
}

}  // namespace qv_git::repo
