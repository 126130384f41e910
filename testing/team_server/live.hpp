#pragma once
// The live channel: WebSocket sessions on a thread of their own, told which
// streams changed. Beast stays in live.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace team_server {

class Live {
 public:
  // A frame sent to every session on a test's word.
  struct Frame {
    enum class Type { text, binary, ping, raw } type = Type::text;
    std::string bytes;  // raw: written to the socket as they are, outside any frame
  };
  // Told of every "subscribe" a session sends, with the stream ids it named.
  using Subscribed = std::function<void(const std::string& token, const std::vector<std::string>& streams)>;

  explicit Live(Subscribed subscribed);
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Takes over an upgraded connection: `fd` with the request's head as read.
  void take(int fd, std::string head, std::string account, std::string token);
  // "changed" to the sessions subscribed to the stream whose accounts are among `readers`.
  void announce(const std::string& stream, std::uint64_t head, const std::set<std::string>& readers);
  // "changed" to every session of these accounts, subscribed or not.
  void nudge(const std::string& stream, std::uint64_t head, const std::set<std::string>& accounts);
  // Closes the sessions' connections without a closing handshake.
  void drop_all();
  void drop_tokens(const std::set<std::string>& tokens);
  void refuse_next(unsigned count);  // closed right after their upgrade
  void send(Frame frame);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace team_server
