#include "qv_client_core/track/plan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "qv_client_core/review/policy_source.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::track {
namespace {

using qv_git::Result;
using qv_git::ops::CommitInfo;
using qv_model::BranchHead;

// The pass memory: per stream, the key of its last planned changes and how many passes in a row brought them.
qv_model::Locked<std::map<std::string, std::pair<std::string, std::uint32_t>, std::less<>>>& passes() {
  static qv_model::Locked<std::map<std::string, std::pair<std::string, std::uint32_t>, std::less<>>> memory(
      kPassesLock);
  return memory;
}

qv_model::Locked<std::map<std::string, bool, std::less<>>>& branch_names() {
  static qv_model::Locked<std::map<std::string, bool, std::less<>>> names("branch names");
  return names;
}

// What a look that planned nothing for a stream saw, by checkout and stream.
struct Quiet {
  std::string head;  // empty when the branch was gone
  std::string target;
  std::optional<std::string> policy;
  bool personal = false;
  std::uint64_t generation = 0;
  friend bool operator==(const Quiet&, const Quiet&) = default;
};
qv_model::Locked<std::map<std::pair<std::string, std::string>, Quiet>>& quiet_streams() {
  static qv_model::Locked<std::map<std::pair<std::string, std::string>, Quiet>> quiet("quiet streams");
  return quiet;
}
std::atomic<bool> skip_quiet{true};

// How many streams' heads are recorded at once, beside the plan of the next.
constexpr std::size_t kHeadingsAtOnce = 2;

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first line of a message, without its line ending; none when empty.
std::optional<std::string> subject_of(const std::string& message) {
  std::string line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::map<std::string, std::string> rewrites(const qv_git::Repo& repo, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> patches;
  auto found = repo.patch_ids(ids);
  if (!found) return patches;  // only patch matching is lost
  for (auto& [id, patch] : *found) patches.emplace(std::move(id), std::move(patch));
  return patches;
}

// Missing commits matched to the new ones: one change per new commit, in order.
std::vector<engine::track::Change> match_rewrites(const qv_git::Repo& repo, const engine::track::Commits& commits,
                                                  const std::vector<std::string>& missing,
                                                  const std::vector<CommitInfo>& fresh) {
  std::vector<std::string> fresh_ids;
  for (const CommitInfo& commit : fresh) fresh_ids.push_back(commit.sha);
  // Recorded ids reach git only once they parse as object ids; another is left unmatched.
  std::vector<std::string> known;
  for (const std::string& id : missing) {
    if (qv_git::Oid::parse(id)) known.push_back(id);
  }
  const auto old_patches = rewrites(repo, known);
  const auto new_patches = rewrites(repo, fresh_ids);
  struct Group {
    std::vector<std::string> old;
    bool exact = true;
  };
  std::vector<Group> groups(fresh.size());
  for (const std::string& id : missing) {
    std::optional<std::size_t> into;
    bool exact = true;
    if (auto patch = old_patches.find(id); patch != old_patches.end()) {
      for (std::size_t i = 0; i < fresh.size() && !into; ++i) {
        auto other = new_patches.find(fresh[i].sha);
        if (other != new_patches.end() && other->second == patch->second) into = i;
      }
    }
    if (!into) {
      std::optional<std::string> subject;
      if (contains(known, id)) {
        auto message = repo.message(id);
        if (message) subject = subject_of(*message);
      }
      for (std::size_t i = 0; subject && i < fresh.size() && !into; ++i) {
        if (fresh[i].subject == *subject) into = i;
      }
      exact = false;
      // Unmatched commits fold into the newest new commit.
      if (!into) into = fresh.size() - 1;
    }
    groups[*into].old.push_back(id);
    if (!exact) groups[*into].exact = false;
  }
  std::vector<engine::track::Change> changes;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    Group& group = groups[i];
    if (group.old.empty()) {
      changes.push_back({engine::track::Change::Observed{fresh[i]}});
      continue;
    }
    // Old commits in the order the stream recorded them.
    std::vector<std::string> old;
    for (const std::string& id : commits.live) {
      if (contains(group.old, id)) old.push_back(id);
    }
    std::string cause = old.size() >= 2 ? "squash" : group.exact ? "rebase" : "amend";
    changes.push_back({engine::track::Change::Rewritten{std::move(cause), std::move(old), fresh[i]}});
  }
  return changes;
}

// The branch head to record, none when the branch has nothing of its own or the latest recorded says the same.
Result<std::optional<BranchHead>> planned_head(const qv_git::Repo& repo, const engine::track::Followed& stream,
                                               const std::string& target, const std::string& target_head,
                                               const qv_git::Oid& head, const review::GoverningPolicy& policy) {
  auto base = repo.merge_base(target_head, head.text());
  if (!base) return std::unexpected(base.error());
  if (!*base || **base == head) return std::optional<BranchHead>();
  BranchHead planned{.branch = stream.branch, .target = target, .head = head.text(), .base = (*base)->text(),
                     .policy = policy.policy, .personal_policy = policy.personal_policy};
  // A change of policy alone is a new head, so the review follows it.
  if (const auto& latest = stream.head;
      latest && std::tie(latest->first.head, latest->first.base, latest->first.branch, latest->first.target,
                         latest->first.policy, latest->first.personal_policy) ==
                    std::tie(planned.head, planned.base, planned.branch, planned.target, planned.policy,
                             planned.personal_policy)) {
    return std::optional<BranchHead>();
  }
  // Only a stream id's own form becomes part of a ref name.
  auto id = qv_model::StreamId::parse(stream.stream);
  if (!id) return std::optional<BranchHead>();
  // The record's writes are git's own processes; the trees and the fingerprint
  // are read meanwhile, through readers of their own.
  std::optional<Result<qv_git::Oid>> head_tree, base_tree;
  std::optional<Result<qv_git::fingerprint::Fingerprint>> fingerprint;
  std::optional<Result<qv_git::Oid>> kept;
  {
    std::jthread reading([&] {
      head_tree = repo.tree_of(planned.head);
      base_tree = repo.tree_of(planned.base);
      fingerprint = repo.fingerprint(**base, head);
    });
    kept = repo.record_head(qv_git::snapshot::heads_ref(id->to_string()), head, **base);
  }
  if (!*kept) return std::unexpected(kept->error());
  if (!*head_tree) return std::unexpected(head_tree->error());
  if (!*base_tree) return std::unexpected(base_tree->error());
  if (!*fingerprint) return std::unexpected(fingerprint->error());
  planned.head_tree = (*head_tree)->text();
  planned.base_tree = (*base_tree)->text();
  planned.fingerprint = (*fingerprint)->to_hex();
  return std::optional(std::move(planned));
}

// Adds the stream's record when its changes are still worth recording.
void decide(Plan& plan, const qv_git::Repo& repo, const engine::track::Followed& stream, const std::string& key,
            std::vector<engine::track::Change> changes) {
  if (!worth_recording(stream.stream, key, changes.size())) return;
  plan.records.push_back(with_patches(repo, stream.stream, stream.branch, std::move(changes)));
}

// The recorded base and fingerprint of the latest head, when they parse.
std::optional<std::string> recorded_base(const engine::track::Followed& stream) {
  if (!stream.head || !qv_git::Oid::parse(stream.head->first.base)) return std::nullopt;
  return stream.head->first.base;
}

}  // namespace

void plan_quiet_streams(bool skip) { skip_quiet = skip; }

bool checked_branch(const qv_git::Repo& repo, const std::string& name) {
  {
    auto names = branch_names().lock();
    if (auto found = names->find(name); found != names->end()) return found->second;
  }
  bool fine = !name.empty() && name.front() != '-' &&
              repo.output(repo.command({"check-ref-format", "--branch", name})).has_value();
  branch_names().lock()->insert_or_assign(name, fine);
  return fine;
}

bool worth_recording(std::string_view stream, std::string_view key, std::size_t changes) {
  auto memory = passes().lock();
  if (changes == 0) {
    if (auto found = memory->find(stream); found != memory->end()) memory->erase(found);
    return false;
  }
  auto found = memory->find(stream);
  if (found == memory->end() || found->second.first != key) {
    memory->insert_or_assign(std::string(stream), std::pair(std::string(key), std::uint32_t{1}));
    return true;
  }
  std::uint32_t& count = found->second.second;
  if (count < 3) ++count;
  else return false;
  if (count == 3) {
    std::fprintf(stderr, "watch: stream %.*s keeps changing while its branch and target stand still at %.*s; left alone\n",
                 static_cast<int>(stream.size()), stream.data(), static_cast<int>(key.size()), key.data());
    return false;
  }
  return true;
}

engine::track::StreamPlan with_patches(const qv_git::Repo& repo, std::string stream, std::string branch,
                                       std::vector<engine::track::Change> changes) {
  std::vector<std::string> ids;
  for (const engine::track::Change& change : changes) {
    if (const auto* seen = std::get_if<engine::track::Change::Observed>(&change.value)) ids.push_back(seen->commit.sha);
    if (const auto* rewritten = std::get_if<engine::track::Change::Rewritten>(&change.value))
      ids.push_back(rewritten->commit.sha);
    if (const auto* landed = std::get_if<engine::track::Change::Landed>(&change.value)) ids.push_back(landed->onto.sha);
  }
  return engine::track::StreamPlan{std::move(stream), std::move(branch), std::move(changes), rewrites(repo, ids)};
}

Result<Plan> plan(const engine::track::Checkout& checkout, const std::vector<engine::track::Followed>& followed,
                  std::optional<std::string> personal) {
  Plan plan;
  if (!checkout.target || followed.empty()) return plan;
  const std::string& target = *checkout.target;
  const qv_git::Repo& repo = checkout.repo;
  auto policy = review::governing_policy(repo, target, std::move(personal));
  if (!policy) return std::unexpected(policy.error());
  auto target_head = repo.resolve(target);
  if (!target_head) return std::unexpected(target_head.error());
  // Without a target commit nothing can be measured against it.
  if (!*target_head) return plan;
  // Ranges are built of resolved ids only.
  const std::string target_text = (*target_head)->text();

  auto refs = engine::track::refs_of(checkout);
  if (!refs) return std::unexpected(refs.error());
  const std::string root = repo.root().string();

  // A head's record is git's writes and reads of their own, which need nothing
  // the plan of its stream or of the next reads: a few are made while the plan
  // goes on, and taken into it in the order of the streams.
  struct Heading {
    const engine::track::Followed* stream;
    std::pair<std::string, std::string> key;
    Quiet now;
    qv_git::Oid head;
    bool recorded = false;  // the stream's plan added a record
    std::optional<Result<std::optional<BranchHead>>> planned;
    std::jthread making;
  };
  std::list<Heading> headings;
  auto take_heading = [&]() -> Result<void> {
    Heading& first = headings.front();
    first.making.join();
    if (!*first.planned) return std::unexpected(first.planned->error());
    const bool planned = first.planned->value().has_value();
    if (planned) plan.heads.emplace_back(first.stream->stream, std::move(*first.planned->value()));
    {
      auto quiet = quiet_streams().lock();
      if (!planned && !first.recorded) {
        quiet->insert_or_assign(first.key, first.now);
      } else {
        quiet->erase(first.key);
      }
    }
    headings.pop_front();
    return {};
  };

  for (const engine::track::Followed& stream : followed) {
    // A branch name from a record reaches git only once git takes it as one.
    if (!checked_branch(repo, stream.branch)) continue;
    const engine::track::Commits& commits = stream.commits;
    auto found = refs->find("refs/heads/" + stream.branch);
    if (!found) return std::unexpected(found.error());
    const std::optional<qv_git::Oid> tip = std::move(*found);
    const Quiet now{tip ? tip->text() : std::string(), target_text, policy->policy, policy->personal_policy,
                    stream.generation};
    const std::pair key(root, stream.stream);
    if (skip_quiet) {
      auto quiet = quiet_streams().lock();
      auto last = quiet->find(key);
      if (last != quiet->end() && last->second == now) continue;
    }
    const std::size_t heads_before = plan.heads.size();
    const std::size_t records_before = plan.records.size();
    // Quiet unless this stream's plan below adds a head or a record.
    auto remember = [&] {
      auto quiet = quiet_streams().lock();
      if (plan.heads.size() == heads_before && plan.records.size() == records_before) {
        quiet->insert_or_assign(key, now);
      } else {
        quiet->erase(key);
      }
    };
    if (!tip) {
      // Gone here: perhaps it landed before it went.
      std::optional<std::string> fingerprint;
      if (stream.head) fingerprint = stream.head->first.fingerprint;
      auto landed = landed_elsewhere(repo, commits, commits.live, target_text, recorded_base(stream), fingerprint);
      if (!landed) return std::unexpected(landed.error());
      decide(plan, repo, stream, "gone " + target_text, std::move(*landed));
      remember();
      continue;
    }
    const qv_git::Oid& head = *tip;
    // The head's record is git's writes and reads of their own, which need nothing read below.
    if (headings.size() >= kHeadingsAtOnce) {
      if (auto taken = take_heading(); !taken) return std::unexpected(taken.error());
    }
    Heading& heading = headings.emplace_back(Heading{.stream = &stream, .key = key, .now = now, .head = head});
    heading.making = std::jthread([&repo, &target, &target_text, &policy, &heading] {
      heading.planned = planned_head(repo, *heading.stream, target, target_text, heading.head, *policy);
    });
    auto branch_commits = repo.commits_since(target_text, head.text(), kBranchCommits);
    if (!branch_commits) return std::unexpected(branch_commits.error());
    std::vector<std::string> on_branch;
    std::vector<CommitInfo> fresh;
    for (const CommitInfo& commit : *branch_commits) {
      on_branch.push_back(commit.sha);
      if (!contains(commits.live, commit.sha) && !commits.superseded.contains(commit.sha)) fresh.push_back(commit);
    }
    std::vector<engine::track::Change> changes;
    std::vector<std::string> missing;
    for (const std::string& id : commits.live) {
      if (contains(on_branch, id)) continue;
      // Recorded ids are parsed before git sees them; one that does not parse is simply gone.
      auto parsed = qv_git::Oid::parse(id);
      bool merged = false;
      if (parsed) {
        auto ancestor = repo.is_ancestor(parsed->text(), target_text);
        if (!ancestor) return std::unexpected(ancestor.error());
        merged = *ancestor;
      }
      if (merged) {
        changes.push_back({engine::track::Change::Merged{id}});
        continue;
      }
      // Past the commits one look reads, a commit still under the head is not gone.
      if (parsed && branch_commits->size() >= kBranchCommits) {
        auto under = repo.is_ancestor(parsed->text(), head.text());
        if (!under) return std::unexpected(under.error());
        if (*under) continue;
      }
      missing.push_back(id);
    }
    if (!missing.empty()) {
      auto landed = landed_elsewhere(repo, commits, missing, target_text, std::nullopt, std::nullopt);
      if (!landed) return std::unexpected(landed.error());
      for (engine::track::Change& change : *landed) {
        for (const std::string& id : std::get<engine::track::Change::Landed>(change.value).old) std::erase(missing, id);
        changes.push_back(std::move(change));
      }
    }
    if (missing.empty()) {
      for (const CommitInfo& commit : fresh) changes.push_back({engine::track::Change::Observed{commit}});
    } else if (fresh.empty()) {
      for (const std::string& id : missing) changes.push_back({engine::track::Change::Dropped{id}});
    } else {
      for (engine::track::Change& change : match_rewrites(repo, commits, missing, fresh))
        changes.push_back(std::move(change));
    }
    if (changes.empty() && !commits.live.empty()) {
      std::optional<std::string> fingerprint;
      if (stream.head && stream.head->first.head == head.text()) fingerprint = stream.head->first.fingerprint;
      auto landed = landed_elsewhere(repo, commits, commits.live, target_text, recorded_base(stream), fingerprint);
      if (!landed) return std::unexpected(landed.error());
      changes = std::move(*landed);
    }
    decide(plan, repo, stream, head.text() + " " + target_text, std::move(changes));
    heading.recorded = plan.records.size() != records_before;
  }
  while (!headings.empty()) {
    if (auto taken = take_heading(); !taken) return std::unexpected(taken.error());
  }
  return plan;
}

}  // namespace qv_client_core::track
