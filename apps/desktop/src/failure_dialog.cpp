#include "failure_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "desktop_open.hpp"
#include "file_dialog.hpp"

namespace quorvell::failure_dialog {
namespace {

constexpr gint kOpenFolderResponse = 1;

struct Answer {
  GtkDialog* dialog;
  std::string button;  // the label of the one to click; empty closes the dialog
};

// Clicks the named button as a user would, so that its own response is what the dialog gives.
gboolean click(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  for (gint response : {kOpenFolderResponse, static_cast<gint>(GTK_RESPONSE_CLOSE)}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(answer->dialog, response);
    if (button && answer->button == gtk_button_get_label(GTK_BUTTON(button))) {
      gtk_button_clicked(GTK_BUTTON(button));
      return G_SOURCE_REMOVE;
    }
  }
  gtk_dialog_response(answer->dialog, GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_REMOVE;
}

// Answers once the dialog is mapped on the display, on the loop it runs.
gboolean on_map(GtkWidget* dialog, GdkEvent*, gpointer answer) {
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(&on_map), answer);
  g_idle_add(&click, answer);
  return FALSE;
}

// What the dialog says below its heading.
std::string message(const std::string& reason, const std::filesystem::path& data_folder,
                    const std::filesystem::path& store) {
  return reason + "\n\nData folder: " + data_folder.string() + "\nStore: " + store.string() +
         "\n\nThe store is left as it is.";
}

}  // namespace

void show(const std::string& reason, const std::filesystem::path& data_folder, const std::filesystem::path& store,
          const std::optional<std::filesystem::path>& answers) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "Quorvell failed to start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message(reason, data_folder, store).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Quorvell");
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(kClose).c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(kOpenFolder).c_str(), kOpenFolderResponse);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOpenFolderResponse);
  if (answers) {
    auto given = file_dialog::given_answers(*answers, false);
    auto* answer = new Answer{GTK_DIALOG(dialog), given.empty() ? std::string() : given.front().string()};
    g_signal_connect(dialog, "map-event", G_CALLBACK(&on_map), answer);
  }
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == kOpenFolderResponse) desktop::open_with_desktop(data_folder.string());
}

}  // namespace quorvell::failure_dialog
