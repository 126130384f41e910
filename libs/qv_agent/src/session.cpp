// Sessions and prompts on a ready agent, and the routing of what it sends.

#include "qv_agent/session.hpp"

#include <algorithm>
#include <cstdlib>

#include "qv_agent/client.hpp"
#include "qv_agent/login_env.hpp"

namespace qv_agent {
namespace session {

using rpc::Json;

// Turns the peer's request into a typed one, lets the handler serve it and turns the outcome back
// into JSON. Unreadable requests are refused without reaching the handler, and a failed file
// access goes back as an internal error with the handler's own text.
rpc::Answer Dispatch::request(const std::string& method, const Json& params) {
  auto request = acp::read_request(method, params);
  if (!request) return std::unexpected(rpc::RpcError{request.error().code, request.error().message});
  return std::visit(
      [&](const auto& asked) -> rpc::Answer {
        using Asked = std::decay_t<decltype(asked)>;
        if constexpr (std::is_same_v<Asked, acp::ReadTextFile>) {
          auto text = handler_->read_text_file(asked);
          if (!text) return std::unexpected(rpc::RpcError{acp::RequestError::internal_error, text.error()});
          return Json{{"content", *text}};
        } else if constexpr (std::is_same_v<Asked, acp::WriteTextFile>) {
          auto written = handler_->write_text_file(asked);
          if (!written) return std::unexpected(rpc::RpcError{acp::RequestError::internal_error, written.error()});
          // A successful write has nothing to report, so the answer is an empty object.
          return Json::object();
        } else {
          // Takes whatever is not one of the two file requests, so a further kind of request needs
          // a branch of its own above. The call may wait on a person, which `Connection` allows
          // for by serving each request on its own thread.
          return acp::PermissionOutcome::to_value(handler_->request_permission(asked));
        }
      },
      *request);
}

void Dispatch::notification(const std::string& method, const Json& params) {
  if (method != acp::method::session_update) return;
  auto update = acp::SessionNotification::from_params(params);
  if (!update) return;  // an update we cannot read is dropped, as the agent expects no answer
  // `Connection` delivers notifications on its reader thread, in the order they came. A handler
  // that lingers here delays later updates and answers, and one that sends a request and waits for
  // it would block for good.
  handler_->on_update(update->session_id, std::move(update->update));
}

}  // namespace session

namespace client {

using rpc::Json;
using session::Session;
using session::SessionExtras;

namespace {

// An answer without a list of options gives an empty one, so callers cannot tell "none" from "not
// said".
std::vector<acp::ConfigOption> options_of(const Json& result) {
  auto found = result.find("configOptions");
  if (found == result.end() || !found->is_array()) return {};
  return acp::ConfigOption::list_from(*found);
}

// A variable set to nothing holds no key and counts as absent.
bool set_and_not_empty(const std::string& name) {
  auto value = login_env::var(name);
  return value && !value->empty();
}

// A method that signs in with keys, every one of them at hand to the agent.
bool holds_key(const AuthMethod& method) {
  // `all_of` is true for an empty list, so without the test for names a method that asks for no
  // key would pass as one whose keys are at hand.
  return !method.terminal && !method.vars.empty() &&
         std::all_of(method.vars.begin(), method.vars.end(), set_and_not_empty);
}

// Each way the agent offers that needs its user, with what the agent says of
// it, then the keys that were tried and what the agent answered.
std::string sign_in_needed(const std::vector<AuthMethod>& methods, const std::vector<std::string>& tried) {
  std::vector<std::string> ways;
  for (const AuthMethod& method : methods) {
    // Its keys were at hand and have been tried, so it appears among `tried` with the agent's
    // answer instead.
    if (holds_key(method)) continue;
    std::string way = method.name;
    std::string said = method.description;
    // The agent's own description goes first; the names of the variables only stand in for a
    // missing one. A method "API key" with variables A and B reads "API key (set A and B)".
    if (said.empty() && !method.vars.empty()) {
      said = "set " + method.vars.front();
      for (std::size_t i = 1; i < method.vars.size(); ++i) said += " and " + method.vars[i];
    }
    if (!said.empty()) way += " (" + said + ")";
    ways.push_back(std::move(way));
  }
  ways.insert(ways.end(), tried.begin(), tried.end());
  std::string text = "the agent needs you to sign in: ";
  // The separator goes before every entry but the first.
  for (std::size_t i = 0; i < ways.size(); ++i) text += (i ? "; " : "") + ways[i];
  return text;
}

std::string lowercase(std::string text) {
  // `tolower` is undefined for negative values, which a plain char above 127 may be, hence the
  // unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

Json AgentClient::mcp_servers(const SessionExtras& extras) const {
  Json servers = Json::array();
  for (const Json& server : extras.mcp_servers) {
    // An agent that said it cannot reach HTTP tool servers is not offered them.
    bool http = server.is_object() && server.contains("type") && server["type"] == "http";
    // A server with no "type" is not taken for an HTTP one and is passed on as it is.
    if (http && info_.mcp_http == false) continue;
    servers.push_back(server);
  }
  return servers;
}

// The way to the agent for every call here that expects an answer. It blocks until the answer
// comes, and `then` has already run on the reader thread by the time it returns. Errors go through
// `closed` first, so callers test the kind it gives back.
AgentResult<Json> AgentClient::request(std::string_view method, Json params, rpc::Connection::OnAnswer then) const {
  auto result = connection_->send_request(method, std::move(params), std::move(then));
  if (!result) return std::unexpected(closed(result.error()));
  return result;
}

AgentResult<Session> AgentClient::new_session(const std::filesystem::path& working_folder) const {
  return new_session_with(working_folder, {});
}

// Asks for a session, and if the agent refuses for want of a sign-in, tries the methods whose keys
// are at hand and asks once more. Any other failure is returned as it came.
AgentResult<Session> AgentClient::new_session_with(const std::filesystem::path& working_folder,
                                                   const SessionExtras& extras) const {
  Json params = acp::session_new_params(working_folder.string(), mcp_servers(extras), extras.meta);
  // `params` is copied here, as the second attempt below sends the same ones.
  auto result = request(acp::method::session_new, params);
  if (!result) {
    const AgentError& error = result.error();
    // The refusal is recognised by its text, in any case of letters: "Authentication required"
    // leads to a sign-in, "unknown folder" does not. A lost connection is not a refusal and never
    // gets this far.
    if (error.kind() != AgentError::Kind::Rejected || lowercase(error.detail()).find("auth") == std::string::npos) {
      return std::unexpected(error);
    }
    bool any_method = std::any_of(info_.auth_methods.begin(), info_.auth_methods.end(),
                                  [](const AuthMethod& method) { return !method.terminal; });
    // With nothing but terminal methods on offer there is nothing to try, and the agent's own
    // error says more than a list of ways would.
    if (!any_method) return std::unexpected(error);
    // Only a key the environment holds signs in with nobody there; any other
    // way (a browser, a code to type) waits on a person nobody has asked.
    std::vector<std::string> tried;
    bool signed_in = false;
    // A sign-in may still hang: the start's limit covers it, and says so when it runs out in it.
    if (starting_) starting_->signing_in(true);
    // Tried in the order the agent offers them, up to the first that works.
    for (const AuthMethod& method : info_.auth_methods) {
      if (!holds_key(method)) continue;
      auto answer = request(acp::method::authenticate, acp::authenticate_params(method.id));
      if (answer) {
        signed_in = true;
        break;
      }
      // This kind of error ends the attempt at once instead of counting as a key that did not
      // work. The sign-in mark is taken back first, as on the normal way out.
      if (answer.error().kind() == AgentError::Kind::NotStarted) {
        if (starting_) starting_->signing_in(false);
        return std::unexpected(answer.error());
      }
      // Kept so that the final message tells why each key was refused, beside the ways still open
      // to the user.
      tried.push_back(method.name + " did not work: " + answer.error().text());
    }
    // Cleared before the second attempt, which is no longer part of the sign-in.
    if (starting_) starting_->signing_in(false);
    if (!signed_in) return std::unexpected(AgentError::sign_in(sign_in_needed(info_.auth_methods, tried)));
    // One repeat only: if the agent still refuses after a successful sign-in, its error goes to
    // the caller rather than round again.
    result = request(acp::method::session_new, params);
    if (!result) return std::unexpected(result.error());
  }
  auto id = result->find("sessionId");
  // Also covers an answer that is no object, such as a null result, where `find` finds nothing.
  if (id == result->end() || !id->is_string()) {
    return std::unexpected(AgentError::protocol("session/new returned no sessionId"));
  }
  return Session{id->get<std::string>(), options_of(*result)};
}

AgentResult<Session> AgentClient::resume_session_with(std::string_view session_id,
                                                      const std::filesystem::path& working_folder,
                                                      const SessionExtras& extras) const {
  // Resuming is preferred to loading when the agent offers both; an empty name means that it
  // offers neither. Both methods take the same parameters.
  std::string_view method = info_.resume        ? acp::method::session_resume
                            : info_.load_session ? acp::method::session_load
                                                 : std::string_view();
  if (method.empty()) return std::unexpected(AgentError::protocol("the agent cannot resume sessions"));
  auto result = request(method, acp::session_resume_params(session_id, working_folder.string(),
                                                            mcp_servers(extras), extras.meta));
  if (!result) return std::unexpected(result.error());
  // The id is the caller's own, since the session keeps it; only the options are read from the
  // answer.
  return Session{std::string(session_id), options_of(*result)};
}

AgentResult<std::string> AgentClient::fork_session(std::string_view session_id,
                                                   const std::filesystem::path& working_folder,
                                                   std::string_view message_id) const {
  if (!info_.fork) return std::unexpected(AgentError::protocol("the agent cannot fork sessions"));
  auto result =
      request(acp::method::session_fork, acp::session_fork_params(session_id, working_folder.string(), message_id));
  if (!result) return std::unexpected(result.error());
  // A fork is a new session, so unlike a resume it is of no use without the id the agent gave it.
  auto id = result->find("sessionId");
  if (id == result->end() || !id->is_string()) return std::unexpected(AgentError::protocol("the fork has no session id"));
  return id->get<std::string>();
}

AgentResult<std::vector<acp::ConfigOption>> AgentClient::set_config_option(std::string_view session_id,
                                                                           std::string_view config_id,
                                                                           const acp::ConfigValue& value) const {
  auto result = request(acp::method::session_set_config_option,
                        acp::set_config_option_params(session_id, config_id, value));
  if (!result) return std::unexpected(result.error());
  // The options come from the agent's answer and not from the value sent, so the caller sees what
  // the agent made of it.
  return options_of(*result);
}

// Blocks its thread for the whole turn, while the updates of that turn reach the handler through
// `Dispatch::notification`.
AgentResult<acp::PromptResult> AgentClient::prompt(std::string_view session_id,
                                                   const std::vector<acp::PromptBlock>& blocks) const {
  auto result = request(acp::method::session_prompt, acp::prompt_params(session_id, blocks));
  if (!result) return std::unexpected(result.error());
  return acp::PromptResult::from_answer(*result);
}

AgentResult<acp::PromptResult> AgentClient::prompt_text(std::string_view session_id, std::string text) const {
  return prompt(session_id, {acp::PromptBlock{acp::PromptBlock::Text{std::move(text)}}});
}

// Returns once the notification is written. It does not end a `prompt` waiting on another thread,
// which still returns by its own answer.
AgentResult<void> AgentClient::cancel(std::string_view session_id) const {
  return connection_->notify(acp::method::session_cancel, acp::cancel_params(session_id));
}

// `then` sees the answer on the reader thread before any later update is handled, so it can mark
// the exact point in the stream where the answer came; the returned flag reaches the caller only
// afterwards.
AgentResult<bool> AgentClient::steer_then(std::string_view session_id, const std::vector<acp::PromptBlock>& blocks,
                                          rpc::Connection::OnAnswer then) const {
  auto result = request(acp::method::session_steering, acp::steering_params(session_id, blocks), std::move(then));
  if (!result) return std::unexpected(result.error());
  return acp::steering_injected(*result);
}

}  // namespace client
}  // namespace qv_agent
