// Removing a stream from this computer, and the marks the author or the branch
// watcher sets on it: hidden, branch gone, and removed once it was shared.

#include <algorithm>

#include "qv_client_core/engine/acked.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/removal.hpp"
#include "qv_git/snapshot.hpp"
#include "single_borrow.hpp"

namespace qv_client_core {
namespace {

// These prefixes go in front of a stream id to form a settings key. Changing one would orphan the
// marks already stored under it.
constexpr std::string_view kRemoved = "removed:";
constexpr std::string_view kHidden = "hidden:";
constexpr std::string_view kBranchGone = "branch_gone:";

std::string key_of(std::string_view prefix, std::string_view stream) { return std::string(prefix) + std::string(stream); }

}  // namespace

nlohmann::ordered_json to_json(const RemovalView& view) {
  return {
      {"stream", view.stream},     {"onServer", view.on_server}, {"shared", view.shared},
      {"unsynced", view.unsynced}, {"withheld", view.withheld},  {"branchGone", view.branch_gone},
  };
}

// The highest sequence number this device has in the stream, or 0 when it wrote nothing there.
EngineResult<std::uint64_t> Engine::own_seq(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  auto vector = (*found)->version_vector();
  auto mine = vector.find(device());
  return mine == vector.end() ? 0 : mine->second;
}

// Empty when the author signed out or when the address or token is missing; a store error is
// returned as an error, so it is not mistaken for being signed out.
EngineResult<std::optional<SyncConfig>> Engine::sync_config() {
  auto signed_out = store_.setting("account_signed_out");
  auto url = store_.setting("server_url");
  auto token = store_.setting("server_token");
  for (const auto* read : {&signed_out, &url, &token}) {
    if (!*read) return std::unexpected(EngineError::store(read->error()));
  }
  if (signed_out->has_value() || !url->has_value() || !token->has_value()) return std::nullopt;
  return SyncConfig{.server = std::move(**url), .token = std::move(**token)};
}

// Works out what removing the stream would mean without changing anything: what the server has not
// acknowledged, which of this device's events are withheld, and whether the branch is gone.
EngineResult<RemovalView> Engine::removal(std::string_view stream) {
  auto id = StreamId::parse(stream);
  if (!id) return std::unexpected(EngineError::unknown_stream(stream));
  RemovalView view{.stream = std::string(stream)};
  auto shared = store_.shared_streams();
  if (!shared) return std::unexpected(EngineError::store(shared.error()));
  view.shared = std::ranges::any_of(*shared, [&](const qv_store::SharedStream& entry) { return entry.stream == *id; });

  auto own = own_seq(stream);
  if (!own) return std::unexpected(own.error());
  auto acknowledged = engine::review::acked(*this, stream);
  if (!acknowledged) return std::unexpected(acknowledged.error());
  // With own at 12 and 9 acknowledged, 3 are unsynced. The comparison keeps the unsigned result at
  // 0 when the acknowledged number is the larger one.
  view.unsynced = *own > *acknowledged ? *own - *acknowledged : 0;

  auto held_back = withheld(stream);
  if (!held_back) return std::unexpected(held_back.error());
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  for (const Event* event : (*found)->ordered()) {
    const auto& header = event->header();
    // Counts events, not payloads: two events of this device with the same withheld payload add 2.
    if (header.device == device() && held_back->contains(header.payload_hash.to_hex())) ++view.withheld;
  }

  auto gone = branch_gone(stream);
  if (!gone) return std::unexpected(gone.error());
  view.branch_gone = *gone;
  // Needs both: the stream is shared, and the server has acknowledged everything this device
  // wrote.
  view.on_server = view.shared && *own <= *acknowledged;
  return view;
}

// Returns the view as it stood before the removal. It and the folder are read first, because both
// come from the log and the settings that the steps below delete.
EngineResult<RemovalView> Engine::remove_stream(std::string_view stream) {
  auto view = removal(stream);
  if (!view) return std::unexpected(view.error());
  auto id = StreamId::parse(stream);
  if (!id) return std::unexpected(EngineError::unknown_stream(stream));
  auto folder = stream_repo(stream);
  if (!folder) return std::unexpected(folder.error());

  // The rows go before the refs: a store that refuses the deletion then
  // leaves the stream whole, snapshots included, and a ref left behind by a
  // failed deletion belongs to no stream the store holds.
  if (auto deleted = store_.delete_stream(*id); !deleted) return std::unexpected(EngineError::store(deleted.error()));
  if (*folder) {
    // A folder that is gone or no longer opens as a repository does not stop the removal.
    if (auto repo = qv_git::Repo::open(**folder)) {
      (void)repo->delete_ref(qv_git::snapshot::stream_ref(stream));
      (void)repo->delete_ref(qv_git::snapshot::heads_ref(stream));
    }
  }
  logs_.erase(*id);
  for (auto& [type, area] : area_states_) {
    // An area without a forget function keeps no state per stream that needs dropping.
    if (area.forget) area.forget(area.state.get(), *id);
  }
  {
    // The inner block ends the borrow as soon as the cached summary is erased.
    SingleBorrow borrowed(summaries_borrowed_, "summary");
    summaries_.entries.erase(*id);
  }
  // After the deletion, which takes every setting of the stream with it.
  if (view->shared) {
    if (auto marked = store_.set_setting(key_of(kRemoved, stream), "1"); !marked) {
      return std::unexpected(EngineError::store(marked.error()));
    }
  }
  return view;
}

namespace {

// Presence alone counts, whatever the value, so a stored "0" would also read as set.
EngineResult<bool> has_setting(qv_store::Store& store, const std::string& key) {
  auto stored = store.setting(key);
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  return stored->has_value();
}

// Clearing passes no value instead of a "0", which has_setting would take for a set mark.
EngineResult<void> mark(qv_store::Store& store, const std::string& key, bool set) {
  std::optional<std::string_view> value;
  if (set) value = "1";
  if (auto written = store.set_setting(key, value); !written) return std::unexpected(EngineError::store(written.error()));
  return {};
}

}  // namespace

// Needs no log, so it can answer for a stream that remove_stream has already erased.
EngineResult<bool> Engine::is_removed(std::string_view stream) { return has_setting(store_, key_of(kRemoved, stream)); }

EngineResult<void> Engine::set_hidden(std::string_view stream, bool hidden) {
  // Checks just that the text is a stream id, not that a log for it is loaded.
  if (!StreamId::parse(stream)) return std::unexpected(EngineError::unknown_stream(stream));
  return mark(store_, key_of(kHidden, stream), hidden);
}

EngineResult<bool> Engine::is_hidden(std::string_view stream) { return has_setting(store_, key_of(kHidden, stream)); }

EngineResult<bool> Engine::branch_gone(std::string_view stream) {
  return has_setting(store_, key_of(kBranchGone, stream));
}

EngineResult<void> Engine::set_branch_gone(std::string_view stream, bool gone) {
  return mark(store_, key_of(kBranchGone, stream), gone);
}

}  // namespace qv_client_core
