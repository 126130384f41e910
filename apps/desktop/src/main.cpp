// The desktop program: the application context, the one window over the
// embedded interface, then the engine side behind it.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>
#include <thread>

#include "app_context.hpp"
#include "app_state.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "embedded_files.hpp"
#include "failure_dialog.hpp"
#include "notices.hpp"
#include "qv_agent/client.hpp"
#include "qv_agent/login_env.hpp"
#include "qv_client_core/background/watch.hpp"
#include "qv_client_core/checks/service.hpp"
#include "qv_client_core/history/find.hpp"
#include "qv_client_core/land/autoland.hpp"
#include "qv_client_core/queue_service/service.hpp"
#include "qv_client_core/sync/service.hpp"
#include "qv_client_core/track/watch.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/process.hpp"
#include "qv_model/threads.hpp"
#include "qv_store/store.hpp"
#include "notice_bus.hpp"
#include "relayed.hpp"
#include "startup.hpp"
#include "web_window.hpp"
#include "worker_pools.hpp"

// The release key's place in the program. The ordinary build leaves it empty;
// the build for the tests writes the public half of its own key pair into the
// section of a copy of the program, so that the program is linked only once.
extern "C" {
__attribute__((section(".quorvell_release_key"), used)) char quorvell_release_key[512] = {};
}

namespace {

std::string release_key() { return std::string(quorvell_release_key, strnlen(quorvell_release_key, sizeof quorvell_release_key)); }

using namespace quorvell;

std::expected<context::ApplicationContext, std::string> build_context(const embedded_files::EmbeddedInterfaceFiles& files,
                                                                       const config::ConfigurationOptions& options) {
  std::vector<security::PolicyHash> hashes;
  for (const auto& hash : files.tables().global_hashes) {
    hashes.push_back({hash.kind == embedded_files::HashKind::script ? security::HashKind::Script : security::HashKind::Style,
                      hash.source});
  }
  auto built = context::build_application_context(hashes, options);
  if (!built) return std::unexpected(built.error().text());
  return std::move(*built);
}

// Starts the program afresh in this process's place, with the arguments it had.
std::string restart(char** argv) {
  std::fflush(nullptr);
  // The new program gets nothing of this one's but its standard streams, also
  // none of what a library opened without close-on-exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv);
  return std::string("cannot start Quorvell again: ") + std::strerror(errno);
}

// The engine side behind the window, in start-up's order; a failure stops the program.
std::shared_ptr<AppState> set_up(const startup::Environment& env, startup::State state,
                                  std::shared_ptr<window::PageEmitter> emitter) {
  startup::keep_relay(state.relay);
  // What the agents of a killed earlier run left running ends before any agent of this run starts.
  (void)qv_client_core::background::end_recorded_groups(state.data_folder);
  // And what its commits cut short left in the temporary folder goes.
  qv_git::ops::remove_leftover_tempfile_dirs();
  qv_agent::client::watch_groups(std::make_shared<qv_client_core::background::GroupFile>(state.data_folder));
  auto sink = std::make_shared<WindowSink>(emitter);
  auto changed_streams = notices::start_notices(emitter, state.engine);
  if (!changed_streams) startup::fail_to_start(startup::StartError::system(changed_streams.error()));
  sink->notices.set(std::move(*changed_streams));
  std::shared_ptr<qv_client_core::AgentHub> hub;
  if (startup::summaries_off(env)) {
    hub = qv_client_core::AgentHub::new_(state.engine, sink, startup::agent_kind(env));
  } else {
    auto made = qv_client_core::AgentHub::with_summaries(state.engine, sink, startup::agent_kind(env));
    if (!made) startup::fail_to_start(startup::StartError::system(made.error()));
    hub = std::move(*made);
  }
  // The services, the relay intake and the resumption of background work start here.
  sink->sync.set(qv_client_core::sync::SyncService::start(state.engine, sink).waker());
  sink->watch.set(qv_client_core::track::WatchService::start(state.engine, sink).waker());
  sink->checks.set(qv_client_core::checks::CheckService::start(state.engine, hub, sink).waker());
  sink->hub.set(hub);
  sink->queue.set(qv_client_core::queue_service::QueueService::start(state.engine, sink).waker());
  sink->land.set(qv_client_core::land::autoland::LandService::start(state.engine, hub, sink).waker());
  auto tools = qv_client_core::mcp::ToolServer::start(state.engine);
  if (tools) {
    start_relay_intake(env, **tools, hub, state.data_folder);
  } else if (auto ended = hub->end_relayed_turns_left_open(state.data_folder); !ended) {
    env.error("a relayed turn was not recorded: " + ended.error().text() + "\n");
  }
  startup::give_agent_tools(env, std::move(tools), *hub, state.data_folder);
  // What the agents left running when the program last closed, and the questions they left open.
  qv_model::spawn_detached("agent-resume", [hub] { qv_client_core::AgentHub::resume_background(hub); });
  qv_model::spawn_detached("search-index", [engine = state.engine] { qv_client_core::history::find::index_backlog(*engine); });
  qv_model::spawn_detached("index-leftovers", [engine = state.engine] { startup::remove_index_leftovers(*engine); });
  hub->set_catalog(state.data_folder);
  if (auto limit = startup::agent_start_limit(env)) hub->set_start_limit(*limit);
  return std::make_shared<AppState>(
      AppState{state.data_folder, state.engine, hub, sink, std::move(state.problems), release_key()});
}

// Un-minimises, shows and focuses every window that holds the page, on the
// main loop whichever thread asks.
void bring_windows_forward() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* each = windows; each; each = each->next) {
          GtkWindow* window = GTK_WINDOW(each->data);
          if (!WEBKIT_IS_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)))) continue;
          gtk_window_deiconify(window);
          gtk_widget_show(GTK_WIDGET(window));
          gtk_window_present(window);
        }
        g_list_free(windows);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  auto asked = command_line::read(std::span<char* const>(argv + 1, argv + argc));
  if (!asked) {
    std::fprintf(stderr, "%s\n%s", asked.error().c_str(), command_line::usage().c_str());
    return 2;
  }
  if (asked->ask != command_line::Ask::window) {
    std::fputs((asked->ask == command_line::Ask::help ? command_line::help() : command_line::version()).c_str(), stdout);
    return 0;
  }
  const bool automation = asked->automation;
  // Connections a local client opens by the thousand must leave git, the
  // agents and the store their descriptors.
  qv_git::process::raise_descriptor_limit();
  startup::Environment env = startup::Environment::of_process();
  const std::optional<std::filesystem::path> data_folder = startup::before_window(env);

  embedded_files::EmbeddedInterfaceFiles files(embedded_files::interface_tables());
  config::ConfigurationOptions options{.developer_tools = startup::setting(env, "DEVTOOLS") == "on"};
  std::expected<context::ApplicationContext, std::string> context;
  // Built on a thread with a large stack, as the shell's set-up expects.
  std::thread([&] { context = build_context(files, options); }).join();
  if (!context) {
    std::fprintf(stderr, "the application context failed during creation: %s\n", context.error().c_str());
    return 101;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(command_line::no_display().c_str(), stderr);
    return 1;
  }
  // The login shell's environment is read in the background, so that the
  // first agent start does not wait for it.
  qv_agent::login_env::preload_login_environment();
  auto emitter = std::make_shared<window::PageEmitter>();
  auto notices = std::make_shared<notices_bus::NoticeBus>(notices_bus::Application{emitter, &bring_windows_forward});
  auto dispatcher = std::make_shared<commands::Dispatcher>(
      commands::App{context->package.version.text(), [argv] { return restart(argv); }, notices},
      commands::command_table(), std::make_shared<worker_pools::WorkerPools>());
  // Only a window that tests drive may have its dialogs answered for it.
  std::optional<std::filesystem::path> dialog_answers;
  if (automation) {
    if (auto answers = startup::setting(env, file_dialog::kAnswersSetting)) dialog_answers = *answers;
  }
  auto state = startup::open_state(env);
  if (!state) {
    // Said in a window too: a program started from a menu has no terminal to say it on.
    if (data_folder) {
      failure_dialog::show(state.error().text(), *data_folder, startup::store_path(*data_folder), dialog_answers);
    }
    startup::fail_to_start(state.error());
  }
  const std::filesystem::path store = startup::store_path(state->data_folder);
  window::WindowOptions window_options{.data_folder = state->data_folder, .developer_tools = options.developer_tools,
                                        .automation = automation, .dialog_answers = dialog_answers};
  window::WebWindow window(*context, files, dispatcher, emitter, std::move(window_options));
  window.show();
  dispatcher->set_state(set_up(env, std::move(*state), emitter));

  // A request to end the program ends it as closing the window does.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  gtk_main();
  // Closing the window ends the process at once: no turn is finished and no
  // worker waited for (a command may be deep in git or an agent start); the
  // next start ends the turns left open as interrupted. The agents go with it.
  qv_agent::client::end_all_groups();
  end_relay_intake();
  (void)qv_store::checkpoint(store);
  std::fflush(nullptr);
  std::_Exit(0);
}
