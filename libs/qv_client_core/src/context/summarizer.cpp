/*
 * Asks an agent for short texts and keeps one agent session between the asks. An ask opens a
 * session when there is none, sets the model and thinking options, sends the prompt and returns
 * what Reply has gathered. The state stays locked for the whole ask, so asks on one Summarizer run
 * one after another. A watchdog kills an agent that takes too long; the session is then dropped
 * and the next ask starts a new one. Reply refuses file access and grants no permission.
 */
#include "qv_client_core/context/summarizer.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qv_agent/fake.hpp"
#include "qv_git/process.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::context::summarizer {

namespace {

namespace acp = qv_agent::acp;
namespace fs = std::filesystem;
using qv_agent::AgentClient;
using qv_agent::AgentError;
using qv_agent::AgentResult;

constexpr std::string_view kNoFileAccess = "the summarizer has no file access";

constexpr std::string_view kHandoffPrompt =
    "Write a handoff summary of the Quorvell stream history below, so that a new agent session can continue the "
    "work from it alone. Do not use tools. Cover: the goal, what was done (name the files), decisions and "
    "constraints from the user, the current state, and open questions or next steps. Markdown bullets, at most 300 "
    "words.";

constexpr std::string_view kPitfallsPrompt =
    "The Quorvell stream turns below were an attempt that went wrong and is being done again from the start. Do not "
    "use tools. List, for the agent that does it again, what to try first and the pitfalls to avoid: wrong "
    "assumptions, commands or settings that failed and what worked instead. Markdown bullets, at most 6, one line "
    "each, concrete (name commands, files and settings).";

// Matched against the beginnings of lower-case words, so entries here must be lower case.
constexpr std::string_view kLowWords[] = {"haiku", "mini", "nano", "flash", "lite", "small", "fast"};
constexpr std::string_view kHighWords[] = {"opus", "pro", "max", "ultra", "large", "fable"};

// Written out for ASCII, so the locale plays no part and the bytes of other UTF-8 characters
// separate words.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// High gives Middle, and both Middle and Low give Low: there is nothing below Low.
Tier one_below(Tier tier) { return tier == Tier::High ? Tier::Middle : Tier::Low; }

// The text a choice's tier is judged by: its value and its name.
Tier tier_of(const acp::SelectChoice& choice) { return tier(choice.value + " " + choice.name); }

// The choice a model option is set to for `wanted`; none leaves it as it is.
const acp::SelectChoice* model_choice(const acp::ConfigKind::Select& select, const ModelChoice& wanted) {
  auto first = [&](auto fits) -> const acp::SelectChoice* {
    auto found = std::ranges::find_if(select.choices, fits);
    return found == select.choices.end() ? nullptr : &*found;
  };
  if (std::holds_alternative<Cheapest>(wanted)) {
    return first([](const acp::SelectChoice& choice) { return tier_of(choice) == Tier::Low; });
  }
  // "default" is passed over because it names no model of its own: with no listed word beside it,
  // it would be judged Middle and be taken as the step below High.
  if (const auto* below = std::get_if<Below>(&wanted)) {
    Tier target = one_below(below->tier);
    return first(
        [&](const acp::SelectChoice& choice) { return choice.value != "default" && tier_of(choice) == target; });
  }
  // Keep comes here too, and ask then goes on with the current choice.
  return nullptr;
}

// The agent works in it and reads what is there (its instructions, its
// settings and hooks): a folder its user's alone.
std::expected<fs::path, std::error_code> summarizer_folder() {
  return qv_model::private_files::own_temporary_folder("quorvell-summarizer");
}

// After these two kinds the client is of no more use; other errors leave the session open for the
// next ask.
bool ended_the_connection(const AgentError& error) {
  return error.kind() == AgentError::Kind::Closed || error.kind() == AgentError::Kind::Exited;
}

std::string prompt_with(std::string_view opening, std::string_view text) {
  std::string prompt(opening);
  prompt += "\n\n";
  prompt += text;
  return prompt;
}

}  // namespace

// No model, or one whose first word is "default", counts as High. It must be caught here, since
// tier alone would judge the bare word "default" as Middle.
Tier stream_tier(const std::optional<std::string>& model) {
  if (!model) return Tier::High;
  auto words = qv_model::utf8::words(*model);
  if (!words.empty() && words.front() == "default") return Tier::High;
  return tier(*model);
}

// Splits at everything but ASCII letters and digits, then compares word beginnings: "Large (fast)"
// gives "large" and "fast". "elite" does not count as "lite", since only beginnings match, and is
// Middle like empty text.
Tier tier(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (ascii_alnum(c)) {
      word.push_back(ascii_lower(c));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  auto any_word_begins = [&](std::span<const std::string_view> openings) {
    return std::ranges::any_of(words, [&](const std::string& w) {
      return std::ranges::any_of(openings, [&](std::string_view opening) { return w.starts_with(opening); });
    });
  };
  // Low is tried first, so a name with words of both lists, such as "large" and "fast", is Low.
  if (any_word_begins(kLowWords)) return Tier::Low;
  if (any_word_begins(kHighWords)) return Tier::High;
  return Tier::Middle;
}

// Keeps the pieces of the answer itself, in the order they come, and drops all other updates.
void Reply::on_update(const std::string&, acp::SessionUpdate update) {
  if (const auto* chunk = std::get_if<acp::SessionUpdate::AgentMessageChunk>(&update.value)) {
    *buffer_.lock() += chunk->text;
  }
}

std::expected<std::string, std::string> Reply::read_text_file(const acp::ReadTextFile&) {
  return std::unexpected(std::string(kNoFileAccess));
}

std::expected<void, std::string> Reply::write_text_file(const acp::WriteTextFile&) {
  return std::unexpected(std::string(kNoFileAccess));
}

// Picks the first option whose kind begins with "reject"; without one the request is cancelled. No
// path selects an option of another kind.
acp::PermissionOutcome Reply::request_permission(const acp::PermissionRequest& request) {
  auto reject = std::ranges::find_if(
      request.options, [](const acp::PermissionOption& option) { return option.kind.starts_with("reject"); });
  if (reject == request.options.end()) return {acp::PermissionOutcome::Cancelled{}};
  return {acp::PermissionOutcome::Selected{reject->option_id}};
}

void Reply::clear() { buffer_.lock()->clear(); }

std::string Reply::take() { return std::exchange(*buffer_.lock(), std::string()); }

Summarizer::Summarizer(bool scripted, std::chrono::seconds limit)
    : Summarizer(scripted ? AgentClient::Serve(qv_agent::fake::serve) : AgentClient::Serve(), limit) {}

// At least one second, as a limit of zero or less would end an ask before it could be answered. An
// empty `agent` makes start spawn a process instead.
Summarizer::Summarizer(AgentClient::Serve agent, std::chrono::seconds limit)
    : limit_(std::max(limit, std::chrono::seconds(1))), in_process_(std::move(agent)) {}

// The state is filled only after the session is open. A failure on the way leaves it without a
// client, so the next ask simply tries again.
AgentResult<void> Summarizer::start(State& state) {
  auto made = summarizer_folder();
  if (!made) return std::unexpected(AgentError::spawn(qv_git::process::describe(made.error())));
  const fs::path& folder = *made;

  auto reply = std::make_shared<Reply>();
  auto client = in_process_ ? AgentClient::in_process(in_process_, reply)
                            : AgentClient::spawn(qv_agent::AgentSpec::claude(folder), reply);
  if (!client) return std::unexpected(client.error());

  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  // The folder's resolved path is preferred; if it cannot be resolved, the path as made still
  // serves.
  auto session = (*client)->new_session(error ? folder : canonical);
  if (!session) return std::unexpected(session.error());

  state.client = std::move(*client);
  state.session = std::move(*session);
  state.asks = 0;
  state.reply = std::move(reply);
  return {};
}

// Takes the lock for the whole turn, since the session and the reply buffer serve one prompt at a
// time.
AgentResult<Answer> Summarizer::ask(std::string prompt, const ModelChoice& choice) {
  auto state = state_.lock();
  // An agent that went away between asks is not asked again; neither is a session past its asks.
  if (state->client && (state->asks >= kAsksPerSession || state->client->connection()->closed())) {
    state->client.reset();
    state->session.reset();
  }
  if (!state->client) {
    if (auto started = start(*state); !started) return std::unexpected(started.error());
  }
  // Counted before the turn runs, so failed asks use up the session as well.
  ++state->asks;
  const AgentClient& client = *state->client;
  const qv_agent::Session& session = *state->session;

  Answer answer;
  for (const acp::ConfigOption& option : session.config_options) {
    const auto* select = std::get_if<acp::ConfigKind::Select>(&option.kind.value);
    if (!select) continue;
    const acp::SelectChoice* chosen = nullptr;
    if (option.category == "model") {
      chosen = model_choice(*select, choice);
    } else if (option.category == "thought_level" && !select->choices.empty()) {
      // The first level in the agent's own order, whatever it is called.
      chosen = &select->choices.front();
    }
    if (!chosen) {
      // With nothing chosen the current setting stands, looked up so that the answer can name its
      // model. A current value that is not among the choices is skipped.
      auto current = std::ranges::find(select->choices, select->current, &acp::SelectChoice::value);
      if (current == select->choices.end()) continue;
      chosen = &*current;
    }
    // The options stay as the session opened with them, so a change is sent again on every ask.
    if (chosen->value != select->current) (void)client.set_config_option(session.id, option.id, chosen->value);
    if (option.category == "model") answer.model = chosen->name;
  }

  // A turn that failed may have left text that nobody took; it must not run into this answer.
  state->reply->clear();
  std::promise<void> turn_ended;
  std::atomic<bool> timed_out{false};
  // The thread borrows `client` and `timed_out`, so it must be joined before either goes away. The
  // flag is set before the kill, so it is already true when the kill ends the prompt.
  std::thread watchdog([ended = turn_ended.get_future(), &client, &timed_out, limit = limit_] {
    if (ended.wait_for(limit) == std::future_status::ready) return;
    timed_out.store(true);
    client.kill();  // closes the connection, which ends the waiting prompt
  });
  auto turn = client.prompt_text(session.id, std::move(prompt));
  // Wakes the watchdog at once instead of after the full limit, and the join below must precede
  // the reset of the client it uses.
  turn_ended.set_value();
  watchdog.join();

  // A timeout counts even when the answer came at the same moment, since the client has been
  // killed by then.
  if (timed_out.load() || (!turn && ended_the_connection(turn.error()))) {
    state->client.reset();
    state->session.reset();
  }
  if (timed_out.load()) {
    return std::unexpected(
        AgentError::protocol("no answer came within " + std::to_string(limit_.count()) + " seconds"));
  }
  if (!turn) return std::unexpected(turn.error());
  answer.text = state->reply->take();
  return answer;
}

// Uses Keep, so the session's current model answers.
AgentResult<Answer> Summarizer::trimmed(std::string prompt) {
  auto answer = ask(std::move(prompt), Keep{});
  if (answer) answer->text = std::string(qv_model::utf8::trim(answer->text));
  return answer;
}

AgentResult<Answer> Summarizer::handoff(std::string_view history) {
  return trimmed(prompt_with(kHandoffPrompt, history));
}

AgentResult<Answer> Summarizer::pitfalls(std::string_view turns) {
  return trimmed(prompt_with(kPitfallsPrompt, turns));
}

}  // namespace qv_client_core::context::summarizer
