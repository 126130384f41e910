/*
 * Makes, amends, undoes and squashes commits in a checkout, and for a commit over several
 * repositories in its submodules too. Each operation checks its input, holds the checkout, runs
 * git, and records the result on the streams while the checkout is still held. A commit over
 * several repositories works from the deepest submodule up to the top level, so that every parent
 * can commit the pointer to its child's new commit. It also opens and checks all the submodules
 * before the first commit. The JSON readers take a request as an object or as an array and report
 * faults as text.
 */
#include "qv_client_core/track/git_commits.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "qv_client_core/track/submodules.hpp"
#include "qv_git/commits.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/tree.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::git {
namespace {

namespace fs = std::filesystem;
using qv_git::Repo;

EngineError git_error(const qv_git::GitError& error) { return EngineError::git(error); }

// "/libs/a/" and "libs/a" become one key; an empty text or a lone "/" becomes the empty key, which
// stands for the top level.
std::string trimmed_key(std::string_view submodule) {
  while (submodule.starts_with('/')) submodule.remove_prefix(1);
  while (submodule.ends_with('/')) submodule.remove_suffix(1);
  return std::string(submodule);
}

// Depth of a key, counted by its slashes: "libs/a" has one and gives 2.
std::size_t segments(std::string_view key) { return static_cast<std::size_t>(std::ranges::count(key, '/')) + 1; }

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

EngineError branch_elsewhere(std::string_view key, std::string_view branch) {
  return EngineError::git(std::string(key) + " already has a branch " + std::string(branch) +
                          " somewhere else; name another branch");
}

// Whether `branch` can be made or taken at the submodule's HEAD; checked for
// every submodule before anything is committed.
EngineResult<void> branch_fits(const Repo& repo, std::string_view key, std::string_view branch) {
  // The full ref name keeps a tag or remote branch of the same name from being found instead.
  auto existing = repo.resolve("refs/heads/" + std::string(branch));
  if (!existing) return std::unexpected(git_error(existing.error()));
  // No such branch yet, so it can be made at HEAD.
  if (!*existing) return {};
  auto head = repo.head();
  if (!head) return std::unexpected(git_error(head.error()));
  // A branch that already points at HEAD can be taken without moving a file; one pointing anywhere
  // else would take the submodule off its commit.
  if (!*head || **head != **existing) return std::unexpected(branch_elsewhere(key, branch));
  return {};
}

// Writes one "created" entry for a new commit. `submodule` is empty for a commit in the top level.
EngineResult<void> record_created(qv_model::Locked<Engine>& engine, const Repo& repo, const std::string& stream,
                                  const std::string& sha, std::string_view message,
                                  const std::optional<std::string>& branch,
                                  const std::optional<std::string>& submodule, Run& run) {
  const qv_model::CommitObserved observed{.sha = sha, .subject = subject_of(message), .branch = branch,
                                          .relation = "created", .submodule = submodule,
                                          .identity = identity_of(repo, sha)};
  // The entry is built first, with its read of the repository, and the engine is locked just for
  // writing it.
  auto locked = engine.lock();
  if (auto recorded = locked->record(stream, observed, TxnId::new_(), run.now()); !recorded) {
    return std::unexpected(recorded.error());
  }
  return {};
}

EngineResult<std::string> commit_id(std::string_view text) {
  auto id = qv_git::Oid::parse(text);
  if (!id) return std::unexpected(EngineError::git(std::string(text) + " is not a commit id"));
  // Returns the parsed id's own text, not the caller's spelling.
  return id->text();
}

std::unexpected<std::string> wrong_type(const nlohmann::ordered_json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + qv_model::strict_json::describe(value) + ", expected " +
                         std::string(expected));
}

// The first item that is not a text ends the reading with an error naming what was found; no part
// of the list is returned.
std::expected<std::vector<std::string>, std::string> text_list(const nlohmann::ordered_json& value) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.is_string()) return wrong_type(item, "a string");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A null reads as no value, which is kept apart from an empty text.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::ordered_json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.get<std::string>();
}

std::expected<std::optional<std::vector<std::string>>, std::string> optional_list(
    const nlohmann::ordered_json& value) {
  // Null and an empty list stay different: for an amend, one means no list was given and the other
  // a list of no files.
  if (value.is_null()) return std::optional<std::vector<std::string>>();
  auto list = text_list(value);
  if (!list) return std::unexpected(list.error());
  return std::optional<std::vector<std::string>>(std::move(*list));
}

}  // namespace

// Sorts the chosen files by repository and adds each submodule's own path to its parent's list.
// With files chosen in libs/a and libs/a/deps/b, the submodules come out as libs/a/deps/b, libs/a;
// the list of libs/a gains "deps/b" and that of the top level gains "libs/a".
EngineResult<CommitOrder> commit_order(const std::vector<RepoPaths>& selections) {
  CommitOrder order;
  for (const RepoPaths& selection : selections) {
    // A selection without files names nothing to commit, so it must not create an entry.
    if (selection.paths.empty()) continue;
    auto& paths = order.paths[trimmed_key(selection.submodule)];
    // Two selections of the same submodule are merged, also when their slashes differ.
    paths.insert(paths.end(), selection.paths.begin(), selection.paths.end());
  }
  if (order.paths.empty()) return std::unexpected(EngineError::git("choose at least one file to commit"));
  for (const auto& [key, paths] : order.paths) {
    // The top level's empty key is kept out of the list; commit_repos adds it itself, at the end.
    if (!key.empty()) order.submodules.push_back(key);
  }
  // Most segments first, so a nested submodule is committed before the one that holds it. Keys of
  // equal depth keep their order.
  std::ranges::stable_sort(order.submodules, std::greater<>(), [](const std::string& key) { return segments(key); });
  const std::vector<std::string> keys = order.submodules;
  for (const std::string& key : order.submodules) {
    std::string parent;
    for (const std::string& other : keys) {
      // The longest chosen key above this one wins, so the nearest parent gets the pointer. The
      // slash keeps libs/ab from counting as part of libs/a.
      if (other.size() > parent.size() && key.starts_with(other + "/")) parent = other;
    }
    // For "libs/a/deps/b" under "libs/a", substr(7) gives "deps/b", the path as the parent sees
    // it. With no parent the entry goes to the top level and creates its list if need be, so the
    // top level is committed even when none of its own files was chosen.
    order.paths[parent].push_back(parent.empty() ? key : key.substr(parent.size() + 1));
  }
  return order;
}

// Puts a submodule that is on no branch onto `branch` without changing its commit, so the files
// waiting to be committed stay as they are.
EngineResult<void> on_branch(const Repo& repo, std::string_view key, std::string_view branch) {
  auto existing = repo.resolve("refs/heads/" + std::string(branch));
  if (!existing) return std::unexpected(git_error(existing.error()));
  if (!*existing) {
    // The new branch starts at HEAD, the commit the submodule already stands on.
    if (auto made = repo.switch_(branch, "HEAD"); !made) return std::unexpected(git_error(made.error()));
    return {};
  }
  auto head = repo.head();
  if (!head) return std::unexpected(git_error(head.error()));
  // The same test as in branch_fits, made again right before the switch because it is this step
  // that acts on it.
  if (!*head || **head != **existing) return std::unexpected(branch_elsewhere(key, branch));
  if (auto taken = repo.switch_(branch, std::nullopt); !taken) return std::unexpected(git_error(taken.error()));
  return {};
}

// Commits in the top level alone. Without `paths` it takes the repository's general commit; with
// them, just the listed files.
EngineResult<std::string> commit_paths(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                       std::string_view message, const std::optional<std::vector<std::string>>& paths,
                                       const std::optional<std::string>& stream, Run& run) {
  const std::string text(qv_model::utf8::trim(message));
  if (text.empty()) return std::unexpected(EngineError::empty_message());
  // An empty list is refused and not read as "no list", which would commit more than was chosen.
  if (paths && paths->empty()) return std::unexpected(EngineError::git("choose at least one file to commit"));
  // known_stream has its say through this callback before git runs, so its refusal leaves no
  // commit without a record.
  auto held = hold_checkout(engine, workspace, [&](Engine& locked) { return known_stream(locked, stream); });
  if (!held) return std::unexpected(held.error());
  const Repo& repo = held->repo;
  run.git_ran = true;
  auto made = paths ? repo.commit_paths(text, *paths) : repo.commit(text, true);
  if (!made) return std::unexpected(git_error(made.error()));
  // Without a stream the commit is made all the same, and no entry is written.
  if (stream) {
    auto branch = repo.branch();
    if (!branch) return std::unexpected(git_error(branch.error()));
    // The commit exists by now, so an error from the recording does not mean that nothing was
    // committed.
    if (auto recorded = record_created(engine, repo, *stream, made->text(), text, *branch, std::nullopt, run);
        !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return made->text();
}

EngineResult<std::vector<RepoCommitView>> commit_repos(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                                       std::string_view message,
                                                       const std::optional<std::string>& branch,
                                                       const std::vector<RepoPaths>& selections,
                                                       const std::optional<std::string>& stream, Run& run) {
  const std::string text(qv_model::utf8::trim(message));
  if (text.empty()) return std::unexpected(EngineError::empty_message());
  auto order = commit_order(selections);
  if (!order) return std::unexpected(order.error());
  // The page's name is judged as the new-branch field judges it, whether or
  // not a submodule turns out to need one: a name that is no branch's is refused, not passed over.
  const std::string name = branch ? std::string(qv_model::utf8::trim(*branch)) : std::string();
  if (!name.empty()) {
    if (auto named = qv_git::ops::refuse_bad_branch_name(name); !named) return std::unexpected(git_error(named.error()));
  }
  auto held = hold_checkout(engine, workspace, [&](Engine& locked) { return known_stream(locked, stream); });
  if (!held) return std::unexpected(held.error());
  const Repo& top = held->repo;
  // A key from the window names a submodule the checkout's index records,
  // nested ones through their parents, reached without a link: nothing else is
  // opened or committed. Each is opened, and its branch read, once.
  track::submodules::RecordedSubmodules recorded(top);
  std::map<std::string, Repo> subs;
  // Keeps the whole result of each read, errors included, for the commit loop to report.
  std::map<std::string, qv_git::Result<std::optional<std::string>>> on;
  for (const std::string& key : order->submodules) {
    // All the submodules are opened before any is committed, so one that cannot be opened stops
    // the call with nothing changed.
    auto sub = recorded.at(key);
    if (!sub) return std::unexpected(git_error(sub.error()));
    subs.emplace(key, std::move(*sub));
  }
  std::vector<std::string> detached;
  for (const std::string& key : order->submodules) {
    auto now_on = on.emplace(key, subs.at(key).branch()).first;
    // One whose branch cannot be read counts as on none here; committing in it says why.
    if (!now_on->second || !*now_on->second) detached.push_back(key);
  }
  if (!detached.empty()) {
    // A commit made on no branch would be reachable from the submodule's HEAD alone, so a name is
    // required.
    if (name.empty()) {
      return std::unexpected(EngineError::git("name a branch for the submodules on no branch: " + joined(detached)));
    }
    // Every submodule can take the branch before the first commit is made.
    for (const std::string& key : detached) {
      if (auto fits = branch_fits(subs.at(key), key, name); !fits) return std::unexpected(fits.error());
    }
  }

  // Set once every check has passed: a refusal above leaves it as it was.
  run.git_ran = true;
  std::vector<RepoCommitView> views;
  std::vector<std::string> keys = order->submodules;
  // The empty key goes last, because the top level commits the pointers its submodules have just
  // been given.
  if (order->paths.contains("")) keys.emplace_back();
  for (const std::string& key : keys) {
    const Repo& repo = key.empty() ? top : subs.at(key);
    // A submodule's commit moves it to no other branch, so its branch read before is the one after.
    std::optional<std::string> after;
    if (!key.empty()) {
      const auto& now_on = on.at(key);
      // The failed read that was counted as "on no branch" above is reported here, before anything
      // is committed in this submodule.
      if (!now_on) return std::unexpected(git_error(now_on.error()));
      after = *now_on;
      if (!after) {
        // Done before the commit, so that the commit lands on the branch.
        if (auto put = on_branch(repo, key, name); !put) return std::unexpected(put.error());
        after = name;
      }
    }
    auto made = repo.commit_paths(text, order->paths.at(key));
    if (!made) return std::unexpected(git_error(made.error()));
    if (key.empty()) {
      // The top level's branch is read after its commit, unlike the submodules', which were read
      // before the first one.
      auto top_on = repo.branch();
      if (!top_on) return std::unexpected(git_error(top_on.error()));
      after = std::move(*top_on);
    }
    // The record leaves the submodule out for the top level, while the view below gives it as an
    // empty text.
    std::optional<std::string> submodule;
    if (!key.empty()) submodule = key;
    if (stream) {
      if (auto recorded_made = record_created(engine, repo, *stream, made->text(), text, after, submodule, run);
          !recorded_made) {
        return std::unexpected(recorded_made.error());
      }
    }
    views.push_back({.submodule = key, .sha = made->text(), .branch = after});
  }
  return views;
}

EngineResult<AmendDone> amend_with(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                   const AmendPlan& plan, Run& run) {
  auto held = hold_checkout(engine, workspace);
  if (!held) return std::unexpected(held.error());
  const Repo& repo = held->repo;
  auto head = repo.head();
  if (!head) return std::unexpected(git_error(head.error()));
  if (!*head) return std::unexpected(EngineError::git("there is no commit to amend"));
  // Noted before the amend: afterwards HEAD names the new commit, and both the record and the undo
  // need the old one.
  const std::string was = (*head)->text();
  auto old = repo.log(was, 1);
  if (!old) return std::unexpected(git_error(old.error()));
  run.git_ran = true;
  std::optional<std::string_view> message;
  // A view into `plan`, which outlives the call. When it stays empty, no new message is passed on.
  if (plan.message) message = *plan.message;
  // The presence of `add` decides, not its length: an empty list still goes to amend_paths, and
  // `take_out` goes with it.
  auto amended = plan.add ? repo.amend_paths(message, *plan.add, plan.take_out) : repo.amend(message);
  if (!amended) return std::unexpected(git_error(amended.error()));
  auto views = linked(engine, repo, *old);
  if (auto recorded = record_rewrite(engine, repo, views, was, amended->text(), "amend", run); !recorded) {
    return std::unexpected(recorded.error());
  }
  // These two ids are what undo_amend takes to go back.
  return AmendDone{.sha = amended->text(), .was = was};
}

EngineResult<void> undo_amend(qv_model::Locked<Engine>& engine, std::string_view workspace,
                              std::string_view amended, std::string_view was, Run& run) {
  // Both ids are checked before the checkout is held, so a malformed one costs no git call.
  auto from = commit_id(amended);
  if (!from) return std::unexpected(from.error());
  auto to = commit_id(was);
  if (!to) return std::unexpected(to.error());
  auto held = hold_checkout(engine, workspace);
  if (!held) return std::unexpected(held.error());
  const Repo& repo = held->repo;
  // The amended commit is read before the undo takes it off the branch, so that its streams can be
  // found.
  auto old = repo.log(*from, 1);
  if (!old) return std::unexpected(git_error(old.error()));
  run.git_ran = true;
  if (auto undone = repo.undo_amend(*from, *to); !undone) return std::unexpected(git_error(undone.error()));
  auto views = linked(engine, repo, *old);
  // Recorded as a rewrite in the other direction: the amended commit is the old one, and the
  // earlier commit comes back as the new one.
  return record_rewrite(engine, repo, views, *from, *to, "amend", run);
}

// Folds several commits into one with the given message and returns the new head's id, whether or
// not a stream made any of them.
EngineResult<std::string> squash(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                 std::string_view target, std::string_view message, Run& run) {
  const std::string text(qv_model::utf8::trim(message));
  if (text.empty()) return std::unexpected(EngineError::empty_message());
  auto held = hold_checkout(engine, workspace);
  if (!held) return std::unexpected(held.error());
  const Repo& repo = held->repo;
  run.git_ran = true;
  auto squashed = repo.squash(target, text);
  if (!squashed) return std::unexpected(git_error(squashed.error()));
  const std::string head = squashed->head.text();
  // The squash itself reports which commits it replaced, and the streams to record on are found
  // from those.
  auto streams = rewritten_streams(engine, repo, linked(engine, repo, squashed->commits));
  if (!streams) return std::unexpected(streams.error());
  if (streams->empty()) return head;
  qv_model::Rewrite rewrite{.new_ = head, .subject = subject_of(text), .cause = "squash",
                            .identity = identity_of(repo, head)};
  // One rewrite holds all the replaced commits, so each stream gets a single entry for the squash
  // and not one per commit.
  for (const auto& commit : squashed->commits) rewrite.old.push_back(commit.sha);
  auto locked = engine.lock();
  // One time is shared by the entries of all the streams, while each has its own transaction id.
  const std::uint64_t now = run.now();
  for (const std::string& stream : *streams) {
    if (auto recorded = locked->record(stream, rewrite, TxnId::new_(), now); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return head;
}

std::expected<RepoPaths, std::string> RepoPaths::from_json(const nlohmann::ordered_json& value) {
  const nlohmann::ordered_json* submodule = nullptr;
  const nlohmann::ordered_json* paths = nullptr;
  if (value.is_array()) {
    // The array form is exactly [submodule, paths]; neither has a default.
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct RepoPaths with 2 elements");
    }
    submodule = &value[0];
    paths = &value[1];
  } else if (value.is_object()) {
    // Both keys are needed and the first one absent is named in the error. Other keys are not
    // looked at.
    for (const char* key : {"submodule", "paths"}) {
      if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
    }
    submodule = &value.at("submodule");
    paths = &value.at("paths");
  } else {
    return wrong_type(value, "struct RepoPaths");
  }
  if (!submodule->is_string()) return wrong_type(*submodule, "a string");
  auto list = text_list(*paths);
  if (!list) return std::unexpected(list.error());
  return RepoPaths{.submodule = submodule->get<std::string>(), .paths = std::move(*list)};
}

std::expected<AmendPlan, std::string> AmendPlan::from_json(const nlohmann::ordered_json& value) {
  // A default JSON value is null, so pointing at it makes a key left out read just like an
  // explicit null.
  static const nlohmann::ordered_json kNull;
  const nlohmann::ordered_json* message = &kNull;
  const nlohmann::ordered_json* add = &kNull;
  // Unlike the two above this starts as no pointer: a key left out keeps the plan's default, but
  // an explicit null goes to text_list and is refused.
  const nlohmann::ordered_json* take_out = nullptr;
  if (value.is_array()) {
    // Two elements are enough, since the third, `take_out`, may be left off the end.
    if (value.size() < 2 || value.size() > 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct AmendPlan with 3 elements");
    }
    message = &value[0];
    add = &value[1];
    if (value.size() == 3) take_out = &value[2];
  } else if (value.is_object()) {
    if (auto found = value.find("message"); found != value.end()) message = &*found;
    if (auto found = value.find("add"); found != value.end()) add = &*found;
    if (auto found = value.find("takeOut"); found != value.end()) take_out = &*found;
  } else {
    return wrong_type(value, "struct AmendPlan");
  }
  AmendPlan plan;
  auto read_message = optional_text(*message);
  if (!read_message) return std::unexpected(read_message.error());
  plan.message = std::move(*read_message);
  auto read_add = optional_list(*add);
  if (!read_add) return std::unexpected(read_add.error());
  plan.add = std::move(*read_add);
  if (take_out) {
    auto read_out = text_list(*take_out);
    if (!read_out) return std::unexpected(read_out.error());
    plan.take_out = std::move(*read_out);
  }
  return plan;
}

nlohmann::ordered_json to_json(const RepoCommitView& view) {
  // A commit on no branch gives a null under "branch", so the key is there in each case.
  return {{"submodule", view.submodule},
          {"sha", view.sha},
          {"branch", view.branch ? nlohmann::ordered_json(*view.branch) : nlohmann::ordered_json(nullptr)}};
}

nlohmann::ordered_json to_json(const AmendDone& done) { return {{"sha", done.sha}, {"was", done.was}}; }

}  // namespace qv_client_core::track::git
