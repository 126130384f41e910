#include "qv_client_core/queue_service/service.hpp"

#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/land/queue/handback.hpp"
#include "qv_client_core/queue_service/help.hpp"

namespace qv_client_core::queue_service {
namespace {

// A stream still to land whose log puts it in a queue: waiting, building or green there.
const qv_log::StreamLog* queued(const Engine& engine, const StreamSummary& summary) {
  if (summary.landed) return nullptr;
  auto log = engine.log(summary.id);
  if (!log || !engine::review::queue_of(**log).first) return nullptr;
  return *log;
}

// A teammate's queued stream this computer may build: judged under the team's
// policy, not its author's own, and with a checkout of its project here.
bool helped(Engine& engine, const StreamSummary& summary) {
  const qv_log::StreamLog* log = queued(engine, summary);
  if (!log) return false;
  if (auto head = engine::review::latest_head(*log); head && head->first.personal_policy) return false;
  return history::diff::review_workspace(engine, summary.id).has_value();
}

}  // namespace

Advanced advanced(qv_model::Locked<Engine>& engine) {
  Advanced lists;
  {
    auto held = engine.lock();
    for (const StreamSummary& summary : held->streams()) {
      if (summary.own && queued(*held, summary)) lists.own.push_back(summary.id);
    }
  }
  auto held = engine.lock();
  if (!queue_service::helps_queue(*held)) return lists;
  // Signed out, teammates' streams cannot be built here; unreadable settings count as signed out.
  auto config = held->sync_config();
  if (!config || !*config) return lists;
  for (const StreamSummary& summary : held->streams()) {
    if (!summary.own && helped(*held, summary)) lists.help.push_back(summary.id);
  }
  return lists;
}

bool pass(qv_model::Locked<Engine>& engine, Sink& sink, const Advance& advance) {
  for (const std::string& stream : land::queue::adopt_conflicts(engine)) sink.stream_changed(stream);
  for (const std::string& stream : land::queue::requeue_resolved(engine)) sink.stream_changed(stream);
  const Advanced lists = advanced(engine);
  for (const auto* list : {&lists.own, &lists.help}) {
    for (const std::string& stream : *list) {
      // A failure is tried again on the next pass; the queue's own events say what it meant.
      auto step = advance(engine, stream);
      if (step && step->changed()) sink.stream_changed(stream);
    }
  }
  return !lists.own.empty() || !lists.help.empty();
}

void run(qv_model::Locked<Engine>& engine, Sink& sink, engine::wake::WakeReceiver& receiver, const Advance& advance,
         std::chrono::milliseconds period, std::chrono::milliseconds gap) {
  // Looks at: the queued streams, whose builds and leases move outside this
  // program, every period; with none queued, the engine's change mark alone,
  // as a stream only enters a queue through an event or setting stored here.
  engine::wake::Quiet quiet;
  std::chrono::steady_clock::time_point began;
  engine::wake::WakeReceiver::Wait waited = engine::wake::WakeReceiver::Wait::woken;
  do {
    began = std::chrono::steady_clock::now();
    if (waited == engine::wake::WakeReceiver::Wait::woken || quiet.due(engine.lock()->change_mark(), now_ms())) {
      const bool queued = pass(engine, sink, advance);
      quiet.passed(queued ? std::nullopt : std::optional(engine.lock()->change_mark()));
    }
    waited = engine::wake::paced_wait(receiver, period, began, gap);
  } while (waited != engine::wake::WakeReceiver::Wait::closed);
}

std::expected<QueueService, std::string> QueueService::spawned(engine::wake::Waker waker, bool started) {
  if (!started) return std::unexpected(std::string("spawn queue thread"));
  return QueueService(std::move(waker));
}

QueueService QueueService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = engine::wake::channel();
  return engine::wake::start_service<QueueService>(
      "queue", std::move(waker),
      [engine = std::move(engine), sink = std::move(sink), receiver = std::move(receiver)]() mutable {
        run(*engine, *sink, receiver, Advance(&land::queue::advance));
      });
}

}  // namespace qv_client_core::queue_service
