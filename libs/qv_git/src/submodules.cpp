// Submodule pointers as the index, a commit or the diff of two commits records
// them; the steps the merge queue takes inside a submodule's own repository; and
// cloning with submodules while git's progress is passed on.

#include "qv_git/submodules.hpp"

#include <unistd.h>

#include <cerrno>
#include <deque>

#include "driver/ancestry.hpp"
#include "driver/refs.hpp"
#include "git_run.hpp"
#include "index_file.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/patch.hpp"

namespace qv_git::repo {
namespace {

constexpr std::uint32_t kGitlinkMode = 0160000;

// The pointers of `ls-files -s -z`: records of mode, id and stage, a tab, then
// the path. A conflicted entry (stages 1 to 3) is no pointer yet.
Result<std::vector<tree::TreeLink>> index_links(ByteView listing) {
  std::vector<tree::TreeLink> links;
  for (const std::string& record : ops::nul_records(listing)) {
    auto tab = record.find('\t');
    if (tab == std::string::npos) continue;
    std::string_view head = std::string_view(record).substr(0, tab);
    auto first = head.find(' ');
    auto second = first == std::string_view::npos ? first : head.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    if (head.substr(0, first) != "160000" || head.substr(second + 1) != "0") continue;
    auto id = Oid::parse(head.substr(first + 1, second - first - 1));
    if (!id) return std::unexpected(id.error());
    links.push_back(tree::TreeLink{.path = record.substr(tab + 1), .commit = std::move(*id)});
  }
  return links;
}

Result<std::vector<tree::TreeLink>> listed_links(const Repo& repo, std::vector<std::string> args) {
  Command listing = repo.command(std::move(args));
  listing.set_env("GIT_LITERAL_PATHSPECS", "1");
  auto out = repo.output(listing);
  if (!out) return std::unexpected(out.error());
  return index_links(*out);
}

// The pointers read from the index file itself; none where only git can read
// it, or the repository is one (an unknown extension, say) git would refuse.
std::optional<std::vector<tree::TreeLink>> links_in_index(const Repo& repo) {
  auto refs = driver::Refs::of(repo);
  if (!refs) return std::nullopt;
  auto image = index_file::read_image(refs->folders().git_dir / "index");
  if (!image) return std::nullopt;
  auto listed = index_file::gitlinks(image->bytes);
  if (!listed) return std::nullopt;
  std::vector<tree::TreeLink> links;
  for (index_file::Gitlink& link : *listed) {
    auto id = Oid::parse(link.id);
    if (!id) return std::nullopt;
    links.push_back(tree::TreeLink{.path = std::move(link.path), .commit = std::move(*id)});
  }
  return links;
}

// A line of `diff --check` that reports a marker reads path, ":", line number,
// ": leftover conflict marker". The number is taken from the end, so that a path
// holding ":" is read whole.
std::optional<std::string_view> marked_path(std::string_view line) {
  constexpr std::string_view kMarker = ": leftover conflict marker";
  if (!line.ends_with(kMarker)) return std::nullopt;
  line.remove_suffix(kMarker.size());
  auto colon = line.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) return std::nullopt;
  if (line.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) return std::nullopt;
  return line.substr(0, colon);
}

Result<bool> prints_anything(const Repo& repo, std::vector<std::string> args) {
  auto printed = repo.text(std::move(args));
  if (!printed) return std::unexpected(printed.error());
  return !printed->empty();
}

}  // namespace

Result<std::optional<Oid>> Repo::gitlink(std::string_view path) const {
  auto links = listed_links(*this, {"ls-files", "-s", "-z", "--", std::string(path)});
  if (!links) return std::unexpected(links.error());
  for (auto& link : *links) {
    if (link.path == path) return std::optional<Oid>(std::move(link.commit));
  }
  return std::optional<Oid>();
}

Result<std::vector<tree::TreeLink>> Repo::gitlinks() const {
  if (auto links = links_in_index(*this)) return std::move(*links);
  return listed_links(*this, {"ls-files", "-s", "-z"});
}

Result<std::vector<tree::TreeLink>> Repo::moved_gitlinks(std::string_view from, std::string_view to) const {
  // An "ignore" setting of .gitmodules or the user's configuration would hide the very pointers asked for.
  auto out = output(command({"diff", "--raw", "-z", "--no-renames", "--no-abbrev", "--ignore-submodules=none",
                             "--end-of-options", std::string(from), std::string(to)}));
  if (!out) return std::unexpected(out.error());
  auto changes = changes::parse_raw(*out);
  if (!changes) return std::unexpected(changes.error());
  std::vector<tree::TreeLink> moved;
  for (auto& change : *changes) {
    if (change.new_mode != kGitlinkMode || !change.new_blob) continue;
    moved.push_back(tree::TreeLink{.path = std::move(change.path), .commit = std::move(*change.new_blob)});
  }
  return moved;
}

Result<std::vector<std::string>> Repo::rebase_range(std::string_view upstream, std::string_view onto) const {
  return rebase_or_conflicts(
      *this, {"rebase", "--onto", std::string(onto), "--end-of-options", std::string(upstream)}, "rebase --onto");
}

bool Repo::on_a_remote(std::string_view commit) const {
  // Joined to its option, the commit is never read as another option.
  auto found = prints_anything(*this, {"for-each-ref", "--count=1", "--contains=" + std::string(commit),
                                       "--format=%(refname)", "refs/remotes"});
  return found && *found;
}

Result<void> Repo::fast_forward_to(std::string_view commit) const {
  auto merged = merge_fast_forward(commit);
  if (!merged) return std::unexpected(merged.error());
  return {};
}

Result<void> Repo::checkout_detached(std::string_view commit) const {
  // git 2.39's checkout and reset take no "--end-of-options".
  if (auto refused = refuse_option_like(commit); !refused) return refused;
  auto out = output(command({"checkout", "-q", "--detach", std::string(commit)}));
  if (!out) return std::unexpected(out.error());
  return {};
}

Result<void> Repo::reset_hard(std::string_view commit) const {
  if (auto refused = refuse_option_like(commit); !refused) return refused;
  // "--": a file named like the commit does not make it ambiguous.
  auto out = output(command({"reset", "-q", "--hard", std::string(commit), "--"}));
  if (!out) return std::unexpected(out.error());
  return {};
}

Result<std::vector<std::string>> Repo::branches_at(std::string_view commit) const {
  auto listed = text({"for-each-ref", "--format=%(refname:short)", "--points-at=" + std::string(commit), "refs/heads"});
  if (!listed) return std::unexpected(listed.error());
  return owned_lines(*listed);
}

Result<std::vector<std::string>> Repo::leftover_conflict_markers(std::string_view base, std::string_view head) const {
  auto run = run_checked_by_caller(command(
      {"diff", "--check", "--no-color", "--end-of-options", std::string(base) + "..." + std::string(head)}));
  if (!run) return std::unexpected(run.error());
  // git also exits non-zero for the markers it found.
  std::string printed = lossy(run->out);
  std::vector<std::string> paths;
  for (auto line : split_lines(printed)) {
    auto path = marked_path(line);
    if (path && (paths.empty() || paths.back() != *path)) paths.emplace_back(*path);
  }
  return paths;
}

Result<bool> Repo::has_merges(std::string_view range) const {
  if (driver::walked_line(*this, range)) return false;
  return prints_anything(*this, {"rev-list", "--merges", "--max-count=1", "--end-of-options", std::string(range)});
}

Result<std::vector<std::string>> Repo::rev_list(std::string_view range) const {
  if (auto line = driver::walked_line(*this, range)) {
    std::vector<std::string> ids;
    for (auto& commit : *line) ids.push_back(std::move(commit.id));
    return ids;
  }
  auto listed = text({"rev-list", "--reverse", "--end-of-options", std::string(range)});
  if (!listed) return std::unexpected(listed.error());
  return owned_lines(*listed);
}

Result<bool> Repo::has_tracked_changes() const {
  return prints_anything(*this, {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=dirty"});
}

}  // namespace qv_git::repo

namespace qv_git::submodules {

Result<Repo> clone_repo(std::string_view address, const std::filesystem::path& destination, bool recurse,
                        const Progress& progress) {
  process::Command command = repo::git_command();
  // The address comes from outside: whatever the user's configuration allows, it
  // may not name a program for git to run. Set here, the refusal reaches the
  // submodules' clones too.
  command.args = {"-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never", "clone", "--progress"};
  if (recurse) {
    command.arg("--recurse-submodules").arg("--shallow-submodules");
  }
  // The folder goes as its own bytes, so that the clone lands where it is opened.
  command.arg("--").arg(std::string(address)).arg(destination.string());
  command.set_env("GIT_TERMINAL_PROMPT", "0").set_env("LC_ALL", "C");
  command.stdin_ = process::Stdio::null;
  command.stdout_ = process::Stdio::null;
  command.stderr_ = process::Stdio::pipe;

  auto child = process::spawn(command);
  if (!child) return std::unexpected(GitError::spawn(process::describe(child.error())));

  repo::ProgressLines lines;
  std::deque<std::string> last;  // the end of the log, which tells why a clone failed
  auto each = [&](std::string line) {
    line = ops::without_user_info(line);
    progress(line);
    last.push_back(std::move(line));
    if (last.size() > 4) last.pop_front();
  };
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(child->stderr_fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(GitError::spawn(process::describe(std::error_code(errno, std::system_category()))));
    if (n == 0) break;
    lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), each);
  }
  auto status = child->wait();
  if (!status) return std::unexpected(GitError::spawn(process::describe(status.error())));
  if (!status->success()) {
    std::string detail;
    for (const auto& line : last) detail += (detail.empty() ? "" : "\n") + line;
    return std::unexpected(GitError::failed("clone", status->code, std::move(detail)));
  }
  return Repo::open(destination);
}

}  // namespace qv_git::submodules
