#include "qv_client_core/architecture/prefill.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_model/locked.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::architecture {

struct Waiting {
  std::optional<std::string> pending;
  bool running = false;
};

struct ReadAhead::State {
  explicit State(Read read) : read(std::move(read)) {}
  Read read;
  qv_model::Locked<Waiting> waiting{"prefill"};
  std::condition_variable idle;
};

namespace {

// The stream's branch range, settled; none for a stream not driven from here.
std::optional<qv_client_core::history::diff::DiffRange> branch_range(const SharedEngine& engine, const std::string& stream) {
  std::optional<qv_client_core::history::diff::DiffRange> range;
  {
    auto locked = engine->lock();
    auto own = locked->is_own(stream);
    if (!own || !*own) return std::nullopt;
    auto asked = qv_client_core::history::diff::diff_range(*locked, stream, qv_client_core::history::diff::DiffScope{.kind = qv_client_core::history::diff::DiffScope::Kind::Branch});
    if (!asked) return std::nullopt;
    range = std::move(*asked);
  }
  auto settled = range->settled();
  if (!settled) return std::nullopt;
  return std::move(*settled);
}

// Looks at: the streams asked to be read ahead (the author pointing at a tab);
// it ends when none is pending and is started again by the next ask.
void run(const std::shared_ptr<ReadAhead::State>& state, const SharedEngine& engine) {
  for (;;) {
    std::string stream;
    {
      auto waiting = state->waiting.lock();
      if (!waiting->pending) {
        waiting->running = false;
        state->idle.notify_all();
        return;
      }
      stream = std::move(*waiting->pending);
      waiting->pending.reset();
    }
    if (auto range = branch_range(engine, stream)) state->read(stream, *range);
  }
}

}  // namespace

ReadAhead::ReadAhead(Read read) : state_(std::make_shared<State>(std::move(read))) {}

void ReadAhead::ask(SharedEngine engine, std::string stream) {
  auto waiting = state_->waiting.lock();
  waiting->pending = std::move(stream);
  if (waiting->running) return;
  waiting->running = true;
  try {
    auto thread = qv_model::threads::spawn_named(
        "prefill", [state = state_, engine = std::move(engine)] { run(state, engine); });
    thread.detach();
  } catch (const std::system_error&) {
    // A flag left set would end reading ahead for the life of the process.
    waiting->running = false;
  }
}

bool ReadAhead::running() const { return state_->waiting.lock()->running; }

void ReadAhead::wait_until_idle() const {
  auto waiting = state_->waiting.lock();
  waiting.wait_until(state_->idle, std::chrono::steady_clock::now() + std::chrono::hours(24),
                     [](const Waiting& now) { return !now.running; });
}

ReadAhead& read_ahead() {
  static auto* one = new ReadAhead([](const std::string&, const qv_client_core::history::diff::DiffRange& range) { prefill(range); });
  return *one;
}

}  // namespace qv_client_core::architecture
