#pragma once
// What a stream's log says of its branch and its commits.

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qv_git/repo.hpp"
#include "qv_log/stream_log.hpp"

namespace qv_client_core::track {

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

// What one look at a checkout knows of it.
struct Checkout {
  qv_git::Repo repo;
  std::string workspace;              // the repository's top folder as text
  std::string key;                    // the project key
  std::optional<std::string> branch;  // none on a detached HEAD
  std::optional<std::string> target;  // where work lands, when known
  std::optional<std::string> remote;  // the origin URL
  bool on_target = false;             // the branch checked out is the target branch itself
};

// The branch a stream follows.
std::optional<std::string> branch_of(const qv_log::StreamLog& log);

struct Commits {
  std::vector<std::string> live;  // still on the stream's branch, in the order they came
  std::set<std::string> merged;   // observed landed on the target
  // Landed: something was merged and nothing is left open.
  bool landed() const { return !merged.empty() && live.empty(); }
};

// Folds the stream's commit observations and rewrites in log order.
Commits commits_of(const qv_log::StreamLog& log);

}  // namespace qv_client_core::track
