/*
 * Folds a stream's logged events into a table of agent and workflow runs and turns that table into
 * sorted views, launch records and JSON. Reading comes first: read_from passes unseen events to
 * note, which files tool calls, results, turns and prompts under their ids. Events arrive device
 * by device rather than in time order, so facts about a run are kept by comparing stamps. The two
 * entry points at the end bring the table up to date before they ask it for anything. merge_live
 * then lays live views over recorded ones, matching them by call id.
 */
#include "qv_client_core/agent/runs.hpp"

#include <algorithm>
#include <cctype>

#include "qv_client_core/agent/workflows.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::agent_runs {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace workflows = agent::workflows;

// Counted in bytes by result_text; the ellipsis added after a cut comes on top.
constexpr std::size_t kResultLimit = 4096;
// Counted with utf8::length rather than in bytes, so multi-byte text is not cut short early.
constexpr std::size_t kPromptLineLimit = 120;

// Calls to other tools get no run of their own, but note still counts them as steps of a parent.
bool is_run_tool(const std::optional<std::string>& name) {
  return name && (*name == "Task" || *name == "Workflow" || *name == "Agent");
}

// Returns the first line that is not blank after trimming, so "\n  \nfix it\r\n" gives "fix it".
// Text with no such line gives an empty string, which views() treats as no prompt.
std::string first_line(std::string_view text) {
  std::size_t start = 0;
  // start may equal the size when the text ends in a newline; substr then gives an empty line and
  // the search finds nothing, so the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = qv_model::utf8::trim(line);
    if (!line.empty()) {
      if (qv_model::utf8::length(line) > kPromptLineLimit) {
        return std::string(qv_model::utf8::first(line, kPromptLineLimit)) + "…";
      }
      return std::string(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

// The character a "\u" escape names, when its four digits name a character; a lone surrogate names none.
std::string escaped_character(std::string_view digits) {
  // The digits are pasted into a JSON literal below, so anything but four hex digits must be
  // turned away first.
  if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return "";
  }
  // Letting the JSON parser do the work gives the UTF-8 bytes directly: "00e9" becomes the two
  // bytes of é. With exceptions off, a lone surrogate comes back as a discarded value, not a
  // string.
  json read = json::parse("\"\\u" + std::string(digits) + "\"", nullptr, false);
  return read.is_string() ? read.get<std::string>() : "";
}

// The output's text items joined, else the output; trimmed, and cut at a character boundary.
std::string result_text(const std::string& output) {
  std::string text = output;
  // Output that is not JSON gives a discarded value, which is no array, so the plain text is kept
  // as it is.
  json parsed = json::parse(output, nullptr, false);
  if (parsed.is_array()) {
    std::vector<std::string> texts;
    for (const json& item : parsed) {
      if (item.is_object() && item.contains("text") && item["text"].is_string()) texts.push_back(item["text"]);
    }
    if (!texts.empty()) {
      text.clear();
      for (std::size_t i = 0; i < texts.size(); ++i) text += (i ? "\n" : "") + texts[i];
    }
  }
  std::string_view trimmed = qv_model::utf8::trim(text);
  if (trimmed.size() <= kResultLimit) return std::string(trimmed);
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands on a
  // first byte. With a three-byte character at 4095 to 4097, byte 4096 is a continuation and the
  // cut becomes 4095, leaving the whole character out.
  std::size_t cut = kResultLimit;
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut)) + "…";
}

bool in_background(const std::string& input) {
  json parsed = json::parse(input, nullptr, false);
  // Input that does not parse, such as JSON cut off midway, is searched as text instead. This
  // finds only the spelling without spaces.
  if (parsed.is_discarded()) return input.find("\"run_in_background\":true") != std::string::npos;
  if (!parsed.is_object()) return false;
  auto found = parsed.find("run_in_background");
  return found != parsed.end() && found->is_boolean() && found->get<bool>();
}

// Lets to_json write an absent value as null instead of dropping its key.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

// Reads a string member from JSON that may be incomplete. Well-formed JSON is answered by the
// parser alone, and a missing or non-string member gives nothing. Otherwise the text is scanned
// for the key and its value is unescaped by hand up to the closing quote or the end of the text,
// so a value that was cut off still yields its beginning.
std::optional<std::string> string_field(std::string_view text, std::string_view key) {
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    if (!parsed.is_object()) return std::nullopt;
    auto found = parsed.find(std::string(key));
    if (found == parsed.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }
  // The scan needs the colon and quotes without spaces, and takes the first match at any depth.
  std::string needle = "\"" + std::string(key) + "\":\"";
  std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = at + needle.size(); i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') break;
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash as the very last byte has nothing to escape, so the value read so far is
    // returned.
    if (++i >= text.size()) break;
    switch (char escaped = text[i]) {
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': {
        // i is below the size here, so i + 1 is at most the size and substr cannot throw. Fewer
        // than four remaining characters add nothing to the value.
        std::string_view digits = text.substr(i + 1, 4);
        i += digits.size();
        value += escaped_character(digits);
        break;
      }
      // Covers the escaped quote, backslash and slash, which stand for themselves.
      default: value += escaped;
    }
  }
  return value;
}

// The table

void Runs::read_from(const qv_log::StreamLog& log) {
  // seen is the version vector of the last read. Once it is set, only events the log holds beyond
  // it are noted; the first read walks each device's whole chain.
  if (seen) {
    for (const auto& [event, payload] : log.missing_for(*seen)) {
      if (payload) note(event, *payload);
    }
  } else {
    for (const auto& [device, last] : log.version_vector()) {
      for (const qv_model::Event& event : log.chain(device)) {
        if (const qv_model::Payload* payload = log.payload(event.header().payload_hash)) note(event, *payload);
      }
    }
  }
  // Set after the notes, since missing_for above must compare against the previous read.
  seen = log.version_vector();
}

void Runs::note(const qv_model::Event& event, const qv_model::Payload& payload) {
  const qv_model::Header& header = event.header();
  // Stamps compare by wall time first and by device sequence second, so (100, 7) comes before
  // (101, 2).
  Stamp stamp{header.hlc.wall_ms, header.device_seq};
  using qv_model::KnownKind;
  if (header.kind.is(KnownKind::turn_start)) {
    auto start = qv_model::from_payload<qv_model::TurnStart>(payload);
    if (start && start->session && !start->session->empty()) turn_sessions[start->turn_id] = *start->session;
  } else if (header.kind.is(KnownKind::turn_end)) {
    auto end = qv_model::from_payload<qv_model::TurnEnd>(payload);
    if (end) turn_ends[end->turn_id] = {stamp.first, end->stop_reason};
  } else if (header.kind.is(KnownKind::prompt)) {
    auto prompt = qv_model::from_payload<qv_model::Prompt>(payload);
    // The first prompt read for a turn stays; later ones in the same turn do not replace it.
    if (prompt && !turn_prompts.contains(prompt->turn_id)) turn_prompts[prompt->turn_id] = first_line(prompt->text);
  } else if (header.kind.is(KnownKind::tool_call) || header.kind.is(KnownKind::tool_result)) {
    bool is_call = header.kind.is(KnownKind::tool_call);
    std::string call_id, turn_id;
    std::optional<std::string> tool_name, parent, title, input;
    const qv_model::ToolResult* result = nullptr;
    std::optional<qv_model::ToolResult> read_result;
    if (is_call) {
      auto read = qv_model::from_payload<qv_model::ToolCall>(payload);
      if (!read) return;
      call_id = read->call_id, turn_id = read->turn_id, tool_name = read->tool_name, parent = read->parent_call;
      title = read->title, input = read->input;
      // Runs before the tool check below, because a call by any tool can be a step inside a run.
      note_step(call_id, parent, stamp, title);
    } else {
      auto read = qv_model::from_payload<qv_model::ToolResult>(payload);
      if (!read) return;
      read_result = std::move(*read);
      result = &*read_result;
      call_id = result->call_id, turn_id = result->turn_id, tool_name = result->tool_name, parent = result->parent_call;
      title = result->title, input = result->input;
      // Without a title, a result only moves the parent's heard time and adds no step.
      note_step(call_id, parent, stamp, std::nullopt);
    }
    if (!is_run_tool(tool_name)) return;
    Call& run = call(call_id, *tool_name, stamp, event, turn_id);
    // On equal stamps the newly read value wins; an older one never replaces a newer one.
    auto later_or_equal = [&](const std::optional<std::pair<Stamp, std::string>>& kept) {
      return !kept || !(kept->first > stamp);
    };
    if (title && !title->empty() && later_or_equal(run.title)) run.title = std::pair{stamp, *title};
    if (input && !input->empty() && later_or_equal(run.input)) run.input = std::pair{stamp, *input};
    if (result) {
      // The earliest and latest results are both kept because a run can answer twice. With results
      // at (100, 1) and (250, 4), first holds the opening answer, where a launch is looked for,
      // and latest holds the final status and output, whichever is read first.
      if (!run.first || stamp < run.first->stamp) run.first = Call::First{result->output, stamp, header.device};
      if (!run.latest || run.latest->stamp < stamp) run.latest = Call::Result{result->status, stamp, result->output};
    }
  }
}

// Finds or creates the run's entry. Event id, turn and kind move together to the earliest stamp
// seen, so they describe one and the same event even if a result is read before its call.
Call& Runs::call(const std::string& call_id, const std::string& tool_name, Stamp stamp, const qv_model::Event& event,
                 const std::string& turn_id) {
  Call& run = calls[call_id];
  if (stamp < run.earliest) {
    run.earliest = stamp;
    run.event = event.id().to_hex();
    run.turn = turn_id;
    run.kind = tool_name;
  }
  return run;
}

void Runs::note_step(const std::string& call_id, const std::optional<std::string>& parent, Stamp stamp,
                     const std::optional<std::string>& title) {
  // A call that names itself as parent is not its own step.
  if (!parent || *parent == call_id) return;
  Steps& steps = parents[*parent];
  steps.heard_ms = std::max(steps.heard_ms, stamp.first);
  if (!title) return;
  steps.ids.insert(call_id);
  // An untitled step still counts, but leaves the last known activity in place.
  if (!title->empty() && (!steps.doing || !(steps.doing->first > stamp))) steps.doing = std::pair{stamp, *title};
}

// Lists workflow launches whose first result was recorded by the given device and whose latest
// output does not yet read as an end. Each carries what the launch printed, its session if known,
// and the inputs that name its script or the run it resumes.
std::vector<WorkflowLaunch> Runs::launches(const qv_model::DeviceId& device) const {
  std::vector<WorkflowLaunch> launches;
  for (const auto& [id, run] : calls) {
    if (!run.first || !run.first->output || run.first->output->find(agent::workflows::kLaunched) == std::string::npos) {
      continue;
    }
    if (run.first->device != device) continue;
    if (run.latest && run.latest->output && workflows::read_end(*run.latest->output)) continue;
    WorkflowLaunch launch{.call = id, .turn = run.turn, .output = *run.first->output, .at_ms = run.first->stamp.first};
    if (auto session = turn_sessions.find(run.turn); session != turn_sessions.end()) launch.session = session->second;
    std::string input = run.input ? run.input->second : "";
    for (const char* key : {"resumeFromRunId", "script", "scriptPath"}) {
      if (auto value = string_field(input, key)) launch.input[key] = *value;
    }
    launches.push_back(std::move(launch));
  }
  // Oldest launch first, with the call id settling equal times so the order is stable between
  // reads.
  std::stable_sort(launches.begin(), launches.end(), [](const WorkflowLaunch& a, const WorkflowLaunch& b) {
    return std::tie(a.at_ms, a.call) < std::tie(b.at_ms, b.call);
  });
  return launches;
}

// Views

std::vector<AgentRunView> Runs::views() const {
  std::vector<AgentRunView> views;
  for (const auto& [id, run] : calls) {
    std::string input = run.input ? run.input->second : "";
    std::string title = run.title ? run.title->second : "";
    std::string first_output = run.first && run.first->output ? *run.first->output : "";
    auto steps_at = parents.find(id);
    const Steps* steps = steps_at == parents.end() ? nullptr : &steps_at->second;
    std::uint64_t heard = steps ? steps->heard_ms : 0;
    std::uint64_t started = run.earliest.first;

    bool workflow = run.kind == "Workflow";
    std::optional<std::string> summary;
    if (workflow && first_output.find(workflows::kLaunched) != std::string::npos) {
      // summary doubles as the mark of a launched workflow: it is set, if only to an empty string,
      // whenever the launch text is present.
      summary = workflows::said(first_output, "Summary:").value_or("");
    }
    // For these runs a completed result may only mean that work was started. That holds for
    // launched workflows, for background input, and when a step was heard after the result: a
    // result at 1000 ms and a step at 1500 ms make the run ongoing.
    bool ongoing = summary || (run.latest && steps && heard > run.latest->stamp.first) || in_background(input);

    AgentRunView view{.kind = workflow ? "workflow" : "agent", .started_ms = started};
    auto field = [&](const char* key) { return string_field(input, key); };
    if (workflow) {
      // The name comes from the script's own metadata, else from the file name of the given path,
      // else from the path the launch printed. merge_live recognises the last fallback,
      // "Workflow", by its exact text, so the two must stay alike.
      std::optional<std::string> name;
      if (auto script = field("script")) name = workflows::meta_name(*script);
      if (!name) {
        std::optional<std::string> path = field("scriptPath");
        if (!path) path = workflows::said(first_output, "Script file:");
        if (path) name = workflows::script_file_name(*path);
      }
      view.name = name.value_or("Workflow");
      view.task = summary.value_or("");
    } else if (id.starts_with("agent:")) {
      view.name = title;
      auto description = field("description");
      view.task = description && !description->empty() ? *description : field("prompt").value_or("");
    } else {
      auto description = field("description");
      view.name = description && !description->empty() ? *description : title;
      view.task = field("prompt").value_or("");
    }
    if (view.name.empty()) view.name = "Agent";

    auto turn_end = turn_ends.find(run.turn);
    // A run without a result, or one whose completed result did not end it, takes its state from
    // its turn. A result with any other status goes to the branch below even if the run looked
    // ongoing.
    if (!run.latest || (ongoing && run.latest->status == "completed")) {
      if (turn_end == turn_ends.end()) {
        view.state = "running";
      } else {
        view.state = turn_end->second.second == "cancelled" && !run.latest ? "cancelled" : "ended";
        // An ongoing run with no step heard gets no end time, as nothing shows when it stopped.
        // Otherwise the last heard step counts, or the turn's end if there was none: a start at
        // 500 with steps up to 700 and a turn end at 900 gives 700. The start is the lower bound.
        if (!(ongoing && heard == 0)) view.ended_ms = std::max(started, heard != 0 ? heard : turn_end->second.first);
      }
    } else {
      view.state = run.latest->status == "completed" ? "completed" : "failed";
      view.ended_ms = run.latest->stamp.first;
      if (run.latest->output) {
        std::string text = result_text(*run.latest->output);
        if (!text.empty()) view.result = std::move(text);
      }
    }
    view.heard_ms = std::max(started, heard);
    view.steps = steps ? static_cast<std::uint32_t>(steps->ids.size()) : 0;
    if (steps && steps->doing) view.doing = steps->doing->second;
    view.model = field("model");

    std::optional<workflows::WorkflowEnd> end;
    if (workflow && run.latest && run.latest->output) end = workflows::read_end(*run.latest->output);
    // A workflow's own end report outranks everything derived above. With a start at 1000 and a
    // duration of 250 the end is 1250; without a duration it is the time of the latest result.
    if (end) {
      view.state = end->status;
      view.result.reset();
      view.ended_ms = end->took_ms ? started + *end->took_ms : run.latest->stamp.first;
      view.steps = end->steps;
      view.agents = end->agents;
      view.agents_done = end->agents_done;
      if (end->model) view.model = end->model;
    }
    view.progress_unread = summary && !end && view.state == "running";
    view.call = id;
    view.event = run.event;
    if (!run.turn.empty()) {
      view.turn = run.turn;
      if (auto prompt = turn_prompts.find(run.turn); prompt != turn_prompts.end() && !prompt->second.empty()) {
        view.turn_prompt = prompt->second;
      }
    }
    views.push_back(std::move(view));
  }
  sort_views(views);
  return views;
}

// Running views come first, then the newest start, then the call id.
void sort_views(std::vector<AgentRunView>& views) {
  std::stable_sort(views.begin(), views.end(), [](const AgentRunView& a, const AgentRunView& b) {
    bool a_running = a.state == "running", b_running = b.state == "running";
    if (a_running != b_running) return a_running;
    if (a.started_ms != b.started_ms) return a.started_ms > b.started_ms;
    return a.call < b.call;  // none sorts before any call
  });
}

// Updates recorded views with live ones of the same call and appends the rest. Fields not assigned
// below, such as result, turn and start time, keep their recorded values.
std::vector<AgentRunView> merge_live(std::vector<AgentRunView> recorded, const std::vector<AgentRunView>& live) {
  for (const AgentRunView& view : live) {
    auto match = recorded.end();
    // Two absent calls would compare equal, so a live view without a call is never searched for
    // and is appended instead.
    if (!recorded.empty() && view.call) {
      match = std::find_if(recorded.begin(), recorded.end(), [&](const AgentRunView& kept) { return kept.call == view.call; });
    }
    if (match == recorded.end()) {
      recorded.push_back(view);
      continue;
    }
    match->state = view.state;
    match->ended_ms = view.ended_ms;
    if (view.doing) match->doing = view.doing;
    // Counts and heard times only grow: 5 recorded steps and 3 live ones stay 5.
    match->steps = std::max(match->steps, view.steps);
    match->heard_ms = std::max(match->heard_ms, view.heard_ms);
    if (view.model) match->model = view.model;
    match->agents = view.agents;
    match->agents_done = view.agents_done;
    match->progress_unread = view.progress_unread;
    // Only the placeholder name gives way to the live one; a name found in the log is kept.
    if (match->name == "Workflow") match->name = view.name;
    if (match->task.empty()) match->task = view.task;
  }
  // States may have changed and views may have been appended, so the earlier order no longer
  // holds.
  sort_views(recorded);
  return recorded;
}

// Every key is written in this fixed order, with null for absent values, so readers can rely on
// the shape.
ordered_json AgentRunView::to_json() const {
  ordered_json out;
  out["kind"] = kind;
  out["name"] = name;
  out["task"] = task;
  out["state"] = state;
  out["startedMs"] = started_ms;
  out["endedMs"] = or_null(ended_ms);
  out["doing"] = or_null(doing);
  out["steps"] = steps;
  out["heardMs"] = heard_ms;
  out["model"] = or_null(model);
  out["agents"] = or_null(agents);
  out["agentsDone"] = or_null(agents_done);
  out["progressUnread"] = progress_unread;
  out["call"] = or_null(call);
  out["event"] = or_null(event);
  out["turn"] = or_null(turn);
  out["turnPrompt"] = or_null(turn_prompt);
  out["result"] = or_null(result);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<AgentRunView>& views) {
  // Started as an array so that no views give [] rather than null.
  ordered_json out = ordered_json::array();
  for (const AgentRunView& view : views) out.push_back(view.to_json());
  return out;
}

namespace {

// The stream's run table, brought up to date with its log.
EngineResult<Runs*> read_table(const Engine& engine, Tables& tables, std::string_view stream) {
  // A log that cannot be opened returns its error before any table is created or changed.
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  Runs& runs = tables.streams[std::string(stream)];
  runs.read_from(**log);
  // The table stays owned by tables; callers get a pointer into it and use it at once.
  return &runs;
}

}  // namespace

EngineResult<std::vector<AgentRunView>> recorded_runs(const Engine& engine, Tables& tables, std::string_view stream) {
  auto runs = read_table(engine, tables, stream);
  if (!runs) return std::unexpected(runs.error());
  return (*runs)->views();
}

EngineResult<std::vector<WorkflowLaunch>> workflow_launches(const Engine& engine, Tables& tables,
                                                            std::string_view stream) {
  auto runs = read_table(engine, tables, stream);
  if (!runs) return std::unexpected(runs.error());
  // Restricts the launches to those whose first result this engine's own device recorded.
  return (*runs)->launches(engine.device());
}

}  // namespace qv_client_core::agent_runs

