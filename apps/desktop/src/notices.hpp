#pragma once
// The thread "notices": it hears of every changed stream from the window
// sink, gathers the changes of a short while, looks at each changed stream
// once and tells the page what is new as the window event "notices".

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qv_client_core/agent/hub.hpp"
#include "window_sink.hpp"

namespace quorvell::notices {

// A burst of changes (the many events of one turn) is looked at once.
inline constexpr std::chrono::milliseconds kGathering{400};

namespace detail {
struct Streams {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> waiting;
  std::size_t senders = 0;
};
}  // namespace detail

// The sending end of the channel of changed stream ids; copies send into the
// same channel, which closes when the last of them is gone. Never blocks.
class StreamSender {
 public:
  explicit StreamSender(std::shared_ptr<detail::Streams> streams);
  StreamSender(const StreamSender& other);
  StreamSender& operator=(const StreamSender&) = delete;
  ~StreamSender();
  void operator()(std::string stream) const;

 private:
  std::shared_ptr<detail::Streams> streams_;
};

class StreamReceiver {
 public:
  explicit StreamReceiver(std::shared_ptr<detail::Streams> streams) : streams_(std::move(streams)) {}
  // The next id, waiting for one; none once the channel is closed and empty.
  std::optional<std::string> next();
  // The next id only when one waits already.
  std::optional<std::string> waiting();

 private:
  std::shared_ptr<detail::Streams> streams_;
};

std::pair<StreamSender, StreamReceiver> stream_channel();

// The thread's body: returns once every sender is gone. A broken engine lock
// stops it with "engine lock".
void watch_notices(Emitter& app, qv_model::Locked<qv_client_core::Engine>& engine, StreamReceiver streams,
                   std::chrono::milliseconds gathering = kGathering);

// Starts the thread "notices" over the engine; what goes into the sink's
// notices slot, or the system's text when the thread cannot start.
std::expected<std::function<void(std::string)>, std::string> start_notices(
    std::shared_ptr<Emitter> app, qv_client_core::SharedEngine engine,
    std::chrono::milliseconds gathering = kGathering);

}  // namespace quorvell::notices
