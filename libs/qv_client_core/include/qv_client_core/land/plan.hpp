#pragma once
// Whether a stream's branch may land on its target now, how it would land,
// and every reason it may not, in words the author reads. Looked at afresh on
// every call: nothing of a plan is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/land/landings.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::land {

// Where a stream lands from and to.
struct LandingPlace {
  qv_git::Repo repo;   // the stream's checkout
  std::string branch;  // the stream's branch
  std::string target;  // as the stream records it: "origin/main", or a local branch such as "main"
};

struct LandPlan {
  bool ready = false;  // no blockers
  std::vector<std::string> blockers;
  std::string branch;
  std::string target;
  std::string remote;        // empty for a local target
  std::string target_branch; // the remote's branch, or the whole target when local
  bool local = true;
  std::string head;          // the branch's commit in the checkout
  std::uint32_t commits = 0; // on the branch, not on the target
  std::uint32_t behind = 0;  // on the target, not on the branch
  bool on_branch = false;    // the checkout has the stream's branch checked out
  bool dirty = false;        // only when on the branch: a tracked change, or an untracked file in the way
  std::vector<land::SubmoduleLanding> submodules;
  bool by_agent = false;     // the policy has the stream's agent land it
  std::optional<std::string> skill;
  std::optional<review::CheckView> landing;
  bool unreviewed = false;   // nothing but the author says it may land on the remote
};

// The stream's checkout, branch and target; only for a stream driven from here.
// Takes the engine lock for the stream's records only, never while git runs.
EngineResult<LandingPlace> place(qv_model::Locked<Engine>& engine, std::string_view stream);

// The plan for the stream now. Fetches the target's remote and the submodules'
// remotes; runs git only while the engine lock is not held.
EngineResult<LandPlan> land_plan(qv_model::Locked<Engine>& engine, std::string_view stream);

nlohmann::ordered_json to_json(const LandPlan& plan);

}  // namespace qv_client_core::land
