// The scripted agent's landing, read from the program's landing text and done
// with git in the session's checkout.

#include "fake_land.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>

#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"

namespace qv_agent::fake {
namespace {

namespace fs = std::filesystem;
using qv_git::repo::GitError;
using qv_git::repo::Oid;
using qv_git::repo::Repo;

// The text up to the next space or the end; `text` is left after it.
std::string_view next_word(std::string_view& text) {
  std::size_t end = std::min(text.find(' '), text.size());
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The line ends with ")" and then "; " before the next line or "." after the
// last; names may hold ")" themselves, so only the end of `word` is read.
// Whether another line follows, or none when the line does not end so.
std::optional<bool> line_end(std::string_view word, std::string_view& rest, std::string_view& inside) {
  bool more = word.ends_with(");");
  if (!more && !word.ends_with(").")) return std::nullopt;
  inside = word.substr(0, word.size() - 2);
  if (more && !take(rest, " ")) return std::nullopt;
  return more;
}

// One submodule's line, "PATH (commit C, on branch B, M commits onto T)" or
// with "on no branch" and "no target branch"; `rest` is left after it.
std::optional<std::pair<SubmoduleToLand, bool>> submodule_line(std::string_view& rest) {
  static constexpr std::string_view kCommit = " (commit ";
  std::size_t open = rest.find(kCommit);
  if (open == std::string_view::npos) return std::nullopt;
  SubmoduleToLand submodule{.path = std::string(rest.substr(0, open))};
  rest.remove_prefix(open + kCommit.size());
  std::string_view commit = next_word(rest);
  if (!commit.ends_with(',')) return std::nullopt;
  submodule.commit = std::string(commit.substr(0, commit.size() - 1));
  if (take(rest, " on branch ")) {
    if (!next_word(rest).ends_with(',')) return std::nullopt;
  } else if (!take(rest, " on no branch,")) {
    return std::nullopt;
  }
  std::string_view inside;
  std::optional<bool> more;
  if (take(rest, " no target ")) {
    more = line_end(next_word(rest), rest, inside);
    if (inside != "branch") return std::nullopt;
  } else {
    if (!take(rest, " ") || next_word(rest).empty() || !take(rest, " commits onto ")) return std::nullopt;
    more = line_end(next_word(rest), rest, inside);
    submodule.target = std::string(inside);
  }
  if (!more) return std::nullopt;
  return std::pair{std::move(submodule), *more};
}

// Where a target is: a remote's branch when the text before its first "/"
// names a remote of the repository, else a branch of the repository itself.
struct Target {
  std::optional<std::string> remote;
  std::string branch;
};

std::expected<Target, Refusal> target_in(const Repo& repo, std::string_view text) {
  Target target{.branch = std::string(text)};
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos && !text.starts_with('-')) {
    auto remotes = repo.remote_names();
    if (!remotes) return std::unexpected(said_by_git(remotes.error()));
    if (std::ranges::find(*remotes, text.substr(0, slash)) != remotes->end()) {
      target = {.remote = std::string(text.substr(0, slash)), .branch = std::string(text.substr(slash + 1))};
    }
  }
  if (auto checked = checked_branch(target.branch); !checked) return std::unexpected(checked.error());
  return target;
}

// One target to move, found and checked before anything moves.
struct Move {
  std::string label;  // before a refusal's words: the submodule's path, empty for the top level
  Repo repo;
  Target target;
  Oid commit;
};

// Only forward: a plain push, which git refuses unless it fast-forwards; a
// merge that may only fast-forward where the branch is checked out; else the
// ref set from where it was read, once that is known to lie behind the commit.
std::expected<void, Refusal> move_target(const Move& move) {
  const Repo& repo = move.repo;
  const std::string& branch = move.target.branch;
  if (move.target.remote) {
    auto pushed = repo.combined({"push", "--end-of-options", *move.target.remote, move.commit.text() + ":refs/heads/" + branch});
    if (!pushed) return std::unexpected(said_by_git(pushed.error()));
    return {};
  }
  auto current = repo.branch();
  if (!current) return std::unexpected(said_by_git(current.error()));
  if (*current == branch) {
    auto merged = repo.merge_fast_forward(move.commit.text());
    if (!merged) return std::unexpected(said_by_git(merged.error()));
    return {};
  }
  const std::string ref = "refs/heads/" + branch;
  auto old = repo.resolve(ref);
  if (!old) return std::unexpected(said_by_git(old.error()));
  if (*old) {
    auto behind = repo.is_ancestor((*old)->text(), move.commit.text());
    if (!behind) return std::unexpected(said_by_git(behind.error()));
    if (!*behind) return std::unexpected(branch + " moved since the branch left it; rebase onto it first");
  }
  auto updated = repo.update_ref(ref, move.commit, *old);
  if (!updated) return std::unexpected(said_by_git(updated.error()));
  return {};
}

bool is_hex(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A path that stays inside the checkout and cannot be read as an option.
bool inside_path(std::string_view path) {
  fs::path relative(path);
  if (path.empty() || path.starts_with('-') || relative.is_absolute()) return false;
  return std::ranges::none_of(relative, [](const fs::path& part) { return part == ".."; });
}

std::expected<Move, Refusal> submodule_move(const fs::path& checkout, const SubmoduleToLand& submodule) {
  if (!inside_path(submodule.path)) return std::unexpected(std::string("not a path inside the checkout"));
  if (!is_hex(submodule.commit)) return std::unexpected("\"" + submodule.commit + "\" is not a commit id");
  const fs::path folder = checkout / submodule.path;
  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(said_by_git(repo.error()));
  // A submodule that is not checked out would open as the checkout around it.
  std::error_code error;
  if (!fs::equivalent(repo->root(), folder, error)) return std::unexpected(std::string("not checked out"));
  auto commit = repo->resolve_commit(submodule.commit);
  if (!commit) return std::unexpected(said_by_git(commit.error()));
  if (!*commit) return std::unexpected("no commit " + submodule.commit + " there");
  auto target = target_in(*repo, *submodule.target);
  if (!target) return std::unexpected(target.error());
  return Move{.label = submodule.path, .repo = std::move(*repo), .target = std::move(*target), .commit = std::move(**commit)};
}

std::expected<Move, Refusal> top_move(const fs::path& checkout, const LandingText& text) {
  if (auto checked = checked_branch(text.branch); !checked) return std::unexpected(checked.error());
  auto repo = Repo::open(checkout);
  if (!repo) return std::unexpected(said_by_git(repo.error()));
  auto head = repo->resolve_commit("refs/heads/" + text.branch);
  if (!head) return std::unexpected(said_by_git(head.error()));
  if (!*head) return std::unexpected("there is no branch " + text.branch);
  auto target = target_in(*repo, text.target);
  if (!target) return std::unexpected(target.error());
  return Move{.repo = std::move(*repo), .target = std::move(*target), .commit = std::move(**head)};
}

// Every move is found before the first one is made, so that a text that
// cannot be landed moves nothing; the submodules go first, as the top level
// must never point at commits its submodules' targets lack.
std::expected<void, Refusal> land(const fs::path& checkout, const LandingText& text) {
  std::vector<Move> moves;
  for (const SubmoduleToLand& submodule : text.submodules) {
    if (!submodule.target) continue;  // nowhere to land it
    auto move = submodule_move(checkout, submodule);
    if (!move) return std::unexpected(submodule.path + ": " + move.error());
    moves.push_back(std::move(*move));
  }
  auto top = top_move(checkout, text);
  if (!top) return std::unexpected(top.error());
  moves.push_back(std::move(*top));
  for (const Move& move : moves) {
    if (auto moved = move_target(move); !moved) {
      return std::unexpected(move.label.empty() ? moved.error() : move.label + ": " + moved.error());
    }
  }
  return {};
}

}  // namespace

std::string said_by_git(const GitError& error) {
  return error.kind() == GitError::Kind::Failed && !error.stderr_text().empty() ? error.stderr_text() : error.text();
}

std::expected<void, Refusal> checked_branch(std::string_view name) {
  auto problem = qv_git::ops::branch_name_problem(name);
  if (!problem) return std::unexpected(said_by_git(problem.error()));
  if (*problem) return std::unexpected(**problem);
  return {};
}

std::optional<LandingText> landing_text(std::string_view prompt_text) {
  static constexpr std::string_view kLand = " commits land from ",
                                    kRecords = " The branch records commits in ",
                                    kWithIt = " submodules, which land with it, each on its own target: ";
  std::size_t at = prompt_text.find(kLand);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = prompt_text.substr(at + kLand.size());
  LandingText text{.branch = std::string(next_word(rest))};
  if (!take(rest, " onto ")) return std::nullopt;
  // A ref name never ends with ".": the sentence's full stop is the one at the word's end.
  std::string_view target = next_word(rest);
  if (!target.ends_with('.') || target.size() < 2 || text.branch.empty()) return std::nullopt;
  text.target = std::string(target.substr(0, target.size() - 1));
  if (!take(rest, kRecords)) return text;
  if (next_word(rest).empty() || !take(rest, kWithIt)) return std::nullopt;
  for (bool more = true; more;) {
    auto line = submodule_line(rest);
    if (!line) return std::nullopt;
    text.submodules.push_back(std::move(line->first));
    more = line->second;
  }
  return text;
}

std::pair<std::string, std::string> land_from_prompt(const std::string& folder, std::string_view prompt_text) {
  auto text = landing_text(prompt_text);
  if (!text) return {"fail", "the prompt holds no landing text to land by"};
  if (auto landed = land(folder, *text); !landed) return {"fail", landed.error()};
  return {"pass", "landed " + text->branch + " on " + text->target};
}

}  // namespace qv_agent::fake
