/*
 * Takes a queued stream one step further toward landing per call: it builds a candidate commit,
 * waits for that commit's checks, then fast-forwards the target to it. A call first makes sure
 * that this computer may act and holds the lease, then decides from the queue entry, the target's
 * head and the review whether to record a landing, leave the queue, wait, build or land. What
 * carries over between calls is the queue entry and the published candidate branch, so a deferred
 * step is simply taken again later. An entry with another ahead of it is built on that one's
 * candidate, and only the first in the queue moves the target.
 */
#include "qv_client_core/land/queue/builder.hpp"

#include <algorithm>
#include <cctype>
#include <ranges>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/history/identity.hpp"
#include "qv_client_core/land/queue/handback.hpp"
#include "qv_client_core/land/landings.hpp"
#include "qv_client_core/land/queue/lease.hpp"
#include "qv_client_core/review/policy_source.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/queue.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_client_core/track/plan.hpp"
#include "qv_client_core/track/submodule_rebase.hpp"
#include "qv_client_core/track/submodules.hpp"
#include "qv_git/replay.hpp"

namespace qv_client_core::land::queue {
namespace {

using engine::sync::SyncError;
using engine::sync::SyncResult;
using qv_sync::wire::QueueAction;
using qv_sync::wire::QueueEntry;

SyncError git_failure(const qv_git::GitError& error) { return SyncError::engine_failure(EngineError::git(error)); }

// Whether the place may build, push and delete its candidate branch on the shared origin: a prefix of its own
// that names no branch the team works on.
std::optional<std::string> candidate_problem(const Place& place) {
  const std::string candidate = place.candidate_branch();
  const std::string& prefix = place.queue_rules.branch_prefix;
  // Publishing overwrites the candidate branch, so a name equal to the target or to the stream's
  // own branch would replace real work. A prefix "queue" is refused for want of the slash;
  // "queue/" passes that test.
  if (prefix.empty() || !prefix.ends_with('/') || candidate == place.target_branch || candidate == place.branch ||
      !track::checked_branch(place.repo, candidate)) {
    return "the queue's branch prefix “" + prefix + "” makes the candidate branch “" + candidate +
           "”, which the queue may not build on: the prefix ([queue] branch_prefix) must end in “/” and the name must "
           "be a branch of its own";
  }
  return std::nullopt;
}

// Sets a local branch to `commit` only while it still holds what it held just before.
qv_git::Result<void> set_local_branch(const qv_git::Repo& repo, const std::string& branch, const qv_git::Oid& commit) {
  // For a branch that does not exist yet this holds no commit, and that absence is passed on as
  // the expected old value.
  auto before = repo.resolve("refs/heads/" + branch);
  if (!before) return std::unexpected(before.error());
  return repo.update_ref("refs/heads/" + branch, commit, *before);
}

// Publishes `commit` on `branch`: force-pushed to `remote`, or a local branch without one.
qv_git::Result<void> publish(const qv_git::Repo& repo, const std::optional<std::string>& remote,
                             const std::string& branch, const qv_git::Oid& commit) {
  if (remote) return qv_git::replay::push_branch(repo, *remote, commit.text(), branch);
  return set_local_branch(repo, branch, commit);
}

std::string ahead_name(const std::optional<QueueEntry>& ahead) { return ahead ? stream_name(*ahead) : std::string(); }

}  // namespace

// Lets through only a full object id in lower case, 40 digits for SHA-1 or 64 for SHA-256; a short
// id such as "3fa9c1e" gives none. Ids are compared below as plain strings, where a short or
// upper-case form of the same commit would count as a different one.
std::optional<std::string> commit_id(const std::optional<std::string>& text) {
  if (!text || (text->size() != 40 && text->size() != 64)) return std::nullopt;
  // The cast is needed because isdigit has undefined behaviour for negative values, which a plain
  // char can hold for bytes outside ASCII.
  const bool hex = std::ranges::all_of(*text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
  return hex ? text : std::nullopt;
}

// The text is only tested, not rewritten, so it goes on in the spelling it came in.
std::optional<std::string> stream_id(const std::optional<std::string>& text) {
  if (!text || !qv_model::Uuid::parse(*text)) return std::nullopt;
  return text;
}

std::string stream_name(const QueueEntry& entry) {
  return entry.title.empty() ? std::string("the stream") : "“" + entry.title + "”";
}

SyncResult<QueueStep> advance(qv_model::Locked<Engine>& engine, std::string_view stream) {
  auto found = place(engine, stream);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->helping) {
    // A log that cannot be read or that has no head leaves this empty, and the policy test below
    // then defers instead of building. The lock is let go before git reads the policy.
    std::optional<qv_model::BranchHead> head;
    {
      auto locked = engine.lock();
      if (auto log = locked->log(stream)) {
        if (auto latest = engine::review::latest_head(**log)) head = std::move(latest->first);
      }
    }
    if (head && head->personal_policy) {
      return QueueStep::deferred("it goes by its author's own policy, whose checks only the author's computer runs");
    }
    // The queue checks' instructions come from the teammate's event but run with this computer's agent and git:
    // only while they are the project's own, as its target reads here.
    auto here = review::governing_policy(found->repo, found->target, std::nullopt);
    if (!head || !here || here->policy != head->policy) {
      return QueueStep::deferred("the policy recorded with its head is not the policy of " + found->target +
                                 " here, so this computer does not run its queue checks");
    }
  }
  auto made = client(engine);
  if (!made) return std::unexpected(std::move(made.error()));
  auto listing = sync::fetch_queue(*made, found->project, found->target);
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto at = std::ranges::find(listing->entries, stream, &QueueEntry::stream);
  // A stream missing from the listing has nothing to do here, which is a normal outcome and no
  // error.
  if (at == listing->entries.end()) return QueueStep::idle();
  // Only the direct neighbour matters. With A, B and C listed, C is built on B's candidate, which
  // already contains A's, so C needs no knowledge of A.
  std::optional<QueueEntry> ahead;
  if (at != listing->entries.begin()) ahead = *std::prev(at);
  // Claimed only after the stream was found in the listing, so that a stream outside the queue
  // takes no lease. Everything that changes the queue or the repository comes after this point.
  auto lease = claim(engine, stream);
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (!lease->mine) {
    return QueueStep::deferred((lease->holder ? *lease->holder + "'s computer" : std::string("another computer")) +
                               " works on it in the queue");
  }
  Turn turn{.engine = engine, .client = *made, .place = *found, .stream = std::string(stream), .entry = *at,
            .ahead = std::move(ahead)};
  return turn.step();
}

// The tests run in a fixed order: a landing already done, then readiness, then the queued head,
// and last the base that decides between building and checking.
SyncResult<QueueStep> Turn::step() {
  if (!place.remote.empty()) {
    if (auto fetched = place.repo.fetch_remote(place.remote); !fetched) {
      // A remote that cannot be reached is a passing trouble, so the stream keeps its place in the
      // queue.
      return QueueStep::deferred("cannot reach " + place.remote + ": " + fetched.error().text());
    }
  }
  auto target = place.repo.resolve(place.target);
  if (!target) return std::unexpected(git_failure(target.error()));
  if (!*target) return std::unexpected(SyncError::message(place.target + " is not in the checkout"));
  const std::string target_head = (*target)->text();

  const auto candidate = commit_id(entry.candidate);
  // A candidate the target already contains has landed, though an earlier call may have stopped
  // before recording it. This comes before the readiness test, which could otherwise send a landed
  // stream out of the queue as no longer ready.
  if (candidate && !ahead && place.repo.has_commit(*candidate)) {
    auto contained = place.repo.is_ancestor(*candidate, target_head);
    if (!contained) return std::unexpected(git_failure(contained.error()));
    if (*contained) return landed(engine, client, place, stream, entry, *candidate);
  }

  auto status = review::review_status(*engine.lock(), stream, now_ms());
  if (!status) return std::unexpected(SyncError::engine_failure(std::move(status.error())));
  // Readiness is asked again at each step, since an approval or check may have changed since the
  // stream was queued.
  if (!status->ready) {
    std::vector<std::string> failing;
    for (const review::GateView& gate : status->gates) {
      if (gate.state != "pass") failing.push_back(gate.detail ? gate.label + ": " + *gate.detail : gate.label);
    }
    return leave_for(engine, client, place, stream, fmt::format("It is no longer ready: {}", fmt::join(failing, " ")), std::nullopt);
  }
  // The queue lands the commit it was given. If the review's latest head is another one, or there
  // is none, the stream leaves instead of landing commits nobody queued.
  if (!status->head || status->head->head != entry.head) {
    return leave_for(engine, client, place, stream,
                     "The branch got commits after it was queued. Queue it again once they are reviewed.", std::nullopt);
  }

  // The first in the queue is built on the target's head, any other on the candidate ahead of it.
  // That candidate must be known and present here first; until then the step is deferred.
  std::string base = target_head;
  std::optional<std::string> after;
  if (ahead) {
    const auto ahead_candidate = commit_id(ahead->candidate);
    if (!ahead_candidate) return QueueStep::deferred(stream_name(*ahead) + " ahead of it has no candidate yet");
    if (!place.repo.has_commit(*ahead_candidate)) return QueueStep::deferred("fetching the candidate of " + stream_name(*ahead));
    base = *ahead_candidate;
    after = stream_id(ahead->stream);
  }
  // A candidate stays good while its base is unchanged. Say the target is at T, A's candidate A1
  // is built on T and B's on A1. Once A lands, the target itself is A1, so B's base still matches
  // and its checks count. If A leaves instead, B's base becomes the target's head, which differs
  // from A1, and B is built again.
  if (const auto built_on = commit_id(entry.base); candidate && built_on && *built_on == base) {
    return when_green(status->checks, base, *candidate);
  }
  return build(base, after);
}

// Replays the queued commits onto the base, submodules first, because the commits of the outer
// repository must point to the replayed submodule commits. The queue hears of the candidate only
// after it is published, so that other computers can fetch what the entry names.
SyncResult<QueueStep> Turn::build(const std::string& base, const std::optional<std::string>& after) {
  if (auto problem = candidate_problem(place)) return leave_for(engine, client, place, stream, *problem, std::nullopt);
  // The commit comes from the queue entry, not from the branch, so that work added to the branch
  // meanwhile does not slip in.
  const auto head = commit_id(entry.head);
  if (!head) return leave_for(engine, client, place, stream, "the queue lists no commit it was queued with", std::nullopt);
  // The fork point is taken against the target even when the base is a candidate. For a branch
  // that left the target at M2 and added X and Y, just X and Y are replayed onto the base.
  auto fork = place.repo.merge_base(place.target, *head);
  if (!fork) return std::unexpected(git_failure(fork.error()));
  if (!*fork) return std::unexpected(SyncError::message("the branch has nothing in common with " + place.target));
  const std::string fork_point = (*fork)->text();
  const std::string onto = ahead ? stream_name(*ahead) + " ahead of it" : place.target + " as it is now";
  const std::string candidate_branch = place.candidate_branch();

  // The conflict goes back to the stream's agent with what it waits for.
  auto hand_back = [&](const std::vector<std::string>& files) -> SyncResult<QueueStep> {
    // With a stream ahead, the record also carries the target's present commit and that stream's
    // id. The requeue code waits by them until the target has moved, or ends the wait if the
    // stream ahead left without landing. Without one the conflict is with the target itself and
    // can be resolved at once, so the files suffice.
    qv_model::QueueConflict conflict{.files = files};
    if (ahead) {
      auto now = place.repo.resolve(place.target);
      if (!now) return std::unexpected(git_failure(now.error()));
      if (*now) conflict.target_was = (*now)->text();
      if (!ahead->title.empty()) conflict.with = ahead->title;
      conflict.with_stream = stream_id(ahead->stream);
    }
    const std::string timing = ahead ? "once " + stream_name(*ahead) + " lands" : std::string("now");
    std::string reason = "Its commits conflict with " + onto + " in " + fmt::format("{}", fmt::join(files, ", ")) +
                         ". Its agent rebases the branch and resolves them " + timing +
                         "; it comes back into the queue once reviewers approve the resolution.";
    return leave_for(engine, client, place, stream, std::move(reason), std::move(conflict));
  };

  auto subs = track::submodules::sub_rebases(place.repo, fork_point, *head, base, true);
  if (!subs) return leave_for(engine, client, place, stream, subs.error(), std::nullopt);
  qv_git::replay::Plans pointers;
  for (track::submodules::SubRebase& sub : *subs) {
    // A submodule with no commit to go onto is not replayed and gets an empty plan.
    if (!sub.onto) {
      pointers[sub.path] = qv_git::replay::PointerPlan{};
      continue;
    }
    auto sub_fork = sub.repo.merge_base(sub.commit, *sub.onto);
    if (!sub_fork) return std::unexpected(git_failure(sub_fork.error()));
    // Unlike in the outer repository, a missing common commit is no error here; the replay is then
    // given no fork point.
    const std::string from = *sub_fork ? (*sub_fork)->text() : std::string();
    auto replayed = qv_git::replay::replay_commits(sub.repo, from, sub.commit, *sub.onto);
    if (!replayed) return std::unexpected(git_failure(replayed.error()));
    if (auto* conflict = std::get_if<qv_git::replay::Conflict>(&*replayed)) {
      std::vector<std::string> files;
      // Paths are made relative to the outer repository: "src/a.c" in the submodule "libs/core" is
      // reported as "libs/core/src/a.c".
      for (const std::string& path : conflict->paths) files.push_back(sub.path + "/" + path);
      return hand_back(files);
    }
    const auto& done = std::get<qv_git::replay::Done>(*replayed);
    auto remote = sub.repo.remote();
    if (!remote) return std::unexpected(git_failure(remote.error()));
    const std::optional<std::string> sub_remote = *remote ? std::optional((*remote)->first) : std::nullopt;
    if (auto published = publish(sub.repo, sub_remote, candidate_branch, done.tip); !published) {
      return std::unexpected(git_failure(published.error()));
    }
    // The two lists run in step: the same index names a commit before and after its replay, from
    // which the plan can turn old pointers into new ones.
    std::vector<std::string> old;
    std::vector<std::string> new_;
    for (const auto& [source, made] : done.commits) {
      old.push_back(source);
      new_.push_back(made);
    }
    pointers[sub.path] = track::submodules::plan_of(old, new_, done.tip.text());
  }

  // This comes after the loop, since it needs the pointer plans of all submodules to rewrite the
  // pointers while replaying.
  auto replayed = qv_git::replay::replay_commits_with_pointers(place.repo, fork_point, *head, base, pointers);
  if (!replayed) return std::unexpected(git_failure(replayed.error()));
  if (auto* conflict = std::get_if<qv_git::replay::Conflict>(&*replayed)) return hand_back(conflict->paths);
  const qv_git::Oid made = std::get<qv_git::replay::Done>(*replayed).tip;
  const std::optional<std::string> remote = place.remote.empty() ? std::nullopt : std::optional(place.remote);
  if (auto published = publish(place.repo, remote, candidate_branch, made); !published) {
    return std::unexpected(git_failure(published.error()));
  }

  auto told = tell(client, stream,
                   QueueAction{QueueAction::Candidate{.candidate = made.text(), .base = base, .after = after,
                                                      .branch = candidate_branch}});
  if (!told) {
    // A refusal is an answer about this candidate, not a breakdown, so the step is deferred and
    // the next one starts from a fresh listing. Other failures go up as errors.
    if (told.error().kind() == SyncError::Kind::Refused) return QueueStep::deferred(told.error().detail());
    return std::unexpected(std::move(told.error()));
  }
  if (auto synced = sync::sync_one(engine, stream); !synced) return std::unexpected(std::move(synced.error()));
  return QueueStep::built(made.text());
}

// Reports a candidate green once its checks pass, and goes on to land it in the same call if
// nothing is ahead. It expects that the candidate was built on exactly this base.
SyncResult<QueueStep> Turn::when_green(const std::vector<review::CheckView>& checks, const std::string& base,
                                       const std::string& candidate) {
  bool running = false;
  for (const review::CheckView& check : checks) {
    // Only required checks run for the queue count. If there are none, the loop finds nothing
    // running and the candidate is green at once.
    if (check.run != "queue" || !check.required) continue;
    // A failure ends the wait even if an earlier check in the list is still running, since the
    // candidate cannot pass any more.
    if (check.state == "fail") {
      return leave_for(engine, client, place, stream, "Check " + check.name + " failed: " + check.summary.value_or(""),
                       std::nullopt);
    }
    // Any state other than "pass" or "fail" counts as still running, so an unfamiliar one holds
    // the landing back.
    if (check.state != "pass") running = true;
  }
  if (running) return QueueStep::deferred("its queue checks are running");

  // Green is announced only while the entry does not say so yet. A stream with another ahead stops
  // in either branch, so below this block nothing is ahead and the base is the target's head as
  // this step read it.
  if (entry.state != "green") {
    auto told = tell(client, stream, QueueAction{QueueAction::Green{.candidate = candidate}});
    if (!told) return std::unexpected(std::move(told.error()));
    if (auto synced = sync::sync_one(engine, stream); !synced) return std::unexpected(std::move(synced.error()));
    if (ahead) return QueueStep::green();
  } else if (ahead) {
    return QueueStep::deferred("green; waits for " + ahead_name(ahead) + " ahead of it to land");
  }

  auto landings = land::submodule_landings(place.repo, base, candidate, true);
  if (!landings) return std::unexpected(git_failure(landings.error()));
  // A submodule that needs a rebase makes the candidate outdated even though the outer base has
  // not moved, so it is built again on the same base, with no stream named ahead.
  if (std::ranges::any_of(*landings, [](const auto& sub) { return sub.state == land::LandingState::Rebase; })) {
    return build(base, std::nullopt);
  }
  for (const land::SubmoduleLanding& sub : *landings) {
    if (auto blocker = sub.blocker()) return leave_for(engine, client, place, stream, *blocker, std::nullopt);
  }
  // Submodules land before the outer repository, so that the target does not come to point at
  // commits their branches lack. A failure here leaves the outer target untouched and is tried
  // again later.
  if (auto subs = land::land_submodules(place.repo, *landings); !subs) return QueueStep::deferred(subs.error());

  // Held from before the target moves until the landing is recorded.
  std::optional<track::CheckoutLocks::Hold> held = track::checkout_locks().hold(place.repo.root());
  // Trouble in any of the ways to move the target is gathered here instead of returned, so that
  // all of them share the handling below.
  std::optional<std::string> refusal;
  if (!place.remote.empty()) {
    auto pushed = place.repo.push_fast_forward(place.remote, candidate, place.target_branch, base);
    if (!pushed) refusal = pushed.error().text();
  } else {
    auto branch = place.repo.branch();
    auto new_id = qv_git::Oid::parse(candidate);
    auto old_id = qv_git::Oid::parse(base);
    if (!branch) {
      refusal = branch.error().text();
    } else if (!new_id || !old_id) {
      refusal = "the candidate or its base is not a commit id";
    } else if (*branch && **branch == place.target_branch) {
      // With the target checked out, a bare ref update would leave the files behind, so git merges
      // to move both. The merge is given no expected old commit, so the head is compared with the
      // base by hand first. When another branch is checked out, the ref update carries the base as
      // its old value instead.
      auto now = place.repo.head();
      if (!now) {
        refusal = now.error().text();
      } else if (!*now || (*now)->text() != base) {
        refusal = "the target moved";
      } else if (auto merged = place.repo.merge_fast_forward(candidate); !merged) {
        refusal = merged.error().text();
      }
    } else if (auto updated = place.repo.update_ref("refs/heads/" + place.target_branch, *new_id, *old_id); !updated) {
      refusal = updated.error().text();
    }
  }
  if (refusal) {
    held.reset();
    if (!place.remote.empty()) (void)place.repo.fetch_remote(place.remote);
    // Reading the target again tells a race from a real refusal. If it no longer equals the base,
    // someone landed in between; the next step sees a new base and builds again. If it still does,
    // trying again would meet the same refusal, so the stream leaves.
    auto now = place.repo.resolve(place.target);
    if (now && *now && (*now)->text() != base) {
      return QueueStep::deferred(place.target + " moved while landing; it builds again");
    }
    const std::string who = place.remote.empty() ? std::string("The repository") : place.remote;
    return leave_for(engine, client, place, stream,
                     who + " refused the fast-forward, so nothing landed. Its " + place.target_branch +
                         " may be protected against direct pushes. What it said: " + *refusal,
                     std::nullopt);
  }
  // The checkout lock is handed over, not released and taken again, so nobody else gets in between
  // the move of the target and its record.
  return landed(engine, client, place, stream, entry, candidate, std::move(held));
}

// The queue is told first; if that fails, the candidate is still in place and the step can be
// repeated whole.
SyncResult<QueueStep> leave_for(qv_model::Locked<Engine>& engine, sync::Client& client, const Place& place,
                                std::string_view stream, std::string reason,
                                std::optional<qv_model::QueueConflict> conflict) {
  // The reason is copied here because it is returned to the caller at the end.
  auto told = tell(client, stream, QueueAction{QueueAction::Leave{.reason = reason, .conflict = std::move(conflict)}});
  if (!told) return std::unexpected(std::move(told.error()));
  drop_candidate(place, std::nullopt);
  // The conflict is adopted from the stream's log, so this pass has to run before the adoption. A
  // computer that is only helping skips the adoption, which deals with its own streams.
  if (auto synced = sync::sync_one(engine, stream); !synced) return std::unexpected(std::move(synced.error()));
  if (!place.helping) (void)adopt_conflicts(engine);
  return QueueStep::left(std::move(reason));
}

// Records a landing whose commits the target already holds, either right after the move, with the
// lock passed in, or on a later call that finds the candidate contained, where it takes the lock
// itself.
SyncResult<QueueStep> landed(qv_model::Locked<Engine>& engine, sync::Client& client, const Place& place,
                             std::string_view stream, const QueueEntry& entry, const std::string& candidate,
                             std::optional<track::CheckoutLocks::Hold> held) {
  if (!held) held.emplace(track::checkout_locks().hold(place.repo.root()));
  auto told = tell(client, stream, QueueAction{QueueAction::Landed{.sha = candidate}});
  if (!told) return std::unexpected(std::move(told.error()));

  // Without a recorded base the target holds the candidate already, and nothing is listed.
  const std::string from = commit_id(entry.base).value_or(place.target);
  auto commits = place.repo.commits_since(from, candidate, 10000);
  if (!commits) return std::unexpected(git_failure(commits.error()));
  std::vector<std::string> ids;
  for (const auto& commit : *commits) ids.push_back(commit.sha);
  auto identities = history::identity::identities(place.repo, ids);
  if (!identities) return std::unexpected(git_failure(identities.error()));
  {
    // One hold of the engine lock covers reading the log and writing the records, so that no other
    // landing record slips in between. The slower git reads are done beforehand.
    auto locked = engine.lock();
    auto log = locked->log(stream);
    if (!log) return std::unexpected(SyncError::engine_failure(std::move(log.error())));
    // A landing found meanwhile (a pass whose announcement failed) is not recorded twice.
    const engine::track::Commits known = engine::track::commits_of(**log);
    const std::vector<std::string>& own = known.live;
    const std::uint64_t at = now_ms();
    const std::size_t n = commits->size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& commit = (*commits)[i];
      std::vector<std::string> old;
      // Equal counts are paired by position: live a, b, c and landed x, y, z give a to x, b to y,
      // c to z. Otherwise no pairing is certain, so the last landed commit stands for all: with
      // only x and y landed, a, b and c all go to y and x gets no rewrite.
      if (own.size() == n) {
        old.push_back(own[i]);
      } else if (i + 1 == n) {
        old = own;
      }
      std::optional<qv_model::CommitIdentity> identity;
      if (auto found = identities->find(commit.sha); found != identities->end()) identity = found->second;
      if (!old.empty()) {
        qv_model::Rewrite rewrite{.old = std::move(old), .new_ = commit.sha, .subject = commit.subject, .cause = "queue",
                                  .identity = identity};
        if (auto recorded = locked->record(stream, rewrite, qv_model::TxnId::new_(), at); !recorded) {
          return std::unexpected(SyncError::engine_failure(std::move(recorded.error())));
        }
      }
      if (known.merged.contains(commit.sha)) continue;
      qv_model::CommitObserved observed{.sha = commit.sha, .subject = commit.subject, .branch = place.target_branch,
                                        .relation = "merged", .submodule = std::nullopt, .identity = identity};
      if (auto recorded = locked->record(stream, observed, qv_model::TxnId::new_(), at); !recorded) {
        return std::unexpected(SyncError::engine_failure(std::move(recorded.error())));
      }
    }
  }

  const auto queued = commit_id(entry.head);
  // The author's own branch follows to the landed commits; a helping computer leaves its branches
  // alone.
  if (!place.helping) {
    auto branch = place.repo.branch();
    if (!branch) return std::unexpected(git_failure(branch.error()));
    if (*branch && **branch == place.branch) {
      // The submodule pointers are read before the reset, which changes them. Submodules are
      // brought along only if the reset worked; git refuses one that would overwrite uncommitted
      // changes.
      const track::submodules::Pointers before = track::submodules::in_step(place.repo);
      if (qv_git::replay::reset_keep(place.repo, candidate)) (void)track::submodules::follow(place.repo, before, "");
    } else if (auto new_id = qv_git::Oid::parse(candidate); new_id && queued) {
      // The queued head is the expected old value, so a branch that got commits since then is left
      // as it is.
      if (auto old_id = qv_git::Oid::parse(*queued)) {
        (void)place.repo.update_ref("refs/heads/" + place.branch, *new_id, *old_id);
      }
    }
  }
  // The record and the branch are done, so others may use the checkout while the calls below talk
  // to the remote and the queue.
  held.reset();
  drop_candidate(place, queued);
  // Fetched before the repository is observed, so that the observation sees the target with the
  // landing in it.
  if (!place.remote.empty()) (void)place.repo.fetch_remote(place.remote);
  if (!place.helping) {
    if (auto looked = track::observe(engine, place.repo.root().string(), now_ms()); !looked) {
      return std::unexpected(SyncError::engine_failure(std::move(looked.error())));
    }
  }
  if (auto synced = sync::sync_one(engine, stream); !synced) return std::unexpected(std::move(synced.error()));
  return QueueStep::landed(candidate);
}

}  // namespace qv_client_core::land::queue
