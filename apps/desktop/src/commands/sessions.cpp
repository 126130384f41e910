#include <utility>

#include "app_state.hpp"
#include "commands/bodies.hpp"

namespace quorvell::commands {

Answer agent_session(AppState& state, std::string stream) {
  auto opened = state.hub->open_session(stream);
  if (!opened) return std::unexpected(opened.error().text());
  return qv_client_core::session::to_json(*opened);
}

Answer session_preview(AppState& state, std::string stream) {
  auto preview = state.hub->session_preview(stream);
  if (!preview) return std::unexpected(preview.error().text());
  return qv_client_core::session::to_json(*preview);
}

}  // namespace quorvell::commands
