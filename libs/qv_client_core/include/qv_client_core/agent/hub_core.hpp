#pragma once
// What every piece of the hub shares: the engine, the window's sink, the
// registry of permission requests, the streams' records, what the program
// gives the hub at start-up, and the timings tests shorten.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/streams.hpp"
#include "qv_client_core/context/summarizer.hpp"
#include "qv_client_core/context/turn_summaries.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/channel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::agent {

struct HubCore {
  HubCore(SharedEngine engine, std::shared_ptr<Sink> sink, bool fake);

  SharedEngine engine;  // "engine lock"
  std::shared_ptr<Sink> sink;
  std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
  StreamRecords streams;
  const bool fake;  // every agent is the scripted one inside this program
  qv_git::snapshot::SnapshotOptions snapshot_options;

  // What the program gives once at start-up; what is offered later is dropped.
  struct Given {
    std::optional<std::shared_ptr<ToolServer>> tools;
    std::optional<std::filesystem::path> plugin;
    std::optional<std::filesystem::path> catalog;  // the data folder, whose agent catalog is read
  };
  qv_model::Locked<Given> given{"given lock"};

  // How long a turn stays quiet before it is nudged, and an own turn before it ends; tests shorten these.
  std::atomic<std::chrono::milliseconds> nudge_after{std::chrono::minutes(10)};
  std::atomic<std::chrono::milliseconds> own_turn_quiet{std::chrono::seconds(8)};
  // How long a cancelled turn's agent has to stop before it is killed.
  std::chrono::milliseconds stop_grace{std::chrono::seconds(10)};
  std::atomic<std::chrono::milliseconds> start_limit{AgentHub::kStartLimit};

  // Asked with no lock held: the summarizer is shared with the thread that
  // summarizes turns; the explainer is the hub's alone, so an explanation the
  // author waits for never queues behind background summaries.
  std::shared_ptr<context::summarizer::Summarizer> summarizer;
  std::shared_ptr<context::summarizer::Summarizer> explainer;
  // The thread goes after the sender below, whose end closes its channel; with
  // no sender, finished turns are not summarized.
  std::jthread summaries_thread;
  std::optional<qv_model::Sender<context::summaries::FinishedTurn>> summaries;
  // A turn's end is recorded: its one-line summaries are due.
  void finished(const std::string& stream, const std::string& turn) {
    if (summaries) summaries->send({stream, turn});
  }

  // Records one event of the stream.
  template <class R>
  HubResult<void> record(const std::string& stream, const R& body, const TxnId& txn) {
    auto locked = engine->lock();
    auto recorded = locked->record(stream, body, txn, now_ms());
    if (!recorded) return std::unexpected(HubError(recorded.error()));
    return {};
  }
};

}  // namespace qv_client_core::agent
