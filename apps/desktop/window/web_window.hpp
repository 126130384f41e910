#pragma once
// The one main window: a GTK window holding the web view whose page is the
// interface stored inside the program, served on the program's own scheme.
// The page reaches the program only through its command handler, and hears
// its events through one function of the page's bridge.

#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_context.hpp"
#include "command_authority.hpp"
#include "commands.hpp"
#include "embedded_files.hpp"
#include "file_dialog.hpp"
#include "window_sink.hpp"

namespace quorvell::window {

// The program's own origin: the page and its files, and nothing else.
inline constexpr const char* kScheme = "quorvell";
inline constexpr const char* kOrigin = "quorvell://app";
inline constexpr const char* kStartPage = "quorvell://app/index.html";
// The call through which the page learns, at its start, every command this program serves.
inline constexpr const char* kCommandNames = "command_names";

struct WindowOptions {
  std::filesystem::path data_folder;  // the web view keeps its own data below it
  bool developer_tools = false;
  bool automation = false;            // driven by a WebDriver session (tests)
  // Under automation only: the file whose lines answer every file dialog
  // instead of the desktop's dialog (file_dialog.hpp).
  std::optional<std::filesystem::path> dialog_answers;
};

// Events for the page, gathered from any thread and handed to the page in
// order, in as few calls as the main loop allows.
class PageEmitter : public Emitter {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void attach(WebKitWebView* view);

 private:
  static gboolean flush(gpointer self);
  std::mutex lock_;
  EventBatch pending_;
  bool scheduled_ = false;
  std::chrono::steady_clock::time_point flushed_{};
  WebKitWebView* view_ = nullptr;
};

class WebWindow {
 public:
  WebWindow(const context::ApplicationContext& context, const embedded_files::EmbeddedInterfaceFiles& files,
            std::shared_ptr<commands::Dispatcher> dispatcher, std::shared_ptr<PageEmitter> emitter,
            WindowOptions options);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  GtkWidget* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void show();

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  using ShellReply = std::function<void(std::expected<nlohmann::json, std::string>)>;
  // A call the shell answers itself (events, the folder picker, the served
  // names), before the dispatcher, through `reply` exactly once.
  using ShellCall = void (WebWindow::*)(const commands::Call& call, const nlohmann::json& arguments, ShellReply reply);
  // By full name. The names are also what `kCommandNames` lists beside the dispatcher's.
  static const std::map<std::string, ShellCall, std::less<>>& shell_calls();
  // Listening to events and emitting one ("listen", "unlisten", "emit", "emit_to").
  void event_call(const commands::Call& call, const nlohmann::json& arguments, ShellReply reply);
  // The folder picker: the chosen folder's path, or null when the user cancels.
  void pick_folder(const commands::Call& call, const nlohmann::json& arguments, ShellReply reply);
  void command_names(const commands::Call& call, const nlohmann::json& arguments, ShellReply reply);

  const context::ApplicationContext& context_;
  const embedded_files::EmbeddedInterfaceFiles& files_;
  std::shared_ptr<commands::Dispatcher> dispatcher_;
  std::shared_ptr<PageEmitter> emitter_;
  WindowOptions options_;
  command_authority::CommandAuthority authority_ = command_authority::command_authority();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<file_dialog::Dialogs> dialogs_;
};

// Whether a page address is the program's own.
bool own_address(std::string_view uri);

}  // namespace quorvell::window
