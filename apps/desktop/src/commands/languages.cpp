#include "commands/languages.hpp"

#include "app_state.hpp"
#include "commands/projects.hpp"
#include "qv_sync/setting.hpp"
#include "qv_client_core/packs/languages.hpp"
#include "qv_model/utf8.hpp"

namespace quorvell::commands {

namespace {

// No pack is published yet, so no address is built in: an unknown host's
// index must not reach the window. The setting names the pack service.
std::optional<std::string> packs_address() {
  auto address = qv_sync::setting("PACKS_URL");
  if (!address) return std::nullopt;
  std::string trimmed(qv_model::utf8::trim(*address));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The publisher's minisign public key, as base64 of its key file. No pack is
// published yet, so this build holds none and refuses every install.
constexpr const char* PUBLISHER_KEY = "";

std::optional<std::string> publisher_key() {
  std::string key = PUBLISHER_KEY;
  auto first = key.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  return key.substr(first, key.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

Answer languages(AppState& state, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  std::optional<std::filesystem::path> packs;
  if (!state.data_folder.empty()) packs = qv_client_core::packs::packs_dir(state.data_folder);
  auto views = qv_client_core::packs::languages(workspace, packs);
  if (!views) return std::unexpected(views.error().text());
  Json out = Json::array();
  for (const auto& view : *views) out.push_back(view.to_json());
  return out;
}

Answer language_packs(AppState&) {
  // None offered: the dialog then says the packs are not published yet.
  auto address = packs_address();
  if (!address) return Json::array();
  auto offers = qv_client_core::packs::offered(*address);
  if (!offers) return std::unexpected(offers.error().text());
  Json out = Json::array();
  for (const auto& offer : *offers) out.push_back(offer.to_json());
  return out;
}

Answer install_language_pack(AppState& state, qv_client_core::packs::PackOffer offer) {
  if (state.data_folder.empty()) return std::unexpected(std::string("no folder for the app's data"));
  auto address = packs_address();
  if (!address) return std::unexpected(offer.file + ": no language packs are published yet");
  auto view = qv_client_core::packs::install(*address, offer, qv_client_core::packs::packs_dir(state.data_folder),
                                             publisher_key());
  if (!view) return std::unexpected(view.error().text());
  return view->to_json();
}

void add_language_commands(CommandTable& table) {
  table.add("install_language_pack", Runs::pool, {"offer"}, &install_language_pack);
  table.add("language_packs", Runs::pool, {}, &language_packs);
  table.add("languages", Runs::pool, {"workspace"}, &languages);
}

}  // namespace quorvell::commands
