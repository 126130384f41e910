// The stream tools: an agent reads its own stream, the project's other
// streams, what was said in them, and the steps of its branch.
#include "qv_client_core/mcp/stream_tools.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "args.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/requests.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/engine/turn_scans.hpp"
#include "qv_client_core/history/find.hpp"
#include "qv_client_core/history/provenance.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_model/or_null.hpp"
#include "qv_model/utf8.hpp"
#include "qv_sync/search.hpp"

namespace qv_client_core::mcp {

using nlohmann::json;
using qv_model::KnownKind;
namespace utf8 = qv_model::utf8;

namespace {

constexpr std::size_t kRecentTurns = 12;
constexpr std::size_t kPromptChars = 160;
constexpr std::size_t kLineChars = 600;

// The first `count` characters and "…" when the text is longer.
std::string cut(std::string_view text, std::size_t count) {
  // Lengths here count characters, not bytes, so a multi-byte character is not split in two. The
  // ellipsis comes on top of the count: 700 characters cut to 600 come back as 600 plus the mark.
  if (utf8::length(text) <= count) return std::string(text);
  return std::string(utf8::first(text, count)) + "…";
}

bool same_project(const StreamSummary& a, const StreamSummary& b) { return a.project == b.project; }

// The view points into the event's own data, so it must not outlive the event. Missing data, data
// that is not an object, a missing key and a value that is not a string all give the empty view.
std::string_view data_text(const EventView& event, std::string_view key) {
  if (!event.data || !event.data->is_object()) return {};
  auto found = event.data->find(key);
  return found != event.data->end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                         : std::string_view();
}

// Only a JSON boolean true counts; the number 1 or the string "true" reads as false.
bool data_flag(const EventView& event, std::string_view key) {
  if (!event.data || !event.data->is_object()) return false;
  auto found = event.data->find(key);
  return found != event.data->end() && found->is_boolean() && found->get<bool>();
}

// A key that is present with a JSON null gives a pointer to that null, while an absent key gives
// nullptr. The comparison in superseded relies on the two staying apart.
const json* data_value(const EventView& event, std::string_view key) {
  if (!event.data || !event.data->is_object()) return nullptr;
  auto found = event.data->find(key);
  return found == event.data->end() ? nullptr : &*found;
}

// One event's line, or none for what the transcript of an agent leaves out.
std::optional<std::string> line_of(const EventView& event) {
  static const std::set<std::string, std::less<>> kWithout{"redact",     "turn_end",   "annotation",  "head_moved",
                                                            "attachment", "permission", "stream_meta", "session_forked"};
  // Reverted events are dropped whatever their kind, so undone work leaves no trace in the lines.
  if (kWithout.contains(event.kind) || event.reverted) return std::nullopt;
  if (event.kind == "prompt" && data_flag(event, "nudged")) return std::nullopt;
  std::string text = event.text.value_or("");
  // The detail joins the text before the cut, so the character limit covers both together.
  if (event.kind == "detour") text += ": " + event.detail.value_or("");
  text = cut(text, kLineChars);
  // Each event has to stay on one line, because read_lines counts and windows by lines. The swap
  // is one character for one and leaves the length as cut.
  std::ranges::replace(text, '\n', ' ');
  // The prefix is added after the cut, so a finished line can run longer than kLineChars. The
  // number in brackets is the event's seq, whereas read_lines matches its "around" argument
  // against the event's id.
  return "[" + std::to_string(event.seq) + "] " + event.author + " " + event.kind + ": " + text;
}

// A turn that appears in several detours is kept once. Both recent_turns and read_lines build on
// this set, so they agree on which turns are folded.
std::set<std::string> folded_turns(const std::vector<review::detour::DetourView>& detours) {
  std::set<std::string> turns;
  for (const review::detour::DetourView& detour : detours) turns.insert(detour.turns.begin(), detour.turns.end());
  return turns;
}

// Limits read the way every listing tool reads them: absent or not a count
// gives the default, 0 gives 1, and the cap holds.
std::size_t limit_arg(const json& call_args, std::size_t fallback, std::size_t cap) {
  auto given = args::count(call_args, "limit");
  if (!given) return fallback;
  // The clamp runs on the 64-bit count before the cast. With a cap of 400, a request for 1000
  // gives 400.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*given, 1, cap));
}

}  // namespace

// Gives the last twelve turns in the order turn_briefs lists them, each marked with whether it can
// still be folded into a detour. Failing to read either the detours or the briefs fails the whole
// call with that error's text.
std::expected<json, std::string> recent_turns(Engine& engine, std::string_view stream) {
  auto detours = review::detour::detours(engine, stream);
  if (!detours) return std::unexpected(detours.error().text());
  auto briefs = engine::turn_scans::turn_briefs(engine, stream);
  if (!briefs) return std::unexpected(briefs.error().text());
  std::set<std::string> folded = folded_turns(*detours);
  // Check turns go before the window is taken; otherwise they would use up places among the
  // twelve.
  std::erase_if(*briefs, [](const engine::turn_scans::TurnBrief& brief) { return brief.check; });
  // With 30 briefs left this starts at 18 and shows 18 to 29. With 12 or fewer it starts at 0, and
  // the test also keeps the unsigned subtraction from wrapping.
  std::size_t from = briefs->size() > kRecentTurns ? briefs->size() - kRecentTurns : 0;
  json turns = json::array();
  for (std::size_t i = from; i < briefs->size(); ++i) {
    const engine::turn_scans::TurnBrief& brief = (*briefs)[i];
    bool in_detour = folded.contains(brief.turn_id);
    std::string_view prompt = brief.prompt;
    // Only the first line of the prompt is shown. Without a newline, find gives npos and substr
    // keeps the whole prompt.
    prompt = prompt.substr(0, prompt.find('\n'));
    // A prompt with CRLF line ends still carries the carriage return after the cut at the newline.
    if (prompt.ends_with('\r')) prompt.remove_suffix(1);
    // Foldable means the turn has ended, was not undone and is not in a detour yet. The prompt is
    // shortened without an ellipsis, unlike the transcript lines.
    turns.push_back({{"ended", brief.ended},
                     {"foldable", brief.ended && !brief.reverted && !in_detour},
                     {"id", brief.turn_id},
                     {"in_detour", in_detour},
                     {"prompt", std::string(utf8::first(prompt, kPromptChars))},
                     {"stopped", qv_model::or_null(brief.stopped)},
                     {"undo", brief.reverted}});
  }
  return turns;
}

// True when a pending gate result is followed by another gate result for the same check and the
// same head. The later verdict does not matter: a second pending result replaces the first just as
// a pass does. A result for another head leaves this one standing. The index must lie within the
// events.
bool superseded(std::span<const EventView* const> events, std::size_t index) {
  const EventView& event = *events[index];
  if (event.kind != "gate_result" || data_text(event, "verdict") != "pending") return false;
  const json* check = data_value(event, "check");
  const json* head = data_value(event, "head");
  for (std::size_t later = index + 1; later < events.size(); ++later) {
    const EventView& next = *events[later];
    if (next.kind != "gate_result") continue;
    const json* next_check = data_value(next, "check");
    const json* next_head = data_value(next, "head");
    // Two absent values count as equal, and an absent value never equals a present one, not even a
    // JSON null.
    auto same = [](const json* a, const json* b) { return a && b ? *a == *b : a == b; };
    if (same(check, next_check) && same(head, next_head)) return true;
  }
  return false;
}

// Works in two stages: the events are filtered and turned into lines, then a window of those lines
// is picked. The limit therefore counts visible lines, and hidden events take no room. It works
// only on what read_stream has already fetched and needs no engine.
ToolOutcome read_lines(std::string_view stream, const engine::shown::StreamEvents& shown,
                       const std::vector<review::detour::DetourView>& detours, const json& call_args) {
  std::vector<const EventView*> events;
  // These pointers refer into the caller's events, which must stay in place until the lines are
  // built.
  for (const EventView& event : shown) events.push_back(&event);
  std::size_t limit = limit_arg(call_args, 60, 400);
  std::optional<std::string> around = args::text(call_args, "around");

  std::unordered_set<std::string> folded;
  for (const std::string& turn : folded_turns(detours)) folded.insert(turn);
  // The turns that a check started, known by a prompt with a non-empty "check" text. They are
  // gathered in a pass of their own, so the filter below knows them all before it judges the first
  // event.
  std::unordered_set<std::string> check_turns;
  for (const EventView* event : events) {
    if (event->kind == "prompt" && event->turn && !data_text(*event, "check").empty()) check_turns.insert(*event->turn);
  }
  // An event that belongs to no turn is never in a set, so neither folding nor check turns can
  // hide it.
  auto in = [](const std::unordered_set<std::string>& turns, const EventView& event) {
    return event.turn && turns.contains(*event.turn);
  };
  // Of a check's turn only the gate results stay visible: the outcome is shown without the work
  // behind it.
  auto hidden_in_check = [&](const EventView& event) { return in(check_turns, event) && event.kind != "gate_result"; };

  // An event asked about that the filter would hide shows with everything around it.
  bool unfiltered = false;
  if (around) {
    for (const EventView* event : events) {
      if (event->id == *around) {
        // This lifts the filter for the whole stream, not just for the one event, so the
        // neighbours from the same hidden turn appear as well.
        unfiltered = in(folded, *event) || hidden_in_check(*event);
        break;
      }
    }
  }

  std::vector<std::string> lines;
  // An index into the lines, not into the events; the two drift apart with each event that is left
  // out.
  std::optional<std::size_t> around_line;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const EventView& event = *events[i];
    // Asking for an event in a hidden turn switches off all three filters here, but what line_of
    // leaves out stays out.
    if (!unfiltered && (in(folded, event) || hidden_in_check(event) || superseded(events, i))) continue;
    auto line = line_of(event);
    if (!line) continue;
    // Taken before the push, when the size equals the index the new line is about to get.
    if (around && event.id == *around) around_line = lines.size();
    lines.push_back(std::move(*line));
  }

  // Without "around" the window is the tail: 100 lines with a limit of 60 show 40 to 99.
  std::size_t first = lines.size() > limit ? lines.size() - limit : 0;
  std::size_t last = lines.size();  // one past the window
  if (around) {
    // Unset when no event has this id, or when the event produced no line to centre on.
    if (!around_line) return ToolOutcome::failure("no such event in the stream");
    std::size_t half = limit / 2;
    first = *around_line > half ? *around_line - half : 0;
    last = std::min(lines.size(), *around_line + half + 1);
  }
  json shown_lines = json::array();
  for (std::size_t i = first; i < last; ++i) shown_lines.push_back(std::move(lines[i]));
  // "events" is the number of lines before the window was taken, and "shown_from" is the index of
  // the first one returned, so a reader can tell how much lies before and after. The lines were
  // moved out by now, but the vector keeps its size.
  return ToolOutcome::success(pretty(json{{"events", lines.size()},
                                          {"lines", std::move(shown_lines)},
                                          {"shown_from", first},
                                          {"stream", std::string(stream)}}));
}

// Joins what the log holds, which is the requests and commits, with the recent turns and the
// summary that came with the call. If the log or the turns cannot be read, the tool fails as a
// whole rather than answering in part.
ToolOutcome stream_info(Engine& engine, const Call& call) {
  auto log = engine.log(call.stream);
  if (!log) return ToolOutcome::failure(log.error().text());
  const qv_log::StreamLog& stream_log = **log;

  json waiting = json::array();
  for (const engine::requests::RequestView& request : engine::requests::requests_of(stream_log)) {
    // Requests in another state no longer wait for the agent and are skipped.
    if (request.state != "pending") continue;
    waiting.push_back({{"from", request.author}, {"intent", request.intent}, {"text", request.text}});
  }
  engine::track::Commits commits = engine::track::commits_of(stream_log);
  json linked = json::array();
  for (const std::string& sha : commits.live) linked.push_back(sha);
  // Live commits come first, then the merged ones not listed yet: live a, b and merged b, c give
  // a, b, c.
  for (const std::string& sha : commits.merged) {
    if (std::ranges::find(commits.live, sha) == commits.live.end()) linked.push_back(sha);
  }
  auto turns = recent_turns(engine, call.stream);
  if (!turns) return ToolOutcome::failure(turns.error());

  const StreamSummary& summary = call.summary;
  return ToolOutcome::success(pretty(json{
      {"branch", qv_model::or_null(summary.branch)},
      {"checkout", qv_model::or_null(summary.repo)},
      {"commits", std::move(linked)},
      {"driven_here", summary.own},
      {"id", summary.id},
      {"landed", summary.landed},
      {"note", "Commits on the stream's branch are linked to it automatically; write ordinary commit messages without "
               "stream ids."},
      {"recent_turns", std::move(*turns)},
      {"target", qv_model::or_null(summary.target)},
      {"title", summary.title},
      {"waiting_requests", std::move(waiting)},
  }));
}

// Answers from the summaries in the call alone, without asking the engine. The caller's own stream
// is not left out but marked with "this_stream".
ToolOutcome list_streams(Engine&, const Call& call) {
  json streams = json::array();
  for (const StreamSummary& entry : call.summaries) {
    if (!same_project(entry, call.summary)) continue;
    streams.push_back({{"branch", qv_model::or_null(entry.branch)},
                       {"id", entry.id},
                       {"landed", entry.landed},
                       {"this_stream", entry.id == call.stream},
                       {"title", entry.title},
                       {"updated_ms", entry.updated_ms}});
  }
  return ToolOutcome::success(pretty(streams));
}

// Resolves the stream argument first, then fetches events and detours, and leaves filtering and
// windowing to read_lines. The first step that fails ends the call with its own message.
ToolOutcome read_stream(Engine& engine, const Call& call) {
  auto stream = call.stream_arg();
  if (!stream) return ToolOutcome::failure(stream.error());
  auto events = engine.stream_events(*stream);
  if (!events) return ToolOutcome::failure(events.error().text());
  auto detours = review::detour::detours(engine, *stream);
  if (!detours) return ToolOutcome::failure(detours.error().text());
  return read_lines(*stream, *events, *detours, call.args);
}

ToolOutcome search_streams(Engine& engine, const Call& call) {
  std::string query = args::text(call.args, "query").value_or("");
  // A query can hold text and still yield no search words, so the test is on the words and not on
  // the string being empty.
  if (qv_sync::search::words(query).empty()) return ToolOutcome::failure("give words to look for");
  std::optional<std::string> branch = args::text(call.args, "branch");
  std::size_t limit = limit_arg(call.args, 20, 50);

  std::vector<std::string> searched;
  // Filled before the project and branch filters, so it covers every summary in the call. The
  // pointers refer into call.summaries, and the first entry wins if an id appears twice.
  std::map<std::string, const StreamSummary*, std::less<>> by_id;
  for (const StreamSummary& entry : call.summaries) {
    by_id.try_emplace(entry.id, &entry);
    if (!same_project(entry, call.summary)) continue;
    // A given branch must match exactly; without one, all streams of the project are searched.
    if (branch && entry.branch != *branch) continue;
    searched.push_back(entry.id);
  }
  auto hits = history::find::find(engine, query, searched, limit);
  if (!hits) return ToolOutcome::failure(hits.error().text());
  json found = json::array();
  for (const history::find::SearchFound& hit : *hits) {
    auto entry = by_id.find(hit.stream);
    // A hit whose stream has no summary is still reported, with null for branch and title and
    // false for "earlier_step".
    const StreamSummary* summary = entry == by_id.end() ? nullptr : entry->second;
    found.push_back({{"at_ms", hit.at},
                     {"branch", summary ? qv_model::or_null(summary->branch) : json(nullptr)},
                     {"earlier_step", summary && summary->earlier},
                     {"event", hit.event},
                     {"kind", hit.kind},
                     {"stream", hit.stream},
                     {"text", hit.snippet},
                     {"title", summary ? json(summary->title) : json(nullptr)}});
  }
  return ToolOutcome::success(pretty(json{
      {"found", std::move(found)},
      {"note", "Newest first. read_stream with the stream and around: <event> shows what surrounds a hit; why tells "
               "which stream made some lines of a file."},
  }));
}

// A thin wrapper: it resolves the stream, and the provenance module both gathers the steps and
// gives them their JSON shape.
ToolOutcome branch_streams(Engine& engine, const Call& call) {
  auto stream = call.stream_arg();
  if (!stream) return ToolOutcome::failure(stream.error());
  auto digests = history::provenance::step_digests(engine, *stream);
  if (!digests) return ToolOutcome::failure(digests.error().text());
  return ToolOutcome::success(pretty(history::provenance::to_json(*digests)));
}

}  // namespace qv_client_core::mcp
