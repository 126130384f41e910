#include "qv_client_core/sync/service.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "qv_client_core/sync/live.hpp"
#include "qv_client_core/sync/status.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::sync {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> server_of(qv_model::Locked<Engine>& engine) {
  auto config = engine.lock()->sync_config();
  if (!config || !*config) return std::nullopt;
  return std::move((*config)->server);
}

std::uint64_t shared_count(qv_model::Locked<Engine>& engine) {
  auto shared = engine.lock()->store().shared_streams();
  return shared ? shared->size() : 0;
}

[[noreturn]] void spawn_failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

void run(qv_model::Locked<Engine>& engine, Sink& sink, engine::wake::WakeReceiver& wakes,
         std::chrono::milliseconds longest, std::chrono::milliseconds gap) {
  // Looks at: what this computer holds (the engine's change mark; a turn's
  // refs come with a wake) and what the server holds. The server pushes a
  // stream's news over the live channel only while that is open and only for
  // subscribed streams, and nothing for a stream of this account made on
  // another computer, so a period at rest still asks: its listing alone, one
  // request, compared with the one the last pass read. Only a difference, a
  // local change or a wake makes a whole pass, with its pulls and git reads.
  struct Rest {
    std::vector<std::uint64_t> mark;
    std::optional<SyncConfig> config;  // none: not set up or signed out, nothing to ask
    std::vector<qv_sync::wire::RemoteStream> listed;
  };
  std::optional<Rest> rest;
  std::chrono::milliseconds wait = 100ms;
  auto last = std::chrono::steady_clock::now() - gap;
  for (;;) {
    const engine::wake::WakeReceiver::Wait waited = engine::wake::paced_wait(wakes, wait, last, gap);
    if (waited == engine::wake::WakeReceiver::Wait::closed) return;
    last = std::chrono::steady_clock::now();
    if (waited == engine::wake::WakeReceiver::Wait::timed_out && rest && rest->mark == engine.lock()->change_mark()) {
      if (!rest->config) continue;
      if (auto listed = listing(*rest->config); listed && *listed == rest->listed) continue;
    }
    const std::optional<std::string> server = server_of(engine);
    // Marked before the pass: what the user records while it runs (a comment
    // posted as it pulls) is then a change the rest still has to push.
    const std::vector<std::uint64_t> before = engine.lock()->change_mark();
    auto pass = run_pass(engine);
    std::uint64_t streams = 0;
    if (server && pass) {
      for (const std::string& stream : pass->changed) sink.stream_changed(stream);
      for (const std::string& stream : pass->acknowledged) {
        if (std::ranges::find(pass->changed, stream) == pass->changed.end()) sink.stream_changed(stream);
      }
      streams = shared_count(engine);
    }
    SyncStatus status = status_of(server, pass, streams);
    wait = std::min(next_wait(status.state, wait), longest);
    sink.sync_status(status.to_json());
    rest.reset();
    if (status.state == SyncStatus::State::online && pass->changed.empty() && pass->acknowledged.empty()) {
      auto config = engine.lock()->sync_config();
      if (config && *config) rest = Rest{before, std::move(**config), std::move(pass->listed)};
    } else if (status.state == SyncStatus::State::local || status.state == SyncStatus::State::signed_out) {
      rest = Rest{before, std::nullopt, {}};
    }
  }
}

SyncService SyncService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = engine::wake::channel();
  try {
    qv_model::spawn_detached("sync", [engine, sink, receiver = std::move(receiver)]() mutable {
      run(*engine, *sink, receiver);
    });
  } catch (const std::system_error&) {
    spawn_failed("spawn sync thread");
  }
  try {
    qv_model::spawn_detached(
        "sync-live", [engine, live = engine::wake::Waker(waker)]() mutable { listen(engine, std::move(live)); });
  } catch (const std::system_error&) {
    spawn_failed("spawn live thread");
  }
  return SyncService(std::move(waker));
}

}  // namespace qv_client_core::sync
