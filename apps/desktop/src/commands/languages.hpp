#pragma once
// The Languages dialog's commands: what the architecture reads of a
// checkout's languages, the language packs on offer, and installing one.

#include <string>

#include "commands.hpp"
#include "qv_client_core/packs/packs.hpp"

namespace quorvell::commands {

void add_language_commands(CommandTable& table);

Answer languages(AppState& state, std::string workspace);
Answer language_packs(AppState& state);
Answer install_language_pack(AppState& state, qv_client_core::packs::PackOffer offer);

}  // namespace quorvell::commands
