// The scripted agent's canned answers, flow commands, permission questions and plans.

#include "fake_flow.hpp"

#include <charconv>
#include <thread>

#include "fake_agent.hpp"
#include "fake_land.hpp"
#include "fake_resolve.hpp"
#include "qv_agent/fake.hpp"
#include "qv_git/process.hpp"

namespace qv_agent::fake {
namespace {

// Lines at newlines, a carriage return before a newline dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so it must outlive the result. Empty text still gives one empty
  // line, and "a\r\nb\n" gives "a", "b" and a final empty line.
  std::vector<std::string_view> lines;
  // `start` may equal the size after a closing newline; the search then finds nothing and the
  // empty last line is added before the loop breaks.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    // A last line without a newline keeps its carriage return, as nothing shows there that it
    // belongs to a line ending.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+147" of the line "+147\tcode": a mark and one or more digits, or none.
std::optional<std::string> changed_line_mark(std::string_view line) {
  if (line.empty() || (line[0] != '+' && line[0] != '-')) return std::nullopt;
  std::size_t end = 1;
  while (end < line.size() && is_digit(line[end])) ++end;
  // A bare mark is no changed line, so a diff header such as "+++ b/x" gives none, while
  // "-12\tcode" gives "-12".
  if (end == 1) return std::nullopt;
  return std::string(line.substr(0, end));
}

// Takes pieces until none is left and joins them with single spaces, so a caller that wants a
// leading word of its own must take it first.
std::string all_pieces(WordPieces& pieces) {
  std::string text;
  for (bool first = true; auto piece = pieces.take(); first = false) {
    if (!first) text += ' ';
    text += *piece;
  }
  return text;
}

// Gives a pointer into `value`, or null when the path is absent or holds something other than a
// string. The caller must keep `value` alive and unchanged while it uses the result.
const std::string* text_at(const Json& value, const char* pointer) {
  Json::json_pointer at(pointer);
  // Looked up first because `at` throws for a path that does not exist.
  if (!value.contains(at) || !value.at(at).is_string()) return nullptr;
  return value.at(at).get_ptr<const std::string*>();
}

// The "text" of the first block of a steering request's prompt; empty when it is not a text.
std::string steering_text(const Json& request) {
  const std::string* text = text_at(request, "/params/prompt/0/text");
  return text ? *text : "";
}

bool has_method(const Json& message, std::string_view method) {
  auto found = message.find("method");
  // The type is tested before `get_ref`, which throws on a non-string; a response, having no
  // method, simply does not match.
  return found != message.end() && found->is_string() && found->get_ref<const std::string&>() == method;
}

// The id ties this update to the later `subagent_completed` for the same subagent, so both must be
// given the same string.
Json subagent_spawned(const std::string& id) {
  return {{"sessionUpdate", "subagent_spawned"},
          {"subagentSessionId", id},
          {"name", "Explore"},
          {"task", "Read the gauges"},
          {"capabilities", Json::object()}};
}

Json subagent_completed(const std::string& id) {
  return {{"sessionUpdate", "subagent_state_update"}, {"subagentSessionId", id}, {"state", "completed"}};
}

// Leaves `sh -c script` running; a reaper thread keeps it from lingering once it ends.
void start_in_background(const std::string& folder, const std::string& script) {
  using qv_git::process::Stdio;
  qv_git::process::Command command{.program = "sh", .args = {"-c", script}, .cwd = folder};
  command.stdin_ = command.stdout_ = command.stderr_ = Stdio::inherit;
  auto child = qv_git::process::spawn(command);
  if (!child) return;  // the turn idles all the same
  // The thread owns the child by move and is detached, so the turn goes on at once, however long
  // the script runs.
  std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
}

// Holds the turn for the given delay, 300 without a usable number, and then says "done". An
// interruption skips the "done" and lets `stop_reason_after` choose the result.
std::optional<std::string> busy(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::uint64_t delay = 300;
  if (auto word = pieces.take()) {
    std::string_view digits = *word;
    // `from_chars` does not accept a plus sign, so one is removed here: "+50" reads as 50, while
    // "++50" fails the digit test below and leaves 300.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Parsed into its own variable so that a half-read word such as "12ms", or a number too large
    // for 64 bits, leaves the default delay alone.
    std::uint64_t read = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read);
    // from_chars would take a leading "-" or stop early; only digits to the end count.
    if (!digits.empty() && is_digit(digits[0]) && error == std::errc() && end == digits.data() + digits.size()) {
      delay = read;
    }
  }
  if (auto interrupted = agent.pause(session_id, from_now(delay))) return stop_reason_after(*interrupted);
  agent.say(session_id, "done");
  return "end_turn";
}

std::optional<std::string> wait(Agent& agent, const std::string& session_id, WordPieces&) {
  // Said once: a second "wait" turn, run from the backlog, finds it still holding messages.
  if (agent.backlog.empty()) agent.say(session_id, "waiting");
  // Reads until a steering request or a cancel for this session ends the turn. Everything else is
  // kept in the backlog in order of arrival instead of being lost.
  while (auto message = agent.incoming.next()) {
    if (cancels(*message, session_id)) return "cancelled";
    if (!has_method(*message, "_session/steering")) {
      agent.backlog.push_back(std::move(*message));
      continue;
    }
    std::string reply = "steered: " + steering_text(*message);
    std::vector<std::string> described;
    static const Json::json_pointer prompt_at("/params/prompt");
    // The prompt may be missing or not a list; the request is then still answered, just without
    // attachments.
    if (message->contains(prompt_at) && message->at(prompt_at).is_array()) {
      for (const Json& block : message->at(prompt_at)) {
        if (auto description = describe_attachment(block)) described.push_back(std::move(*description));
      }
    }
    if (!described.empty()) {
      // With "hi" as the text and two described blocks A and B, the reply reads "steered: hi
      // (attachments: A; B)".
      reply += " (attachments: ";
      for (std::size_t i = 0; i < described.size(); ++i) reply += (i > 0 ? "; " : "") + described[i];
      reply += ")";
    }
    agent.injected_and_say(message->value("id", Json()), session_id, reply);
    return "end_turn";
  }
  return std::nullopt;  // the client closed while the turn waited
}

// Keeps the turn open until a cancel or the end of the connection. Unlike in `wait`, a steering
// request is answered and the turn goes on. The first piece picks what is left running meanwhile,
// and an unknown or missing mode leaves nothing running.
std::optional<std::string> idle(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string mode = pieces.take().value_or("");
  std::string argument = pieces.take().value_or("");
  agent.say(session_id, "idling");
  if (mode == "sh") {
    start_in_background(agent.working_folder, argument);
  } else if (mode == "agent") {
    // No completion is sent for this subagent in the turn, so as far as these updates tell, it is
    // still at work while the turn idles.
    agent.update(session_id, subagent_spawned("sub-" + session_id));
  } else if (mode == "call") {
    // The call stays in progress, as no later update here closes it. The argument is both its
    // title and its tool name, and its recipient is an id this turn does not announce.
    agent.update(session_id, {{"sessionUpdate", "tool_call"},
                              {"toolCallId", "call-idle"},
                              {"title", argument},
                              {"kind", "other"},
                              {"status", "in_progress"},
                              {"rawInput", {{"to", "sub-elsewhere"}}},
                              {"_meta", {{"claudeCode", {{"toolName", argument}}}}}});
  }
  // A deaf turn does not act on a cancel: the message falls through to the backlog below and the
  // loop goes on.
  bool deaf = mode == "deaf";
  while (auto message = agent.incoming.next()) {
    if (has_method(*message, "_session/steering")) {
      std::string text = steering_text(*message);
      Json id = message->value("id", Json());
      // Tested before `deaf`, so "say hello" makes the agent say "hello" in every mode; the 4 is
      // the length of the prefix with its space.
      if (text.starts_with("say ")) {
        agent.injected_and_say(id, session_id, text.substr(4));
      } else if (deaf) {
        agent.injected_and_say(id, session_id, "steered");
      } else {
        // Outside the deaf mode, other steering is acknowledged without any words from the agent.
        agent.reply(id, {{"outcome", "injected"}});
      }
    } else if (!deaf && cancels(*message, session_id)) {
      return "cancelled";
    } else {
      agent.backlog.push_back(std::move(*message));
    }
  }
  return std::nullopt;  // the client closed the connection
}

// Plays a message sent to a subagent, with the mode setting when that subagent's updates come
// relative to the call. "resume" completes it before the call and starts a successor after it,
// "ended" completes it after the call, and "on" announces no subagent but says "sent". Any other
// word sends the call alone.
std::optional<std::string> message(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string mode = pieces.take().value_or("on");
  // The turn count keeps ids of different turns apart: session "s1" at count 3 gives "sub-s1-3".
  std::string subagent = "sub-" + session_id + "-" + std::to_string(agent.turn_count);
  if (mode == "resume") {
    agent.update(session_id, subagent_spawned(subagent));
    agent.update(session_id, subagent_completed(subagent));
  } else if (mode == "ended") {
    agent.update(session_id, subagent_spawned(subagent));
  }
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-message"},
                            {"title", "SendMessage"},
                            {"kind", "other"},
                            {"status", "pending"},
                            {"rawInput", {{"to", subagent}, {"message", "Go on"}}},
                            {"_meta", {{"claudeCode", {{"toolName", "SendMessage"}}}}}});
  if (mode == "resume") {
    // The successor gets an id of its own derived from the first, such as "sub-s1-3:generation:2",
    // and is spawned and completed like a separate subagent.
    std::string next = subagent + ":generation:2";
    agent.update(session_id, subagent_spawned(next));
    agent.update(session_id, subagent_completed(next));
  } else if (mode == "on") {
    agent.say(session_id, "sent");
  } else if (mode == "ended") {
    agent.update(session_id, subagent_completed(subagent));
  }
  return "end_turn";
}

// The pointers are not owned; the callers pass string literals, which live as long as the program.
struct Option {
  const char* id;
  const char* name;
  const char* kind;
};

// The client's answer to a permission question, or what ended the wait for it.
std::expected<Json, Interrupted> ask_permission(Agent& agent, const std::string& session_id, Json tool_call,
                                                std::initializer_list<Option> options) {
  // Made an array explicitly, so that an empty list of options would be sent as [] and not as
  // null.
  Json listed = Json::array();
  for (const Option& option : options) {
    listed.push_back({{"optionId", option.id}, {"name", option.name}, {"kind", option.kind}});
  }
  // A cancel and a closed connection both come back as the error, and each caller has to tell them
  // apart: closed ends the turn without a stop reason, a cancel becomes the label "cancelled".
  return agent.call(session_id, "session/request_permission",
                    {{"sessionId", session_id}, {"toolCall", std::move(tool_call)}, {"options", std::move(listed)}});
}

// "ask" reads the outcome first: an option id counts only for a selection.
std::string ask_label(const Json& answer) {
  const std::string* outcome = text_at(answer, "/result/outcome/outcome");
  if (!outcome) return "?";
  const std::string* option = text_at(answer, "/result/outcome/optionId");
  // An outcome "cancelled" that also carries the option id "allow" is labelled "cancelled" here. A
  // selection without an id, like an answer without an outcome, gives "?".
  return *outcome != "selected" ? *outcome : option ? *option : "?";
}

// Unlike "ask", "plan" lets any option id win over the outcome.
std::string plan_label(const Json& answer) {
  // For that same answer, "cancelled" with the option id "allow", this gives "allow".
  if (const std::string* option = text_at(answer, "/result/outcome/optionId")) return *option;
  if (const std::string* outcome = text_at(answer, "/result/outcome/outcome")) return *outcome;
  return "?";
}

// A rejection or an unreadable answer still ends the turn normally; the label "cancelled" alone
// changes the stop reason.
std::string stop_reason_for(const std::string& label) { return label == "cancelled" ? "cancelled" : "end_turn"; }

std::optional<std::string> ask(Agent& agent, const std::string& session_id, WordPieces&) {
  auto answer = ask_permission(agent, session_id,
                               {{"toolCallId", "call-ask"}, {"title", "Run rm -rf build"}, {"kind", "execute"}},
                               {{"allow", "Allow", "allow_once"}, {"reject", "Reject", "reject_once"}});
  if (!answer && answer.error() == Interrupted::closed) return std::nullopt;
  // A cancel drops the open question, as the client's "cancelled" answer would.
  std::string label = answer ? ask_label(*answer) : "cancelled";
  agent.say(session_id, "permission: " + label);
  return stop_reason_for(label);
}

// The words after `fake verdict `, and in `word_end` where the verdict's word ends.
std::optional<std::string_view> verdict_words(std::string_view prompt_text, std::size_t& word_end) {
  static constexpr std::string_view kMarker = "fake verdict ";
  std::size_t at = prompt_text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = prompt_text.substr(at + kMarker.size());
  // Counted from the start of `rest`, not of the prompt, and npos when neither a space nor a full
  // stop follows. A newline does not end the word. Without a marker, `word_end` is left as the
  // caller set it.
  word_end = rest.find_first_of(" .");
  return rest;
}

// The quoted summary after the verdict word, and what follows its closing quote.
std::optional<std::pair<std::string_view, std::string_view>> quoted_summary(std::string_view rest, std::size_t word_end) {
  // npos is ruled out first because `substr` throws for a start past the end. A word closed by a
  // full stop has no summary, since a space and a quote must follow it directly.
  if (word_end == std::string_view::npos || !rest.substr(word_end).starts_with(" \"")) return std::nullopt;
  std::string_view quoted = rest.substr(word_end + 2);
  std::size_t close = quoted.find('"');
  // Without a closing quote the whole remaining text is the summary and nothing follows it, so no
  // recheck can be found either.
  if (close == std::string_view::npos) return std::pair{quoted, std::string_view()};
  return std::pair{quoted.substr(0, close), quoted.substr(close + 1)};
}

// The verdict a check's instructions give the scripted agent: `fake verdict
// pass "summary"`, the summary optional.
std::optional<std::pair<std::string, std::string>> fake_verdict(std::string_view prompt_text) {
  std::size_t word_end = 0;
  auto rest = verdict_words(prompt_text, word_end);
  if (!rest) return std::nullopt;
  // For `fake verdict pass "all good"`, `word_end` is 4, which gives "pass" and the summary "all
  // good". With npos the verdict runs to the end of the prompt.
  std::string verdict(rest->substr(0, word_end));
  auto summary = quoted_summary(*rest, word_end);
  return std::pair{std::move(verdict), summary ? std::string(summary->first) : std::string()};
}

// The minutes after which a pending verdict asks to be looked at again:
// `fake verdict pending "summary" recheck 5`; none without those words.
std::optional<std::uint64_t> fake_recheck(std::string_view prompt_text) {
  static constexpr std::string_view kRecheck = " recheck ";
  std::size_t word_end = 0;
  auto rest = verdict_words(prompt_text, word_end);
  if (!rest) return std::nullopt;
  auto summary = quoted_summary(*rest, word_end);
  // The recheck words must come straight after the closing quote, so a verdict without a quoted
  // summary cannot ask for one.
  if (!summary || !summary->second.starts_with(kRecheck)) return std::nullopt;
  std::string_view digits = summary->second.substr(kRecheck.size());
  std::uint64_t minutes = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), minutes);
  // Fails when there is no leading number or it does not fit. Text after the digits is accepted,
  // unlike in `busy`, so "recheck 5." still gives 5.
  if (error != std::errc() || end == digits.data()) return std::nullopt;
  return minutes;
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Announces the plan as a tool call, asks whether to leave planning, closes the call and says the
// chosen label. The remaining pieces form the plan's text, with a stock plan in place of a blank
// one.
std::optional<std::string> plan(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string text = with_line_breaks(all_pieces(pieces));
  if (only_white_space(text)) text = "# Plan\n\n1. Read the code\n2. Change it";
  Json question = {{"toolCallId", "call-plan"}, {"title", "Ready to code?"}, {"kind", "switch_mode"}};
  // Copied before the extra fields are added: both messages share the tool call id, but the
  // permission question goes out without the plan text, which the client gets from the
  // announcement.
  Json announced = question;
  announced.update({{"sessionUpdate", "tool_call"},
                    {"status", "pending"},
                    {"rawInput", {{"plan", text}}},
                    {"_meta", {{"claudeCode", {{"toolName", "ExitPlanMode"}}}}}});
  agent.update(session_id, std::move(announced));
  auto answer = ask_permission(agent, session_id, std::move(question),
                               {{"acceptEdits", "Yes, and auto-accept edits", "allow_always"},
                                {"default", "Yes, and manually approve edits", "allow_once"},
                                {"plan", "No, keep planning", "reject_once"}});
  if (!answer && answer.error() == Interrupted::closed) return std::nullopt;
  std::string label = answer ? plan_label(*answer) : "cancelled";  // as in "ask"
  // The call is marked completed whatever the answer was, even after a rejection or a cancel; the
  // spoken label tells which it was.
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "call-plan"}, {"status", "completed"}});
  agent.say(session_id, "plan: " + label);
  return stop_reason_for(label);
}

}  // namespace

std::string fake_whys(std::string_view prompt_text) {
  Json hunks = Json::array();
  std::vector<std::string> changed;  // of the current hunk
  // Gives the current hunk one group that spans its marks and clears them for the next. A hunk
  // without changed lines keeps an empty list of groups. Before the first heading there is nothing
  // to close.
  auto close_hunk = [&] {
    if (hunks.empty()) return;
    Json& hunk = hunks.back();
    std::string number = std::to_string(hunk["hunk"].get<int>());
    if (!changed.empty()) {
      hunk["groups"].push_back({{"first", changed.front()}, {"last", changed.back()}, {"why", "fake why " + number}});
    }
    changed.clear();
  };
  for (std::string_view line : lines_of(prompt_text)) {
    if (line.starts_with("Hunk ") && line.ends_with(':')) {
      close_hunk();
      // Hunks are numbered by their order in the prompt, whatever number the heading shows. "Hunk
      // 1:" followed by "+10\ta" and "-11\tb" gives a group from "+10" to "-11" with "fake why 1".
      int number = static_cast<int>(hunks.size()) + 1;
      hunks.push_back({{"hunk", number}, {"why", "fake purpose " + std::to_string(number)}, {"groups", Json::array()}});
    } else if (auto mark = changed_line_mark(line); mark && !hunks.empty()) {
      changed.push_back(std::move(*mark));
    }
  }
  // The last hunk has no heading after it to close it, so without this call its group would be
  // missing.
  close_hunk();
  return Json{{"hunks", std::move(hunks)}}.dump();
}

std::string fake_summaries(std::string_view prompt_text) {
  std::string answer;
  bool first = true;
  for (std::string_view line : lines_of(prompt_text)) {
    std::size_t close = line.find(']');
    if (!line.starts_with('[') || close == std::string_view::npos) continue;
    // The line starts with "[", so `close` is at least 1 and the length cannot wrap. "[2] Fix the
    // gauge" becomes "[2] fake summary 2".
    std::string item(line.substr(1, close - 1));
    if (!first) answer += '\n';
    answer += "[" + item + "] fake summary " + item;
    first = false;
  }
  return answer;
}

std::optional<std::string> reported_check(std::string_view prompt_text) {
  static constexpr std::string_view kReportLine = "report_check tool of the quorvell MCP server, check \"";
  // The check's name is what stands between this phrase's closing quote mark and the next one; a
  // prompt without the phrase, or with the name left unclosed, names no check.
  std::size_t at = prompt_text.find(kReportLine);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = prompt_text.substr(at + kReportLine.size());
  std::size_t end = name.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(name.substr(0, end));
}

// Finds a verdict, announces the report as a tool call, asks for permission, and calls the tool
// only once allowed. The call is then closed as completed or failed, and the agent says which.
std::optional<std::string> check_turn(Agent& agent, const std::string& session_id, const std::string& check,
                                      std::string_view prompt_text) {
  // A policy whose landing instructions say "fake lands" has the agent land the branch itself, and report how it went.
  auto verdict = check == "landing" && prompt_text.contains("fake lands")
                     ? std::optional(land_from_prompt(agent.working_folder, prompt_text))
                     : fake_verdict(prompt_text);
  // Queue conflicts it rebases and resolves itself in the branch's checkout, unless told the verdict.
  if (!verdict && check == "conflicts") verdict = resolve_from_prompt(agent.working_folder, prompt_text);
  if (!verdict) {
    agent.say(session_id, "no verdict for " + check);
    return "end_turn";
  }
  if (verdict->first == "crash") return std::nullopt;  // dies in the middle of its check, as "crash" does
  // The same arguments go into the announcement and into the real call, so the client is asked
  // about exactly what is reported; they are therefore copied into the announcement, not moved.
  Json args = {{"check", check}, {"verdict", verdict->first}, {"summary", verdict->second}};
  // Read from the prompt even when the verdict came from landing or resolving; without the recheck
  // words the key is left out.
  if (auto minutes = fake_recheck(prompt_text)) args["recheck_after_minutes"] = *minutes;
  Json call = {{"toolCallId", "call-report"}, {"title", "report_check"}, {"kind", "other"}};
  Json announced = call;
  announced.update({{"sessionUpdate", "tool_call"},
                    {"status", "pending"},
                    {"rawInput", args},
                    {"_meta", {{"claudeCode", {{"toolName", "mcp__quorvell__report_check"}}}}}});
  agent.update(session_id, std::move(announced));
  // The call waits to be allowed, and then goes to the session's tool server, which records the report.
  auto answer = ask_permission(agent, session_id, std::move(call),
                               {{"allow", "Allow", "allow_once"}, {"reject", "Reject", "reject_once"}});
  if (!answer && answer.error() == Interrupted::closed) return std::nullopt;
  std::string label = answer ? ask_label(*answer) : "cancelled";
  // Starts out as a failure and is replaced only after "allow", so a rejection ends as "not
  // reported: reject" and the call is marked failed.
  std::expected<std::string, std::string> reported = std::unexpected("not reported: " + label);
  if (label == "allow") {
    reported = call_quorvell_tool(agent, session_id, "report_check", args);
  }
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", "call-report"},
                            {"status", reported ? "completed" : "failed"}});
  agent.say(session_id, reported ? "reported " + verdict->first : reported.error());
  // Depends on the permission label and not on the tool's result: a report that failed after being
  // allowed still ends the turn normally.
  return stop_reason_for(label);
}

const CommandTable& flow_commands() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. The handlers share one signature, which is why `wait` and `ask` take pieces they do not
  // read.
  static const CommandTable table = {
      {"busy", busy}, {"wait", wait}, {"idle", idle}, {"message", message}, {"ask", ask}, {"plan", plan},
  };
  return table;
}

}  // namespace qv_agent::fake
