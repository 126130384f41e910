// Records events into a store until it is killed, saying after each one that
// it was recorded. A turn is started first and never ended.

#include <chrono>
#include <cstdio>
#include <string>

#include "qv_client_core/engine/engine.hpp"

using namespace qv_client_core;

// Takes the store's path as its argument. Each step that can fail has its own exit code, from 2 to
// 7, so a caller can tell a failure from the kill; the loop has no other way out.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto connection = qv_store::open_file(argv[1]);
  if (!connection) return 3;
  auto store = qv_store::Store::init(std::move(*connection));
  if (!store) return 4;
  Engine engine(std::move(*store), "me", std::nullopt, {});
  auto now = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  auto stream = engine.new_stream("crash", std::nullopt, std::nullopt, std::nullopt, now());
  if (!stream) return 5;
  auto start = engine.record(stream->id, qv_model::TurnStart{.turn_id = "open-turn", .agent = "agent"},
                             qv_model::TxnId::new_(), now());
  if (!start) return 6;
  std::printf("stream %s\n", stream->id.c_str());
  std::fflush(stdout);
  for (std::uint64_t block = 0;; ++block) {
    // The text length runs from 200 to 499 and starts over: block 299 has 499 characters, block
    // 300 has 200 again.
    qv_model::AgentMessage message{.turn_id = "open-turn", .block = static_cast<std::uint32_t>(block),
                                   .text = std::string(200 + block % 300, 'x')};
    auto recorded = engine.record(stream->id, message, qv_model::TxnId::new_(), now());
    if (!recorded) return 7;
    std::printf("recorded %s\n", recorded->id.c_str());
    // Output to a pipe is buffered, so without the flush a kill would lose lines already printed.
    // An event can still be recorded without its line, when the kill falls between the two.
    std::fflush(stdout);
  }
}
