/*
 * Connects the view's "run-file-chooser" signal to the shared dialogs, whose callback later
 * settles the WebKit request with the chosen paths or a cancellation.
 */
#include "file_chooser.hpp"

#include <filesystem>
#include <vector>

namespace quorvell::window {
namespace {

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  const auto* dialogs = static_cast<const file_dialog::Dialogs*>(data);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  // Keeps the request alive until the callback has settled it, since the choice may come after
  // this handler returns; the callback's unref pairs with this.
  g_object_ref(request);
  dialogs->choose({.title = multiple ? "Choose files" : "Choose a file",
                   .multiple = multiple,
                   .filter = webkit_file_chooser_request_get_mime_types_filter(request)},
                  [request](std::vector<std::filesystem::path> chosen) {
                    if (chosen.empty()) {
                      webkit_file_chooser_request_cancel(request);
                    } else {
                      // WebKit takes a null-terminated array; the pointers borrow from `chosen`,
                      // so two files give three entries.
                      std::vector<const gchar*> names;
                      for (const auto& path : chosen) names.push_back(path.c_str());
                      names.push_back(nullptr);
                      webkit_file_chooser_request_select_files(request, names.data());
                    }
                    g_object_unref(request);
                  });
  // TRUE tells WebKit the request is handled here, so its default chooser stays closed.
  return TRUE;
}

}  // namespace

void serve_file_inputs(WebKitWebView* view, const file_dialog::Dialogs& dialogs) {
  // The cast only fits the signal's untyped data pointer; the handler reads it back as const.
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(&on_file_chooser), const_cast<file_dialog::Dialogs*>(&dialogs));
}

}  // namespace quorvell::window
