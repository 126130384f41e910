#pragma once
// The window's file dialogs: the folder picker the page opens a checkout with,
// and the file chooser behind the page's file inputs. Both are the desktop's
// own dialog (through its portal where there is one), shown over the window
// on the main thread and answered later.
//
// Window tests cannot reach a desktop dialog, so a window driven by tests may
// be given a file of answers instead: each dialog then reads that file's
// lines as the paths chosen, without showing itself.

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvell::file_dialog {

// The setting that names the file of answers.
inline constexpr const char* kAnswersSetting = "DIALOG_ANSWERS";

struct Choice {
  std::string title;
  bool folder = false;    // one folder; else files
  bool multiple = false;  // several files may be chosen
  GtkFileFilter* filter = nullptr;  // the files offered; none offers all. Not owned.
};

// The chosen paths; none when the dialog was cancelled.
using Chosen = std::function<void(std::vector<std::filesystem::path>)>;

class Dialogs {
 public:
  Dialogs(GtkWindow* parent, std::optional<std::filesystem::path> answers)
      : parent_(parent), answers_(std::move(answers)) {}

  // Shows the dialog and returns; `done` is called once on the main loop.
  void choose(const Choice& choice, Chosen done) const;

 private:
  GtkWindow* parent_;
  std::optional<std::filesystem::path> answers_;
};

// The paths a file of answers gives: its lines without the blank ones, only
// the first unless `several`. A file that cannot be read gives none.
std::vector<std::filesystem::path> given_answers(const std::filesystem::path& file, bool several);

// The page's folder picker: {title, directory: true, multiple: false}. The
// picker chooses one folder only; any other request fails.
std::expected<Choice, std::string> folder_request(const nlohmann::json& arguments);

// What the page hears of the chosen folder: its path, or null when cancelled.
nlohmann::json folder_answer(const std::vector<std::filesystem::path>& chosen);

}  // namespace quorvell::file_dialog
