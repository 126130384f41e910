// The scripted agent's conflict resolution, done with git in the session's
// checkout: a rebase whose every stop is settled by keeping both sides.

#include "fake_resolve.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "fake_land.hpp"
#include "fake_work.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"

namespace qv_agent::fake {
namespace {

namespace fs = std::filesystem;
using qv_git::repo::Repo;

// A file holding these words keeps its markers: an agent that claims a
// resolution it did not make, for the program's check of the claim to catch.
constexpr std::string_view kLeavesMarkers = "fake leaves markers";

enum class Marker { none, opening, ancestor, middle, closing };

// git's markers at their usual size: seven signs, then a space and a label
// or nothing; the middle one never has a label.
Marker marker_of(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  static constexpr std::pair<char, Marker> kSigns[] = {
      {'<', Marker::opening}, {'|', Marker::ancestor}, {'=', Marker::middle}, {'>', Marker::closing}};
  for (const auto& [sign, marker] : kSigns) {
    if (line.size() < 7 || line.find_first_not_of(sign) < 7) continue;
    if (line.size() == 7 || (marker != Marker::middle && line[7] == ' ')) return marker;
  }
  return Marker::none;
}

// The paths the stopped step left unmerged, read as they are.
std::expected<std::vector<std::string>, Refusal> unmerged_paths(const Repo& repo) {
  auto listed = repo.output(repo.command({"diff", "--name-only", "--diff-filter=U", "-z"}));
  if (!listed) return std::unexpected(said_by_git(listed.error()));
  return qv_git::ops::nul_records(*listed);
}

// Settles the stopped step: both sides written into each conflicting file
// (a link, a submodule or a deleted file is taken as git left it), then all
// of them staged. The paths settled; none when the step stopped for another reason.
std::expected<std::vector<std::string>, Refusal> settle_step(const Repo& repo) {
  auto paths = unmerged_paths(repo);
  if (!paths || paths->empty()) return paths;
  for (const std::string& path : *paths) {
    const fs::path file = repo.root() / path;
    std::error_code error;
    // Never through a link: what it points at may lie outside the checkout.
    if (fs::symlink_status(file, error).type() != fs::file_type::regular) continue;
    auto text = file_text(file.string());
    if (!text) return std::unexpected(path + " could not be read");
    if (text->contains(kLeavesMarkers)) continue;
    if (!write_file(file.string(), both_sides(*text))) return std::unexpected(path + " could not be written");
  }
  auto added = repo.output_with_stdin(repo.command({"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}),
                                      qv_git::ops::literal(*paths));
  if (!added) return std::unexpected(said_by_git(added.error()));
  return paths;
}

// The rebase this agent started, aborted, so that the branch is as it was.
Refusal aborted(const Repo& repo, Refusal why) {
  if (auto undone = repo.abort_operation(); !undone) {
    why += " (and git rebase --abort failed: " + said_by_git(undone.error()) + ")";
  }
  return why;
}

std::string joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : ", ") + path;
  return text;
}

// The files resolved on the way, each once, in the order they first conflicted.
std::expected<std::vector<std::string>, Refusal> rebase(const Repo& repo, const std::string& target) {
  auto started = repo.combined({"rebase", "--end-of-options", target});
  std::vector<std::string> resolved;
  for (std::string stopped = started ? "" : said_by_git(started.error());;) {
    auto now = repo.operation();
    if (!now) return std::unexpected(aborted(repo, said_by_git(now.error())));
    if (!*now) break;
    auto settled = settle_step(repo);
    if (!settled) return std::unexpected(aborted(repo, settled.error()));
    // A stop with nothing in conflict is not one that keeping both sides settles.
    if (settled->empty()) return std::unexpected(aborted(repo, stopped));
    for (std::string& path : *settled) {
      if (std::ranges::find(resolved, path) == resolved.end()) resolved.push_back(std::move(path));
    }
    // git's own continue, which stops again at the next step that conflicts.
    auto next = repo.command({"rebase", "--continue"});
    next.set_env("GIT_EDITOR", "true");
    auto continued = repo.output(next);
    stopped = continued ? "" : said_by_git(continued.error());
  }
  // git refused to start: nothing of this rebase is left to abort.
  if (!started && resolved.empty()) return std::unexpected(said_by_git(started.error()));
  return resolved;
}

// The summary of a resolution; none when `folder` is no checkout with the
// branch checked out, which is left alone.
std::expected<std::optional<std::string>, Refusal> resolve(const fs::path& folder, const ConflictText& text) {
  for (const std::string* name : {&text.branch, &text.target}) {
    if (auto checked = checked_branch(*name); !checked) return std::unexpected(checked.error());
  }
  auto repo = Repo::open(folder);
  if (!repo) return std::nullopt;
  // Someone else's stopped operation is theirs to finish, and never aborted here.
  auto before = repo->operation();
  if (!before) return std::unexpected(said_by_git(before.error()));
  if (*before) return std::unexpected("a " + **before + " is already in progress in the checkout");
  auto current = repo->branch();
  if (!current) return std::unexpected(said_by_git(current.error()));
  if (*current != text.branch) return std::nullopt;
  auto resolved = rebase(*repo, text.target);
  if (!resolved) return std::unexpected(resolved.error());
  std::string summary = "rebased " + text.branch + " onto " + text.target +
                        (resolved->empty() ? " without conflicts" : ", resolving " + joined(*resolved));
  auto upstream = repo->upstream();
  if (!upstream) return std::unexpected(said_by_git(upstream.error()));
  if (*upstream) {
    auto pushed = repo->force_push_with_lease();
    if (!pushed) return std::unexpected(summary + ", but the push failed: " + said_by_git(pushed.error()));
    summary += "; pushed to " + **upstream + " with --force-with-lease";
  }
  return summary;
}

}  // namespace

std::optional<ConflictText> conflict_text(std::string_view prompt_text) {
  static constexpr std::string_view kRebase = "Rebase the branch ", kOnto = " onto ",
                                    kConflicts = ": it conflicts with what landed there.";
  std::size_t at = prompt_text.find(kRebase);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = prompt_text.substr(at + kRebase.size());
  // Neither name can hold a space; ": " ends the target, as no ref name holds a ":".
  std::size_t onto = rest.find(' ');
  if (onto == 0 || onto == std::string_view::npos || !rest.substr(onto).starts_with(kOnto)) return std::nullopt;
  std::string_view target = rest.substr(onto + kOnto.size());
  std::size_t end = target.find(kConflicts);
  if (end == 0 || end == std::string_view::npos || target.substr(0, end).contains(' ')) return std::nullopt;
  return ConflictText{.branch = std::string(rest.substr(0, onto)), .target = std::string(target.substr(0, end))};
}

std::string both_sides(std::string_view text) {
  std::string kept;
  Marker in = Marker::none;  // the last marker of the conflict being read, none outside one
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    std::string_view line = text.substr(start, end - start);
    start = end;
    // A marker counts only where git puts it; elsewhere it is the file's own text.
    Marker marker = marker_of(line);
    bool next = (in == Marker::none && marker == Marker::opening) ||
                (in == Marker::opening && marker == Marker::ancestor) ||
                ((in == Marker::opening || in == Marker::ancestor) && marker == Marker::middle) ||
                (in == Marker::middle && marker == Marker::closing);
    if (next) {
      in = marker == Marker::closing ? Marker::none : marker;
    } else if (in != Marker::ancestor) {
      kept += line;
    }
  }
  return kept;
}

std::optional<std::pair<std::string, std::string>> resolve_from_prompt(const std::string& folder,
                                                                       std::string_view prompt_text) {
  using Verdict = std::pair<std::string, std::string>;
  auto text = conflict_text(prompt_text);
  if (!text) return Verdict{"fail", "the prompt names no branch to rebase onto its target"};
  auto resolved = resolve(folder, *text);
  if (!resolved) return Verdict{"fail", resolved.error()};
  if (!*resolved) return std::nullopt;
  return Verdict{"pass", **resolved};
}

}  // namespace qv_agent::fake
