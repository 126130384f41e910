#pragma once
// The input side of an agent that runs inside the program: a thread reads the
// client's lines and hands each one, read as JSON, to the agent's loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "qv_agent/pipe.hpp"
#include "qv_agent/rpc.hpp"

namespace qv_agent::line_input {

class LineInput {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the reading thread at once.
  explicit LineInput(std::unique_ptr<pipe::ByteReader> reader);
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // The next message; none once the input has ended and everything was taken.
  std::optional<rpc::Json> next();
  // The same, or none when `deadline` comes first, so that a loop that takes
  // its time still hears what arrives.
  std::optional<rpc::Json> next_until(Clock::time_point deadline);
  // Whether the input has ended and everything was taken.
  bool ended();

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<rpc::Json> messages;
    bool ended = false;
    bool abandoned = false;  // the loop is gone: the reader stops at its next line
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv_agent::line_input
