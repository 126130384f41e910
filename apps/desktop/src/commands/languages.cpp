#include "commands/languages.hpp"

#include "app_state.hpp"
#include "qv_client_core/account/languages.hpp"

namespace quorvell::commands {

namespace {

// The publisher's pack service.
constexpr const char* PACKS_ADDRESS = "https://downloads.quorvell.app/packs";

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
  std::optional<std::filesystem::path> packs;
  if (!state.data_folder.empty()) packs = qv_client_core::packs::packs_dir(state.data_folder);
  auto views = qv_client_core::languages::languages(workspace, packs);
  if (!views) return std::unexpected(views.error().text());
  Json out = Json::array();
  for (const auto& view : *views) out.push_back(view.to_json());
  return out;
}

Answer language_packs(AppState&) {
  auto offers = qv_client_core::packs::offered(PACKS_ADDRESS);
  if (!offers) return std::unexpected(offers.error().text());
  Json out = Json::array();
  for (const auto& offer : *offers) out.push_back(offer.to_json());
  return out;
}

Answer install_language_pack(AppState& state, qv_client_core::packs::PackOffer offer) {
  if (state.data_folder.empty()) return std::unexpected(std::string("no folder for the app's data"));
  auto view = qv_client_core::packs::install(PACKS_ADDRESS, offer, qv_client_core::packs::packs_dir(state.data_folder),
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
