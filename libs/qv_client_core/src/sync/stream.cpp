/*
 * Brings one stream level with the server: asks which events the server holds from each device,
 * pushes what it lacks in batches, then pulls page by page from a given position. The engine is
 * locked only between requests, so the log is looked up anew after a wait. Acknowledged sequences
 * and the pulled position are stored as the work goes on, so a failure part way keeps the finished
 * steps.
 */
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/stream.hpp"
#include "qv_client_core/review/status.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "qv_sync/wire_events.hpp"

namespace qv_client_core::sync {
namespace {

namespace wire = qv_sync::wire;

std::string events_path(std::string_view stream) { return "/v1/streams/" + std::string(stream) + "/events"; }

std::string refusal(const wire::Rejected& rejected) {
  return std::string(wire::display_name(rejected.code)) + ": " + rejected.message;
}

// Raises the acknowledged sequence past this device's events of a pushed batch.
EngineResult<void> acknowledge(Engine& engine, std::string_view stream, std::span<const EventPair> batch) {
  std::uint64_t highest = 0;
  for (const auto& [event, payload] : batch) {
    // A batch may carry other devices' events too; only this device's sequences count towards its
    // own mark.
    if (event.header().device == engine.device()) highest = std::max(highest, event.header().device_seq);
  }
  // Zero means that no event here raises the mark. A log that is gone leaves nothing to mark and
  // is no error.
  if (highest == 0 || !engine.log(stream)) return {};
  return engine::review::set_acked(engine, stream, highest);
}

}  // namespace

// True means the local log gained events, through sealing before the push or through the pull. A
// stream with no log here gives false, not an error.
engine::sync::SyncResult<bool> sync_stream(qv_model::Locked<Engine>& engine, Client& client, std::string_view stream,
                                           std::uint64_t since) {
  auto state = exchange<wire::StreamState>(
      [&] { return client.transport.send(client.get("/v1/streams/" + std::string(stream) + "/state")); });
  if (!state) return std::unexpected(std::move(state.error()));

  std::vector<EventPair> pairs;
  // Withholding a secret seals events here, which the window must show as it does what a pull brings.
  bool changed = false;
  {
    auto locked = engine.lock();
    auto log = locked->log(stream);
    if (!log) return false;
    const std::size_t before = (*log)->size();
    auto mine = state->devices.find(locked->device().to_string());
    // A device the server does not list has nothing there yet, which counts as 0.
    std::uint64_t held = mine == state->devices.end() ? 0 : mine->second;
    // Taking the server's own count also covers an earlier push that arrived but whose reply was
    // lost.
    if (auto raised = engine::review::set_acked(*locked, stream, held); !raised) {
      return std::unexpected(engine::sync::SyncError::engine_failure(raised.error()));
    }
    auto owed = sync::outgoing(*locked, stream, state->devices);
    if (!owed) return std::unexpected(engine::sync::SyncError::engine_failure(owed.error()));
    pairs = std::move(*owed);
    if (auto after = locked->log(stream); after && (*after)->size() != before) changed = true;
  }

  // The last batch may be short: PUSH_BATCH + 1 events go out as one full batch and one of a
  // single event.
  for (std::size_t from = 0; from < pairs.size(); from += PUSH_BATCH) {
    std::span<const EventPair> batch(pairs.data() + from, std::min(PUSH_BATCH, pairs.size() - from));
    wire::PushRequest push;
    for (const auto& [event, payload] : batch) push.events.push_back(wire::WireEvent::new_(event, payload));
    const nlohmann::ordered_json body = push.to_json();
    auto pushed = exchange<wire::PushResponse>([&] { return client.transport.send(client.post(events_path(stream), body)); });
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    // One rejected event ends the sync before this batch is acknowledged and before the pull;
    // batches acknowledged earlier stay so.
    if (!pushed->rejected.empty())
      return std::unexpected(engine::sync::SyncError::refused(refusal(pushed->rejected.front())));
    auto locked = engine.lock();
    if (auto acked = acknowledge(*locked, stream, batch); !acked) {
      return std::unexpected(engine::sync::SyncError::engine_failure(acked.error()));
    }
  }

  for (std::uint64_t position = since;;) {
    const std::string path = events_path(stream) + "?since=" + std::to_string(position) + "&limit=" + std::to_string(PULL_PAGE);
    auto page = exchange<wire::PullResponse>([&] { return client.transport.send(client.get(path)); });
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->events.empty()) return changed;
    const std::uint64_t last = page->events.back().server_seq;
    std::vector<EventPair> pulled;
    pulled.reserve(page->events.size());
    for (const wire::ServerEvent& element : page->events) {
      // The whole page is decoded before the log is touched, so one unreadable event means that
      // none of its page is taken in.
      auto decoded = element.wire.decode();
      if (!decoded) return std::unexpected(engine::sync::SyncError::refused(decoded.error().text()));
      pulled.emplace_back(std::move(decoded->event), std::move(decoded->payload));
    }
    {
      auto locked = engine.lock();
      // The log may have gone while the page was under way; its events are then dropped and the
      // position is not stored.
      if (!locked->log(stream)) return changed;
      auto taken = sync::ingest_remote(*locked, stream, std::move(pulled));
      if (!taken) return std::unexpected(engine::sync::SyncError::engine_failure(taken.error()));
      // `ingest_remote` read the id as a stream id already.
      auto id = StreamId::parse(stream);
      // Stored only after the events are in the log: the other order could skip a page whose
      // ingest failed.
      if (auto raised = locked->store().set_pulled(*id, static_cast<std::int64_t>(last)); !raised) {
        return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(raised.error())));
      }
      if (*taken > 0) changed = true;
    }
    // A short page is the last. If exactly PULL_PAGE events remain, this page is full, and the
    // next request comes back empty and ends the loop above.
    if (page->events.size() < PULL_PAGE) return changed;
    position = last;
  }
}

}  // namespace qv_client_core::sync
