// Replaying commits onto another commit, one in-memory merge per commit, with
// the submodule pointers they record moved to the submodules' new commits.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <ranges>
#include <set>

#include "driver/ancestry.hpp"
#include "driver/object_reader.hpp"
#include "driver/refs.hpp"
#include "git_run.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/replay.hpp"
#include "qv_git/snapshot.hpp"
#include "object_pipes.hpp"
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
  // None for a root commit, which the replay refuses with without_parent.
  std::optional<std::string> parent;
  // Set together with the email. If the author line cannot be parsed both stay empty, and
  // commit_onto then leaves the writing to commit-tree.
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  std::optional<std::string> author_date;  // git's raw form: seconds and zone
  std::string message;                     // exactly as stored
  std::string tree;
  // The base of the three-way merge. sources_of fills it from the previous source where that is
  // the parent, else by reading the parent's object.
  std::optional<std::string> parent_tree;
};

// The author and message of a raw commit object.
void read_object(std::string_view object, Source& source) {
  // The first blank line ends the headers. Later blank lines belong to the message, which is kept
  // without trimming.
  auto end = object.find("\n\n");
  std::string_view headers = object.substr(0, end);
  source.message = end == std::string_view::npos ? std::string() : std::string(object.substr(end + 2));
  for (auto line : repo::split_lines(headers)) {
    if (line.starts_with("tree ")) source.tree = std::string(line.substr(5));
    if (!line.starts_with("author ")) continue;
    line.remove_prefix(7);
    // For "A B <c> 5 +0000" `open` is 3 and `close` is 6: the name is "A B", the email is the one
    // character from 5, and the date is "5 +0000" from 8. The bracket is sought from the end, so
    // the date starts after the last one.
    auto open = line.find(" <");
    auto close = line.rfind('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    source.author_name = std::string(line.substr(0, open));
    source.author_email = std::string(line.substr(open + 2, close - open - 2));
    if (close + 2 <= line.size()) source.author_date = std::string(line.substr(close + 2));
    // The tree line stands before the author line in a commit object, so nothing needed is left
    // once the author is read.
    break;
  }
}

// The raw objects of `ids`, in one run of git.
Result<std::vector<std::string>> raw_commits(const Repo& repo, const std::vector<std::string>& ids) {
  std::vector<std::string> objects;
  if (ids.empty()) return objects;
  std::vector<driver::ObjectName> names;
  for (const auto& id : ids) {
    auto name = driver::ObjectName::parse(id);
    // One name that does not parse leaves fewer names than ids, and then the whole list goes to
    // git below.
    if (!name) break;
    names.push_back(name->peeled("commit"));
  }
  if (names.size() == ids.size()) {
    if (auto read = driver::reader_contents(repo, names)) {
      for (auto& object : *read) {
        if (!object) return std::unexpected(GitError::unexpected("cat-file --batch"));
        objects.emplace_back(repo::as_chars(object->bytes));
      }
      return objects;
    }
  }
  std::string input;
  // Peeling lets a tag's name stand for the commit it points to.
  for (const auto& id : ids) input.append(id).append("^{commit}\n");
  auto out = repo.batch({"cat-file", "--batch"}, rework::bytes_of(input));
  if (!out) return std::unexpected(out.error());
  // A view into `out`, which has to outlive the loop; the objects are copied out of it.
  std::string_view text(reinterpret_cast<const char*>(out->data()), out->size());
  while (!text.empty()) {
    auto header_end = text.find('\n');
    std::string_view header = text.substr(0, header_end);
    // A header ends in the object's size, as in "<id> commit 230". For an object git does not have
    // the last word is "missing", which is no number and so becomes an error. With no space at
    // all, space + 1 wraps to 0, which keeps substr in range until the test below refuses the
    // header.
    auto space = header.rfind(' ');
    auto size = repo::unsigned_number<std::size_t>(header.substr(space + 1));
    if (header_end == std::string_view::npos || space == std::string_view::npos || !size ||
        header_end + 1 + *size > text.size()) {
      return std::unexpected(GitError::unexpected("cat-file --batch"));
    }
    objects.emplace_back(text.substr(header_end + 1, *size));
    // Skips the header, its newline, the content and the newline git adds after it. With a
    // 40-digit id and "commit 230" the header has 51 characters, so 51 + 1 + 230 + 1 = 283 bytes
    // go. The min covers output that ends without that last newline.
    text.remove_prefix(std::min(text.size(), header_end + 1 + *size + 1));
  }
  if (objects.size() != ids.size()) return std::unexpected(GitError::unexpected("cat-file --batch"));
  return objects;
}

// The commits of the range, oldest first, with what their replay needs.
Result<std::vector<Source>> sources_of(const Repo& repo, rework::Objects& objects, const std::string& range) {
  std::vector<Source> sources;
  // When walked_line gives nothing, rev-list decides, and its answer also tells merges apart. The
  // pass over parent trees below relies on oldest first.
  if (auto line = driver::walked_line(repo, range)) {
    for (auto& commit : *line) sources.push_back(Source{.id = std::move(commit.id), .parent = std::move(commit.parent)});
  } else {
    auto listed = repo.text({"rev-list", "--reverse", "--parents", "--end-of-options", range});
    if (!listed) return std::unexpected(listed.error());
    for (auto line : repo::split_lines(*listed)) {
      std::vector<std::string> ids;
      for (auto part : std::views::split(line, ' ')) ids.emplace_back(part.begin(), part.end());
      // --parents prints a commit followed by its parents: one id is a root commit, two an
      // ordinary one, three or more a merge.
      if (ids.size() > 2) {
        return std::unexpected(
            GitError::failed("replay", std::nullopt, range + " has merge commits; the queue lands linear history"));
      }
      Source source{.id = ids.front()};
      if (ids.size() == 2) source.parent = ids[1];
      sources.push_back(std::move(source));
    }
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto object = objects.commit(sources[i].id);
    if (!object) return std::unexpected(object.error());
    read_object(object->second, sources[i]);
    // In an unbroken line the parent is the source just read, so its tree is known already. For A,
    // B, C on top of P, the second loop has to read P alone.
    if (i > 0 && sources[i].parent == sources[i - 1].id) sources[i].parent_tree = sources[i - 1].tree;
  }
  for (auto& source : sources) {
    if (source.parent_tree || !source.parent) continue;
    auto object = objects.commit(*source.parent);
    if (!object) return std::unexpected(object.error());
    // A throwaway Source: nothing but the parent's tree is taken from it.
    Source parent;
    read_object(object->second, parent);
    source.parent_tree = parent.tree;
  }
  return sources;
}

// The outcome of merging one source. `tree` is filled after a conflict too, with git's conflicted
// contents in it, and `paths` can be empty although `conflicted` is true.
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
Result<Oid> side_commit(rework::Objects& objects, const std::string& tip_tree, const Source& source) {
  if (!source.parent) return std::unexpected(without_parent(source));
  std::string ident = fmt::format("{} <{}> {} +0000", snapshot::kCommitName, snapshot::kCommitEmail,
                                  static_cast<long long>(std::time(nullptr)));
  // This commit serves merge_with as one side of a merge. The replayed commits take done.tip as
  // their parent, so it does not enter the new history.
  auto written = objects.write_commit(fmt::format("tree {}\nparent {}\nauthor {}\ncommitter {}\n\nreplay onto\n",
                                                  tip_tree, *source.parent, ident, ident));
  if (!written) return std::unexpected(written.error());
  return Oid::parse(*written);
}

// The new commit of `tree` with the source's author and the given message bytes.
Command commit_command(const Repo& repo, const Source& source, const Oid& tree,
                       const std::optional<std::string>& parent) {
  std::vector<std::string> args = {"commit-tree", tree.text()};
  // With no parent the result is a root commit, which is how the first commit of a branch can be
  // reworded or folded into.
  if (parent) {
    args.push_back("-p");
    args.push_back(*parent);
  }
  // The message goes through standard input, hence the pipe below, so its length and its bytes do
  // not have to fit an argument.
  args.push_back("-F");
  args.push_back("-");
  auto command = repo.command(std::move(args));
  // A field the source lacks is left for git to fill in. The committer is not set here at all, so
  // it is whoever git finds to be running this, at the present time.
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

// bytes_of borrows the bytes without copying them, so the message has to live until the run is
// over; as a parameter held by value it does.
Result<Oid> commit_as(const Repo& repo, const Source& source, const Oid& tree, const std::optional<std::string>& parent,
                      std::string message) {
  return made_commit(run_checked_by_caller(commit_command(repo, source, tree, parent), rework::bytes_of(message)));
}

// Who the replayed commits name as their committer, as commit-tree would;
// none where commit-tree must write them itself, because it would sign them or
// name their encoding.
Result<std::optional<std::string>> committer_of(const Repo& repo) {
  // Each setting's value, "true" for a name written without one; from the
  // configuration kept where it is known, else as git lists it.
  std::vector<std::pair<std::string, std::string>> settings;
  if (auto refs = driver::Refs::of(repo)) {
    for (const char* key : {"commit.gpgsign", "i18n.commitencoding"}) {
      for (const driver::ConfigEntry* entry : refs->config().all(key)) settings.emplace_back(key, entry->value.value_or("true"));
    }
  } else {
    // git config exits with 1 when no key matches, so the status is not treated as a failure:
    // empty output simply means no settings.
    auto listed = run_checked_by_caller(
        repo.command({"config", "--get-regexp", "^(commit\\.gpgsign|i18n\\.commitencoding)$"}));
    if (!listed) return std::unexpected(listed.error());
    const std::string text = lossy(listed->out);
    for (auto line : repo::split_lines(text)) {
      // A name written without a value stands alone on its line. Then `space` is npos and the
      // whole line is the key.
      auto space = line.find(' ');
      settings.emplace_back(line.substr(0, space),
                            space == std::string_view::npos ? "true" : std::string(line.substr(space + 1)));
    }
  }
  // Every value found counts, not just the last one, so a signing setting that a later one turns
  // off still leaves the writing to commit-tree.
  for (auto& [key, value] : settings) {
    std::ranges::transform(value, value.begin(), [](unsigned char c) { return std::tolower(c); });
    bool gpgsign = key == "commit.gpgsign";
    // What is not spelled as false counts as signing: "Yes" is lowered to "yes", is not in this
    // list, and so gives none.
    if (gpgsign && value != "false" && value != "no" && value != "off" && value != "0" && !value.empty()) {
      return std::nullopt;
    }
    // A commit object without an encoding header is read as UTF-8, and commit_onto writes no such
    // header.
    if (!gpgsign && value != "utf-8" && value != "utf8") return std::nullopt;
  }
  // git answers "name <email> seconds zone", just what a committer line holds, so commit_onto
  // pastes it in unchanged. It is asked once per replay, so the commits written that way share one
  // committer time.
  auto ident = repo.text({"var", "GIT_COMMITTER_IDENT"});
  if (!ident) return std::unexpected(ident.error());
  return *ident;
}

// The new commit of `tree` on `parent` with the source's author and exact message.
Result<Oid> commit_onto(const Repo& repo, rework::Objects& objects, const std::optional<std::string>& committer,
                        const Source& source, const std::string& tree, const std::string& parent) {
  auto tree_id = Oid::parse(tree);
  if (!tree_id) return std::unexpected(tree_id.error());
  // Writing the object directly takes every part of the author line and a known committer. If one
  // is absent, commit-tree runs for this commit and fills the gap.
  if (!committer || !source.author_name || !source.author_email || !source.author_date) {
    return commit_as(repo, source, *tree_id, parent, source.message);
  }
  // The order of the headers is git's own, and the blank line ends them. No newline is added after
  // the message, so it stays byte for byte the source's. Other headers of the source, such as a
  // signature over its old content, are not carried over.
  auto written = objects.write_commit(fmt::format("tree {}\nparent {}\nauthor {} <{}> {}\ncommitter {}\n\n{}", tree,
                                                  parent, *source.author_name, *source.author_email,
                                                  *source.author_date, *committer, source.message));
  if (!written) return std::unexpected(written.error());
  return Oid::parse(*written);
}

// The commit a tree records for a submodule at `path`.
Result<std::optional<std::string>> link_in(rework::Objects& objects, const std::string& tree, const std::string& path) {
  auto entry = objects.entry_at(tree, path);
  if (!entry) return std::unexpected(entry.error());
  // Nothing at the path, and a file or folder there, give the same answer: no submodule.
  if (!*entry || (*entry)->mode != rework::kLinkMode) return std::nullopt;
  return (*entry)->id;
}

Result<Merged> merge_with(const Repo& repo, const Oid& side, const Source& source) {
  // The side commit comes first and the source second, so the tip is "ours" in the merge. With -z
  // the paths are ended by NUL and not quoted, so a name with a space or a newline arrives whole.
  auto run = run_checked_by_caller(repo.command({"merge-tree", "--write-tree", "-z", "--name-only", "--no-messages",
                                                 "--end-of-options", side.text(), source.id}));
  if (!run) return std::unexpected(run.error());
  // 0 is a clean merge and 1 a conflicted one, both with a tree in the output. Other codes mean
  // that the merge did not run.
  if (run->status.code != 0 && run->status.code != 1) {
    return std::unexpected(GitError::failed("merge-tree", run->status.code, stderr_text(run->err)));
  }
  Merged merged;
  // Exit code 1 is a conflict even when no path is listed: git merged nothing it could stand by.
  merged.conflicted = run->status.code == 1;
  auto records = lossy(run->out);
  std::size_t start = 0;
  bool first = true;
  // The records are the tree's id and then the paths: "<id>\0a.txt\0lib\0" gives the tree and the
  // two paths a.txt and lib. A last record without its NUL still counts.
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
    // An empty record closes the list of paths.
    if (record.empty()) break;
    merged.paths.push_back(std::move(record));
  }
  return merged;
}

}  // namespace

// An exact match wins over the fallback. With a rewritten to b and the fallback f, a gives b and c
// gives f; without a fallback c stays c.
std::string PointerPlan::for_commit(std::string_view pointer) const {
  if (auto found = rewritten.find(std::string(pointer)); found != rewritten.end()) return found->second;
  if (fallback) return *fallback;
  return std::string(pointer);
}

Result<Replayed> replay_commits(const Repo& repo, std::string_view base, std::string_view head,
                                std::string_view onto) {
  // With no plans no pointer is touched, and a conflict in any path stops the replay.
  return replay_commits_with_pointers(repo, base, head, onto, {});
}

// Two values pass from one source to the next: done.tip, the parent of the next commit, and
// tip_tree, the content it is merged into. No ref is moved here, so a conflict or an error halfway
// leaves the branch where it was; moving it is the caller's step.
Result<Replayed> replay_commits_with_pointers(const Repo& repo, std::string_view base, std::string_view head,
                                              std::string_view onto, const Plans& plans) {
  const std::string range = std::string(base) + ".." + std::string(head);
  auto objects = rework::Objects::start(repo);
  if (!objects) return std::unexpected(objects.error());
  auto sources = sources_of(repo, *objects, range);
  if (!sources) return std::unexpected(sources.error());
  // The reader peels `onto` to its commit as rev-parse would, without a run of its own.
  auto tip_object = objects->commit(std::string(onto) + "^{commit}");
  if (!tip_object) return std::unexpected(tip_object.error());
  auto tip = Oid::parse(tip_object->first);
  if (!tip) return std::unexpected(tip.error());
  Done done{.tip = *tip, .commits = {}};
  // An empty range is no error: the new tip is then `onto`, peeled to its commit.
  if (sources->empty()) return done;
  auto committer = committer_of(repo);
  if (!committer) return std::unexpected(committer.error());
  Source tip_source;
  read_object(tip_object->second, tip_source);
  std::string tip_tree = tip_source.tree;

  for (const Source& source : *sources) {
    if (!source.parent || !source.parent_tree) return std::unexpected(without_parent(source));
    // The source's parent is the base, so what is carried over is the source's own change and not
    // its whole tree. An answer without a tree is no failure; it sends this source to git's merge.
    auto apart = rework::merge_apart(*objects, *source.parent_tree, tip_tree, source.tree);
    if (!apart) return std::unexpected(apart.error());
    Merged merged;
    if (*apart) {
      merged.tree = **apart;
    } else {
      // Both sides changed a path: git's own merge judges renames and contents.
      auto side = side_commit(*objects, tip_tree, source);
      if (!side) return std::unexpected(side.error());
      auto by_git = merge_with(repo, *side, source);
      if (!by_git) return std::unexpected(by_git.error());
      merged = std::move(*by_git);
    }
    const std::set<std::string> conflicted(merged.paths.begin(), merged.paths.end());
    // A conflict may pass if every path in it has a plan: a conflict in "sub" alone passes with a
    // plan for "sub", while one in "sub" and "a.txt" stops. The test for no paths is needed
    // because all_of holds for an empty list, and a conflict without paths must stop.
    bool covered = merged.conflicted && !merged.paths.empty() &&
                   std::ranges::all_of(merged.paths, [&](const auto& path) { return plans.contains(path); });
    if (merged.conflicted && !covered) return Conflict{.stopped_at = source.id, .paths = merged.paths};

    std::vector<std::pair<std::string, rework::TreeEntry>> links;
    for (const auto& [path, plan] : plans) {
      auto now = link_in(*objects, source.tree, path);
      if (!now) return std::unexpected(now.error());
      // The source has no submodule at this path, so whatever the merge made of it stays.
      if (!*now) continue;
      auto before = link_in(*objects, *source.parent_tree, path);
      if (!before) return std::unexpected(before.error());
      // A pointer is written where the source added or changed it, or where the merge conflicted.
      // If parent and source both record X, the commit keeps what the tip has; if the source moves
      // X to Y, the plan's commit for Y is written.
      if (!*before || **before != **now || conflicted.contains(path)) {
        links.emplace_back(path, rework::TreeEntry{.mode = rework::kLinkMode, .id = plan.for_commit(**now)});
      }
    }
    auto tree = links.empty() ? Result<std::string>(merged.tree) : objects->with_entries(merged.tree, links);
    if (!tree) return std::unexpected(tree.error());
    auto commit = commit_onto(repo, *objects, *committer, source, *tree, done.tip.text());
    if (!commit) return std::unexpected(commit.error());
    done.commits.emplace_back(source.id, commit->text());
    // The tip and its tree have to move on together, since the next source is merged into this
    // tree and recorded as a child of this commit. The tree is the one with the pointers put in,
    // so later commits inherit them.
    done.tip = *commit;
    tip_tree = *tree;
  }
  return done;
}

// Writes all the links into `tree` in one step and gives the new tree's id. It makes no commit.
Result<Oid> tree_with_gitlinks(const Repo& repo, std::string_view tree, const std::vector<Link>& links) {
  auto objects = rework::Objects::start(repo);
  if (!objects) return std::unexpected(objects.error());
  std::vector<std::pair<std::string, rework::TreeEntry>> entries;
  for (const auto& [path, commit] : links) {
    entries.emplace_back(path, rework::TreeEntry{.mode = rework::kLinkMode, .id = commit});
  }
  auto written = objects->with_entries(std::string(tree), entries);
  if (!written) return std::unexpected(written.error());
  return Oid::parse(*written);
}

Result<Oid> recommit_with(const Repo& repo, std::string_view source, const Oid& tree,
                          const std::optional<std::string>& parent, const std::optional<std::string>& message) {
  auto objects = raw_commits(repo, {std::string(source)});
  if (!objects) return std::unexpected(objects.error());
  Source read{.id = std::string(source)};
  read_object(objects->front(), read);
  // Without a new message the source's own is kept exactly. A given one loses its trailing white
  // space and ends in one newline, so "Fix \n\n" is stored as "Fix\n".
  if (!message) return commit_as(repo, read, tree, parent, std::move(read.message));
  std::string text(qv_model::utf8::trim_end(*message));
  text += '\n';
  return commit_as(repo, read, tree, parent, text);
}

Result<void> push_branch(const Repo& repo, std::string_view remote, std::string_view commit,
                         std::string_view branch) {
  // The force lets the remote branch end at `commit` even when that is no fast-forward, as after a
  // replay. The full refs/heads/ name is needed because a bare commit id does not tell git what
  // kind of ref to create.
  auto pushed = repo.output(repo.command({"push", "--porcelain", "--force", std::string(remote),
                                          std::string(commit) + ":refs/heads/" + std::string(branch)}));
  if (!pushed) return std::unexpected(pushed.error());
  return {};
}

Result<void> delete_remote_branch(const Repo& repo, std::string_view remote, std::string_view branch) {
  // An empty source before the colon asks the remote to delete the branch.
  auto run = run_checked_by_caller(
      repo.command({"push", "--porcelain", std::string(remote), ":refs/heads/" + std::string(branch)}));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) return {};
  std::string err = stderr_text(run->err);
  // A branch that is already gone is what the caller wanted, so this counts as success and the
  // call can be repeated. The exit status does not tell this case from other failures, hence the
  // look at git's message.
  if (err.find("remote ref does not exist") != std::string::npos) return {};
  return std::unexpected(GitError::failed("push --delete", run->status.code, err));
}

Result<void> reset_keep(const Repo& repo, std::string_view commit, const std::optional<Oid>& head) {
  return rework::keep_moving(repo, commit, head);
}

}  // namespace qv_git::replay
