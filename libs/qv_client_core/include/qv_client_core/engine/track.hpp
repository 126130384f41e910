#pragma once
// What a stream's log says of its branch and its commits.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::track {

// How a new stream in a checkout gets its branch.
struct StreamStart {
  struct NewBranch {
    std::string branch;  // made at `from`, and the checkout switched to it
    std::string from;
    friend bool operator==(const NewBranch&, const NewBranch&) = default;
  };
  struct CurrentBranch {  // the branch checked out now
    friend bool operator==(const CurrentBranch&, const CurrentBranch&) = default;
  };
  struct Later {  // the next new branch checked out there
    friend bool operator==(const Later&, const Later&) = default;
  };
  std::variant<NewBranch, CurrentBranch, Later> value;
  friend bool operator==(const StreamStart&, const StreamStart&) = default;
};

// The local and remote-tracking branches of a checkout, read in one git run.
struct BranchRefs {
  std::map<std::string, std::string, std::less<>> ids;  // full ref name as text -> object id
  // The commit `ref` (a full ref name, as text) names; none when it does not exist.
  qv_git::Result<std::optional<qv_git::Oid>> find(const std::string& ref) const;
};
qv_git::Result<BranchRefs> branch_refs(const qv_git::Repo& repo);

// What one look at a checkout knows of it.
struct Checkout {
  qv_git::Repo repo;
  std::string workspace;              // the repository's top folder as text
  std::string key;                    // the project key
  std::optional<std::string> branch;  // none on a detached HEAD
  std::optional<std::string> target;  // where work lands, when known
  std::optional<std::string> remote;  // the origin URL
  bool on_target = false;             // the branch checked out is the target branch itself
  // Read once by the look for planning and for branches come or gone; read by each when absent.
  std::optional<BranchRefs> refs;
};
// The look's branch refs, read now when the look has none.
qv_git::Result<BranchRefs> refs_of(const Checkout& checkout);

// The branch a stream follows: its latest metadata's, else none once its first
// metadata names a project (it waits for a branch of that project), else the
// branch of its latest turn that is not the main line.
std::optional<std::string> branch_of(const qv_log::StreamLog& log);

struct Commits {
  std::vector<std::string> live;  // still on the stream's branch, in the order they came
  std::set<std::string> merged;   // observed landed on the target
  std::map<std::string, qv_model::CommitIdentity> identities;  // the last recorded for each commit
  std::set<std::string> superseded;  // rewritten into a commit that landed: never new work again
  // Landed: something was merged and nothing is left open.
  bool landed() const { return !merged.empty() && live.empty(); }
};

// Folds the stream's commit observations and rewrites in log order; events
// that do not decode, and commits made in a submodule, are passed over.
Commits commits_of(const qv_log::StreamLog& log);
bool is_landed(const qv_log::StreamLog& log);
// The live commits with their subjects and identities.
std::vector<std::tuple<std::string, std::string, std::optional<qv_model::CommitIdentity>>> live_commits(
    const qv_log::StreamLog& log);

qv_model::CommitObserved observed(std::string_view sha, std::string_view subject, std::optional<std::string> branch,
                                  std::string_view relation, std::optional<qv_model::CommitIdentity> identity);

// A stream one look follows.
struct Followed {
  std::string stream;
  std::string branch;
  Commits commits;
  std::optional<std::pair<qv_model::BranchHead, std::uint64_t>> head;  // the latest recorded, with its time
  std::uint64_t generation = 0;  // of the stream's log as read; it changes with every event
};

// A stream that lives in the look's very folder.
struct HereStream {
  std::string stream;
  std::string branch;
  std::optional<std::string> head;  // of the latest recorded branch head
  bool branch_gone = false;
};

// One planned change of one followed stream.
struct Change {
  struct Observed {
    qv_git::ops::CommitInfo commit;
    friend bool operator==(const Observed&, const Observed&) = default;
  };
  struct Rewritten {
    std::string cause;  // "rebase", "amend" or "squash"
    std::vector<std::string> old;
    qv_git::ops::CommitInfo commit;
    friend bool operator==(const Rewritten&, const Rewritten&) = default;
  };
  struct Merged {
    std::string id;
    friend bool operator==(const Merged&, const Merged&) = default;
  };
  struct Dropped {
    std::string id;
    friend bool operator==(const Dropped&, const Dropped&) = default;
  };
  struct Landed {
    std::string how;  // "found" or "squash"
    std::vector<std::string> old;
    qv_git::ops::CommitInfo onto;  // a commit of the target
    friend bool operator==(const Landed&, const Landed&) = default;
  };
  std::variant<Observed, Rewritten, Merged, Dropped, Landed> value;
  friend bool operator==(const Change&, const Change&) = default;
};

// What one stream's plan records: its changes in planned order, with the patch
// ids of the commits they bring.
struct StreamPlan {
  std::string stream;
  std::string branch;
  std::vector<Change> changes;
  std::map<std::string, std::string> patches;  // commit id -> patch id
};

// What happened to a stream's branch.
struct Went {
  enum class Kind { Gone, Back, Renamed };
  Kind kind = Kind::Gone;
  std::string branch;  // the new name, for Renamed
  friend bool operator==(const Went&, const Went&) = default;
};

// Appends `stream` unless it is listed already, keeping first-seen order.
void note_changed(std::vector<std::string>& changed, std::string_view stream);

}  // namespace qv_client_core::engine::track

namespace qv_client_core::engine::workspace {

// Whether `branch` is the main line itself: the target without its remote, or
// "main" or "master" when there is no target.
bool on_target(const std::optional<std::string>& branch, const std::optional<std::string>& target);

}  // namespace qv_client_core::engine::workspace
