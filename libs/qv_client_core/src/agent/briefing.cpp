// What every agent session on a stream is told once: where it works and how
// its answers are read.

#include "qv_client_core/agent/briefing.hpp"

#include <algorithm>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/track/checkouts.hpp"

namespace qv_client_core::agent {
namespace {

// The tool names below are the tool server's; a renamed tool must be renamed here too.
constexpr std::string_view kNoProject =
    ", a folder of its own where nothing is committed or reviewed; talk, look things up and try things out "
    "there. When the work has a home, the author gives the stream a checkout. If the author asks you to clone "
    "or create a project, make it and then call the quorvell tool work_in_checkout with its path: the stream "
    "moves there with its history from the next turn on.";

// Adjacent literals are joined with nothing between them, so each piece of these texts needs its
// own trailing space.
constexpr std::string_view kCommits =
    "Commits on the stream's branch are linked to it automatically: write ordinary commit messages without "
    "stream ids.";

constexpr std::string_view kAnswers =
    "Your answers are read in the stream among many turns, by people and by later sessions. Lead with the "
    "outcome in one line, then only what the reader must know or decide; a list of findings goes in a table "
    "with where, what and the fix. Do not repeat the request, quote the diff or list what the tools printed, "
    "and post a progress note only when a step takes long. Do only what was asked: when a change was not asked "
    "for, name it instead of making it, and do not commit, push or land unless asked to; committing is the "
    "author's call, made in the stream or on the Git tab.";

// BackgroundWork::watch_left_running keeps this promise: it looks at the processes left running
// and, once the last has ended and the stream is not busy, starts a turn. If that behaviour
// changes, this text has to change with it.
constexpr std::string_view kLongRuns =
    "A turn ends when you answer, and nothing in it can wait for a build or test run of more than a few "
    "minutes. Leave a long one running detached (nohup cmd > log 2>&1 &), say so in one line and end the turn: "
    "Quorvell watches it and starts a new turn telling you when it has finished, so you can report the outcome "
    "then.";

// Relies on shell commands alone, so it can be sent whether or not the tool server is set up.
constexpr std::string_view kLogs =
    "A build's or test run's output goes to a log file, never into your context, also when it is short. Read "
    "the log for what you need (errors, failed tests, the module or file in question) with grep, a limit on the "
    "count (head) and on the line length (cut -c1-300), plus its last lines and the exit status; never print a "
    "whole log, and narrow a search that matched compiler command lines.";

// Introduces the server that the later tool lines build on, so it goes first among them.
constexpr std::string_view kTools =
    "The quorvell MCP server tells you about this stream (stream_info) and where its review stands "
    "(review_status), lists its open review comments and resolves those the author asks you to "
    "(review_comments), records the verdicts of policy checks you are asked to run (report_check), and lets "
    "you read and search the project's other streams (list_streams, read_stream, search_streams). Before "
    "changing code whose reasons you don't know, why tells which stream made those lines and what was asked "
    "and answered then; branch_streams lists the steps of this branch's work.";

constexpr std::string_view kDetours =
    "When turns of this stream went down a wrong path (a wrong approach, a fight with the build environment) "
    "and a later turn found what works, fold the wrong turns with mark_detour, with one line on what was wrong "
    "and what worked: readers and later sessions then see the path that works, and the lesson instead of the "
    "attempts.";

// Open questions outlast the turn that posted them, and BackgroundWork::resume_background watches
// streams with open ones again at start-up.
constexpr std::string_view kQuestions =
    "When the work needs what only the author can give (a decision the request leaves open, a permission "
    "outside your bounds, a fact you cannot find), ask with post_questions instead of stopping or guessing, "
    "and go on with what does not need the answer; the answers come as a message. The questions stay open "
    "while you or what you left working go on, so do not post them again; once all of your work is done, end "
    "your final answer with those still unanswered. Subagents and workflow workers come and go, so they do not "
    "post: tell each one you start to end its result with the questions it would ask the author, and post "
    "those yourself while you still work.";

// "Its" refers to the MCP server named in kTools, so this line makes sense only after that one.
constexpr std::string_view kGuide =
    "Its guide tool holds Quorvell's instructions: read guide(commit-message) before writing a commit message, "
    "guide(quorvell-help) when asked how Quorvell works, and guide(quorvell-policy) before writing a review "
    "policy, the repository's or the author's own.";

}  // namespace

// Builds the lines in reading order: which stream this is, where it works, the general rules, then
// the tools. A stream the engine does not list gets no line about its place, and no error is
// reported.
std::vector<std::string> briefing(HubCore& core, const std::string& stream, std::string_view agent) {
  std::vector<std::string> lines;
  lines.push_back("You are working in Quorvell stream " + stream +
                  ", a recorded stream of work that teammates can follow and review.");

  // Copied out of the engine's list so that the block below can release the engine. The scratch
  // lookup further down locks it again, and with the first lock still held it could wait on
  // itself.
  std::optional<StreamSummary> entry;
  {
    auto engine = core.engine->lock();
    auto streams = engine->streams();
    auto found = std::find_if(streams.begin(), streams.end(), [&](const StreamSummary& s) { return s.id == stream; });
    // Moves out of the local list, which is dropped right after, so the engine's own data is not
    // touched.
    if (found != streams.end()) entry = std::move(*found);
  }
  if (entry) {
    // The cases run from most to least known. Branch fix-1 with target main gives "The stream
    // follows branch fix-1, which lands on main."; a target without a branch is not mentioned and
    // falls through to the cases below.
    if (entry->branch && entry->target) {
      lines.push_back("The stream follows branch " + *entry->branch + ", which lands on " + *entry->target + ".");
    } else if (entry->branch) {
      lines.push_back("The stream follows branch " + *entry->branch + ".");
    } else if (entry->repo) {
      lines.push_back("The stream has no branch yet; it follows the first branch this checkout moves to.");
    } else {
      // Reached with neither branch nor repo. When there is no scratch folder either, the briefing
      // says nothing about the place.
      if (auto scratch = track::scratch_dir(*core.engine->lock(), stream)) {
        // kNoProject starts with a comma because it continues this sentence straight after the
        // path.
        lines.push_back("The stream has no project yet. You work in " + scratch->string() + std::string(kNoProject));
      }
    }
  }

  for (std::string_view always : {kCommits, kAnswers, kLongRuns, kLogs}) lines.emplace_back(always);

  // Only the yes or no is taken out, so core.given is locked for this one statement.
  bool tools = core.given.lock()->tools.has_value();
  if (tools) {
    // These lines name the server's tools, so a session without the server is not told to call
    // them.
    for (std::string_view line : {kTools, kDetours, kQuestions}) lines.emplace_back(line);
    // The comparison is exact: every agent id other than "claude" gets the guide line, and only
    // together with the tool lines it refers to.
    if (agent != "claude") lines.emplace_back(kGuide);
  }
  return lines;
}

}  // namespace qv_client_core::agent
