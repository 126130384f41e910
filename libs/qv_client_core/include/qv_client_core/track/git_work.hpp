#pragma once
// The check that a folder the page names is a checkout the program knows,
// which every command taking a workspace makes first, and the frame of every
// change the Git page makes to a checkout. Git runs under the checkout's own
// lock, never under the engine lock: the engine is taken briefly before (is
// this a checkout we know, the stream), and briefly after to record, and what
// is recorded is recorded before the checkout is let go, so the branch watcher
// never records the same commit first.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/page.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::track::git {

// One call's way with the world: the time for what it records, read when it
// records, and whether its git work began, after which the watcher looks again.
struct Run {
  std::function<std::uint64_t()> now;
  bool git_ran = false;
};

// Refuses `workspace` unless it is the folder of a checkout of a known
// project that still holds its repository, or a folder inside one that is no
// repository of its own; gives that checkout's folder as CheckoutLocks::key_of
// spells it. Runs no git, so a repository the program does not know is never
// read or written, only named. The caller holds the engine lock.
EngineResult<std::string> known_checkout(Engine& engine, std::string_view workspace);

// Refuses `root` unless `known_checkout` takes it, or it lies in a submodule
// that such a checkout's index records (a nested one through its parents'),
// with the same text. Git runs only in the known checkout and the submodules
// it leads to. Takes the engine lock briefly, and runs git without it.
EngineResult<void> known_root(qv_model::Locked<Engine>& engine, std::string_view root);

// A checkout of a known project, held.
struct HeldCheckout {
  qv_git::Repo repo;
  track::CheckoutLocks::Hold hold;
};

// Refuses a `workspace` that `known_checkout` refuses, and one whose
// repository turns out to be another, then opens it and waits for the
// checkout's lock. `check`, when given, runs under the engine lock, before git.
EngineResult<HeldCheckout> hold_checkout(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                         const std::function<EngineResult<void>(Engine&)>& check = {});

// The stream exists; none passes.
EngineResult<void> known_stream(Engine& engine, const std::optional<std::string>& stream);

// The first line of a message, without a carriage return before its line feed.
std::string subject_of(std::string_view message);

// The identity of one commit; none when it cannot be read.
std::optional<qv_model::CommitIdentity> identity_of(const qv_git::Repo& repo, const std::string& commit);

// What a rewrite records of the commit it made: its subject and its identity, read in one go.
struct MadeCommit {
  std::string subject;
  qv_model::CommitIdentity identity;
};
EngineResult<MadeCommit> made_commit(const qv_git::Repo& repo, std::string_view commit);

// Each commit's id and subject with the streams that made it: the engine is
// asked briefly, patch ids are read after, with the lock let go.
std::vector<history::CommitView> linked(qv_model::Locked<Engine>& engine, const qv_git::Repo& repo,
                                        const std::vector<qv_git::ops::CommitInfo>& commits);

// The streams of `views` whose commits a rewrite of the checked-out branch
// replaced, each once, in ascending id order. A stream that follows another
// branch still has its commits there: the watcher, which reads that branch,
// would only take a rewrite recorded on it back. The branch is that of `top`,
// for a rewrite in one of its submodules, else of `repo`.
EngineResult<std::vector<std::string>> rewritten_streams(qv_model::Locked<Engine>& engine, const qv_git::Repo& repo,
                                                         const std::vector<history::CommitView>& views,
                                                         const qv_git::Repo* top = nullptr);

// Records one rewrite of `old` into `new_id` of `repo` with `cause` on every
// stream of every view that follows the checked-out branch (of `top`, when
// given), in order: a stream named by two views gets two. The subject and
// identity are those of the new commit. Nothing is recorded without such streams.
EngineResult<void> record_rewrite(qv_model::Locked<Engine>& engine, const qv_git::Repo& repo,
                                  const std::vector<history::CommitView>& views, std::string_view old,
                                  std::string_view new_id, std::string_view cause, Run& run,
                                  const qv_git::Repo* top = nullptr);

}  // namespace qv_client_core::track::git
