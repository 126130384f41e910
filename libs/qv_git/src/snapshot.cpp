#include "qv_git/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "qv_git/ops.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::snapshot {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_index_counter{0};

std::error_code errno_code() { return {errno, std::system_category()}; }

bool exists_unfollowed(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The process id in the name of a temporary index, "quorvell-index-<pid>-<counter>",
// or of the cache's transient copy, "quorvell-snapshot-index-<pid>-<counter>";
// none for any other name.
std::optional<pid_t> owner_of(std::string_view name) {
  for (std::string_view prefix : {"quorvell-index-", "quorvell-snapshot-index-"}) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    if (rest.empty() || rest.front() < '1' || rest.front() > '9') return std::nullopt;
    pid_t pid = 0;
    auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (failed != std::errc{} || end == rest.data() + rest.size() || *end != '-') return std::nullopt;
    std::string_view counter = rest.substr(static_cast<std::size_t>(end - rest.data()) + 1);
    if (counter.empty() || !std::ranges::all_of(counter, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return pid;
  }
  return std::nullopt;
}

// The file name of a running program; one replaced or removed since it started
// reads as "name (deleted)".
std::string program_name(const fs::path& program) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string name = program.filename().string();
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

// Removes what snapshots cut short by a kill left behind. A file's process id
// alone does not tell whether its maker is gone: the id may have gone to any
// other program since. So a live process keeps its files only when it runs
// Quorvell, told by its program's file name: ours, or one beginning with
// "quorvell" (the desktop program and its relay); the name rather than the
// file, so that another build, or one updated while it runs, still counts. A
// process whose program may not be read (another user's) keeps its files too,
// and so does this one, whose other snapshots may be using theirs.
void remove_leftovers(const fs::path& git_folder) {
  std::error_code error;
  std::string ours = program_name(fs::read_symlink("/proc/self/exe", error));
  if (error || ours.empty()) return;  // without /proc no process can be told apart
  auto runs_quorvell = [&](pid_t pid) {
    std::error_code unread;
    std::string name = program_name(fs::read_symlink(fmt::format("/proc/{}/exe", pid), unread));
    if (unread) return unread != std::errc::no_such_file_or_directory;
    return name == ours || name.starts_with("quorvell");
  };
  for (fs::directory_iterator it(git_folder, error), end; !error && it != end; it.increment(error)) {
    auto owner = owner_of(it->path().filename().string());
    if (!owner || *owner == ::getpid() || runs_quorvell(*owner)) continue;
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

Bytes include_all(const std::vector<Skipped>& skipped) {
  Bytes list{'.', 0};
  for (const Skipped& entry : skipped) {
    static constexpr std::string_view kMagic = ":(exclude,literal)";
    list.insert(list.end(), kMagic.begin(), kMagic.end());
    list.insert(list.end(), entry.path.begin(), entry.path.end());
    list.push_back(0);
  }
  return list;
}

// Starts the temporary index from the last snapshot's, so that untracked files
// already hashed then are not hashed again. Gives the paths that must be forced
// in afterwards; any failure falls back to the copy of the user's index.
Result<std::vector<std::string>> seed_from_cache(const Repo& repo, const TempIndex& index, const fs::path& cache,
                                                 const std::vector<Skipped>& skipped) {
  if (!exists_unfollowed(cache)) return std::vector<std::string>{};
  // Sparse and flagged entries live only in the user's index; a cached copy would lose them.
  if (auto sparse = repo.text({"config", "--bool", "core.sparseCheckout"}); sparse && *sparse == "true") {
    return std::vector<std::string>{};
  }
  auto fall_back = [&]() -> Result<std::vector<std::string>> {
    if (auto error = index.reseed()) return std::unexpected(GitError::io(error));
    return std::vector<std::string>{};
  };
  auto flags = repo.output(repo.command({"ls-files", "-v", "-z"}));
  if (!flags) return fall_back();
  for (const std::string& entry : ops::nul_records(*flags)) {
    char tag = entry.front();
    if (tag == 'S' || (tag >= 'a' && tag <= 'z')) return std::vector<std::string>{};
  }

  if (copy_index(cache, index.path())) return fall_back();
  std::vector<std::string> ignored_args = {"ls-files", "-z", "-c", "-i", "--exclude-standard"};
  auto user_ignored = repo.output(repo.command(ignored_args));
  if (!user_ignored) return fall_back();
  auto cached_ignored = repo.output(on_index(repo, index, ignored_args));
  if (!cached_ignored) return fall_back();
  auto user_list = ops::nul_records(*user_ignored);
  std::set<std::string> tracked_ignored(user_list.begin(), user_list.end());
  auto cached_list = ops::nul_records(*cached_ignored);
  std::set<std::string> in_cache(cached_list.begin(), cached_list.end());

  std::vector<std::string> removal;
  for (const std::string& path : in_cache) {
    if (!tracked_ignored.contains(path)) removal.push_back(path);
  }
  for (const Skipped& entry : skipped) removal.push_back(entry.path);
  if (!removal.empty()) {
    auto removed = repo.output_with_stdin(
        on_index(repo, index,
                 {"rm", "--cached", "-q", "--ignore-unmatch", "--pathspec-from-file=-", "--pathspec-file-nul"}),
        literal_pathspecs(removal));
    if (!removed) return fall_back();
  }
  std::vector<std::string> forced;
  for (const std::string& path : tracked_ignored) {
    if (!in_cache.contains(path) && exists_unfollowed(repo.root() / path)) forced.push_back(path);
  }
  return forced;  // a std::set iterates in byte order already
}

// Replaces the cache with this snapshot's index; every failure only costs the next snapshot time.
void refresh_cache(const TempIndex& index, const fs::path& cache) {
  fs::path fresh = fmt::format("{}-{}-{}", cache.string(), ::getpid(), index.serial());
  if (!copy_index(index.path(), fresh)) {
    std::error_code renamed;
    fs::rename(fresh, cache, renamed);
    if (!renamed) return;
  }
  std::error_code ignored;
  fs::remove(fresh, ignored);
}

}  // namespace

std::string stream_ref(std::string_view stream) { return "refs/quorvell/streams/" + std::string(stream); }
std::string heads_ref(std::string_view stream) { return "refs/quorvell/heads/" + std::string(stream); }
std::string branch_ref(std::string_view stream) { return "refs/quorvell/branches/" + std::string(stream); }

Bytes literal_pathspecs(const std::vector<std::string>& paths) { return ops::literal(paths); }

std::error_code copy_index(const fs::path& from, const fs::path& to) {
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return errno_code();
  struct stat info;
  if (::fstat(source, &info) != 0) {
    auto error = errno_code();
    ::close(source);
    return error;
  }
  int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (target < 0) {
    auto error = errno_code();
    ::close(source);
    return error;
  }
  std::error_code error;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno_code();
      break;
    }
    for (ssize_t done = 0; done < got && !error;) {
      ssize_t put = ::write(target, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno != EINTR) error = errno_code();
      if (put > 0) done += put;
    }
    if (error) break;
  }
  if (!error) {
    timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    if (::futimens(target, times) != 0) error = errno_code();
  }
  if (::close(target) != 0 && !error) error = errno_code();
  ::close(source);
  return error;
}

Result<TempIndex> TempIndex::create(const Repo& repo) {
  auto index_text = repo.text({"rev-parse", "--path-format=absolute", "--git-path", "index"});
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
  std::vector<std::string> globs = options.exclude;
  for (std::string& glob : ignore_file_globs(root_)) globs.push_back(std::move(glob));

  // The two listings walk the same tree; they run side by side.
  std::optional<Result<Bytes>> excluded;
  std::jthread excluded_listing;
  if (!globs.empty()) {
    std::vector<std::string> args = {"ls-files", "--others", "--exclude-standard", "-z", "--"};
    for (const std::string& glob : globs) args.push_back(":(glob)" + glob);
    excluded_listing = std::jthread([this, &excluded, args = std::move(args)]() mutable {
      excluded = output(command(std::move(args)));
    });
  }
  auto all = output(command({"ls-files", "--others", "--exclude-standard", "-z"}));
  if (excluded_listing.joinable()) excluded_listing.join();

  std::set<std::string> matched;
  std::vector<Skipped> skipped;
  if (excluded) {
    if (!*excluded) return std::unexpected(excluded->error());
    for (std::string& path : ops::nul_records(**excluded)) {
      skipped.push_back({path, {.kind = SkipReason::Kind::Excluded}});
      matched.insert(std::move(path));
    }
  }
  if (!all) return std::unexpected(all.error());
  std::uint64_t total = 0;
  for (std::string& path : ops::nul_records(*all)) {
    if (matched.contains(path)) continue;
    struct stat info;
    std::uint64_t size = ::lstat((root_ / path).c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (size > options.max_file_bytes) {
      skipped.push_back({std::move(path), {.kind = SkipReason::Kind::TooLarge, .size = size}});
    } else {
      total += size;
    }
  }
  std::stable_sort(skipped.begin(), skipped.end(), [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
  return std::pair{std::move(skipped), total};
}

Result<std::pair<Repo, std::vector<Skipped>>> Repo::init_folder(const fs::path& folder, std::string_view message,
                                                                std::string_view author,
                                                                const SnapshotOptions& options) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(GitError::io(made));
  // Not a command of a repository yet: no "-C", and the caller's environment.
  Command init{.program = "git", .args = {"init", "-q", "-b", "main", folder.string()}};
  init.set_env("LC_ALL", "C");
  auto initialised = process::run(init);
  if (!initialised) return std::unexpected(GitError::io(initialised.error().error));
  if (!initialised->status.success()) {
    return std::unexpected(GitError::failed("init", initialised->status.code, stderr_text(initialised->err)));
  }

  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  auto scan = repo->untracked(options);
  if (!scan) return std::unexpected(scan.error());
  std::vector<Skipped> skipped = std::move(scan->first);
  auto added = repo->output_with_stdin(repo->command({"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}),
                                       include_all(skipped));
  if (!added) return std::unexpected(added.error());

  auto commit = repo->command({"-c", "commit.gpgsign=false", "commit", "-q", "--no-verify", "--allow-empty", "-m",
                               std::string(message)});
  if (!repo->text({"config", "user.email"})) {
    std::string local(author);
    std::ranges::replace_if(local, [](unsigned char c) { return std::isspace(c) != 0; }, '.');
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) commit.set_env(name, std::string(author));
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) commit.set_env(name, local + "@localhost");
  }
  if (auto committed = repo->output(commit); !committed) return std::unexpected(committed.error());
  return std::pair{std::move(*repo), std::move(skipped)};
}

Result<Snapshot> Repo::snapshot(const SnapshotOptions& options, const std::optional<Oid>& parent,
                                std::string_view message) const {
  // The scan does not touch the index, so it runs while the temporary index is made.
  std::optional<Result<std::pair<std::vector<Skipped>, std::uint64_t>>> scanned;
  std::jthread scanning([&] { scanned = untracked(options); });
  auto index = TempIndex::create(*this);
  scanning.join();
  if (!index) return std::unexpected(index.error());
  auto& scan = *scanned;
  if (!scan) return std::unexpected(scan.error());
  auto& [skipped, total] = *scan;
  fs::path cache = index->index().parent_path() / "quorvell-snapshot-index";

  std::vector<std::string> forced;
  if (total >= options.seed_min_bytes) {
    auto seeded = seed_from_cache(*this, *index, cache, skipped);
    if (!seeded) return std::unexpected(seeded.error());
    forced = std::move(*seeded);
  }
  auto added = output_with_stdin(
      on_index(*this, *index, {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}), include_all(skipped));
  if (!added) return std::unexpected(added.error());
  if (!forced.empty()) {
    auto forced_in = output_with_stdin(
        on_index(*this, *index, {"add", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"}),
        literal_pathspecs(forced));
    if (!forced_in) return std::unexpected(forced_in.error());
  }
  refresh_cache(*index, cache);

  auto tree_text = output(on_index(*this, *index, {"write-tree"}));
  if (!tree_text) return std::unexpected(tree_text.error());
  auto tree = Oid::parse(lossy(*tree_text));
  if (!tree) return std::unexpected(tree.error());
  std::vector<Oid> parents;
  if (parent) parents.push_back(*parent);
  auto commit = commit_tree(*tree, parents, message);
  if (!commit) return std::unexpected(commit.error());
  return Snapshot{*commit, *tree, std::move(skipped)};
}

}  // namespace qv_git::repo
