#pragma once
// The steps of a stream: its history cut into the pieces a reviewer reads one
// after another (each turn, each stretch of work by hand, or each commit of
// its branch), each with its diff and what became of every file it changed.
// The ranges are read from the log under the engine lock; the diffs are
// computed with git after it is let go.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::history::steps {

// One step whose diff is still to be computed.
struct StepRange {
  std::string key;   // the turn id, "edit:" and an id, "before", or the full commit id
  std::string by;    // who made the step; may be empty
  history::diff::DiffRange range;
  std::optional<std::string> turn;
  std::optional<std::string> event;   // the first file change recorded by hand in the stretch
  std::optional<std::string> prompt;  // a turn's prompt, a commit's whole message
  std::string kind;                   // "turn", "edit" or "commit"
  std::uint64_t at_ms = 0;
  bool undone = false;
  friend bool operator==(const StepRange&, const StepRange&) = default;
};

// What became of one file of a step.
struct FileFate {
  std::string path;
  std::string state;                 // "lands", "later" or "elsewhere"
  std::optional<std::string> later;  // the key of the later step that changes it again
  friend bool operator==(const FileFate&, const FileFate&) = default;
};

struct StepView {
  StepRange range;
  history::diff::DiffView diff;
  std::vector<FileFate> fates;
};

// {"key", "kind", "turn", "event", "atMs", "by", "prompt", "undone", "diff", "fates"}, in that order.
nlohmann::ordered_json to_json(const StepView& view);
nlohmann::ordered_json to_json(const std::vector<StepView>& views);

// The stream's turn and hand-edit steps with the tree its latest branch head lands.
struct StepList {
  std::vector<StepRange> steps;
  std::optional<std::string> landed_tree;
};

// The part of a stream's branch that would land, from its latest branch head.
struct LandingSpan {
  std::string root;
  std::string base;
  std::string head;
  std::string head_tree;
};

// A branch of any length is shown as its newest commits, so that a long one
// neither runs git without end nor floods the window.
inline constexpr std::size_t kMostCommitSteps = 200;
// Steps are diffed side by side on at most this many workers.
inline constexpr std::size_t kStepWorkers = 8;

// The commit steps of the span, oldest first; a root commit is no step.
qv_git::Result<std::vector<StepRange>> commit_ranges(const LandingSpan& span);

// The stream's turn and hand-edit steps, from its log.
EngineResult<StepList> step_ranges(Engine& engine, std::string_view stream);
// None without a recorded branch head.
EngineResult<std::optional<LandingSpan>> landing_span(Engine& engine, std::string_view stream);
// Each step's diff and the fate of its files; hand-edit steps that changed nothing are dropped.
qv_git::Result<std::vector<StepView>> compute_steps(const std::vector<StepRange>& ranges,
                                                    const std::optional<std::string>& landed_tree);

}  // namespace qv_client_core::history::steps
