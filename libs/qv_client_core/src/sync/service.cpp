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

constexpr std::chrono::milliseconds kGap = 500ms;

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

void run(qv_model::Locked<Engine>& engine, Sink& sink, wake::WakeReceiver& wakes) {
  std::chrono::milliseconds wait = 100ms;
  auto last = std::chrono::steady_clock::now() - kGap;
  while (wake::next_pass(wakes, wait, last, kGap)) {
    last = std::chrono::steady_clock::now();
    const std::optional<std::string> server = server_of(engine);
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
    wait = next_wait(status.state, wait);
    sink.sync_status(status.to_json());
  }
}

SyncService SyncService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = wake::channel();
  try {
    qv_model::spawn_detached("sync", [engine, sink, receiver = std::move(receiver)]() mutable {
      run(*engine, *sink, receiver);
    });
  } catch (const std::system_error&) {
    spawn_failed("spawn sync thread");
  }
  try {
    qv_model::spawn_detached("sync-live", [engine, live = wake::Waker(waker)]() mutable { listen(engine, std::move(live)); });
  } catch (const std::system_error&) {
    spawn_failed("spawn live thread");
  }
  return SyncService(std::move(waker));
}

}  // namespace qv_client_core::sync
