#pragma once
// Landing a stream's branch on its target by this program itself: a
// fast-forward, locally or by a push that holds only while the remote's branch
// is where it was read, after the submodules the branch moves; and the rebase
// onto a target that moved on. Every call starts from a fresh plan.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/land/plan.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_git/submodules.hpp"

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

// The check run "landing" that has the stream's agent land it, told what lands
// and each submodule's own target; it is not started here.
EngineResult<review::CheckRun> landing_run(qv_model::Locked<Engine>& engine, std::string_view stream);

// The words of a landing run: what lands from where onto what, and each
// submodule that lands with it, on the branch its checkout has.
std::string landing_text(const LandPlan& plan, const std::vector<qv_git::submodules::SubmoduleBranchView>& branches);

// After the stream's agent says it landed: the target's remote fetched, and the
// branch watcher's look at the checkout, which records the landing.
EngineResult<void> after_landing(qv_model::Locked<Engine>& engine, std::string_view stream);

// What the hub's check turns leave to the landing: `finish_resolution` after
// a resolution's turn, `after_landing` after a landing's.
CheckEnds check_ends();

nlohmann::ordered_json to_json(const LandOutcome& outcome);

}  // namespace qv_client_core::land
