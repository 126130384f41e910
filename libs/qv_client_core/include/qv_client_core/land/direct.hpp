#pragma once
// Landing a stream's branch on its target by this program itself: a
// fast-forward, locally or by a push that holds only while the remote's branch
// is where it was read, after the submodules the branch moves; and the rebase
// onto a target that moved on. Every call starts from a fresh plan.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/land/plan.hpp"

namespace qv_client_core::land {

struct LandOutcome {
  std::string landed;  // the commit the target now points at
  std::string target;  // as the stream records it
  bool switched = false;
  friend bool operator==(const LandOutcome&, const LandOutcome&) = default;
};

EngineResult<LandOutcome> land(qv_model::Locked<Engine>& engine, std::string_view stream, bool switch_after);

// Moves a local target to the plan's head: the checkout follows when it has
// the target checked out; otherwise only the ref moves, and only from `old`.
EngineResult<void> land_locally(const qv_git::Repo& checkout, const LandPlan& plan, const std::optional<qv_git::Oid>& old);

// Rebases the checked-out branch and its submodules onto the target; the
// conflicting files, empty when it went through.
EngineResult<std::vector<std::string>> rebase_for_landing(qv_model::Locked<Engine>& engine, std::string_view stream);

// After the stream's agent says it landed: the target's remote fetched, and the
// branch watcher's look at the checkout, which records the landing.
EngineResult<void> after_landing(qv_model::Locked<Engine>& engine, std::string_view stream);

nlohmann::ordered_json to_json(const LandOutcome& outcome);

}  // namespace qv_client_core::land
