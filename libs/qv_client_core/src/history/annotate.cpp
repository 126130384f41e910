/*
 * Groups a stream's tool calls into runs and writes each run of a turn as a block of text, one
 * line per result. Events are read in order: those about a tool call become steps and are added to
 * a run, while others may close the open run. The annotations recorded for a stream are collected
 * separately, by target.
 */
#include "qv_client_core/history/annotate.hpp"
#include "qv_client_core/review/undo_target.hpp"

#include <algorithm>

#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::history::annotate {
namespace {

using qv_model::KnownKind;

constexpr std::size_t kLineBytes = 240;

// A plan of nothing but whitespace counts as no plan.
bool has_plan(const std::optional<std::string>& plan) { return plan && !qv_model::utf8::trim(*plan).empty(); }

}  // namespace

// Joins the words with single spaces, so line breaks in the input cannot split a tool's line.
std::string clip(std::string_view text) {
  std::string joined;
  for (std::string_view word : qv_model::utf8::words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (joined.size() <= kLineBytes) return joined;
  // Steps back while the first dropped byte continues a UTF-8 character. If a three-byte character
  // starts at byte 239, the cut moves from 240 to 239 and the whole character goes. The ellipsis
  // is added on top of the limit.
  std::size_t cut = kLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) --cut;
  joined.resize(cut);
  return joined + "…";
}

std::optional<ToolStep> tool_step(const StreamLog& log, const qv_model::Event& entry) {
  const auto& kind = entry.header().kind;
  if (kind == KnownKind::tool_call) {
    auto call = qv_log::decoded<qv_model::ToolCall>(log, entry);
    if (!call) return std::nullopt;
    // A call sets no line; the text comes only with its result.
    return ToolStep{.turn = call->turn_id, .call = call->call_id, .parent = call->parent_call, .plan = has_plan(call->plan)};
  }
  if (kind == KnownKind::tool_result) {
    auto result = qv_log::decoded<qv_model::ToolResult>(log, entry);
    if (!result) return std::nullopt;
    std::string line = "- " + result->tool_kind.value_or("tool") + " " + result->title.value_or("") +
                       " | input: " + clip(result->input.value_or("")) + " | " + result->status + ": " +
                       clip(result->output.value_or(""));
    return ToolStep{.turn = result->turn_id, .call = result->call_id, .parent = result->parent_call, .line = std::move(line)};
  }
  if (kind == KnownKind::permission) {
    auto permission = qv_log::decoded<qv_model::Permission>(log, entry);
    if (!permission) return std::nullopt;
    // A permission adds neither parent nor line, but it can place its call in a run before other
    // events of that call arrive.
    return ToolStep{.turn = permission->turn_id, .call = permission->call_id};
  }
  return std::nullopt;
}

// The tool kinds are quiet even when their record does not decode, so a damaged one leaves the run
// open. For a prompt or file change it is the other way round: unreadable means the run ends.
// Nudges and file changes that belong to a turn do not interrupt.
bool ends_run(const StreamLog& log, const qv_model::Event& entry) {
  const auto& kind = entry.header().kind;
  for (KnownKind quiet : {KnownKind::tool_call, KnownKind::tool_result, KnownKind::permission, KnownKind::redact,
                          KnownKind::annotation}) {
    if (kind == quiet) return false;
  }
  if (kind == KnownKind::prompt) {
    auto prompt = qv_log::decoded<qv_model::Prompt>(log, entry);
    return !prompt || !prompt->nudged;
  }
  if (kind == KnownKind::file_change) {
    auto change = qv_log::decoded<qv_model::FileChange>(log, entry);
    return !change || !change->turn_id;
  }
  return true;
}

void Runs::add(const qv_model::Event& entry, const ToolStep& step) {
  std::pair key{step.turn, step.call};
  if (plans.contains(key)) return;
  // A call that carries a plan belongs to no run and separates the runs around it. Its key is
  // remembered so that its later result or permission is dropped too.
  if (step.plan) {
    open.reset();
    plans.insert(std::move(key));
    return;
  }
  // The order of these choices matters: a known call returns to its own run even after that run
  // was closed, and a child follows its parent. Only a call with neither joins the open run or
  // starts a new one.
  std::optional<std::size_t> chosen;
  if (auto found = call_index.find(key); found != call_index.end()) {
    chosen = found->second;
  } else if (auto parent = step.parent ? call_index.find({step.turn, *step.parent}) : call_index.end();
             parent != call_index.end()) {
    chosen = parent->second;
  } else if (open) {
    chosen = open;
  } else {
    // The id comes from the event that opens the run, so later steps do not change it.
    runs.push_back({.turn = step.turn, .id = "@" + entry.id().to_hex()});
    chosen = runs.size() - 1;
    open = chosen;
  }
  call_index[key] = *chosen;
  Run& run = runs[*chosen];
  if (std::ranges::find(run.calls, step.call) == run.calls.end()) run.calls.push_back(step.call);
  // A later result for the same call replaces its line, while the call keeps its first position.
  if (step.line) run.lines[step.call] = *step.line;
}

EngineResult<std::vector<std::pair<std::string, std::string>>> tool_groups(const Engine& engine, std::string_view stream,
                                                                           std::string_view turn) {
  auto reverted = review::reverted_turns(engine, stream);
  if (!reverted) return std::unexpected(reverted.error());
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  Runs runs;
  for (const auto* entry : (*log)->ordered()) {
    if (auto step = tool_step(**log, *entry)) {
      // Steps of a reverted turn are skipped without closing the open run.
      if (!reverted->contains(step->turn)) runs.add(*entry, *step);
    } else if (ends_run(**log, *entry)) {
      runs.open.reset();
    }
  }
  std::vector<std::pair<std::string, std::string>> groups;
  for (const Run& run : runs.runs) {
    // Runs are built over the whole stream first and picked here by the turn that opened them.
    if (run.turn != turn) continue;
    std::string text = "Tool calls:\n";
    bool first = true;
    for (const auto& call : run.calls) {
      auto line = run.lines.find(call);
      // A call without a result has no line to show.
      if (line == run.lines.end()) continue;
      if (!first) text += '\n';
      text += line->second;
      first = false;
    }
    groups.emplace_back("tools:" + run.turn + ":" + run.id, std::move(text));
  }
  return groups;
}

EngineResult<std::map<std::string, std::string>> annotations(const Engine& engine, std::string_view stream) {
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  std::map<std::string, std::string> notes;
  for (const auto* entry : (*log)->ordered_of(KnownKind::annotation)) {
    auto note = qv_log::decoded<qv_model::Annotation>(**log, *entry);
    // When a target was annotated more than once, the last note in log order wins.
    if (note) notes[note->target] = std::move(note->text);
  }
  return notes;
}

}  // namespace qv_client_core::history::annotate
