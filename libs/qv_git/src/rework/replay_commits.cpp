// Replaying commits onto another commit, one in-memory merge per commit, with
// the submodule pointers they record moved to the submodules' new commits.

#include <algorithm>
#include <ranges>
#include <set>

#include "git_run.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/replay.hpp"
#include "qv_git/snapshot.hpp"
#include "rework_run.hpp"

namespace qv_git::replay {
namespace {

using process::Command;
using repo::lossy;
using repo::run_checked_by_caller;
using repo::stderr_text;

// What a replay needs of one source commit, read from its raw object.
struct Source {
  std::string id;
  std::optional<std::string> parent;
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  std::optional<std::string> author_date;  // git's raw form: seconds and zone
  std::string message;                     // exactly as stored
  std::string tree;
  std::optional<std::string> parent_tree;
};

// The author and message of a raw commit object.
void read_object(std::string_view object, Source& source) {
  auto end = object.find("\n\n");
  std::string_view headers = object.substr(0, end);
  source.message = end == std::string_view::npos ? std::string() : std::string(object.substr(end + 2));
  for (auto line : repo::split_lines(headers)) {
    if (line.starts_with("tree ")) source.tree = std::string(line.substr(5));
    if (!line.starts_with("author ")) continue;
    line.remove_prefix(7);
    auto open = line.find(" <");
    auto close = line.rfind('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    source.author_name = std::string(line.substr(0, open));
    source.author_email = std::string(line.substr(open + 2, close - open - 2));
    if (close + 2 <= line.size()) source.author_date = std::string(line.substr(close + 2));
    break;
  }
}

// The raw objects of `ids`, in one run of git.
Result<std::vector<std::string>> raw_commits(const Repo& repo, const std::vector<std::string>& ids) {
  std::vector<std::string> objects;
  if (ids.empty()) return objects;
  std::string input;
  for (const auto& id : ids) input.append(id).append("^{commit}\n");
  auto out = repo.batch({"cat-file", "--batch"}, rework::bytes_of(input));
  if (!out) return std::unexpected(out.error());
  std::string_view text(reinterpret_cast<const char*>(out->data()), out->size());
  while (!text.empty()) {
    auto header_end = text.find('\n');
    std::string_view header = text.substr(0, header_end);
    auto space = header.rfind(' ');
    auto size = repo::unsigned_number<std::size_t>(header.substr(space + 1));
    if (header_end == std::string_view::npos || space == std::string_view::npos || !size ||
        header_end + 1 + *size > text.size()) {
      return std::unexpected(GitError::unexpected("cat-file --batch"));
    }
    objects.emplace_back(text.substr(header_end + 1, *size));
    text.remove_prefix(std::min(text.size(), header_end + 1 + *size + 1));
  }
  if (objects.size() != ids.size()) return std::unexpected(GitError::unexpected("cat-file --batch"));
  return objects;
}

// The commits of the range, oldest first, with what their replay needs.
Result<std::vector<Source>> sources_of(const Repo& repo, const std::string& range) {
  auto listed = repo.text({"rev-list", "--reverse", "--parents", "--end-of-options", range});
  if (!listed) return std::unexpected(listed.error());
  std::vector<Source> sources;
  for (auto line : repo::split_lines(*listed)) {
    std::vector<std::string> ids;
    for (auto part : std::views::split(line, ' ')) ids.emplace_back(part.begin(), part.end());
    if (ids.size() > 2) {
      return std::unexpected(
          GitError::failed("replay", std::nullopt, range + " has merge commits; the queue lands linear history"));
    }
    Source source{.id = ids.front()};
    if (ids.size() == 2) source.parent = ids[1];
    sources.push_back(std::move(source));
  }
  std::vector<std::string> ids;
  for (const auto& source : sources) ids.push_back(source.id);
  if (!sources.empty() && sources.front().parent) ids.push_back(*sources.front().parent);
  auto objects = raw_commits(repo, ids);
  if (!objects) return std::unexpected(objects.error());
  for (std::size_t i = 0; i < sources.size(); ++i) read_object((*objects)[i], sources[i]);
  if (objects->size() > sources.size()) {
    Source first_parent;
    read_object(objects->back(), first_parent);
    sources.front().parent_tree = first_parent.tree;
  }
  for (std::size_t i = 1; i < sources.size(); ++i) {
    if (sources[i].parent == sources[i - 1].id) sources[i].parent_tree = sources[i - 1].tree;
  }
  return sources;
}

// A tip whose tree is the source's parent's has nothing to merge: the source's
// own tree is the result, as when the commits after a reworded one are replayed.
bool merges(const Oid& tip_tree, const Source& source) {
  return !source.parent_tree || *source.parent_tree != tip_tree.text();
}

struct Merged {
  std::string tree;
  std::vector<std::string> paths;  // in conflict
  bool conflicted = false;
};

GitError without_parent(const Source& source) {
  return GitError::failed("merge-tree", std::nullopt, source.id + " has no parent to replay from");
}

// This git's merge-tree takes no base of the caller's choosing, so the tip's
// tree becomes a child of the source commit's parent, made under the system's
// own identity: then that parent is the merge base git finds itself.
Result<Command> side_command(const Repo& repo, const Oid& tip_tree, const Source& source) {
  if (!source.parent) return std::unexpected(without_parent(source));
  auto command = repo.command({"commit-tree", "--no-gpg-sign", tip_tree.text(), "-p", *source.parent, "-m",
                               "replay onto"});
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) {
    command.set_env(name, std::string(snapshot::kCommitName));
  }
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
    command.set_env(name, std::string(snapshot::kCommitEmail));
  }
  return command;
}

// The new commit of `tree` with the source's author and the given message bytes.
Command commit_command(const Repo& repo, const Source& source, const Oid& tree,
                       const std::optional<std::string>& parent) {
  std::vector<std::string> args = {"commit-tree", tree.text()};
  if (parent) {
    args.push_back("-p");
    args.push_back(*parent);
  }
  args.push_back("-F");
  args.push_back("-");
  auto command = repo.command(std::move(args));
  if (source.author_name) command.set_env("GIT_AUTHOR_NAME", *source.author_name);
  if (source.author_email) command.set_env("GIT_AUTHOR_EMAIL", *source.author_email);
  if (source.author_date) command.set_env("GIT_AUTHOR_DATE", *source.author_date);
  command.stdin_ = process::Stdio::pipe;
  return command;
}

// A finished commit-tree run's new commit.
Result<Oid> made_commit(const Result<process::Output>& run) {
  if (!run) return std::unexpected(run.error());
  if (!run->status.success()) {
    return std::unexpected(GitError::failed("commit-tree", run->status.code, stderr_text(run->err)));
  }
  return Oid::parse(lossy(run->out));
}

// The runs of `commands`, started together and then finished one by one: each
// prints a line, so none waits on another's full pipe.
std::vector<Result<process::Output>> run_together(const std::vector<std::pair<Command, std::string>>& commands) {
  std::vector<std::expected<process::Child, std::error_code>> children;
  for (const auto& [command, input] : commands) children.push_back(process::spawn(command));
  std::vector<Result<process::Output>> runs;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!children[i]) {
      runs.push_back(std::unexpected(GitError::spawn(process::describe(children[i].error()))));
      continue;
    }
    auto run = process::complete(*children[i], rework::bytes_of(commands[i].second));
    if (run) {
      runs.push_back(std::move(*run));
    } else if (run.error().stage == process::Stage::start) {
      runs.push_back(std::unexpected(GitError::spawn(process::describe(run.error().error))));
    } else {
      runs.push_back(std::unexpected(GitError::io(run.error().error)));
    }
  }
  return runs;
}

Result<Oid> commit_as(const Repo& repo, const Source& source, const Oid& tree, const std::optional<std::string>& parent,
                      std::string message) {
  auto runs = run_together({{commit_command(repo, source, tree, parent), std::move(message)}});
  return made_commit(runs.front());
}

Result<Merged> merge_with(const Repo& repo, const Oid& side, const Source& source) {
  auto run = run_checked_by_caller(repo.command({"merge-tree", "--write-tree", "-z", "--name-only", "--no-messages",
                                                 "--end-of-options", side.text(), source.id}));
  if (!run) return std::unexpected(run.error());
  if (run->status.code != 0 && run->status.code != 1) {
    return std::unexpected(GitError::failed("merge-tree", run->status.code, stderr_text(run->err)));
  }
  Merged merged;
  // Exit code 1 is a conflict even when no path is listed: git merged nothing it could stand by.
  merged.conflicted = run->status.code == 1;
  auto records = lossy(run->out);
  std::size_t start = 0;
  bool first = true;
  while (start < records.size()) {
    auto end = records.find('\0', start);
    if (end == std::string::npos) end = records.size();
    std::string record = records.substr(start, end - start);
    start = end + 1;
    if (first) {
      merged.tree = std::move(record);
      first = false;
      continue;
    }
    if (record.empty()) break;
    merged.paths.push_back(std::move(record));
  }
  return merged;
}

}  // namespace

std::string PointerPlan::for_commit(std::string_view pointer) const {
  if (auto found = rewritten.find(std::string(pointer)); found != rewritten.end()) return found->second;
  if (fallback) return *fallback;
  return std::string(pointer);
}

Result<Replayed> replay_commits(const Repo& repo, std::string_view base, std::string_view head,
                                std::string_view onto) {
  return replay_commits_with_pointers(repo, base, head, onto, {});
}

Result<Replayed> replay_commits_with_pointers(const Repo& repo, std::string_view base, std::string_view head,
                                              std::string_view onto, const Plans& plans) {
  const std::string range = std::string(base) + ".." + std::string(head);
  auto sources = sources_of(repo, range);
  if (!sources) return std::unexpected(sources.error());
  auto start = repo.text({"rev-parse", "--verify", "--end-of-options", std::string(onto) + "^{commit}"});
  if (!start) return std::unexpected(start.error());
  auto tip = Oid::parse(*start);
  if (!tip) return std::unexpected(tip.error());
  Done done{.tip = *tip, .commits = {}};
  if (sources->empty()) return done;
  auto tip_tree = repo.tree_of(tip->text());
  if (!tip_tree) return std::unexpected(tip_tree.error());

  // The side commit of the step to come; a step with nothing to merge needs none.
  Result<Oid> side = *tip_tree;
  if (merges(*tip_tree, sources->front())) {
    auto first_side = side_command(repo, *tip_tree, sources->front());
    if (!first_side) return std::unexpected(first_side.error());
    side = made_commit(run_together({{*first_side, std::string()}}).front());
  }
  for (std::size_t i = 0; i < sources->size(); ++i) {
    const Source& source = (*sources)[i];
    if (!side) return std::unexpected(side.error());
    auto merged =
        merges(*tip_tree, source) ? merge_with(repo, *side, source) : Result<Merged>(Merged{.tree = source.tree});
    if (!merged) return std::unexpected(merged.error());
    const std::set<std::string> conflicted(merged->paths.begin(), merged->paths.end());
    bool covered = merged->conflicted && !merged->paths.empty() &&
                   std::ranges::all_of(merged->paths, [&](const auto& path) { return plans.contains(path); });
    if (merged->conflicted && !covered) return Conflict{.stopped_at = source.id, .paths = merged->paths};

    std::vector<Link> links;
    for (const auto& [path, plan] : plans) {
      auto now = repo.gitlink_at(source.id, path);
      if (!now) return std::unexpected(now.error());
      if (!*now) continue;
      auto before = repo.gitlink_at(source.id + "^", path);
      if (!before) return std::unexpected(before.error());
      if (!*before || **before != **now || conflicted.contains(path)) {
        links.emplace_back(path, plan.for_commit((*now)->text()));
      }
    }
    auto tree = links.empty() ? Oid::parse(merged->tree) : tree_with_gitlinks(repo, merged->tree, links);
    if (!tree) return std::unexpected(tree.error());
    // The new commit and the next step's side commit need only this tree, so
    // git writes them at the same time.
    std::vector<std::pair<Command, std::string>> commands = {
        {commit_command(repo, source, *tree, done.tip.text()), source.message}};
    std::optional<GitError> next_refused;
    if (i + 1 < sources->size() && merges(*tree, (*sources)[i + 1])) {
      auto next = side_command(repo, *tree, (*sources)[i + 1]);
      if (next) {
        commands.emplace_back(std::move(*next), std::string());
      } else {
        next_refused = next.error();
      }
    }
    auto runs = run_together(commands);
    auto commit = made_commit(runs.front());
    if (!commit) return std::unexpected(commit.error());
    done.commits.emplace_back(source.id, commit->text());
    done.tip = *commit;
    tip_tree = *tree;
    if (next_refused) {
      side = std::unexpected(*next_refused);
    } else if (runs.size() > 1) {
      side = made_commit(runs[1]);
    }
  }
  return done;
}

Result<Oid> tree_with_gitlinks(const Repo& repo, std::string_view tree, const std::vector<Link>& links) {
  auto index = snapshot::TempIndex::create(repo);
  if (!index) return std::unexpected(index.error());
  auto on_index = [&](std::vector<std::string> args) {
    auto command = repo.command(std::move(args));
    command.set_env("GIT_INDEX_FILE", index->path().string());
    return command;
  };
  if (auto read = repo.output(on_index({"read-tree", "--end-of-options", std::string(tree)})); !read) {
    return std::unexpected(read.error());
  }
  std::string entries;
  for (const auto& [path, commit] : links) entries += "160000 " + commit + "\t" + path + '\0';
  if (auto added = repo.output_with_stdin(on_index({"update-index", "-z", "--index-info"}), rework::bytes_of(entries));
      !added) {
    return std::unexpected(added.error());
  }
  auto written = repo.output(on_index({"write-tree"}));
  if (!written) return std::unexpected(written.error());
  return Oid::parse(lossy(*written));
}

Result<Oid> recommit_with(const Repo& repo, std::string_view source, const Oid& tree,
                          const std::optional<std::string>& parent, const std::optional<std::string>& message) {
  auto objects = raw_commits(repo, {std::string(source)});
  if (!objects) return std::unexpected(objects.error());
  Source read{.id = std::string(source)};
  read_object(objects->front(), read);
  if (!message) return commit_as(repo, read, tree, parent, std::move(read.message));
  std::string text(qv_model::utf8::trim_end(*message));
  text += '\n';
  return commit_as(repo, read, tree, parent, text);
}

Result<void> push_branch(const Repo& repo, std::string_view remote, std::string_view commit,
                         std::string_view branch) {
  auto pushed = repo.output(repo.command({"push", "--porcelain", "--force", std::string(remote),
                                          std::string(commit) + ":refs/heads/" + std::string(branch)}));
  if (!pushed) return std::unexpected(pushed.error());
  return {};
}

Result<void> delete_remote_branch(const Repo& repo, std::string_view remote, std::string_view branch) {
  auto run = run_checked_by_caller(
      repo.command({"push", "--porcelain", std::string(remote), ":refs/heads/" + std::string(branch)}));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) return {};
  std::string err = stderr_text(run->err);
  if (err.find("remote ref does not exist") != std::string::npos) return {};
  return std::unexpected(GitError::failed("push --delete", run->status.code, err));
}

Result<void> reset_keep(const Repo& repo, std::string_view commit) {
  return rework::keep_moving(repo, commit);
}

}  // namespace qv_git::replay
