// What an operation in progress is about, read from the files git keeps in its
// folder while it waits for the author.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/refs.hpp"
#include "git_run.hpp"
#include "qv_git/rework.hpp"
#include "rework_run.hpp"

namespace qv_git::rework {
namespace {

namespace fs = std::filesystem;

std::string first_chars(std::string_view text, std::size_t count) {
  // Characters, not bytes: a text is cut between code points.
  std::size_t end = 0;
  // One pass per character: the inner loop steps over the continuation bytes that belong to a lead
  // byte. "é1x" with a count of 2 ends at byte 3 and gives "é1".
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

// A missing file and text that does not parse both read as 0, so callers cannot tell either from a
// real 0.
std::uint32_t number_in(const std::optional<std::string>& text) {
  if (!text) return 0;
  return repo::unsigned_number<std::uint32_t>(*text).value_or(0);
}

// The commit a ref of the git folder names, with its subject.
std::optional<std::pair<std::string, std::string>> named_commit(const Repo& repo, std::string_view name) {
  auto id = repo.resolve(name);
  if (!id || !*id) return std::nullopt;
  return std::pair{(*id)->text(), subject_of(repo, (*id)->text())};
}

// Without a newline find gives npos and substr keeps the whole text.
std::string first_line(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::string subject_of(const Repo& repo, std::string_view commit) {
  // The closing "--" ends the revisions, so git cannot take the commit's name for a path.
  return repo.text({"log", "-1", "--format=%s", std::string(commit), "--"}).value_or(std::string());
}

// The ref store is asked first; git runs when there is no store or it has no path for the name.
Result<fs::path> git_file(const Repo& repo, std::string_view name) {
  if (auto refs = driver::Refs::of(repo)) {
    if (auto path = refs->own_file(name)) return *path;
  }
  auto path = repo.text({"rev-parse", "--git-path", std::string(name)});
  if (!path) return std::unexpected(path.error());
  fs::path found(*path);
  if (found.is_absolute()) return found;
  return repo.root() / found;
}

// A path git cannot give, a file that does not open or read, and bytes that are not UTF-8 all give
// nothing, so callers treat an unreadable file like an absent one. The trimming takes off the
// newline git writes after an id.
std::optional<std::string> read_git_file(const Repo& repo, std::string_view name) {
  auto path = git_file(repo, name);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string content = text.str();
  if (!qv_model::utf8::valid(content)) return std::nullopt;
  return std::string(qv_model::utf8::trim(content));
}

std::string short_name(const Repo& repo, std::string_view commit) {
  auto listed = repo.text({"for-each-ref", "--points-at", std::string(commit), "--format=%(refname)",
                           "refs/remotes", "refs/heads"});
  const std::string refs = listed.value_or(std::string());
  for (auto line : repo::split_lines(refs)) {
    // A remote's HEAD stands for one of its branches, so it is passed over for a ref with a name
    // of its own.
    if (line.size() <= 4 || line.ends_with("/HEAD")) continue;
    if (line.size() > 12 && line.starts_with("refs/remotes/")) return std::string(line.substr(13));
    if (line.size() >= 11 && line.starts_with("refs/heads/")) return std::string(line.substr(11));
  }
  // No branch points at the commit, or git could not list them: the start of the id has to do.
  return first_chars(commit, 7);
}

// A step reads "action id subject": "pick 1a2b3c fix parser" gives the id 1a2b3c and the subject
// "fix parser". Lines with an action outside the table, such as exec, are left out, so the list
// can be shorter than git's own.
std::vector<std::pair<std::string, std::string>> step_list(std::string_view text) {
  static const std::vector<std::string_view> kActions = {"p", "pick", "edit", "reword", "squash", "fixup", "revert"};
  std::vector<std::pair<std::string, std::string>> steps;
  for (auto line : repo::split_lines(text)) {
    if (line.starts_with('#') || qv_model::utf8::trim(line).empty()) continue;
    auto first = line.find(' ');
    if (first == std::string_view::npos) continue;
    auto action = line.substr(0, first);
    auto rest = line.substr(first + 1);
    auto second = rest.find(' ');
    auto id = rest.substr(0, second);
    auto subject = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    if (id.empty() || std::ranges::find(kActions, action) == kActions.end()) continue;
    steps.emplace_back(std::string(id), std::string(subject));
  }
  return steps;
}

// An empty optional means no operation is in progress. Errors come from the first lookups and from
// finding the rebase folder; a state file that cannot be read merely leaves its field unset or
// zero.
Result<std::optional<Operation>> operation_state(const Repo& repo) {
  auto kind = repo.operation();
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::optional<Operation>();
  auto head = repo.resolve("HEAD");
  if (!head) return std::unexpected(head.error());
  auto branch = repo.branch();
  if (!branch) return std::unexpected(branch.error());

  Operation state{.kind = **kind, .branch = *branch};
  // HEAD is the first guess at the start. The branches below replace it where git saved the commit
  // it began from.
  if (*head) state.start = (*head)->text();

  if (state.kind == "merge") {
    auto merging = read_git_file(repo, "MERGE_HEAD");
    // MERGE_HEAD has one id per line, several for a merge of many branches; the first one is
    // named.
    if (merging && !merging->empty()) state.other = short_name(repo, first_line(*merging));
    return state;
  }
  if (state.kind == "rebase") {
    auto merge_folder = git_file(repo, "rebase-merge");
    if (!merge_folder) return std::unexpected(merge_folder.error());
    std::error_code error;
    // git keeps a rebase in one of two folders, depending on its backend. The step counters differ
    // with it: msgnum and end in rebase-merge, next and last in rebase-apply.
    const std::string folder = fs::exists(*merge_folder, error) ? "rebase-merge" : "rebase-apply";
    auto read = [&](std::string_view name) { return read_git_file(repo, folder + "/" + std::string(name)); };
    auto head_name = read("head-name");
    // HEAD is detached during a rebase, so the branch comes from head-name. It stays empty when
    // that does not name a ref under refs/heads/.
    state.branch.reset();
    if (head_name && head_name->size() > 11 && head_name->starts_with("refs/heads/")) {
      state.branch = head_name->substr(11);
    }
    if (auto onto = read("onto")) state.other = short_name(repo, *onto);
    auto msgnum = read("msgnum");
    state.step = number_in(msgnum ? msgnum : read("next"));
    auto end = read("end");
    state.steps = number_in(end ? end : read("last"));
    state.commit = named_commit(repo, "REBASE_HEAD");
    if (auto todo = read("git-rebase-todo")) state.pending = step_list(*todo);
    state.start = read("orig-head");
    return state;
  }
  const std::string head_name = state.kind == "revert" ? "REVERT_HEAD" : "CHERRY_PICK_HEAD";
  state.commit = named_commit(repo, head_name);
  if (state.commit) state.other = first_chars(state.commit->first, 7);
  if (auto todo = read_git_file(repo, "sequencer/todo")) {
    auto steps = step_list(*todo);
    // The sequencer's list still begins with the commit being worked on, which `commit` already
    // tells, so it is not pending.
    if (!steps.empty()) steps.erase(steps.begin());
    state.pending = std::move(steps);
  }
  // Without this file the HEAD read above stays the start.
  if (auto start = read_git_file(repo, "sequencer/head")) state.start = *start;
  return state;
}

}  // namespace qv_git::rework
