#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "qv_client_core/sync/live.hpp"
#include "qv_sync/wire_live.hpp"

namespace qv_client_core::sync {
namespace {

struct Settings {
  std::optional<SyncConfig> config;  // none: not set up, signed out, or unreadable
  std::vector<std::string> shared;
};

std::optional<SyncConfig> config_of(Engine& engine) {
  auto config = engine.sync_config();
  if (!config || !*config) return std::nullopt;
  return std::move(**config);
}

std::optional<std::vector<std::string>> shared_of(Engine& engine) {
  auto shared = engine.store().shared_streams();
  if (!shared) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(shared->size());
  for (const qv_store::SharedStream& stream : *shared) ids.push_back(stream.stream.to_string());
  return ids;
}

Settings settings_of(qv_model::Locked<Engine>& engine) {
  auto locked = engine.lock();
  Settings settings{.config = config_of(*locked), .shared = {}};
  if (settings.config) settings.shared = shared_of(*locked).value_or(std::vector<std::string>{});
  return settings;
}

bool same(const SyncConfig& a, const SyncConfig& b) { return a.server == b.server && a.token == b.token; }

// Sleeps, but wakes at once when the thread is asked to stop.
void pause(std::chrono::milliseconds period, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock guard(mutex);
  never.wait_for(guard, stop, period, [] { return false; });
}

// One open connection, until it ends.
std::uint64_t commits_of(qv_model::Locked<Engine>& engine) { return engine.lock()->store().commits(); }

void hold(LiveConnection& connection, qv_model::Locked<Engine>& engine, const engine::wake::Waker& waker,
          const SyncConfig& opened_with, const std::vector<std::string>& fallback, const std::stop_token& stop) {
  std::set<std::string> subscribed;
  // Looks at: the server's messages, and the shared streams and settings the
  // channel was opened with, which are read again only after the store took
  // a commit; between two messages at rest it reads nothing stored.
  std::optional<std::uint64_t> read_at;
  while (!stop.stop_requested()) {
    const std::uint64_t commits = commits_of(engine);
    if (commits != read_at) {
      read_at = commits;
      std::optional<SyncConfig> now = config_of(*engine.lock());
      if (!now || !same(*now, opened_with)) return;
      std::set<std::string> shared;
      {
        auto locked = engine.lock();
        auto read = shared_of(*locked);
        const std::vector<std::string>& ids = read ? *read : fallback;
        shared.insert(ids.begin(), ids.end());
      }
      qv_sync::wire::LiveMessage::Subscribe fresh;
      for (const std::string& id : shared)
        if (!subscribed.contains(id)) fresh.streams.push_back(id);
      if (!fresh.streams.empty()) {
        if (!connection.send_text(qv_sync::wire::LiveMessage{fresh}.to_text())) return;
        subscribed.insert(fresh.streams.begin(), fresh.streams.end());
      }
    }
    if (!take_live_message(connection, waker)) return;
  }
}

}  // namespace

void listen(std::shared_ptr<qv_model::Locked<Engine>> engine, engine::wake::Waker waker, const LivePacing& pacing,
            std::stop_token stop) {
  long retry = 2;
  // Without a server set up, it looks at the store's commits alone: the
  // settings are read again only once something was stored.
  std::optional<std::uint64_t> unset_at;
  while (!stop.stop_requested()) {
    if (unset_at && *unset_at == commits_of(*engine)) {
      pause(pacing.unset, stop);
      continue;
    }
    const std::uint64_t commits = commits_of(*engine);
    Settings settings = settings_of(*engine);
    if (!settings.config) {
      unset_at = commits;
      pause(pacing.unset, stop);
      continue;
    }
    unset_at.reset();
    // The address carries the token: it goes to the socket and nowhere else,
    // and the socket's errors never name it.
    std::optional<std::string> url = live_url(*settings.config);
    auto opened = url ? open_live(*url, pacing.limits)
                      : std::expected<std::unique_ptr<LiveConnection>, std::string>(std::unexpected(std::string()));
    if (!opened) {
      pause(retry * pacing.retry_unit, stop);
      retry = retry >= 31 ? 60 : retry * 2;
      continue;
    }
    retry = 2;
    hold(**opened, *engine, waker, *settings.config, settings.shared, stop);
  }
}

}  // namespace qv_client_core::sync
