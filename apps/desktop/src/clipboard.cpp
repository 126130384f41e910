/*
 * Turns what another program copied into attachments. wait_for gets a Start such as
 * start_on_main_loop, which queues the read; GTK then calls on_uris, and on_image when the list
 * names no local file, and one of them sends a Held back through the Slot. Held::read is a step of
 * its own, so opening and encoding files can stay off the main loop. The heap-allocated Reading
 * belongs to the callback that ends the read.
 */
#include "clipboard.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <mutex>
#include <memory>
#include <system_error>

#include "qv_model/utf8.hpp"

namespace quorvell::clipboard {
namespace {

namespace fs = std::filesystem;

std::string could_not_read(const std::string& name, const std::error_code& error) {
  return name + " could not be read: " + error.message();
}

// The guess uses the file name and the bytes together. GLib allocates both strings, so both are
// freed here; a type without a MIME name gives none.
std::optional<std::string> mime_of(const fs::path& path, std::string_view bytes) {
  gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  g_free(type);
  if (!mime) return std::nullopt;
  std::string text = mime;
  g_free(mime);
  return text;
}

// The caller's end of one read: it answers once, and answers "nothing" when
// the read lets go of it without sending.
class Slot {
 public:
  std::future<std::optional<Held>> answer() { return promise_.get_future(); }
  void send(Held held) {
    std::call_once(sent_, [&] { promise_.set_value(std::move(held)); });
  }
  // Runs when the last copy of the callback is gone. After a send the flag is already set and this
  // does nothing; otherwise the waiter wakes at once with none instead of sitting out the limit.
  ~Slot() {
    std::call_once(sent_, [&] { promise_.set_value(std::nullopt); });
  }

 private:
  std::promise<std::optional<Held>> promise_;
  std::once_flag sent_;
};

// A read under way on the main loop.
struct Reading {
  Send send;
};

// A null pixbuf or a failed PNG save leaves the image empty, and that is still sent, so the caller
// gets an answer and not a timeout.
void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  Image image;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (pixbuf && gdk_pixbuf_save_to_bufferv(pixbuf, &buffer, &size, "png", nullptr, nullptr, nullptr)) {
    image.png.assign(buffer, size);
  }
  g_free(buffer);
  reading->send(Held{std::move(image)});
}

void on_uris(GtkClipboard* clipboard, gchar** uris, gpointer data) {
  std::vector<std::string> listed;
  for (gchar** uri = uris; uri && *uri; ++uri) listed.emplace_back(*uri);
  auto paths = local_paths(listed);
  if (paths.empty()) {
    // The Reading passes on to on_image, so it must not be put in a unique_ptr before this branch:
    // it would be freed here and used again there.
    gtk_clipboard_request_image(clipboard, &on_image, data);
    return;
  }
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  reading->send(Held{Files{std::move(paths)}});
}

}  // namespace

nlohmann::ordered_json to_json(const Pasted& pasted) {
  nlohmann::ordered_json json;
  json["name"] = pasted.name;
  json["mime"] = pasted.mime ? nlohmann::ordered_json(*pasted.mime) : nlohmann::ordered_json(nullptr);
  json["data"] = pasted.data;
  json["size"] = pasted.size;
  return json;
}

Pasted pasted(std::string name, std::optional<std::string> mime, std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  Pasted made{std::move(name), std::move(mime), encoded, bytes.size()};
  g_free(encoded);
  return made;
}

std::expected<Pasted, std::string> read_file(const fs::path& path) {
  std::string name = qv_model::utf8::lossy(path.filename().native());
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected(could_not_read(name, error));
  // Tested before opening, so a huge file is refused unread; exactly 10,485,760 bytes still
  // passes.
  if (size > kFileLimit) return std::unexpected(name + " is larger than 10 MB");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) return std::unexpected(could_not_read(name, std::error_code(errno, std::system_category())));
  std::string bytes;
  bytes.reserve(size);
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) {
    bytes.append(buffer, n);
    // A file that grew after its size was read is held to the same limit.
    if (bytes.size() > kFileLimit) return std::unexpected(name + " is larger than 10 MB");
  }
  // fread gives 0 at the end and on an error alike; without this test a failed read would pass as
  // a shorter file.
  if (std::ferror(file.get())) return std::unexpected(could_not_read(name, std::error_code(errno, std::system_category())));
  auto mime = mime_of(path, bytes);
  return pasted(std::move(name), std::move(mime), bytes);
}

std::expected<std::vector<Pasted>, std::string> Held::read() const {
  if (const auto* image = std::get_if<Image>(&content)) {
    if (image->png.empty()) return std::vector<Pasted>{};
    return std::vector<Pasted>{pasted("Pasted image.png", "image/png", image->png)};
  }
  std::vector<Pasted> read;
  for (const auto& path : std::get<Files>(content).paths) {
    std::error_code error;
    // The error code keeps this from throwing: a path that has vanished gives false and is skipped
    // like a folder.
    if (!fs::is_regular_file(path, error)) continue;
    auto file = read_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    read.push_back(std::move(*file));
  }
  return read;
}

std::vector<fs::path> local_paths(std::span<const std::string> uris) {
  std::vector<fs::path> paths;
  for (const auto& uri : uris) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    if (char* path = g_file_get_path(file)) {
      paths.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  return paths;
}

std::optional<Held> wait_for(const Start& start, std::chrono::milliseconds limit) {
  auto slot = std::make_shared<Slot>();
  auto answer = slot->answer();
  // The callback must hold the only reference. If wait_for kept one too, dropping the callback
  // would not destroy the Slot, and the wait would run to its limit.
  start([slot = std::move(slot)](Held held) mutable { slot->send(std::move(held)); });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

void read_on_main_thread(Send send) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_uris(clipboard, &on_uris, new Reading{std::move(send)});
}

void start_on_main_loop(Send send) {
  // At the default priority: a busy main loop never goes idle.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Send> send(static_cast<Send*>(data));
        read_on_main_thread(std::move(*send));
        // Removes the source after one run; a second run would use the freed Send.
        return G_SOURCE_REMOVE;
      },
      new Send(std::move(send)), nullptr);
}

}  // namespace quorvell::clipboard
