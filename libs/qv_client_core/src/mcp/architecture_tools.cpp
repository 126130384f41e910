// The architecture tool and the four look tools: the calling stream's range,
// its module view and both ends handed to the agents' reports, and the answer
// written as one line of JSON. Only taking the range from the stream's log
// holds the engine lock; git, the reading and the reports run without it.

#include <algorithm>
#include <utility>

#include "args.hpp"
#include "qv_arch/graph/history.hpp"
#include "qv_arch/graph/layers.hpp"
#include "qv_client_core/architecture/arch_tools.hpp"
#include "qv_client_core/architecture/arch_tools_change.hpp"
#include "qv_client_core/architecture/arch_tools_inside.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/architecture/with_ends.hpp"
#include "qv_client_core/checks/crap.hpp"
#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"

namespace qv_client_core::mcp {

using nlohmann::json;

namespace {

// How many of the code view's hot spots the change report carries.
constexpr std::size_t kHotspotsShown = 10;

// The scope a call names; a missing scope, or one that is no text, is the branch.
std::expected<history::diff::DiffScope, std::string> scope_of(const json& call_args) {
  using Kind = history::diff::DiffScope::Kind;
  std::string scope = args::text(call_args, "scope").value_or("branch");
  if (scope == "branch") return history::diff::DiffScope{.kind = Kind::Branch};
  if (scope == "stream") return history::diff::DiffScope{.kind = Kind::Stream};
  if (scope == "since_review") return history::diff::DiffScope{.kind = Kind::SinceReview};
  if (scope == "turn") {
    auto turn = args::text(call_args, "turn");
    if (!turn) return std::unexpected(std::string("give the turn's id, from stream_info"));
    return history::diff::DiffScope{.kind = Kind::Turn, .turn = std::move(*turn)};
  }
  return std::unexpected("no scope " + scope + "; there are branch, stream, turn and since_review");
}

ToolOutcome answered(const architecture::tools::Answer& answer) {
  if (!answer) return ToolOutcome::failure(answer.error());
  return ToolOutcome::success(compact(*answer));
}

// What a change does inside one module, at both ends.
ToolOutcome inside_answer(const history::diff::DiffRange& range, const qv_arch::graph::View& view, const std::string& module,
                          const json& call_args) {
  auto found = architecture::tools::module_named(view, module);
  if (!found) return ToolOutcome::failure(found.error());
  auto inside = architecture::inside(range, (*found)->id);
  if (!inside) return ToolOutcome::failure(inside.error().text());
  return ToolOutcome::success(compact(architecture::tools::inside_report(*inside, call_args)));
}

}  // namespace

std::expected<history::diff::DiffRange, std::string> architecture_range(const SharedEngine& engine, std::string_view stream,
                                                               const json& call_args) {
  auto scope = scope_of(call_args);
  if (!scope) return std::unexpected(scope.error());
  history::diff::DiffRange range;
  {
    auto locked = engine->lock();
    auto root = history::diff::diff_root(*locked, stream);
    if (!root) return std::unexpected(root.error().text());
    auto made = history::diff::diff_range_in(*locked, stream, *scope, *root);
    if (!made) return std::unexpected(made.error().text());
    range = std::move(*made);
  }
  auto settled = range.settled();
  if (!settled) return std::unexpected(settled.error().text());
  return std::move(*settled);
}

ToolOutcome architecture(const SharedEngine& engine, std::string_view stream, const json& call_args) {
  auto range = architecture_range(engine, stream, call_args);
  if (!range) return ToolOutcome::failure(range.error());
  auto read = architecture::tool_range(*range);
  if (!read) return ToolOutcome::failure(read.error().text());
  const architecture::RangeRead& got = *read->read;
  if (auto module = args::text(call_args, "module")) return inside_answer(*range, got.view, *module, call_args);

  json answer = architecture::change_report(*read, call_args);
  // The layers the view was judged against: the policy at the range's later end.
  answer["layers"] = qv_arch::graph::layers::write_layers(got.layers);
  const auto& all = got.code->hotspots;
  std::vector<qv_arch::graph::Hotspot> hotspots(all.begin(), all.begin() + std::min(all.size(), kHotspotsShown));
  answer["hotspots"] = qv_arch::graph::history::write_hotspots(hotspots);
  const auto personal = review::personal::policy_in_use(*engine->lock(), stream);
  auto crap = checks::crap::changed_report(*range, checks::crap::rules(range->root, personal));
  if (!crap) return ToolOutcome::failure(crap.error().text());
  answer["crap"] = std::move(*crap);
  return ToolOutcome::success(compact(answer));
}

ToolOutcome architecture_look(const SharedEngine& engine, std::string_view stream, std::string_view name,
                              const json& call_args) {
  auto range = architecture_range(engine, stream, call_args);
  if (!range) return ToolOutcome::failure(range.error());
  auto read = architecture::tool_range(*range);
  if (!read) return ToolOutcome::failure(read.error().text());
  return answered(architecture::tools::look(name, read->read->view, read->ends(), call_args));
}

}  // namespace qv_client_core::mcp
