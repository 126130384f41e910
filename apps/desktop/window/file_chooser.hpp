#pragma once
// The file chooser behind the page's file inputs: the window's own file
// dialog, for one file or several as the input asks, over the view's window.

#include <webkit2/webkit2.h>

#include "file_dialog.hpp"

namespace quorvell::window {

// Answers every file input of `view` through `dialogs`, which must outlive it.
void serve_file_inputs(WebKitWebView* view, const file_dialog::Dialogs& dialogs);

}  // namespace quorvell::window
