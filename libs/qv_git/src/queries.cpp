// What a repository holds and where its refs point: small questions answered
// by one git run each, and the two ways of moving a ref.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "qv_git/repo.hpp"

#include "driver/object_reader.hpp"
#include "driver/refs.hpp"
#include "git_run.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {
namespace {

// What a compare-and-set expects the ref to hold: all zeros tells git it must not exist yet.
std::string expected_text(const Oid& new_id, const std::optional<Oid>& old_id) {
  return old_id ? old_id->text() : std::string(new_id.text().size(), '0');
}

namespace fs = std::filesystem;

// A commit's roots follow from its id, which names its whole ancestry, so the
// walk to them is made once per checkout and head however often it is looked at.
class RootsOfHeads {
 public:
  std::optional<std::string> find(const std::string& head) {
    std::lock_guard held(lock_);
    auto found = roots_.find(head);
    if (found == roots_.end()) return std::nullopt;
    return found->second;
  }
  void keep(const std::string& head, const std::string& root) {
    std::lock_guard held(lock_);
    if (roots_.size() >= kKept) roots_.clear();
    roots_.insert_or_assign(head, root);
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex lock_;
  std::map<std::string, std::string, std::less<>> roots_;
};

RootsOfHeads& roots_of_heads() {
  static RootsOfHeads kept;
  return kept;
}


Result<Oid> parse_output(Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return Oid::parse(*text);
}

// Present even when it is a broken symbolic link: only a path that cannot be looked at counts as missing.
bool present(const fs::path& path) {
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

// The display name of a remote: its last part without ".git"; empty when nothing is left.
// git reads a line of --stdin-paths that begins with a quote as C-quoted, and a
// line feed ends a path: such paths are quoted so that git reads them back as they are.
std::string stdin_path(const std::string& path) {
  if (!path.starts_with('"') && path.find('\n') == std::string::npos) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// git keeps a symbolic link as the text it points to; hash-object given the path
// would follow the link and hash its target's content instead.
Result<Oid> link_blob(const Repo& repo, const fs::path& link) {
  std::error_code error;
  std::string target = fs::read_symlink(link, error).string();
  if (error) return std::unexpected(GitError::io(error));
  auto out = repo.output_with_stdin(repo.command({"hash-object", "-t", "blob", "--stdin"}),
                                    ByteView(reinterpret_cast<const std::uint8_t*>(target.data()), target.size()));
  if (!out) return std::unexpected(out.error());
  return Oid::parse(lossy(*out));
}

// The last named component of a folder, ignoring a trailing "/" and "."; none for "/" or a final "..".
std::optional<std::string> last_component(const fs::path& folder) {
  std::optional<std::string> last;
  for (const auto& part : folder.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part.string();
  }
  if (last == "..") return std::nullopt;
  return last;
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The newer side's range of a "@@ -a,b +c,d @@" header; none when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> new_side(std::string_view header) {
  while (!header.empty()) {
    auto end = header.find(' ');
    auto piece = header.substr(0, end);
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    if (!piece.starts_with('+')) continue;
    piece.remove_prefix(1);
    auto comma = piece.find(',');
    auto start = parse_u32(piece.substr(0, comma));
    auto count = comma == std::string_view::npos ? std::optional<std::uint32_t>(1) : parse_u32(piece.substr(comma + 1));
    if (!start || !count) return std::nullopt;
    // A hunk that only removes lines is placed at the line it follows, or at the top.
    if (*count == 0) return std::pair(*start == 0 ? 1u : *start, *start == 0 ? 1u : *start);
    std::uint64_t last = std::uint64_t(*start) + *count - 1;
    return std::pair(*start, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, UINT32_MAX)));
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<Oid>> Repo::head() const { return resolve("HEAD"); }

Result<std::optional<Oid>> Repo::resolve(std::string_view revision) const {
  // A full ref name is read from the git folder where it can be.
  if (revision == "HEAD" || revision.starts_with("refs/")) {
    if (auto refs = driver::Refs::of(*this)) {
      if (auto found = refs->dwim(revision)) {
        if (!*found) return std::optional<Oid>();
        auto id = Oid::parse(**found);
        if (!id) return std::unexpected(id.error());
        return std::optional<Oid>(std::move(*id));
      }
    }
  }
  // A short name cat-file finds as rev-parse does; a full id rev-parse gives
  // back whether or not the object is there, so it stays with rev-parse.
  if (auto name = driver::ObjectName::plain(revision); name && !Oid::parse(revision)) {
    if (auto told = driver::reader_info(*this, {*name})) {
      if (!(*told)[0]) return std::optional<Oid>();
      return std::optional<Oid>((*told)[0]->id);
    }
  }
  std::string rev(revision);
  auto run = run_checked_by_caller(command({"rev-parse", "--verify", "--quiet", "--end-of-options", rev}));
  if (!run) return std::unexpected(run.error());
  if (run->status.code == 0) {
    auto id = Oid::parse(lossy(run->out));
    if (!id) return std::unexpected(id.error());
    return std::optional<Oid>(*id);
  }
  // Exit code 1 is git's "names nothing"; anything else is a real failure.
  if (run->status.code == 1) return std::optional<Oid>();
  return std::unexpected(GitError::failed("rev-parse " + qv_model::utf8::lossy(rev), run->status.code, stderr_text(run->err)));
}

Result<std::optional<Oid>> Repo::resolve_commit(std::string_view revision) const {
  if (auto name = driver::ObjectName::plain(revision)) {
    if (auto told = driver::reader_info(*this, {name->peeled("commit")})) {
      if (!(*told)[0]) return std::optional<Oid>();
      return std::optional<Oid>((*told)[0]->id);
    }
  }
  return resolve(std::string(revision) + "^{commit}");
}

bool Repo::has_commit(std::string_view id) const {
  if (auto name = driver::ObjectName::plain(id)) {
    if (auto told = driver::reader_info(*this, {name->peeled("commit")})) return (*told)[0].has_value();
  }
  auto run = process::run(command({"cat-file", "-e", std::string(id) + "^{commit}"}));
  return run && run->status.success();
}

bool Repo::has_commits(const std::vector<std::string>& ids) const {
  std::vector<driver::ObjectName> names;
  for (const std::string& id : ids) {
    auto name = driver::ObjectName::plain(id);
    if (!name) break;
    names.push_back(name->peeled("commit"));
  }
  if (names.size() == ids.size()) {
    if (auto told = driver::reader_info(*this, names)) {
      return std::ranges::all_of(*told, [](const auto& found) { return found.has_value(); });
    }
  }
  std::string asked;
  for (const std::string& id : ids) {
    if (id.empty() || id.find_first_of("\n\r") != std::string::npos) return false;  // one line each, or none is asked
    asked += id + "^{commit}\n";
  }
  if (ids.empty()) return true;
  // Each answer is "commit" for a commit that is there, and anything else otherwise.
  const ByteView input(reinterpret_cast<const std::uint8_t*>(asked.data()), asked.size());
  auto out = run_with_input({"cat-file", "--batch-check=%(objecttype)"}, input);
  if (!out) return false;
  std::size_t commits = 0;
  for (std::string_view rest(reinterpret_cast<const char*>(out->data()), out->size()); !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    if (line != "commit") return false;
    ++commits;
  }
  return commits == ids.size();
}

Result<Oid> Repo::tree_of(std::string_view revision) const {
  if (auto name = driver::ObjectName::plain(revision)) {
    auto told = driver::reader_info(*this, {name->peeled("tree")});
    // A revision that names no tree gets rev-parse's own complaint.
    if (told && (*told)[0]) return (*told)[0]->id;
  }
  return parse_output(text({"rev-parse", "--verify", "--end-of-options", std::string(revision) + "^{tree}"}));
}

Result<Oid> Repo::empty_tree() const {
  auto out = output(command({"mktree"}));
  if (!out) return std::unexpected(out.error());
  return Oid::parse(lossy(*out));
}

namespace {

// The checked-out branch as symbolic-ref --short names it, read from the git
// folder; none outside when git is to be asked.
driver::Known<std::optional<std::string>> branch_of(const driver::Refs& refs) {
  auto head = refs.symbolic("HEAD");
  if (!head) return std::nullopt;
  if (!head->symbolic) return std::optional<std::string>();
  auto name = refs.shorten(head->name, false);
  if (!name) return std::nullopt;
  // As git's printed name reads once made text.
  return std::optional(qv_model::utf8::lossy(*name));
}

}  // namespace

Result<std::optional<std::string>> Repo::branch() const {
  if (auto refs = driver::Refs::of(*this)) {
    if (auto name = branch_of(*refs)) return std::move(*name);
  }
  auto run = run_checked_by_caller(command({"symbolic-ref", "--short", "-q", "HEAD"}));
  if (!run) return std::unexpected(run.error());
  // Detached, unborn-and-unreadable or otherwise: no branch to name, and not an error.
  std::string name(qv_model::utf8::trim(lossy(run->out)));
  if (!run->status.success() || name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(name));
}

Result<std::optional<std::string>> Repo::upstream() const {
  // rev-parse shortens it strictly unless core.warnAmbiguousRefs says otherwise.
  if (auto refs = driver::Refs::of(*this); refs && refs->config().all("core.warnambiguousrefs").empty()) {
    if (auto tracking = refs->upstream()) {
      if (!*tracking) return std::optional<std::string>();
      if (auto name = refs->shorten(**tracking, true)) return std::optional(qv_model::utf8::lossy(*name));
    }
  }
  auto run = run_checked_by_caller(command({"rev-parse", "--abbrev-ref", "@{upstream}"}));
  if (!run) return std::unexpected(run.error());
  // A detached HEAD, a branch without upstream and one whose upstream is gone all fail alike.
  std::string name(qv_model::utf8::trim(lossy(run->out)));
  if (!run->status.success() || name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(name));
}

Result<std::pair<std::optional<Oid>, std::optional<std::string>>> Repo::head_and_branch() const {
  if (auto refs = driver::Refs::of(*this)) {
    auto id = refs->dwim("HEAD");
    auto name = branch_of(*refs);
    if (id && name) {
      std::optional<Oid> head;
      if (*id) {
        auto parsed = Oid::parse(**id);
        if (!parsed) return std::unexpected(parsed.error());
        head = std::move(*parsed);
      }
      return std::pair(std::move(head), std::move(*name));
    }
  }
  // One run while HEAD names a commit: its id, then its branch as symbolic-ref
  // would shorten it, or "HEAD" when detached. An unborn branch, or an answer
  // of any other shape (a tag named HEAD), is asked the usual two ways.
  auto run = run_checked_by_caller(command({"rev-parse", "HEAD", "--abbrev-ref=loose", "HEAD", "--"}));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) {
    std::string out = lossy(run->out);
    auto lines = split_lines(out);
    if (lines.size() == 3 && lines[2] == "--" && !lines[1].empty()) {
      if (auto id = Oid::parse(lines[0])) {
        std::optional<std::string> name;
        if (lines[1] != "HEAD") name = std::string(lines[1]);
        return std::pair(std::optional<Oid>(std::move(*id)), std::move(name));
      }
    }
  }
  auto id = head();
  if (!id) return std::unexpected(id.error());
  auto name = branch();
  if (!name) return std::unexpected(name.error());
  return std::pair(std::move(*id), std::move(*name));
}

Result<std::optional<std::string>> Repo::default_target() const {
  auto chosen = remote_choice();
  if (!chosen) return std::unexpected(chosen.error());
  return default_target_of(chosen->remote);
}

Result<std::optional<std::string>> Repo::default_target_of(const std::optional<std::string>& remote) const {
  auto refs = driver::Refs::of(*this);
  std::vector<std::string> candidates;
  if (remote) {
    const std::string& name = *remote;
    const std::string remote_head = "refs/remotes/" + name + "/HEAD";
    // Whether the files told: a symbolic ref's target, or that it is none.
    bool told = false;
    if (refs && driver::plain_ref_name(remote_head)) {
      if (auto head = refs->symbolic(remote_head)) {
        if (!head->symbolic) {
          told = true;
        } else if (auto found = refs->shorten(head->name, false)) {
          return std::optional(qv_model::utf8::lossy(*found));
        }
      }
    }
    if (!told) {
      // Exit status 1 means git knows no default branch of the remote.
      auto head = run_checked_by_caller(command({"symbolic-ref", "--short", "-q", remote_head}));
      if (head) {
        std::string found(qv_model::utf8::trim(lossy(head->out)));
        if (head->status.success() && !found.empty()) return found;
      }
    }
    candidates = {name + "/main", name + "/master"};
  }
  candidates.insert(candidates.end(), {"main", "master"});
  for (const auto& candidate : candidates) {
    // A name no ref has names no commit; one that does is asked whether it is a commit.
    if (refs) {
      if (auto named = refs->dwim(candidate); named && !*named) continue;
    }
    auto found = resolve_commit(candidate);
    if (!found) return std::unexpected(found.error());
    if (*found) return candidate;
  }
  return std::optional<std::string>();
}

Result<std::string> Repo::switch_(std::string_view branch, std::optional<std::string_view> start) const {
  if (auto refused = refuse_option_like(branch); !refused) return std::unexpected(refused.error());
  std::vector<std::string> args = {"switch"};
  auto exists = [this](const std::string& ref) -> Result<bool> {
    auto found = resolve(ref);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
  };
  if (start) {
    if (auto refused = refuse_option_like(*start); !refused) return std::unexpected(refused.error());
    args.insert(args.end(), {"--no-track", "-c", std::string(branch), std::string(*start)});
  } else if (auto local = exists("refs/heads/" + std::string(branch)); !local) {
    return std::unexpected(local.error());
  } else if (*local) {
    args.emplace_back(branch);
  } else if (auto tracking = exists("refs/remotes/" + std::string(branch)); !tracking) {
    return std::unexpected(tracking.error());
  } else if (*tracking) {
    // A remote branch such as "origin/feature": its local namesake, else a new branch that tracks it.
    auto slash = branch.find('/');
    std::string name(slash == std::string_view::npos ? branch : branch.substr(slash + 1));
    auto namesake = exists("refs/heads/" + name);
    if (!namesake) return std::unexpected(namesake.error());
    if (*namesake) args.push_back(std::move(name));
    else args.insert(args.end(), {"--track", std::string(branch)});
  } else {
    args.emplace_back(branch);
  }
  // What git says of the switch is the caller's to show.
  return combined(std::move(args));
}

Result<std::optional<RemoteBranch>> Repo::remote_branch(std::string_view remote, std::string_view branch) const {
  if (auto refused = refuse_option_like(branch); !refused) return std::unexpected(refused.error());
  if (auto refused = refuse_option_like(remote); !refused) return std::unexpected(refused.error());
  RemoteBranch found{.name = std::string(branch), .tracking = std::string(remote) + "/" + std::string(branch)};
  const std::string local = "refs/heads/" + found.name;
  const std::string tracking = "refs/remotes/" + found.tracking;
  // One run tells both; the names are patterns to git, so only exact lines count.
  auto listed = text({"for-each-ref", "--format=%(refname)", local, tracking});
  if (!listed) return std::unexpected(listed.error());
  bool has_tracking = false;
  for (auto line : split_lines(*listed)) {
    found.local_namesake = found.local_namesake || line == local;
    has_tracking = has_tracking || line == tracking;
  }
  if (!has_tracking) return std::optional<RemoteBranch>();
  return found;
}

Result<void> Repo::switch_to(const RemoteBranch& branch) const {
  std::vector<std::string> args = {"switch", "-q"};
  if (branch.local_namesake) args.push_back(branch.name);
  else args.insert(args.end(), {"--track", branch.tracking});
  auto switched = output(command(std::move(args)));
  if (!switched) return std::unexpected(switched.error());
  return {};
}

Result<RepoIdentity> Repo::identity() const {
  // The remote does not depend on the history, so it is read beside the root walk.
  std::optional<Result<process::Output>> remote;
  std::optional<std::optional<std::string>> read_url;
  if (auto refs = driver::Refs::of(*this)) read_url = refs->remote_url("origin");
  std::jthread reading_remote;
  if (!read_url) {
    reading_remote = std::jthread([&] { remote.emplace(run_checked_by_caller(command({"remote", "get-url", "origin"}))); });
  }

  auto head_id = head();
  if (!head_id) return std::unexpected(head_id.error());

  std::optional<std::string> root_commit;
  if (*head_id) {
    const std::string head_text = (*head_id)->text();
    const std::string kept_as = root_.string() + '\n' + head_text;
    root_commit = roots_of_heads().find(kept_as);
    if (!root_commit) {
      auto roots = text({"rev-list", "--max-parents=0", "--end-of-options", head_text});
      if (!roots) return std::unexpected(roots.error());
      // Merged unrelated histories have several roots; the smallest keeps the key stable.
      for (auto line : split_lines(*roots)) {
        if (!root_commit || line < *root_commit) root_commit = std::string(line);
      }
      if (root_commit) roots_of_heads().keep(kept_as, *root_commit);
    }
  }

  if (reading_remote.joinable()) reading_remote.join();
  std::optional<std::string> url;
  std::optional<std::string> given;
  if (read_url) {
    given = std::move(*read_url);
  } else {
    if (!*remote) return std::unexpected(remote->error());
    if ((*remote)->status.success()) given = lossy((*remote)->out);
  }
  if (given) {
    // The URL is kept with the project: never with a password or token in it.
    std::string found = ops::without_user_info(qv_model::utf8::trim(qv_model::utf8::lossy(*given)));
    if (!found.empty()) url = std::move(found);
  }

  std::string root_text = qv_model::utf8::lossy(root_.string());
  // Named after its folder, as the author sees the checkout everywhere else;
  // an origin's last part names a local bare remote "origin".
  auto last = last_component(root_);
  std::string name = last ? qv_model::utf8::lossy(*last) : "repository";
  std::string key = root_commit ? "git:" + *root_commit : "path:" + root_text;
  return RepoIdentity{.key = std::move(key), .name = std::move(name), .url = std::move(url)};
}

Result<std::optional<Oid>> Repo::worktree_blob(const std::string& path) const {
  auto found = worktree_blobs({path});
  if (!found) return std::unexpected(found.error());
  return found->front();
}

Result<std::vector<std::optional<Oid>>> Repo::worktree_blobs(const std::vector<std::string>& paths) const {
  std::vector<std::optional<Oid>> found(paths.size());
  std::vector<std::size_t> selected;
  std::string input;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::path full = root_ / paths[i];
    if (!present(full)) continue;
    if (fs::is_symlink(full)) {
      auto id = link_blob(*this, full);
      if (!id) return std::unexpected(id.error());
      found[i] = *id;
      continue;
    }
    selected.push_back(i);
    input += stdin_path(paths[i]);
    input += '\n';
  }
  if (selected.empty()) return found;

  Command hash = command({"hash-object", "--stdin-paths"});
  hash.stdin_ = process::Stdio::pipe;
  auto run = run_checked_by_caller(
      hash, ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!run) return std::unexpected(run.error());
  if (!run->status.success()) {
    return std::unexpected(GitError::failed("hash-object --stdin-paths", run->status.code, stderr_text(run->err)));
  }

  std::string out = lossy(run->out);
  auto lines = split_lines(out);
  for (std::size_t k = 0; k < selected.size() && k < lines.size(); ++k) {
    auto id = Oid::parse(lines[k]);
    if (!id) return std::unexpected(id.error());
    found[selected[k]] = *id;
  }
  return found;
}

Result<ChangedLines> Repo::changed_lines(std::string_view a, std::string_view b,
                                         const std::vector<std::string>& paths) const {
  ChangedLines changed;
  if (paths.empty()) return changed;
  // Fixed prefixes and unquoted UTF-8 names: whatever the user's configuration,
  // every file's header reads "+++ b/" and its path.
  std::vector<std::string> args = {"-c", "core.quotePath=false", "diff", "--unified=0", "--no-color",
                                   "--no-ext-diff", "--no-renames", "--src-prefix=a/", "--dst-prefix=b/",
                                   "--end-of-options", std::string(a), std::string(b), "--"};
  for (const auto& path : paths) args.push_back(":(literal)" + path);
  auto out = output(command(std::move(args)));
  if (!out) return std::unexpected(out.error());

  std::string text = lossy(*out);
  std::vector<std::pair<std::uint32_t, std::uint32_t>>* current = nullptr;
  for (auto line : split_lines(text)) {
    if (line.starts_with("+++ ")) {
      // A deleted file ("+++ /dev/null") or a quoted path has no plain newer name to report under.
      current = line.starts_with("+++ b/") && line.size() > 6 ? &changed[std::string(line.substr(6))] : nullptr;
    } else if (current && line.starts_with("@@ ")) {
      if (auto range = new_side(line.substr(3))) current->push_back(*range);
    }
  }
  return changed;
}

Result<std::vector<std::string>> Repo::tracked_files() const {
  auto out = output(command({"ls-files", "-z"}));
  if (!out) return std::unexpected(out.error());
  return ops::nul_records(*out);
}

Result<void> Repo::restore_from(std::string_view source, const std::vector<std::string>& paths) const {
  if (paths.empty()) return {};
  std::vector<std::string> args = {"restore", "--source=" + std::string(source), "--worktree", "--"};
  for (const auto& path : paths) args.push_back(":(literal)" + path);
  auto out = output(command(std::move(args)));
  if (!out) return std::unexpected(out.error());
  return {};
}

Result<std::vector<std::string>> Repo::log_oneline(std::optional<std::string_view> lower, std::string_view upper,
                                                   std::uint64_t count) const {
  std::string range = lower ? fmt::format("{}..{}", *lower, upper) : std::string(upper);
  auto log = text({"log", "--no-color", "--format=%h %s", "-n", std::to_string(count), "--end-of-options",
                   std::move(range), "--"});
  if (!log) return std::unexpected(log.error());
  return owned_lines(*log);
}

Result<void> Repo::update_ref(std::string_view name, const Oid& new_id, const std::optional<Oid>& old_id) const {
  if (auto refused = refuse_option_like(name); !refused) return refused;
  auto out = output(command({"update-ref", "--no-deref", std::string(name), new_id.text(), expected_text(new_id, old_id)}));
  if (!out) return std::unexpected(out.error());
  return {};
}

Result<RefUpdate> Repo::start_ref_update(std::string_view name) const {
  if (auto refused = refuse_option_like(name); !refused) return std::unexpected(refused.error());
  // git reads the whole of its input before it takes the ref's lock, so the
  // waiting process holds nothing; an empty input changes nothing.
  Command update = command({"update-ref", "--no-deref", "--stdin"});
  update.stdin_ = process::Stdio::pipe;
  update.stdout_ = process::Stdio::null;
  auto child = process::spawn(update);
  if (!child) return std::unexpected(GitError::spawn(process::describe(child.error())));
  return RefUpdate(std::string(name), std::move(update), std::move(*child));
}

Result<void> RefUpdate::set(const Oid& new_id, const std::optional<Oid>& old_id) && {
  std::string line = fmt::format("update {} {} {}\n", name_, new_id.text(), expected_text(new_id, old_id));
  auto out = finish(command_, process::complete(child_, ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())));
  if (!out) return std::unexpected(out.error());
  return {};
}

Result<void> Repo::delete_ref(std::string_view name) const {
  if (auto refused = refuse_option_like(name); !refused) return refused;
  auto current = resolve(name);
  if (!current) return std::unexpected(current.error());
  if (!*current) return {};
  auto out = output(command({"update-ref", "-d", std::string(name)}));
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace qv_git::repo
