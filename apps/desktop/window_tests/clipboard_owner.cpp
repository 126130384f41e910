// Holds the files named on its command line on the display's CLIPBOARD
// selection as a URI list, the way a file manager offers copied files, until
// another program takes the clipboard or it is ended; given "--image" instead,
// a small image, as a screenshot tool offers one. It writes "ready" and a line
// break once the clipboard is its own. Given "--print", it writes the text the
// clipboard holds, exactly, and ends; it fails when the clipboard holds none.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void give(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
  std::vector<gchar*> listed;
  for (auto& uri : uris) listed.push_back(uri.data());
  listed.push_back(nullptr);
  gtk_selection_data_set_uris(selection, listed.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (argc == 2 && std::string(argv[1]) == "--print") {
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text) return 1;
    std::fputs(text, stdout);
    g_free(text);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--image") {
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 3);
    gdk_pixbuf_fill(image, 0xc04020ff);
    gtk_clipboard_set_image(clipboard, image);
    g_object_unref(image);
    std::puts("ready");
    std::fflush(stdout);
    gtk_main();
    return 0;
  }
  for (int at = 1; at < argc; ++at) {
    GFile* file = g_file_new_for_path(argv[at]);
    gchar* uri = g_file_get_uri(file);
    uris.emplace_back(uri);
    g_free(uri);
    g_object_unref(file);
  }
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  if (!gtk_clipboard_set_with_data(clipboard, &target, 1, &give,
                                   +[](GtkClipboard*, gpointer) { gtk_main_quit(); }, nullptr)) {
    std::fputs("cannot take the clipboard\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
