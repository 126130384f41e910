// Commits on the current branch through git's own commands. Chosen paths reach
// git as literal pathspecs on its standard input, so no name is read as a
// pattern or an option; the chosen-path amend builds its commit in an index of
// its own and touches the user's index only for those paths.

#include "qv_git/commits.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "driver/object_reader.hpp"
#include "lines.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/rework.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> with_pathspec_options(std::vector<std::string> args) {
  args.insert(args.end(), {"--pathspec-from-file=-", "--pathspec-file-nul"});
  return args;
}

Result<Oid> head_after(const Repo& repo, std::string_view step) {
  auto head = repo.head();
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::unexpected(GitError::unexpected(std::string(step)));
  return **head;
}

Result<Oid> head_to_amend(const Repo& repo) {
  auto head = repo.head();
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::unexpected(GitError::message("there is no commit to amend yet"));
  return **head;
}

// Hooks and signing run as configured, but never ask at a terminal: a
// passphrase comes from the agent's own prompt or the signing fails.
process::Command committing(process::Command command) {
  command.no_terminal = true;
  return command;
}

// The message reaches git in a file, so that no text is read as an option and none is cut short.
class MessageFile {
 public:
  static Result<MessageFile> write(std::string_view message) {
    if (message.find('\0') != std::string_view::npos) {
      return std::unexpected(GitError::message("a commit message cannot hold a NUL byte"));
    }
    auto folder = ops::tempfile_dir();
    if (!folder) return std::unexpected(folder.error());
    MessageFile file(*folder);
    std::FILE* out = std::fopen(file.path().c_str(), "wbe");
    if (!out) return std::unexpected(GitError::io(std::error_code(errno, std::generic_category())));
    bool written = std::fwrite(message.data(), 1, message.size(), out) == message.size();
    if (std::fclose(out) != 0 || !written) {
      return std::unexpected(GitError::io(std::make_error_code(std::errc::io_error)));
    }
    return file;
  }
  MessageFile(MessageFile&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  MessageFile& operator=(MessageFile&&) = delete;
  ~MessageFile() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  fs::path path() const { return folder_ / "message"; }
  std::string option() const { return "--file=" + path().string(); }

 private:
  explicit MessageFile(fs::path folder) : folder_(std::move(folder)) {}
  fs::path folder_;
};

// The message file of a new message, trimmed, when one is given that is not blank; none keeps the old one.
Result<std::optional<MessageFile>> amend_message(std::optional<std::string_view> message) {
  std::string_view trimmed = message ? qv_model::utf8::trim(*message) : std::string_view();
  if (trimmed.empty()) return std::optional<MessageFile>();
  auto file = MessageFile::write(trimmed);
  if (!file) return std::unexpected(file.error());
  return std::optional<MessageFile>(std::move(*file));
}

std::vector<std::string> amend_args(std::vector<std::string> args, const std::optional<MessageFile>& message) {
  args.push_back(message ? message->option() : "--no-edit");
  return args;
}

// The commit a revision names, by id, for commands that cannot be told where their options end.
Result<Oid> commit_id(const Repo& repo, std::string_view revision) {
  auto id = repo.text({"rev-parse", "--verify", "--end-of-options", std::string(revision) + "^{commit}"});
  if (!id) return std::unexpected(id.error());
  return Oid::parse(*id);
}

// The pieces of NUL-separated output as git wrote them, bytes unchanged.
std::vector<std::string> raw_records(ByteView bytes) {
  std::vector<std::string> records;
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!rest.empty()) {
    std::string_view piece = rest.substr(0, rest.find('\0'));
    if (!piece.empty()) records.emplace_back(piece);
    rest.remove_prefix(std::min(piece.size() + 1, rest.size()));
  }
  return records;
}

using repo::count_or_zero;

// git commands on an index file of their own.
struct OwnIndex {
  const Repo& repo;
  std::string file;

  Result<Bytes> run(std::vector<std::string> args, const std::vector<std::string>* paths = nullptr) const {
    process::Command command = committing(repo.command(std::move(args)));
    command.set_env("GIT_INDEX_FILE", file);
    if (!paths) return repo.output(command);
    return repo.output_with_stdin(std::move(command), ops::literal(*paths));
  }
};

// A commit once git is known to have a name to write.
Result<Oid> commit_known(const Repo& repo, std::string_view message, bool all) {
  auto file = MessageFile::write(message);
  if (!file) return std::unexpected(file.error());
  if (all) {
    if (auto added = repo.output(repo.command({"add", "-A"})); !added) return std::unexpected(added.error());
  }
  if (auto made = repo.output(committing(repo.command({"commit", file->option()}))); !made) {
    return std::unexpected(made.error());
  }
  return head_after(repo, "commit left no HEAD");
}

}  // namespace

namespace repo {

Result<void> Repo::check_identity() const {
  for (const char* who : {"GIT_AUTHOR_IDENT", "GIT_COMMITTER_IDENT"}) {
    if (auto known = output(command({"var", who})); !known) return std::unexpected(known.error());
  }
  return {};
}

Result<Oid> Repo::commit(std::string_view message, bool all) const {
  if (auto known = check_identity(); !known) return std::unexpected(known.error());
  return commit_known(*this, message, all);
}

Result<Oid> Repo::commit_paths(std::string_view message, const std::vector<std::string>& paths) const {
  // git reads an empty pathspec list as the whole tree, which would commit what nobody chose.
  if (paths.empty()) return std::unexpected(GitError::message("no files were chosen to commit"));
  if (auto known = check_identity(); !known) return std::unexpected(known.error());
  auto file = MessageFile::write(message);
  if (!file) return std::unexpected(file.error());
  auto added = run_with_input(with_pathspec_options({"add", "-A"}), ops::literal(paths));
  if (!added) return std::unexpected(added.error());
  // The deleting side of a rename goes in with its new path.
  auto extended = with_rename_sources(paths);
  if (!extended) return std::unexpected(extended.error());
  auto made = output_with_stdin(committing(command(with_pathspec_options({"commit", file->option()}))),
                                ops::literal(*extended));
  if (!made) return std::unexpected(made.error());
  return head_after(*this, "commit left no HEAD");
}

Result<Oid> Repo::amend(std::optional<std::string_view> message) const {
  if (auto head = head_to_amend(*this); !head) return head;
  if (auto known = check_identity(); !known) return std::unexpected(known.error());
  auto file = amend_message(message);
  if (!file) return std::unexpected(file.error());
  if (auto added = output(command({"add", "-A"})); !added) return std::unexpected(added.error());
  if (auto made = output(committing(command(amend_args({"commit", "--amend"}, *file)))); !made) {
    return std::unexpected(made.error());
  }
  return head_after(*this, "amend left no HEAD");
}

Result<Oid> Repo::amend_paths(std::optional<std::string_view> message, const std::vector<std::string>& take_in,
                              const std::vector<std::string>& take_out) const {
  if (auto head = head_to_amend(*this); !head) return head;
  if (auto known = check_identity(); !known) return std::unexpected(known.error());
  auto file = amend_message(message);
  if (!file) return std::unexpected(file.error());
  auto parent = resolve("HEAD^");
  if (!parent) return std::unexpected(parent.error());
  auto folder = ops::tempfile_dir();
  if (!folder) return std::unexpected(folder.error());

  auto amended = [&]() -> Result<Oid> {
    OwnIndex own{*this, (*folder / "index").string()};
    if (auto read = own.run({"read-tree", "HEAD"}); !read) return std::unexpected(read.error());
    auto taken_in = with_rename_sources(take_in);
    if (!taken_in) return std::unexpected(taken_in.error());
    if (!taken_in->empty()) {
      if (auto added = own.run(with_pathspec_options({"add", "-A"}), &*taken_in); !added) {
        return std::unexpected(added.error());
      }
    }
    if (!take_out.empty()) {
      auto args = *parent ? with_pathspec_options({"restore", "--staged", "--source", (*parent)->text()})
                          : with_pathspec_options({"rm", "--cached", "--quiet", "-r"});
      if (auto taken = own.run(std::move(args), &take_out); !taken) return std::unexpected(taken.error());
    }
    auto tree = own.run({"write-tree"});
    if (!tree) return std::unexpected(tree.error());
    auto base = *parent ? text({"rev-parse", (*parent)->text() + "^{tree}"})
                        : text({"hash-object", "-t", "tree", "/dev/null"});
    if (!base) return std::unexpected(base.error());
    if (qv_model::utf8::trim(lossy(*tree)) == qv_model::utf8::trim(*base)) {
      return std::unexpected(GitError::message("the commit would have no change left in it"));
    }
    if (auto made = own.run(amend_args({"commit", "--amend", "--quiet"}, *file)); !made) {
      return std::unexpected(made.error());
    }
    std::vector<std::string> touched = *taken_in;
    touched.insert(touched.end(), take_out.begin(), take_out.end());
    if (!touched.empty()) {
      // The user's index then agrees with the new commit for exactly these paths.
      auto reset = run_with_input(with_pathspec_options({"reset", "-q"}), ops::literal(touched));
      if (!reset) return std::unexpected(reset.error());
    }
    return head_after(*this, "amend left no HEAD");
  }();
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  return amended;
}

Result<void> Repo::undo_keeping_files(std::string_view expected_head, std::string_view target) const {
  auto head = this->head();
  if (!head) return std::unexpected(head.error());
  if (!*head || (*head)->text() != expected_head) return std::unexpected(GitError::message("the branch has moved on since"));
  auto differing = output(command({"diff", "--name-only", "--no-renames", "-z", "--end-of-options", std::string(target),
                                   std::string(expected_head), "--"}));
  if (!differing) return std::unexpected(differing.error());
  auto to = commit_id(*this, target);
  if (!to) return std::unexpected(to.error());
  // Only back to where this checkout has been, or down the branch's own history: the
  // target comes from the window, and no text of it may put the branch on an arbitrary commit.
  auto been = rework::been_at(*this, *to, expected_head);
  if (!been) return std::unexpected(been.error());
  if (!*been) return std::unexpected(GitError::message("the branch can go back only to a commit it has been at"));
  if (auto whole = rework::leaves_upstream_whole(*this, **head, *to, true); !whole) return std::unexpected(whole.error());
  if (auto moved = output(command({"reset", "--soft", "-q", to->text()})); !moved) return std::unexpected(moved.error());
  if (differing->empty()) return {};
  // Literal, so that a file named like a pattern puts back only itself.
  auto unstaged = run_with_input(with_pathspec_options({"reset", "-q", to->text()}), ops::literal(raw_records(*differing)));
  if (!unstaged) return std::unexpected(unstaged.error());
  return {};
}

Result<void> Repo::undo_amend(std::string_view expected_head, std::string_view target) const {
  return undo_keeping_files(expected_head, target);
}

Result<std::vector<ops::CommitFile>> Repo::commit_files(std::string_view commit) const {
  auto parent = resolve(std::string(commit) + "^");
  if (!parent) return std::unexpected(parent.error());
  auto listing = [&](const char* option) {
    if (*parent) {
      return output(command({"diff", "--no-color", "--no-renames", "-z", option, "--end-of-options", (*parent)->text(),
                             std::string(commit), "--"}));
    }
    return output(command({"diff-tree", "--root", "-r", "--no-commit-id", "--no-renames", "-z", option,
                           "--end-of-options", std::string(commit)}));
  };
  auto names = listing("--name-status");
  if (!names) return std::unexpected(names.error());
  auto counts = listing("--numstat");
  if (!counts) return std::unexpected(counts.error());

  std::vector<ops::CommitFile> files;
  std::map<std::string_view, std::size_t> first_with_path;
  auto pieces = ops::nul_records(*names);
  for (std::size_t at = 0; at + 1 < pieces.size(); at += 2) {
    files.push_back({.path = pieces[at + 1], .status = pieces[at].empty() ? "M" : pieces[at].substr(0, 1)});
  }
  for (std::size_t i = 0; i < files.size(); ++i) first_with_path.emplace(files[i].path, i);
  for (const auto& piece : ops::nul_records(*counts)) {
    std::string_view rest = piece;
    auto added_end = rest.find('\t');
    if (added_end == std::string_view::npos) continue;
    auto removed_end = rest.find('\t', added_end + 1);
    if (removed_end == std::string_view::npos) continue;
    auto found = first_with_path.find(rest.substr(removed_end + 1));
    if (found == first_with_path.end()) continue;
    // git prints "-" for the counts of a binary file.
    files[found->second].additions = count_or_zero(rest.substr(0, added_end));
    files[found->second].deletions = count_or_zero(rest.substr(added_end + 1, removed_end - added_end - 1));
  }
  return files;
}

namespace {

// The message of a raw commit object as `%B` gives it, none where git would
// re-encode it (an `encoding` header other than UTF-8).
std::optional<std::string> raw_message(std::string_view object) {
  auto blank = object.find("\n\n");
  std::string_view headers = object.substr(0, blank == std::string_view::npos ? object.size() : blank + 1);
  for (std::string_view line : split_lines(headers)) {
    if (!line.starts_with("encoding ")) continue;
    std::string encoding(line.substr(9));
    std::ranges::transform(encoding, encoding.begin(), [](unsigned char c) { return std::tolower(c); });
    if (encoding != "utf-8" && encoding != "utf8") return std::nullopt;
  }
  if (blank == std::string_view::npos) return std::string();
  std::string_view message = object.substr(blank + 2);
  // git hands the message on as a C string: it ends at a NUL.
  message = message.substr(0, message.find('\0'));
  std::string text = qv_model::utf8::lossy(message);
  text.resize(qv_model::utf8::trim_end(text).size());
  return text;
}

}  // namespace

Result<std::string> Repo::message(std::string_view revision) const {
  if (auto name = driver::ObjectName::plain(revision)) {
    auto read = driver::reader_contents(*this, {name->peeled("commit")});
    if (read && (*read)[0]) {
      if (auto text = raw_message(as_chars((*read)[0]->bytes))) return std::move(*text);
    }
  }
  return text({"log", "-1", "--format=%B", "--end-of-options", std::string(revision), "--"});
}

Result<ops::SquashResult> Repo::squash(std::string_view target, std::string_view message) const {
  auto staged = process::run(command({"diff", "--cached", "--quiet"}));
  if (!staged) return std::unexpected(GitError::spawn(process::describe(staged.error().error)));
  if (!staged->status.success()) return std::unexpected(GitError::message("unstage or commit the staged changes first"));
  auto base = merge_base(target, "HEAD");
  if (!base) return std::unexpected(base.error());
  if (!*base) return std::unexpected(GitError::message("no common history with " + std::string(target)));
  auto commits = branch_commits(target, 10000);
  if (!commits) return std::unexpected(commits.error());
  if (commits->size() < 2) {
    return std::unexpected(GitError::message("there is nothing to squash: the branch has fewer than two commits"));
  }
  // Past the reset the branch holds none of its commits until the new one is made.
  if (auto known = check_identity(); !known) return std::unexpected(known.error());
  if (auto moved = output(command({"reset", "--soft", (*base)->text()})); !moved) return std::unexpected(moved.error());
  auto head = commit_known(*this, message, false);
  if (!head) return std::unexpected(head.error());
  return ops::SquashResult{.head = std::move(*head), .commits = std::move(*commits)};
}

}  // namespace repo
}  // namespace qv_git
