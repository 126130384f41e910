/*
 * Turns a request for paths into either a native GTK chooser or lines read from an answers file,
 * and hands the result to a callback on the main loop. For the page, folder_request checks its
 * JSON into a Choice, Dialogs::choose starts it, and folder_answer turns the chosen paths back
 * into JSON. On both routes the callback travels in a heap-allocated Waiting, which whichever
 * handler answers takes back and frees.
 */
#include "file_dialog.hpp"

#include <fstream>
#include <memory>

#include "commands.hpp"

namespace quorvell::file_dialog {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShellCommand = "open";

// Only the answers route fills `chosen` beforehand; the dialog route leaves it empty and builds
// its list on the response.
struct Waiting {
  Chosen done;
  std::vector<fs::path> chosen;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
  std::vector<fs::path> chosen;
  // Any other response leaves the list empty, which is how a cancel reaches the callback.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* name = names; name; name = name->next) chosen.emplace_back(static_cast<char*>(name->data));
    g_slist_free_full(names, g_free);
  }
  g_object_unref(dialog);
  waiting->done(std::move(chosen));
}

template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const nlohmann::json& arguments, std::string_view key) {
  // Arguments that are not an object count as having no keys, so absence is not an error here;
  // only a value of the wrong type is.
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end()) return std::nullopt;
  auto read = commands::read_arg<std::optional<T>>(commands::Json(*found));
  if (!read) return std::unexpected(commands::detail::bad_value(kShellCommand, key, read.error()));
  return *read;
}

}  // namespace

void Dialogs::choose(const Choice& choice, Chosen done) const {
  if (answers_) {
    // Answered on the main loop as a dialog would be, never within the call.
    auto* waiting = new Waiting{std::move(done), given_answers(*answers_, choice.multiple && !choice.folder)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
          waiting->done(std::move(waiting->chosen));
          return G_SOURCE_REMOVE;
        },
        waiting, nullptr);
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      choice.title.c_str(), parent_, choice.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // A folder request overrides `multiple`, here as on the answers route.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), choice.multiple && !choice.folder ? TRUE : FALSE);
  if (choice.filter) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), choice.filter);
  // The dialog holds itself until it answers; the response lets it go.
  auto* waiting = new Waiting{std::move(done), {}};
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), waiting);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::vector<fs::path> given_answers(const fs::path& file, bool several) {
  std::vector<fs::path> paths;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // A line of blanks alone is skipped, but a kept line is used whole. Lines "", "/a", "/b" give
    // only "/a" unless `several`, then both.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    paths.emplace_back(line);
    if (!several) break;
  }
  return paths;
}

std::expected<Choice, std::string> folder_request(const nlohmann::json& arguments) {
  auto title = optional_arg<std::string>(arguments, "title");
  if (!title) return std::unexpected(std::move(title.error()));
  auto directory = optional_arg<bool>(arguments, "directory");
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto multiple = optional_arg<bool>(arguments, "multiple");
  if (!multiple) return std::unexpected(std::move(multiple.error()));
  // An absent `directory` compares unequal to true, so it is refused just as false is, while an
  // absent `multiple` passes: {"directory": true} is accepted, with an empty title.
  if (*directory != true || multiple->value_or(false)) {
    return std::unexpected(std::string("the file dialog here picks one folder only"));
  }
  return Choice{.title = title->value_or(""), .folder = true};
}

nlohmann::json folder_answer(const std::vector<fs::path>& chosen) {
  if (chosen.empty()) return nullptr;
  return chosen.front().string();
}

}  // namespace quorvell::file_dialog
