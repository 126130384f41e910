// The desktop program: the application context, the one window over the
// embedded interface, then the engine side behind it.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app_context.hpp"
#include "app_state.hpp"
#include "commands.hpp"
#include "embedded_files.hpp"
#include "startup.hpp"
#include "web_window.hpp"
#include "worker_pools.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int at = 1; at < argc; ++at) {
    if (std::string_view(argv[at]) == "--automation") automation = true;
  }
  startup::Environment env = startup::Environment::of_process();
  startup::before_window(env);

  embedded_files::EmbeddedInterfaceFiles files(embedded_files::interface_tables());
  config::ConfigurationOptions options{.developer_tools = startup::setting(env, "DEVTOOLS") == "on"};
  std::expected<context::ApplicationContext, std::string> context;
  // Built on a thread with a large stack, as the shell's set-up expects.
  std::thread([&] { context = build_context(files, options); }).join();
  if (!context) {
    std::fprintf(stderr, "the application context failed during creation: %s\n", context.error().c_str());
    return 101;
  }

  gtk_init(&argc, &argv);
  auto emitter = std::make_shared<window::PageEmitter>();
  auto dispatcher =
      std::make_shared<commands::Dispatcher>(commands::App{context->package.version.text()}, commands::command_table(),
                                             std::make_shared<worker_pools::WorkerPools>());
  auto state = startup::open_state(env);
  if (!state) startup::fail_to_start(state.error());
  window::WebWindow window(*context, files, dispatcher, emitter,
                           {.data_folder = state->data_folder, .developer_tools = options.developer_tools,
                            .automation = automation});
  window.show();

  auto sink = std::make_shared<WindowSink>(emitter);
  auto hub = qv_client_core::AgentHub::new_(state->engine, sink, startup::agent_kind(env));
  sink->hub.set(hub);
  hub->set_catalog(state->data_folder);
  dispatcher->set_state(
      std::make_shared<AppState>(AppState{state->data_folder, state->engine, hub, sink, std::move(state->problems)}));

  gtk_main();
  // Closing the window ends the process at once: no turn is finished and no
  // worker waited for (a command may be deep in git or an agent start); the
  // next start ends the turns left open as interrupted.
  std::fflush(nullptr);
  std::_Exit(0);
}
