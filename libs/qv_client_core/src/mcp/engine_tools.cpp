/*
 * Answers the tool calls that work on the shared engine: why lines changed, how a stream lands,
 * the merge queue, moving a stream into a checkout, and reading a stream's history. The handlers
 * take the engine, the calling stream's id and the call's JSON arguments, and give back a
 * ToolOutcome with either a reason for the failure or a text for the agent. Arguments are checked
 * before the work starts. The engine's lock is taken here only around the steps that need the
 * locked engine, while other steps get the shared engine itself. landing_passed runs after a call,
 * on its arguments and outcome.
 */
#include "qv_client_core/mcp/engine_tools.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "args.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/history/provenance.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/mcp/stream_tools.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_model/or_null.hpp"

namespace qv_client_core::mcp {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The folder as a path to compare: absolute, with its links and dots resolved as far as it exists.
fs::path compared(const fs::path& folder) {
  // With an error code weakly_canonical reports trouble here instead of throwing. The fallback
  // then only tidies the dots in the text of the path and leaves links unresolved.
  std::error_code failed;
  fs::path resolved = fs::weakly_canonical(folder, failed);
  return failed ? folder.lexically_normal() : resolved;
}

// True when folder is top itself or lies below it. Paths are compared element by element and not
// by character: /work/app holds /work/app/src, because all of top's elements match, but not
// /work/app2, where the comparison stops at app.
bool holds(const fs::path& top, const fs::path& folder) {
  auto [top_end, folder_at] = std::ranges::mismatch(top, folder);
  return top_end == top.end();
}

// An agent moves a stream only into a checkout the author opened in Quorvell,
// one of the stream's own project when it names one.
bool opened_by_author(Engine& engine, std::string_view stream, const std::string& path) {
  auto projects = engine.projects();
  auto meta = engine.meta(stream);
  // When the projects or the stream's own record cannot be read, the answer is no, so the move is
  // refused rather than allowed unchecked.
  if (!projects || !meta) return false;
  fs::path folder = compared(path);
  for (const engine::project::ProjectView& project : *projects) {
    // A stream without a project skips nothing here and may match a checkout of whichever project
    // has it open.
    if (meta->project && project.id != *meta->project) continue;
    for (const engine::project::WorkspaceView& workspace : project.workspaces) {
      // Both sides go through compared, so a path given through a link still matches the checkout
      // it leads to. A folder inside a checkout counts as well, not only its top, and a workspace
      // marked as not existing never matches.
      if (workspace.exists && holds(compared(workspace.path), folder)) return true;
    }
  }
  return false;
}

}  // namespace

ToolOutcome why(const SharedEngine& engine, std::string_view stream, const json& call_args) {
  auto path = args::text(call_args, "path");
  if (!path) return ToolOutcome::failure("give the file's path, from the checkout's top");
  auto line = args::count(call_args, "line");
  if (!line) return ToolOutcome::failure("give the line number");
  auto to_line = [](std::uint64_t number) {
    // Clamps before narrowing, because a plain cast would wrap: 4294967296 becomes 4294967295
    // here, where the cast alone would give 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(number, std::numeric_limits<std::uint32_t>::max()));
  };
  std::uint64_t end_line = args::count(call_args, "end_line").value_or(*line);
  auto answer = history::provenance::why(engine, stream, *path, to_line(*line), to_line(end_line), sync::json_exchange);
  if (!answer) return ToolOutcome::failure(answer.error().text());
  json out = history::provenance::to_json(*answer);
  out["note"] = "read_stream with a stream's id, and around an event, shows more of it.";
  return ToolOutcome::success(pretty(out));
}

// Tells the agent what to do about landing, in one of three answers: what still blocks it, the
// steps to follow when the plan leaves landing to the agent, or that Quorvell lands it itself.
// Failure is kept for a plan or a landing run that could not be made.
ToolOutcome land(const SharedEngine& engine, std::string_view stream, const json&) {
  auto plan = land::land_plan(*engine, stream);
  if (!plan) return ToolOutcome::failure(plan.error().text());
  if (!plan->ready) {
    std::string blockers;
    bool comments = false;
    for (const std::string& blocker : plan->blockers) {
      // The hint depends on the exact words a blocker begins with. If the text made for that
      // blocker changes, this has to change with it, or the hint silently disappears.
      comments = comments || blocker.starts_with("Comments resolved");
      blockers += (blockers.empty() ? "" : " ") + blocker;
    }
    std::string hint = comments ? " When the author asked you to resolve the open comments, review_comments lists them "
                                  "and resolves those the branch now answers; it lands by itself afterwards if they "
                                  "chose Land when ready."
                                : "";
    // Not being ready is a valid answer to the question, so it is returned as a success that
    // carries the reasons.
    return ToolOutcome::success("It is not ready to land yet: " + blockers + hint);
  }
  if (plan->by_agent) {
    auto run = land::landing_run(*engine, stream);
    if (!run) return ToolOutcome::failure(run.error().text());
    // The lock taken inside this expression lasts until the statement ends, so it covers
    // check_prompt. landing_run got the engine in an earlier statement, when this function held no
    // lock.
    return ToolOutcome::success("Land it now, in this turn. " + review::check_prompt(*engine->lock(), stream, *run));
  }
  // An unreadable status takes the fast-forward wording: the plan already said the stream may land.
  auto status = review::review_status(*engine->lock(), stream, now_ms());
  std::string way = status && status->uses_queue
                        ? "through the merge queue: join it with the merge_queue tool when the author asks"
                        : "itself, as a fast-forward with its submodules' targets first: the author presses Land";
  return ToolOutcome::success("Quorvell lands this stream " + way + ". Do not merge or push to " + plan->target_branch +
                              " yourself.");
}

// Shows, joins or leaves the queue, then answers with the listing that step returned. An action
// left out means show, which changes nothing, although the catalogue marks the argument as
// required.
ToolOutcome merge_queue(const SharedEngine& engine, std::string_view stream, const json& call_args) {
  std::string action = args::text(call_args, "action").value_or("show");
  // Has to come before the branches below: their last else takes whatever is neither show nor join
  // as leave, so an unknown word would otherwise take the stream out of the queue.
  if (action != "show" && action != "join" && action != "leave") {
    return ToolOutcome::failure("the action is show, join or leave, not " + action);
  }
  // Only a placeholder, since the variable needs a value: one of the three branches below always
  // assigns it before it is read.
  engine::sync::SyncResult<qv_sync::wire::QueueListing> listing = std::unexpected(engine::sync::SyncError::message(""));
  if (action == "show") {
    listing = land::queue::queue_listing(*engine, stream);
  } else if (action == "join") {
    listing = land::queue::enqueue(*engine, stream);
  } else {
    // Built in its own statement so that the lock taken to read the author's name is released
    // before leave_queue gets the engine. Written inside that call's arguments, the lock would be
    // held until the call returned.
    std::string reason = engine->lock()->author() + "'s agent took it out of the queue.";
    listing = land::queue::leave_queue(*engine, stream, std::move(reason));
  }
  if (!listing) return ToolOutcome::failure(listing.error().text());
  json queue = json::array();
  for (const qv_sync::wire::QueueEntry& entry : listing->entries) {
    // or_null puts a JSON null where an entry has no owner handle or branch, so the keys are the
    // same for every entry. In an entry this_stream is a yes or no; at the top level of the answer
    // the same key holds this stream's own queue state.
    queue.push_back({{"stream", entry.stream},
                     {"title", entry.title},
                     {"by", qv_model::or_null(entry.owner_handle)},
                     {"state", entry.state},
                     {"candidate", qv_model::or_null(entry.branch)},
                     {"this_stream", entry.stream == stream}});
  }
  // No queue state, or a status that cannot be read, is only no view.
  json mine = nullptr;
  // Read after the action, so a join or leave is followed by a fresh look at the status. The lock
  // is a temporary of this initializer and is released before the body runs.
  if (auto status = review::review_status(*engine->lock(), stream, now_ms()); status && status->queue) {
    mine = engine::review::to_json(*status->queue);
  }
  return ToolOutcome::success(pretty(json{{"queue", std::move(queue)},
                                          {"this_stream", std::move(mine)},
                                          {"note", "The author's app builds and lands queued streams while it is open."}}));
}

// Gives a stream its first checkout and refuses one that already has one. The refusals all come
// before move_stream, and the change takes effect from the next turn, as the note tells the agent.
ToolOutcome work_in_checkout(const SharedEngine& engine, std::string_view stream, const json& call_args) {
  auto path = args::text(call_args, "path");
  if (!path) return ToolOutcome::failure("give the checkout's full path");
  // Held until the function returns, so that the test for an existing checkout, the test that the
  // author opened this one, and the move all see the same engine state. Locking for each step
  // would let another caller change the stream in between.
  auto locked = engine->lock();
  auto folder = locked->stream_repo(stream);
  if (!folder) return ToolOutcome::failure(folder.error().text());
  // There are two layers here: the outer one says whether the lookup worked, handled above, and
  // the inner one whether the stream has a folder. An empty inner value is the case that may go
  // on.
  if (*folder) return ToolOutcome::failure("the stream already works in " + **folder);
  if (!opened_by_author(*locked, stream, *path)) {
    return ToolOutcome::failure("the author has not opened a checkout at " + *path +
                                " in Quorvell; ask them to open it there first");
  }
  // The path goes on as the agent gave it; the resolved form is used only for the comparison in
  // opened_by_author.
  auto moved = track::move_stream(*locked, stream, *path, now_ms());
  if (!moved) return ToolOutcome::failure(moved.error().text());
  return ToolOutcome::success(pretty(json{
      {"branch", qv_model::or_null(moved->branch)},
      {"checkout", qv_model::or_null(moved->repo)},
      {"note", "From the next turn on the stream works in the checkout, with its history. Finish this turn with a line "
               "on what is there."},
      {"target", qv_model::or_null(moved->target)},
  }));
}

// True only for a report_check call that succeeded and gave the check landing the verdict pass.
// The outcome counts because a report that was refused also carries these arguments. A missing
// check or verdict compares unequal to the text, so it gives false, as fail and pending do.
bool landing_passed(std::string_view tool, const json& call_args, const ToolOutcome& outcome) {
  return outcome.ok && tool == "report_check" && args::text(call_args, "check") == "landing" &&
         args::text(call_args, "verdict") == "pass";
}

// Works in two stages: under the lock it settles which stream is meant and takes out its events
// and detours, then it formats them with the lock released, so that a long history does not keep
// others waiting for the engine.
ToolOutcome read_stream_shared(const SharedEngine& engine, std::string_view stream, const json& call_args) {
  std::string read;
  engine::shown::StreamEvents events;
  std::vector<review::detour::DetourView> detours;
  {
    auto locked = engine->lock();
    std::vector<StreamSummary> summaries = tool_summaries(*locked);
    auto own = std::ranges::find(summaries, stream, &StreamSummary::id);
    // The calling stream itself must still exist, even when the call asks for another one, because
    // its summary supplies the project that stream_arg compares with.
    if (own == summaries.end()) return ToolOutcome::failure("the stream is gone");
    Call call{.stream = stream, .summary = *own, .summaries = summaries, .args = call_args};
    auto wanted = call.stream_arg();
    if (!wanted) return ToolOutcome::failure(wanted.error());
    read = *wanted;
    auto shown = locked->stream_events(read);
    if (!shown) return ToolOutcome::failure(shown.error().text());
    // Read under the same lock as the events, so that the folded turns belong to the same state of
    // the history. With a release in between, a detour could name turns the events do not have
    // yet.
    auto folded = review::detour::detours(*locked, read);
    if (!folded) return ToolOutcome::failure(folded.error().text());
    // shown and folded end with this block, so their contents move to the variables declared
    // before it, where read_lines can use them.
    events = std::move(*shown);
    detours = std::move(*folded);
  }
  return read_lines(read, events, detours, call_args);
}

}  // namespace qv_client_core::mcp
