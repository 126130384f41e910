#include "qv_agent/line_input.hpp"

#include <string>
#include <thread>

#include "qv_model/utf8.hpp"

namespace qv_agent::line_input {

LineInput::LineInput(std::unique_ptr<pipe::ByteReader> reader) : shared_(std::make_shared<Shared>()) {
  std::thread([shared = shared_, reader = std::move(reader)] {
    std::string pending;
    char chunk[8192];
    bool stop = false;
    while (!stop) {
      long got = reader->read(chunk, sizeof chunk);
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!qv_model::utf8::valid(line)) {
          stop = true;
          break;
        }
        rpc::Json message = rpc::Json::parse(line, nullptr, false);
        if (message.is_discarded()) continue;  // a line that is no JSON is passed over
        std::lock_guard guard(shared->lock);
        if (shared->abandoned) {
          stop = true;
          break;
        }
        shared->messages.push_back(std::move(message));
        shared->changed.notify_all();
      }
    }
    std::lock_guard guard(shared->lock);
    shared->ended = true;
    shared->changed.notify_all();
  }).detach();
}

LineInput::~LineInput() {
  std::lock_guard guard(shared_->lock);
  shared_->abandoned = true;
}

std::optional<rpc::Json> LineInput::next() {
  std::unique_lock guard(shared_->lock);
  shared_->changed.wait(guard, [&] { return !shared_->messages.empty() || shared_->ended; });
  if (shared_->messages.empty()) return std::nullopt;
  rpc::Json message = std::move(shared_->messages.front());
  shared_->messages.pop_front();
  return message;
}

}  // namespace qv_agent::line_input
