#pragma once
// What to compare for a stream: the repository, the two recorded ends, a
// replay of the earlier end onto a newer base, and how ends known only as a
// fork point or as the work tree now become concrete revisions. Ranges are
// built from the log under the engine lock and settled with git outside it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "qv_client_core/engine/engine.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_log/stream_log.hpp"

namespace qv_client_core::history::diff {

// The branch's base moved between the two ends.
struct Rebased {
  std::string old_base;
  std::string new_base;
  friend bool operator==(const Rebased&, const Rebased&) = default;
};
// The author reviewed one branch head; the branch has since been recorded on another base.
struct Reviewed {
  std::string base_tree;      // of the reviewed head
  std::string head_tree;      // of the reviewed head
  std::string new_base_tree;  // of the head recorded last
  friend bool operator==(const Reviewed&, const Reviewed&) = default;
};
using Replay = std::variant<Rebased, Reviewed>;

// What is known of where the stream's branch leaves its target.
struct Fork {
  std::optional<std::string> target;     // the metadata's target, else the latest branch head's
  std::optional<std::string> branch;     // the branch the stream follows
  std::optional<std::string> base;       // commit of the latest branch head
  std::optional<std::string> base_tree;  // of the latest branch head
  std::optional<std::string> turn_head;  // head of the latest turn start that recorded one
  std::optional<std::string> turn_base;  // before-snapshot of the first turn start on that head
  bool own_checkout = false;             // driven here, and the range is read in the stream's own repository
  bool prefer_turn_head = false;         // the recorded point tries the turn head's fork point first
  friend bool operator==(const Fork&, const Fork&) = default;

  // The fork point of `head`.
  qv_git::Result<qv_git::Oid> point(const qv_git::Repo& repo, const qv_git::Oid& head) const;
  // The fork point from recorded facts alone.
  qv_git::Result<qv_git::Oid> recorded_point(const qv_git::Repo& repo) const;
  // The branch's tip now.
  qv_git::Result<std::optional<qv_git::Oid>> tip_now(const qv_git::Repo& repo) const;
};

// Where the stream began in its checkout: the snapshot its first turn took
// before it ran, and the commit checked out then.
struct Started {
  std::string snapshot;
  std::string head;
  friend bool operator==(const Started&, const Started&) = default;
};

// The whole stream: `from` is the fork point, `to` may become the work tree now.
struct SettleStream {
  Fork fork;
  std::optional<Started> started;  // none before a turn recorded both
  friend bool operator==(const SettleStream&, const SettleStream&) = default;
};
// The branch against its target when no branch head is recorded.
struct SettleBranch {
  Fork fork;
  friend bool operator==(const SettleBranch&, const SettleBranch&) = default;
};
// One turn's snapshots; `turn_head` is the head its start recorded.
struct SettleTurn {
  Fork fork;
  std::optional<std::string> turn_head;
  friend bool operator==(const SettleTurn&, const SettleTurn&) = default;
};
using Settle = std::variant<SettleStream, SettleBranch, SettleTurn>;

struct DiffRange {
  std::string root;                         // folder of the repository the range is read in
  std::string from;                         // an object id as text; may be empty until settled
  std::string to;
  std::optional<Replay> replay;
  std::optional<Settle> settle;             // none in every settled range
  std::map<std::string, std::string> sources;  // path to the source of the stream's recorded change
  // The commits of ends recorded as trees: a tree has no history of its own.
  std::optional<std::string> from_commit;
  std::optional<std::string> to_commit;
  // Files outside the submodules that the view leaves out: untracked in the
  // checkout since before the stream began (`untracked_before`).
  std::set<std::string> left_out;
  friend bool operator==(const DiffRange&, const DiffRange&) = default;

  static DiffRange between(std::string root, std::string from, std::string to);
  static DiffRange rebased(std::string root, std::string from, std::string to, std::optional<std::string> old_base,
                           std::optional<std::string> new_base);
  // The same range with concrete ends. Runs git: never under the engine lock.
  qv_git::Result<DiffRange> settled() const;
};

// Which range of a stream is asked for.
struct DiffScope {
  enum class Kind { Turn, Stream, Branch, SinceReview };
  Kind kind = Kind::Stream;
  std::string turn;  // of `Turn`
  friend bool operator==(const DiffScope&, const DiffScope&) = default;
};

inline constexpr std::string_view kMissingForkPoint =
    "this checkout does not have the commit the stream's branch forks from; fetch its target";
inline constexpr std::string_view kMissingTurnSnapshots =
    "this turn's snapshots are not in this checkout, so what it changed cannot be shown";

// Which id stands for the work tree now: `recorded` while it holds the
// snapshot's tree, else the head while it does, else the snapshot itself.
qv_git::Result<std::string> worktree_end(const qv_git::Repo& repo, const qv_git::Snapshot& snapshot,
                                         const std::optional<qv_git::Oid>& head, const std::string& recorded);

// Path to the source of the stream's recorded file changes, of one turn when
// one is given; a later change of a path replaces an earlier one.
std::map<std::string, std::string> sources(const qv_log::StreamLog& log, const std::optional<std::string>& turn);

// The first turn start of the log that recorded its snapshot and head.
std::optional<Started> started(const qv_log::StreamLog& log);

// The files that lay untracked in the checkout when the stream began, that no
// change the stream recorded touched (`sources`) and that `head`, when given,
// does not hold: no part of the stream's work while they stay so.
qv_git::Result<std::set<std::string>> untracked_before(const qv_git::Repo& repo, const Started& started,
                                                       const std::map<std::string, std::string>& sources,
                                                       const std::optional<std::string>& head);

// Diff ranges of a stream, from its log alone: no git runs, so they are built
// under the engine lock and settled outside it.
EngineResult<DiffRange> diff_range(Engine& engine, std::string_view stream, const DiffScope& scope);
// The folder the stream's versions are read in: its own repository when driven here, else a checkout of its project.
EngineResult<std::string> diff_root(Engine& engine, std::string_view stream);
// The first checkout of the stream's project present on this computer.
EngineResult<std::string> review_workspace(Engine& engine, std::string_view stream);
EngineResult<DiffRange> diff_range_in(Engine& engine, std::string_view stream, const DiffScope& scope,
                                      const std::string& root);
EngineResult<Fork> fork_of(Engine& engine, std::string_view stream, const std::string& root);

}  // namespace qv_client_core::history::diff
