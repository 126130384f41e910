#include "notices.hpp"

#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "qv_client_core/notices/notices.hpp"
#include "qv_model/threads.hpp"

namespace quorvell::notices {

using qv_client_core::notices::Notice;
using qv_client_core::notices::Notifier;

StreamSender::StreamSender(std::shared_ptr<detail::Streams> streams) : streams_(std::move(streams)) {
  std::lock_guard guard(streams_->lock);
  ++streams_->senders;
}

StreamSender::StreamSender(const StreamSender& other) : StreamSender(other.streams_) {}

StreamSender::~StreamSender() {
  std::lock_guard guard(streams_->lock);
  if (--streams_->senders == 0) streams_->changed.notify_all();
}

void StreamSender::operator()(std::string stream) const {
  std::lock_guard guard(streams_->lock);
  streams_->waiting.push_back(std::move(stream));
  streams_->changed.notify_one();
}

std::optional<std::string> StreamReceiver::next() {
  std::unique_lock guard(streams_->lock);
  streams_->changed.wait(guard, [&] { return !streams_->waiting.empty() || streams_->senders == 0; });
  if (streams_->waiting.empty()) return std::nullopt;
  std::string stream = std::move(streams_->waiting.front());
  streams_->waiting.pop_front();
  return stream;
}

std::optional<std::string> StreamReceiver::waiting() {
  std::lock_guard guard(streams_->lock);
  if (streams_->waiting.empty()) return std::nullopt;
  std::string stream = std::move(streams_->waiting.front());
  streams_->waiting.pop_front();
  return stream;
}

std::pair<StreamSender, StreamReceiver> stream_channel() {
  auto streams = std::make_shared<detail::Streams>();
  return {StreamSender(streams), StreamReceiver(streams)};
}

void watch_notices(Emitter& app, qv_model::Locked<qv_client_core::Engine>& engine, StreamReceiver streams,
                   std::chrono::milliseconds gathering) {
  Notifier notifier = Notifier::new_(*engine.lock(), qv_client_core::now_ms());
  while (auto first = streams.next()) {
    std::this_thread::sleep_for(gathering);
    std::set<std::string> changed{std::move(*first)};
    while (auto more = streams.waiting()) changed.insert(std::move(*more));
    std::vector<Notice> notices;
    for (const std::string& stream : changed) {
      // A stream that cannot be read now is tried again at its next change.
      if (auto told = notifier.look_in(engine, stream)) notices.insert(notices.end(), told->begin(), told->end());
    }
    if (!notices.empty()) app.emit("notices", qv_client_core::notices::to_json(notices));
  }
}

std::expected<std::function<void(std::string)>, std::string> start_notices(std::shared_ptr<Emitter> app,
                                                                           qv_client_core::SharedEngine engine,
                                                                           std::chrono::milliseconds gathering) {
  auto [sender, receiver] = stream_channel();
  try {
    qv_model::spawn_detached("notices", [app = std::move(app), engine = std::move(engine),
                                         receiver = std::move(receiver), gathering]() mutable {
      watch_notices(*app, *engine, std::move(receiver), gathering);
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::function<void(std::string)>(std::move(sender));
}

}  // namespace quorvell::notices
