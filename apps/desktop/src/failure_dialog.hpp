#pragma once
// The dialog a start that cannot go on shows before the program ends, so that
// a user who started it from a menu learns why: the reason, the data folder and
// the store's path, and a button that opens the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvell::failure_dialog {

inline constexpr std::string_view kOpenFolder = "Open the data folder";
inline constexpr std::string_view kClose = "Close";

// Shows the dialog and returns once it is answered, after opening the data
// folder when that was asked. A window driven by tests may give a file of
// answers (as its file dialogs take): once the dialog is on the screen, the
// button its first line names is clicked, and a file naming none closes it.
void show(const std::string& reason, const std::filesystem::path& data_folder, const std::filesystem::path& store,
          const std::optional<std::filesystem::path>& answers);

}  // namespace quorvell::failure_dialog
