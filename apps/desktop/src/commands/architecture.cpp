/*
 * Answers the architecture commands in two families that share the same writers. The stream
 * commands turn the stream, turn and scope into a range and compute from it; the checkout commands
 * first refuse a workspace that is not known, then compute from its head. Either way the result
 * passes through one of the four answer helpers, which turn an error into its text and a value
 * into JSON. Two further commands start the read-ahead and report how far a reading has come.
 */
#include "commands/architecture.hpp"

#include "app_state.hpp"
#include "commands/diff.hpp"
#include "commands/projects.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/file_text.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/architecture/prefill.hpp"
#include "qv_client_core/checks/crap.hpp"
#include "qv_client_core/review/personal.hpp"

namespace quorvell::commands {

namespace architecture = qv_client_core::architecture;

namespace {

// The records are written field by field in their own order, which the
// ordered answer keeps.
Answer view_answer(const qv_git::Result<qv_arch::graph::View>& view) {
  if (!view) return std::unexpected(view.error().text());
  return Json::parse(qv_arch::graph::view::to_text(*view));
}

Answer code_answer(const qv_git::Result<architecture::CodeView>& code) {
  // Same shape as the view's answer: the judge writes its own text, which is parsed back so that
  // the window gets an object and not a string holding JSON.
  if (!code) return std::unexpected(code.error().text());
  return Json::parse(qv_arch::code::judge::to_text(*code));
}

Answer crap_answer(const qv_git::Result<nlohmann::ordered_json>& crap) {
  if (!crap) return std::unexpected(crap.error().text());
  return Json::parse(crap->dump());
}

Answer text_answer(const qv_git::Result<std::optional<std::string>>& text) {
  if (!text) return std::unexpected(text.error().text());
  // Three outcomes are kept apart: an error, null when there is no text to show, and a string. An
  // empty file is therefore "" and not null.
  if (!*text) return Json(nullptr);
  return Json(**text);
}

}  // namespace

Answer prefill_architecture(AppState& state, std::string stream) {
  // Hands over the engine itself, not a lock on it, so nothing is locked here and the answer does
  // not wait for the reading.
  architecture::read_ahead().ask(state.engine, std::move(stream));
  return Json(nullptr);
}

// The state goes unused because the progress comes from a free function and not from the
// application's state. The parameter keeps the signature like the others'.
Answer architecture_progress(AppState&) {
  return Json::parse(architecture::progress_json(architecture::reading_progress()));
}

Answer stream_architecture(AppState& state, std::string stream, std::optional<std::string> turn,
                           std::optional<std::string> scope) {
  // Kept in a variable because it is worked out before the fetch and used after it.
  const auto asked = scope_of(turn, scope);
  // The teammates' snapshots have to be fetched before the range is read, as the range may need
  // them. Only this command fetches; the other stream commands read the range from what is already
  // here. A failed fetch ends the command before anything is computed.
  if (auto fetched = teammate_snapshots(state, stream); !fetched) return std::unexpected(fetched.error());
  auto range = read_range(state, stream, asked);
  if (!range) return std::unexpected(range.error());
  return view_answer(architecture::compute(*range));
}

Answer stream_architecture_code(AppState& state, std::string stream, std::optional<std::string> turn,
                                std::optional<std::string> scope) {
  auto range = read_range(state, stream, scope_of(turn, scope));
  if (!range) return std::unexpected(range.error());
  return code_answer(architecture::code(*range));
}

Answer stream_architecture_inside(AppState& state, std::string stream, std::optional<std::string> turn,
                                  std::optional<std::string> scope, std::string module) {
  auto range = read_range(state, stream, scope_of(turn, scope));
  if (!range) return std::unexpected(range.error());
  // The module's inside has the same form as the whole view, so one writer serves both.
  return view_answer(architecture::inside(*range, module));
}

Answer stream_architecture_file(AppState& state, std::string stream, std::optional<std::string> turn,
                                std::optional<std::string> scope, std::string path, bool before) {
  auto range = read_range(state, stream, scope_of(turn, scope));
  if (!range) return std::unexpected(range.error());
  // `before` picks the side of the range the text is taken from; the checkout's variant has no
  // such choice, since a head has one side.
  return text_answer(architecture::file_text(*range, path, before));
}

Answer stream_architecture_crap(AppState& state, std::string stream, std::optional<std::string> turn,
                                std::optional<std::string> scope, std::optional<std::string> module) {
  auto range = read_range(state, stream, scope_of(turn, scope));
  if (!range) return std::unexpected(range.error());
  // The lock is a temporary that is let go at the end of this statement, so the long computation
  // below does not hold the engine. Joining the two lines into one call would keep it locked
  // throughout.
  const auto personal = qv_client_core::review::personal::policy_in_use(*state.engine->lock(), stream);
  return crap_answer(qv_client_core::checks::crap::crap(*range, module, personal));
}

Answer checkout_architecture_crap(AppState& state, std::string workspace, std::optional<std::string> module) {
  // The check gives back a refusal's text, or nothing when the workspace may be used, so a set
  // value is the failing case here.
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  const std::string project = qv_client_core::checks::crap::project_of(workspace);
  // Found by project, not by stream, because a checkout's head belongs to no particular stream. As
  // above, the lock ends with the statement.
  const auto personal = qv_client_core::review::personal::personal_policy_text(*state.engine->lock(), project);
  return crap_answer(qv_client_core::checks::crap::crap_at_head(workspace, module, personal));
}

Answer checkout_architecture(AppState& state, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return view_answer(architecture::at_head(workspace));
}

Answer checkout_architecture_code(AppState& state, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return code_answer(architecture::code_at_head(workspace));
}

Answer checkout_architecture_inside(AppState& state, std::string workspace, std::string module) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return view_answer(architecture::inside_at_head(workspace, module));
}

Answer checkout_architecture_file(AppState& state, std::string workspace, std::string path) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  return text_answer(architecture::file_text_at_head(workspace, path));
}

void add_architecture_commands(CommandTable& table) {
  // These two run at once because they only ask for work or look at its progress; the progress can
  // thus be polled while a reading is under way. The commands below compute from a repository and
  // run as readings.
  table.add("prefill_architecture", Runs::at_once, {"stream"}, &prefill_architecture);
  table.add("architecture_progress", Runs::at_once, {}, &architecture_progress);
  table.add("stream_architecture", Runs::reading, {"stream", "turn", "scope"}, &stream_architecture);
  table.add("stream_architecture_code", Runs::reading, {"stream", "turn", "scope"}, &stream_architecture_code);
  table.add("stream_architecture_inside", Runs::reading, {"stream", "turn", "scope", "module"},
            &stream_architecture_inside);
  table.add("stream_architecture_file", Runs::reading, {"stream", "turn", "scope", "path", "before"},
            &stream_architecture_file);
  table.add("stream_architecture_crap", Runs::reading, {"stream", "turn", "scope", "module"}, &stream_architecture_crap);
  table.add("checkout_architecture", Runs::reading, {"workspace"}, &checkout_architecture);
  table.add("checkout_architecture_crap", Runs::reading, {"workspace", "module"}, &checkout_architecture_crap);
  table.add("checkout_architecture_code", Runs::reading, {"workspace"}, &checkout_architecture_code);
  table.add("checkout_architecture_inside", Runs::reading, {"workspace", "module"}, &checkout_architecture_inside);
  table.add("checkout_architecture_file", Runs::reading, {"workspace", "path"}, &checkout_architecture_file);
}

}  // namespace quorvell::commands
