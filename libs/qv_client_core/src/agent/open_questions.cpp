// Questions the agent left open: once it has stopped working they move into
// its latest turn, where the author answers them by replying.

#include "qv_client_core/agent/open_questions.hpp"

#include <thread>

#include "qv_client_core/agent/background_work.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::agent {

namespace {

using namespace std::chrono_literals;

void settled(StreamRecord& record) { record.settling = false; }

struct Settling {
  StreamRecords& streams;
  std::string stream;
  ~Settling() { streams.with(stream, settled); }
};

}  // namespace

bool OpenQuestions::settle_questions(const std::string& stream, bool& idle_mark) {
  {
    auto open = questions::has_open_questions(*core_.engine->lock(), stream);
    if (!open || !*open) return true;
  }
  const bool works = hub_.background_work().still_works(stream);
  const bool was_idle = idle_mark;
  idle_mark = !works;
  if (works || !was_idle) return false;
  auto moved = questions::move_open_questions(*core_.engine->lock(), stream, now_ms());
  if (!moved || *moved == 0) return false;  // a turn is still under way in the log: look again
  core_.sink->stream_changed(stream);
  return true;
}

void OpenQuestions::watch_questions(const std::string& stream) {
  bool idle_now = true;
  if (settle_questions(stream, idle_now)) return;
  std::shared_ptr<AgentHub> hub = hub_.weak_from_this().lock();
  if (!hub) return;
  if (core_.streams.with(stream, [](StreamRecord& record) { return std::exchange(record.settling, true); })) return;
  try {
    qv_model::spawn_detached("agent-questions", [hub, stream] {
      Settling guard{hub->core().streams, stream};
      bool idle_mark = false;
      // Looks at: whether the stream's turn went idle, only while its questions
      // wait for that; the thread ends once they are moved.
      do {
        std::this_thread::sleep_for(2s);
      } while (!hub->questions().settle_questions(stream, idle_mark));
    });
  } catch (const std::system_error&) {
    core_.streams.with(stream, settled);
  }
}

}  // namespace qv_client_core::agent
