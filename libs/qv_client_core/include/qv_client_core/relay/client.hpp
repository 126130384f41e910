#pragma once
// The relay program's side of the bridge: reading the desktop program's
// bridge file, asking it questions, and delivering observations to it or,
// once it cannot be reached, to the spool.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>

#include "qv_client_core/mcp/server.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_model/channel.hpp"
#include "qv_sync/http.hpp"

namespace qv_client_core::relay {

// The most a bridge file can hold; the file the desktop program writes is a
// hundred bytes or so.
inline constexpr std::size_t kBridgeFileLimit = 4096;

// Why no bridge was read: `too_large` for a file past `kBridgeFileLimit`,
// which is refused before any of it is read.
struct BridgeUnread {
  bool too_large = false;
};

// The bridge in `data_folder`, or why there is none.
std::expected<mcp::Bridge, BridgeUnread> try_read_bridge(const std::filesystem::path& data_folder);

// The bridge in `data_folder`, or none when the file is missing, unreadable or
// not a bridge. Only a regular file of this user that no one else may write is
// read, and only a url on http://127.0.0.1:<port>/relay… counts: a planted
// file must not send the token or the observations anywhere else.
std::optional<mcp::Bridge> read_bridge(const std::filesystem::path& data_folder);

// What the observer asks of the desktop program.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::optional<SessionAddOns> session(const SessionAsk& ask) = 0;
  virtual std::optional<PromptAddOns> prompt(const PromptAsk& ask) = 0;
};

// Asks through the bridge read once at its making; any failure is no answer.
class BridgeHost final : public Host {
 public:
  static constexpr std::chrono::milliseconds kLimit{10'000};

  explicit BridgeHost(const std::filesystem::path& data_folder, std::chrono::milliseconds limit = kLimit);

  std::optional<SessionAddOns> session(const SessionAsk& ask) override;
  std::optional<PromptAddOns> prompt(const PromptAsk& ask) override;

 private:
  std::optional<std::string> ask(std::string_view route, const nlohmann::ordered_json& question);

  std::optional<mcp::Bridge> bridge_;
  qv_sync::http::Agent client_;
};

// Posts each observation to the bridge until one post fails, then appends
// it and every later one to the spool; nothing is ever said about either.
class Delivery {
 public:
  static constexpr std::chrono::milliseconds kLimit{60'000};

  explicit Delivery(std::filesystem::path data_folder, std::chrono::milliseconds limit = kLimit);

  void deliver(const Observation& observation);
  bool failed() const { return failed_; }

 private:
  void spool(const Observation& observation);

  std::filesystem::path folder_;
  std::optional<mcp::Bridge> bridge_;
  qv_sync::http::Agent client_;
  bool failed_ = false;
};

// What the relay's threads hand to its delivery thread: an observation, or
// none for the end of the relay.
using Outgoing = std::optional<Observation>;

// The delivery thread's body: each observation, in the order it was sent, to
// one `Delivery` on `data_folder`, until the end marker comes or every sender
// is gone. Without a data folder it returns at once, and what is sent after
// is dropped.
void deliver(qv_model::Receiver<Outgoing> observations, const std::optional<std::filesystem::path>& data_folder,
             std::chrono::milliseconds limit = Delivery::kLimit);

}  // namespace qv_client_core::relay
