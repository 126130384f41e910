#pragma once
// Desktop notices through the desktop's notification service on the session
// bus: shows them, remembers which notice belongs to which stream, brings the
// window forward and opens the stream when the user clicks one, and closes a
// stream's notices once the user has looked at the stream.
//
// Nothing is stored: what is shown and the bus connection live in the one
// `NoticeBus` of the program and end with it. The first notice connects; the
// connection serves every later one until a "Notify" call on it fails, and
// the next notice then connects afresh with a listener of its own.

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "window_sink.hpp"

namespace quorvell::notices_bus {

// What the window shell does for the notice bus; both are called from the
// bus's own thread.
struct Application {
  std::shared_ptr<Emitter> events;      // the page's window events
  std::function<void()> bring_forward;  // un-minimise, show and focus every window of the page
};

// Where the session bus is, or the D-Bus client's text for why there is none.
using BusAddress = std::function<std::expected<std::string, std::string>()>;
std::expected<std::string, std::string> session_bus_address();

// What a "Notify" call asks of the service besides the texts.
struct NoticeOptions {
  std::vector<std::string> actions;          // each action's key then its label
  std::map<std::string, std::uint8_t> hints;  // a notice only ever sends byte hints
  std::int32_t expire_timeout = -1;          // 0 never expires, -1 is the service's default
};
// Clickable: a stream is given; keep: the notice stays until the user acts.
NoticeOptions notice_options(bool clickable, bool keep);

// One signal of the service, as the listener reads it.
struct Invoked {
  std::uint32_t id = 0;
};
struct Closed {
  std::uint32_t id = 0;
};
struct Ignored {};
using NoticeSignal = std::variant<Invoked, Closed, Ignored>;
NoticeSignal notice_signal(GDBusMessage* message);

// A shown notice that belongs to a stream.
struct Shown {
  std::uint32_t id = 0;  // the service's notification id
  std::string stream;
  bool operator==(const Shown&) const = default;
};

class NoticeBus {
 public:
  explicit NoticeBus(Application app, BusAddress address = &session_bus_address);
  // Closes every connection it opened, so that no listener outlives it.
  ~NoticeBus();
  NoticeBus(const NoticeBus&) = delete;
  NoticeBus& operator=(const NoticeBus&) = delete;

  // Shows one notice; a notice without a stream has no action and is not
  // remembered. The error is the D-Bus client's text.
  std::expected<void, std::string> show(const std::string& title, const std::string& body,
                                        const std::optional<std::string>& stream, bool keep);
  // Closes the stream's remembered notices in the order they were shown;
  // every failure inside is ignored.
  void clear(const std::string& stream);
  // Removes that notice's entry and gives its stream, or nothing.
  std::optional<std::string> forget(std::uint32_t id);
  // Brings the window forward and tells the page to open the stream.
  void open(const std::string& stream);
  // The remembered notices, in the order shown.
  std::vector<Shown> shown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvell::notices_bus
