#pragma once
// The live channel: a WebSocket to the team server through which it announces
// that a shared stream has new events; each announcement wakes the thread
// "sync". The channel's address carries the token, so it is never shown.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::sync {

using namespace std::chrono_literals;

// The ws or wss address of the channel, or none when the stored server gives
// neither scheme.
std::optional<std::string> live_url(const SyncConfig& config);

struct LiveLimits {
  // Resolving, connecting, TLS and the upgrade together: a server that accepts
  // and never answers must not hold the channel for good.
  std::chrono::milliseconds handshake = 10s;
  // How long one read waits before the loop looks at the settings again.
  std::chrono::milliseconds read = 2s;
  std::size_t message = 4 * 1024 * 1024;
};

struct LiveRead {
  struct Text {
    std::string text;
  };
  struct Other {};     // binary, or a frame the client answered itself
  struct TimedOut {};  // nothing within the read limit
  struct Failed {};    // closed, reset, or a protocol fault
  std::variant<Text, Other, TimedOut, Failed> read;
};

class LiveConnection {
 public:
  virtual ~LiveConnection() = default;
  virtual std::expected<void, std::string> send_text(std::string_view text) = 0;
  virtual LiveRead read() = 0;
};

// Opens the channel (following at most three redirects of the upgrade); the
// error names what failed, never the address.
std::expected<std::unique_ptr<LiveConnection>, std::string> open_live(const std::string& url, const LiveLimits& limits);

// Reads one message; "changed" wakes. False ends the connection.
bool take_live_message(LiveConnection& connection, const engine::wake::Waker& waker);

struct LivePacing {
  LiveLimits limits;
  std::chrono::milliseconds unset = 10s;    // between looks while no server is set up
  std::chrono::milliseconds retry_unit = 1s;  // the failed-attempt waits 2, 4, … 60 count in it
};

// The body of the thread "sync-live": runs until `stop` is asked, which the
// program never does.
void listen(std::shared_ptr<qv_model::Locked<Engine>> engine, engine::wake::Waker waker, const LivePacing& pacing = {},
            std::stop_token stop = {});

}  // namespace qv_client_core::sync
