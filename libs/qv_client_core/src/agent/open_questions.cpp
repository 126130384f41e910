// Questions the agent left open: once it has stopped working they move into
// its latest turn, where the author answers them by replying.

#include <thread>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/streams.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core {

namespace {

using namespace std::chrono_literals;

void settled(agent::StreamRecord& record) { record.settling = false; }

struct Settling {
  agent::StreamRecords& streams;
  std::string stream;
  ~Settling() { streams.with(stream, settled); }
};

}  // namespace

bool AgentHub::settle_questions(const std::string& stream, bool& idle_mark) {
  {
    auto open = questions::has_open_questions(*engine_->lock(), stream);
    if (!open || !*open) return true;
  }
  const bool works = still_works(stream);
  const bool was_idle = idle_mark;
  idle_mark = !works;
  if (works || !was_idle) return false;
  auto moved = questions::move_open_questions(*engine_->lock(), stream, now_ms());
  if (!moved || *moved == 0) return false;  // a turn is still under way in the log: look again
  sink_->stream_changed(stream);
  return true;
}

void AgentHub::watch_questions(const std::string& stream) {
  bool idle_now = true;
  if (settle_questions(stream, idle_now)) return;
  std::shared_ptr<AgentHub> hub = weak_from_this().lock();
  if (!hub) return;
  if (streams_->with(stream, [](agent::StreamRecord& record) { return std::exchange(record.settling, true); })) return;
  try {
    qv_model::spawn_detached("agent-questions", [hub, stream] {
      Settling guard{*hub->streams_, stream};
      bool idle_mark = false;
      // Looks at: whether the stream's turn went idle, only while its questions
      // wait for that; the thread ends once they are moved.
      do {
        std::this_thread::sleep_for(2s);
      } while (!hub->settle_questions(stream, idle_mark));
    });
  } catch (const std::system_error&) {
    streams_->with(stream, settled);
  }
}

}  // namespace qv_client_core
