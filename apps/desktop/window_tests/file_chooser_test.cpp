// The window's file chooser behind a page's file inputs, in a web view of
// this process: a view that tests drive through WebDriver never asks it, as
// the driver sets the files of an input itself. The dialog is answered from a
// file of answers.

#include "file_chooser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell::window {
namespace {

namespace fs = std::filesystem;

// Runs the main loop until `done`; a step that never ends fails instead of hanging.
void run_until(const bool& done) {
  bool late = false;
  guint guard = g_timeout_add_seconds(60, +[](gpointer late) -> gboolean {
    *static_cast<bool*>(late) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!done && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(guard);
  ASSERT_FALSE(late) << "the page never answered";
}

struct Picked {
  bool done = false;
  std::string names;
};

// Clicks the input `id` and waits for what it then holds: the names of its
// files joined by ",", or "cancelled".
std::string pick(WebKitWebView* view, const std::string& id) {
  Picked picked;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "id", "s", id.c_str());
  webkit_web_view_call_async_javascript_function(
      view, R"(
        const input = document.getElementById(id);
        input.value = "";
        return await new Promise((resolve) => {
          input.addEventListener("change", () => resolve([...input.files].map((file) => file.name).join(",")), { once: true });
          input.addEventListener("cancel", () => resolve("cancelled"), { once: true });
          input.click();
        });
      )",
      -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* picked = static_cast<Picked*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          picked->names = text;
          g_free(text);
          g_object_unref(value);
        } else {
          picked->names = std::string("script failed: ") + error->message;
          g_error_free(error);
        }
        picked->done = true;
      },
      &picked);
  run_until(picked.done);
  return picked.names;
}

TEST(FileChooser, GivesAPagesFileInputOneFileOrSeveralAsItAsks) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  qv_testing::TempDir dir;
  for (const char* name : {"notes.txt", "plan.md"}) qv_testing::write_file(dir.path() / name, name);
  const fs::path answers = dir.path() / "answers";
  file_dialog::Dialogs dialogs(nullptr, answers);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  serve_file_inputs(view, dialogs);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, R"(<input type="file" id="one"><input type="file" id="several" multiple>)", nullptr);
  gtk_widget_show_all(window);
  run_until(loaded);

  struct Case {
    std::string input;
    std::string answers;
    std::string expected;
  };
  const std::string notes = (dir.path() / "notes.txt").string(), plan = (dir.path() / "plan.md").string();
  const Case cases[] = {
      {"several", notes + "\n" + plan + "\n", "notes.txt,plan.md"},
      {"one", notes + "\n" + plan + "\n", "notes.txt"},
      {"several", plan + "\n", "plan.md"},
      {"several", "", "cancelled"},
  };
  for (const auto& c : cases) {
    qv_testing::write_file(answers, c.answers);
    EXPECT_EQ(pick(view, c.input), c.expected) << c.input << " answered with " << c.answers;
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace quorvell::window
