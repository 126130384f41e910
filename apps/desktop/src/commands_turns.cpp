/*
 * Turns three window commands into calls on the agent hub; a hub error comes back as its text, and
 * success carries JSON null.
 */
#include <utility>

#include "app_state.hpp"
#include "commands_bodies.hpp"

namespace quorvell::commands {

Answer prompt_agent(AppState& state, std::string stream, std::string prompt,
                    std::vector<qv_client_core::session::AttachmentInput> attachments) {
  auto started = qv_client_core::AgentHub::start_turn(state.hub, stream, std::move(prompt), std::move(attachments));
  // Only a failure to start shows up here; a turn that fails later has already been answered with
  // null.
  if (!started) return std::unexpected(started.error().text());
  return Json(nullptr);
}

Answer answer_permission(AppState& state, std::string id, std::optional<std::string> option) {
  state.hub->answer_permission(id, std::move(option));
  return Json(nullptr);
}

Answer cancel_turn(AppState& state, std::string stream) {
  auto cancelled = state.hub->cancel(stream);
  if (!cancelled) return std::unexpected(cancelled.error().text());
  return Json(nullptr);
}

}  // namespace quorvell::commands
