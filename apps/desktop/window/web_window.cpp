#include "web_window.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "desktop_open.hpp"
#include "file_chooser.hpp"
#include "page_headers.hpp"
#include "qv_model/private_files.hpp"

namespace quorvell::window {

namespace {

// GLib's own functions take callbacks without a C++ signature.
template <class F>
GCallback callback(F function) {
  return reinterpret_cast<GCallback>(function);
}

bool outside_link(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"); }

// A failed call as the page reads it: its text, and its kind where it has one.
std::string error_text(const commands::CommandError& error) {
  nlohmann::json answer{{"error", error.text()}};
  if (error.kind() != commands::CommandError::Kind::Shown) answer["kind"] = commands::CommandError::name(error.kind());
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Answers the page's call on the main loop, from whatever thread the answer
// comes. Bytes go to the page as {bytes}; everything else, errors included,
// as JSON text.
commands::ReplyHandle page_reply(WebKitScriptMessageReply* reply, JSCContext* js, bool bytes) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  return [reply, js, bytes](commands::Reply answer) {
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* js;
      std::string text;
      bool bytes;
    };
    const bool raw = bytes && answer.has_value();
    // The answer is JSON text already; only an error needs writing.
    std::string text = raw ? std::move(*answer) : answer ? "{\"ok\":" + *answer + "}" : error_text(answer.error());
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          JSCValue* result;
          if (pending->bytes) {
            // A reply crosses to the page's process as a plain value: an
            // ArrayBuffer or typed array would arrive as an object of numbered
            // keys. So the bytes go as a string of one character per byte.
            std::string text;
            text.reserve(pending->text.size() * 2);
            for (unsigned char byte : pending->text) {
              if (byte < 0x80) {
                text += static_cast<char>(byte);
              } else {
                text += static_cast<char>(0xC0 | byte >> 6);
                text += static_cast<char>(0x80 | (byte & 0x3F));
              }
            }
            GBytes* utf8 = g_bytes_new(text.data(), text.size());
            JSCValue* characters = jsc_value_new_string_from_bytes(pending->js, utf8);
            g_bytes_unref(utf8);
            result = jsc_value_new_object(pending->js, nullptr, nullptr);
            jsc_value_object_set_property(result, "bytes", characters);
            g_object_unref(characters);
          } else {
            result = jsc_value_new_string(pending->js, pending->text.c_str());
          }
          webkit_script_message_reply_return_value(pending->reply, result);
          g_object_unref(result);
          webkit_script_message_reply_unref(pending->reply);
          g_object_unref(pending->js);
          return G_SOURCE_REMOVE;
        },
        new Pending{reply, js, std::move(text), raw});
  };
}

// How often the page hears of events at most.
constexpr std::chrono::milliseconds kFrame{16};

}  // namespace

bool own_address(std::string_view uri) {
  std::string_view origin = kOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void PageEmitter::attach(WebKitWebView* view) {
  std::lock_guard guard(lock_);
  view_ = view;
}

void PageEmitter::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::chrono::steady_clock::duration since;
  {
    std::lock_guard guard(lock_);
    pending_.add(event, payload);
    if (scheduled_) return;
    scheduled_ = true;
    since = std::chrono::steady_clock::now() - flushed_;
  }
  // Always later on the main loop, also when called there: what is emitted
  // meanwhile goes to the page in the same call. At the default priority, not
  // the idle one: a busy loop (a page that keeps drawing a spinner) never
  // goes idle, and the events would wait for good. The page hears at most
  // once a frame: a streamed turn's deltas then cost one script call and one
  // render a frame, not one each.
  if (since >= kFrame) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &PageEmitter::flush, this, nullptr);
  } else {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(kFrame - since);
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), &PageEmitter::flush, this, nullptr);
  }
}

gboolean PageEmitter::flush(gpointer self) {
  auto* emitter = static_cast<PageEmitter*>(self);
  EventBatch events;
  WebKitWebView* view;
  {
    std::lock_guard guard(emitter->lock_);
    std::swap(events, emitter->pending_);
    emitter->scheduled_ = false;
    emitter->flushed_ = std::chrono::steady_clock::now();
    view = emitter->view_;
  }
  if (!view || events.empty()) return G_SOURCE_REMOVE;
  // One JSON text passed as an argument: the page parses it, so nothing of a
  // payload is ever read as script.
  std::string batch = events.take();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "events", "s", batch.c_str());
  webkit_web_view_call_async_javascript_function(view, "window.__quorvell && window.__quorvell.receive_all(events);", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  return G_SOURCE_REMOVE;
}

WebWindow::WebWindow(const context::ApplicationContext& context, const embedded_files::EmbeddedInterfaceFiles& files,
                     std::shared_ptr<commands::Dispatcher> dispatcher, std::shared_ptr<PageEmitter> emitter,
                     WindowOptions options)
    : context_(context), files_(files), dispatcher_(std::move(dispatcher)), emitter_(std::move(emitter)),
      options_(std::move(options)) {
  const auto& settings = context_.configuration.app_settings.windows.front();
  std::string data = (options_.data_folder / "webview").string();
  std::string cache = (options_.data_folder / "webview-cache").string();
  // The page's storage and cache are the user's alone; a failure is WebKit's to meet.
  (void)qv_model::private_files::make_folder(data);
  (void)qv_model::private_files::make_folder(cache);
  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(web_context, kScheme, &WebWindow::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", callback(&WebWindow::on_automation), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvell", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quorvell", callback(&WebWindow::on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                       "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(view_settings, options_.developer_tools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
  g_signal_connect(view_, "decide-policy", callback(&WebWindow::on_policy), this);
  emitter_->attach(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(settings.width), static_cast<int>(settings.height));
  if (settings.min_width && settings.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(*settings.min_width);
    geometry.min_height = static_cast<int>(*settings.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), settings.resizable ? TRUE : FALSE);
  // The icon's pixels stay in the program's read-only data; the pixbuf only points at them.
  const auto icon = embedded_files::default_window_icon();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
                                               nullptr);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  dialogs_.emplace(GTK_WINDOW(window_), options_.automation ? options_.dialog_answers : std::nullopt);
  serve_file_inputs(view_, *dialogs_);
  // Closing the window ends the program.
  g_signal_connect(window_, "destroy", callback(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  webkit_web_view_load_uri(view_, kStartPage);
}

void WebWindow::show() { gtk_widget_show_all(window_); }

void WebWindow::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!own_address(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the program's own address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = window->files_.serve(path && *path ? path : "/");
  if (!served) {
    std::string text = served.error().text();
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new embedded_files::Bytes(std::move(served->bytes));
  const gsize size = bytes->size();
  // The stream owns the bytes: they go when WebKit has read them.
  GBytes* owned = g_bytes_new_with_free_func(bytes->data(), size,
                                             +[](gpointer data) { delete static_cast<embedded_files::Bytes*>(data); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
  g_bytes_unref(owned);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers_for(served->content_type, window->context_.page_policy)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  JSCContext* js = jsc_value_get_context(value);
  auto fail = [&](const std::string& text) {
    nlohmann::json answer{{"error", text}};
    JSCValue* result = jsc_value_new_string(js, answer.dump().c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  };
  // Only the program's own page calls the program: a page that got here any
  // other way is refused before anything of its call is read.
  const char* page = webkit_web_view_get_uri(window->view_);
  if (!page || !own_address(page)) {
    fail("calls are taken only from Quorvell's own page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    fail("a call is one JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    fail("a call names its command");
    return TRUE;
  }
  commands::Call call{.name = message["command"].get<std::string>(),
                      .arguments = message.contains("args") ? message["args"].dump() : "{}",
                      .origin = command_authority::CallOrigin::local()};
  commands::ReplyHandle answer = page_reply(reply, js, window->dispatcher_->answers_bytes(call.name));
  const auto& shell = shell_calls();
  const auto found = shell.find(call.name);
  if (found == shell.end()) {
    window->dispatcher_->dispatch(std::move(call), std::move(answer));
    return TRUE;
  }
  ShellReply replied = [answer](std::expected<nlohmann::json, std::string> answered) {
    if (!answered) return answer(std::unexpected(std::move(answered.error())));
    answer(answered->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  auto admitted = command_authority::admit(
      window->authority_, {.name = call.name, .window = call.window, .webview = call.webview, .origin = call.origin});
  if (!admitted) {
    replied(std::unexpected(admitted.error()));
  } else {
    (window->*found->second)(call, message.value("args", nlohmann::json::object()), std::move(replied));
  }
  return TRUE;
}

const std::map<std::string, WebWindow::ShellCall, std::less<>>& WebWindow::shell_calls() {
  static const std::map<std::string, ShellCall, std::less<>> calls{
      {kCommandNames, &WebWindow::command_names},
      {"plugin:dialog|open", &WebWindow::pick_folder},
      {"plugin:event|emit", &WebWindow::event_call},
      {"plugin:event|emit_to", &WebWindow::event_call},
      {"plugin:event|listen", &WebWindow::event_call},
      {"plugin:event|unlisten", &WebWindow::event_call},
  };
  return calls;
}

void WebWindow::event_call(const commands::Call& call, const nlohmann::json& arguments, ShellReply reply) {
  const std::string command = command_authority::shell_command(call.name)->command;
  // Every event goes to the page whether or not it listens; its bridge picks what it hears.
  if (command == "listen" || command == "unlisten") return reply(nlohmann::json(nullptr));
  const auto event = arguments.find("event");
  if (event == arguments.end() || !event->is_string()) {
    return reply(std::unexpected("invalid args `event` for command `" + command + "`: expected a string"));
  }
  emitter_->emit(event->get<std::string>(), nlohmann::ordered_json(arguments.value("payload", nlohmann::json())));
  reply(nlohmann::json(nullptr));
}

// Told to the page before it first draws, so that it offers only what is served:
// a command added to the table or to the shell shows up here by itself.
void WebWindow::command_names(const commands::Call&, const nlohmann::json&, ShellReply reply) {
  std::vector<std::string> names = dispatcher_->names();
  for (const auto& [name, call] : shell_calls()) names.push_back(name);
  std::ranges::sort(names);
  reply(nlohmann::json(names));
}

void WebWindow::pick_folder(const commands::Call&, const nlohmann::json& arguments, ShellReply reply) {
  auto choice = file_dialog::folder_request(arguments);
  if (!choice) return reply(std::unexpected(std::move(choice.error())));
  dialogs_->choose(*choice, [reply = std::move(reply)](std::vector<std::filesystem::path> chosen) {
    reply(file_dialog::folder_answer(chosen));
  });
}

gboolean WebWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page never leaves the program's own address; a link the user
  // follows to the outside opens in the desktop's browser.
  if (outside_link(uri) && webkit_navigation_action_is_user_gesture(action)) desktop::open_with_desktop(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebWindow::on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  g_signal_connect(session, "create-web-view",
                   callback(+[](WebKitAutomationSession*, gpointer window) -> WebKitWebView* {
                     return static_cast<WebWindow*>(window)->view_;
                   }),
                   self);
}

}  // namespace quorvell::window
