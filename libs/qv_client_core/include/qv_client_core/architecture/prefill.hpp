#pragma once
// The window's read-ahead of a stream's architecture: requests answer at once,
// only the newest waits, and one background thread "prefill" reads them, each
// under the engine lock only to find the stream's branch range.

#include <condition_variable>
#include <functional>
#include <memory>
#include <string>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/history/range.hpp"

namespace qv_client_core::architecture {

class ReadAhead {
 public:
  // Reads one stream's settled branch range; the program's own reads its architecture ahead.
  using Read = std::function<void(const std::string& stream, const qv_client_core::history::diff::DiffRange&)>;
  explicit ReadAhead(Read read);

  // Puts `stream` in place of any request still waiting and starts the thread
  // unless it runs. Never waits on the engine, git or the disk.
  void ask(SharedEngine engine, std::string stream);
  // Whether the thread exists now.
  bool running() const;
  // Returns once the thread has ended, having found nothing more to read.
  void wait_until_idle() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's read-ahead, reading with `prefill`.
ReadAhead& read_ahead();

}  // namespace qv_client_core::architecture
