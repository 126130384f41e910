/*
 * Turns lines from a byte reader into a queue of JSON messages that can be awaited with a
 * deadline. A detached thread parses and queues; next_until() takes messages out in order. Both
 * sides hold the shared state, so it outlives whichever finishes first.
 */
#include "qv_agent/line_input.hpp"

#include <string>
#include <thread>

#include "qv_model/utf8.hpp"

namespace qv_agent::line_input {

LineInput::LineInput(std::unique_ptr<pipe::ByteReader> reader) : shared_(std::make_shared<Shared>()) {
  std::thread([shared = shared_, reader = std::move(reader)] {
    pipe::read_lines(*reader, rpc::kLineLimit, pipe::LongLines::Skip, [&](std::string& line) {
      if (!qv_model::utf8::valid(line)) return false;  // our client writes only UTF-8: this is not it speaking
      rpc::Json message = rpc::Json::parse(line, nullptr, false);
      if (message.is_discarded()) return true;  // a line that is no JSON is passed over
      std::lock_guard guard(shared->lock);
      if (shared->abandoned) return false;
      shared->messages.push_back(std::move(message));
      shared->changed.notify_all();
      return true;
    });
    // Reached however reading stopped, so a waiting next() wakes instead of blocking forever.
    std::lock_guard guard(shared->lock);
    shared->ended = true;
    shared->changed.notify_all();
  }).detach();
}

// Doesn't wait for the thread, which may be blocked in a read; it sees the flag at its next parsed
// message.
LineInput::~LineInput() {
  std::lock_guard guard(shared_->lock);
  shared_->abandoned = true;
}

std::optional<rpc::Json> LineInput::next() { return next_until(Clock::time_point::max()); }

std::optional<rpc::Json> LineInput::next_until(Clock::time_point deadline) {
  std::unique_lock guard(shared_->lock);
  auto arrived = [&] { return !shared_->messages.empty() || shared_->ended; };
  if (deadline == Clock::time_point::max()) {
    shared_->changed.wait(guard, arrived);
  } else {
    shared_->changed.wait_until(guard, deadline, arrived);
  }
  // Queued messages are still handed out after the end; none means the deadline passed or input
  // ended, which ended() tells apart.
  if (shared_->messages.empty()) return std::nullopt;
  rpc::Json message = std::move(shared_->messages.front());
  shared_->messages.pop_front();
  return message;
}

bool LineInput::ended() {
  std::lock_guard guard(shared_->lock);
  return shared_->ended && shared_->messages.empty();
}

}  // namespace qv_agent::line_input
