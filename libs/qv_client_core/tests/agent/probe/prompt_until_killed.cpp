// Sends one prompt to a stream whose agent never finishes starting, says when
// the prompt was answered, and waits to be killed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/quiet_sink.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_testing/build_paths.hpp"

using namespace qv_client_core;

// Arguments: the store, the checkout, the data folder and the prompt.
int main(int argc, char** argv) {
  if (argc < 5) return 2;
  auto connection = qv_store::open_file(argv[1]);
  if (!connection) return 3;
  auto store = qv_store::Store::init(std::move(*connection));
  if (!store) return 4;
  auto engine = std::make_shared<qv_model::Locked<Engine>>("engine lock", Engine(std::move(*store), "me", std::nullopt, {}));
  auto stream = engine->lock()->create_stream("", argv[2], 1000);
  if (!stream) return 5;
  auto added = qv_agent::AgentCatalog{argv[3]}.add_own(
      {.name = "Silent", .program = qv_testing::build::stub_agent, .env = {{"STUB_INIT_HANG", "1"}}});
  if (!added) return 6;
  if (!engine->lock()->store().set_setting("agent.stream:" + stream->id, added->id)) return 7;
  auto hub = AgentHub::new_(engine, std::make_shared<testing::QuietSink>(), false);
  hub->set_catalog(argv[3]);
  std::printf("stream %s\n", stream->id.c_str());
  if (!AgentHub::start_turn(hub, stream->id, argv[4], {})) return 8;
  std::printf("answered\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
