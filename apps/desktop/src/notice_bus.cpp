#include "notice_bus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "qv_model/locked.hpp"

namespace quorvell::notices_bus {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Only the service's own signals: another peer on the bus must not be able to
// click a notice and bring a stream up.
constexpr const char* kMatchRule =
    "type='signal',sender='org.freedesktop.Notifications',interface='org.freedesktop.Notifications',"
    "path='/org/freedesktop/Notifications'";

using Bus = std::shared_ptr<GDBusConnection>;

std::string take_text(GError* error) {
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// The bus carries only UTF-8 text.
std::string valid_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string valid = made;
  g_free(made);
  return valid;
}

}  // namespace

// What one connection's listener reads signals with.
struct Listener {
  std::shared_ptr<NoticeBus::State> state;
  std::mutex lock;
  // The unique name that answered "Notify" on this connection. Signals from
  // any other sender are not the service's (a directed signal reaches us
  // whatever the match rule says); none yet: every signal is ignored.
  std::string service;
  bool ended = false;
  // The notices shown through this connection: while one of them is still on
  // screen, its click can come only here.
  std::vector<std::uint32_t> shown;
};

// A connection as the notice bus holds it; copies are handles to the same one.
struct Connected {
  Bus bus;
  std::shared_ptr<Listener> listener;
  guint filter = 0;
};

struct NoticeBus::State {
  Application app;
  BusAddress address;
  qv_model::Locked<std::vector<Shown>> SHOWN{"shown notices"};
  qv_model::Locked<std::optional<Connected>> CONNECTION{"notice bus"};
  // Every connection made, each listening for as long as it lasts, also after
  // a failed call took it out of CONNECTION.
  qv_model::Locked<std::vector<Connected>> listening{"notice listeners"};

  // Closes the connections no call uses and no notice on screen can answer
  // through any more. Not from a listener: a connection is not closed on its
  // own thread.
  void prune() {
    std::vector<std::uint32_t> on_screen;
    for (const Shown& each : *SHOWN.lock()) on_screen.push_back(each.id);
    std::optional<Connected> current = *CONNECTION.lock();
    std::vector<Connected> done;
    {
      auto all = listening.lock();
      std::erase_if(*all, [&](const Connected& each) {
        std::lock_guard guard(each.listener->lock);
        std::erase_if(each.listener->shown,
                      [&](std::uint32_t id) { return std::ranges::find(on_screen, id) == on_screen.end(); });
        if ((current && current->bus == each.bus) || !each.listener->shown.empty()) return false;
        done.push_back(each);
        return true;
      });
    }
    for (const Connected& each : done) close(each);
  }

  static void close(const Connected& each) {
    g_dbus_connection_remove_filter(each.bus.get(), each.filter);
    g_dbus_connection_close_sync(each.bus.get(), nullptr, nullptr);
  }

  std::optional<std::string> forget(std::uint32_t id) {
    auto shown = SHOWN.lock();
    for (auto at = shown->begin(); at != shown->end(); ++at) {
      if (at->id != id) continue;
      std::string stream = std::move(at->stream);
      shown->erase(at);
      return stream;
    }
    return std::nullopt;
  }

  void open(const std::string& stream) {
    if (app.bring_forward) app.bring_forward();
    if (app.events) app.events->emit("open-stream", {{"stream", stream}});
  }
};

namespace {

// The listener, on the connection's own thread: it reads every incoming
// message and passes each on untouched.
GDBusMessage* listen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
      g_strcmp0(g_dbus_message_get_interface(message), kInterface) != 0 ||
      g_strcmp0(g_dbus_message_get_path(message), kPath) != 0) {
    return message;
  }
  auto& listener = **static_cast<std::shared_ptr<Listener>*>(data);
  {
    std::lock_guard guard(listener.lock);
    const char* sender = g_dbus_message_get_sender(message);
    if (listener.ended || listener.service.empty() || !sender || listener.service != sender) return message;
  }
  try {
    auto& state = *listener.state;
    std::visit(
        [&]<class Signal>(const Signal& signal) {
          if constexpr (std::is_same_v<Signal, Invoked>) {
            if (auto stream = state.forget(signal.id)) state.open(*stream);
          } else if constexpr (std::is_same_v<Signal, Closed>) {
            state.forget(signal.id);
          }
        },
        notice_signal(message));
  } catch (...) {
    // A broken lock ends this listener, not the program.
    std::lock_guard guard(listener.lock);
    listener.ended = true;
  }
  return message;
}

// The stored connection, else a new one with its match rule and listener.
std::expected<Connected, std::string> connection(const std::shared_ptr<NoticeBus::State>& state) {
  if (auto held = state->CONNECTION.lock(); *held) return **held;
  auto address = state->address();
  if (!address) return std::unexpected(address.error());
  GError* error = nullptr;
  GDBusConnection* made = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!made) return std::unexpected(take_text(error));
  Connected connected{Bus(made, g_object_unref), std::make_shared<Listener>()};
  connected.listener->state = state;
  GVariant* matched =
      g_dbus_connection_call_sync(made, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "AddMatch", g_variant_new("(s)", kMatchRule), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                  nullptr, &error);
  if (!matched) return std::unexpected(take_text(error));
  g_variant_unref(matched);
  connected.filter = g_dbus_connection_add_filter(made, &listen, new std::shared_ptr<Listener>(connected.listener),
                                                  [](gpointer data) { delete static_cast<std::shared_ptr<Listener>*>(data); });
  state->listening.lock()->push_back(connected);
  auto held = state->CONNECTION.lock();
  // Another call stored one meanwhile: that one serves, and ours only listens.
  if (*held) return **held;
  *held = connected;
  return connected;
}

}  // namespace

std::expected<std::string, std::string> session_bus_address() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected(take_text(error));
  std::string text = address;
  g_free(address);
  return text;
}

NoticeOptions notice_options(bool clickable, bool keep) {
  NoticeOptions options;
  if (clickable) options.actions = {"default", "Open"};
  if (keep) {
    options.hints["urgency"] = 2;  // critical
    options.expire_timeout = 0;
  }
  return options;
}

NoticeSignal notice_signal(GDBusMessage* message) {
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!member || !body) return Ignored{};
  std::string_view name = member;
  if (name == "NotificationClosed" && g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(body, "(uu)", &id, &reason);
    return Closed{id};
  }
  if (name == "ActionInvoked" && g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(body, "(u&s)", &id, &action);
    if (std::string_view(action) == "default") return Invoked{id};
  }
  return Ignored{};
}

NoticeBus::NoticeBus(Application app, BusAddress address) : state_(std::make_shared<State>()) {
  state_->app = std::move(app);
  state_->address = std::move(address);
}

NoticeBus::~NoticeBus() {
  state_->CONNECTION.lock()->reset();
  std::vector<Connected> all = std::exchange(*state_->listening.lock(), {});
  for (auto& each : all) State::close(each);
}

std::expected<void, std::string> NoticeBus::show(const std::string& title, const std::string& body,
                                                 const std::optional<std::string>& stream, bool keep) {
  auto connected = connection(state_);
  if (!connected) return std::unexpected(connected.error());
  NoticeOptions options = notice_options(stream.has_value(), keep);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& each : options.actions) g_variant_builder_add(&actions, "s", each.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, value] : options.hints) g_variant_builder_add(&hints, "{sv}", key.c_str(), g_variant_new_byte(value));
  GDBusMessage* call = g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify");
  g_dbus_message_set_body(call, g_variant_new("(susssasa{sv}i)", "Quorvell", 0u, "quorvell", valid_text(title).c_str(),
                                              valid_text(body).c_str(), &actions, &hints, options.expire_timeout));
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      connected->bus.get(), call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, &error);
  g_object_unref(call);
  if (reply && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
  if (!reply) {
    // The next notice connects afresh, with a listener of its own.
    if (auto held = state_->CONNECTION.lock(); *held && (*held)->bus == connected->bus) held->reset();
    // Without that, a service that refuses every notice would leave one more
    // open connection behind each notice.
    state_->prune();
    return std::unexpected(take_text(error));
  }
  GVariant* answer = g_dbus_message_get_body(reply);
  if (!answer || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(u)"))) {
    std::string text = fmt::format("the notification service answered Notify with ({}) instead of a notification id",
                                   answer ? g_variant_get_type_string(answer) : "");
    g_object_unref(reply);
    return std::unexpected(text);
  }
  guint32 id = 0;
  g_variant_get(answer, "(u)", &id);
  if (const char* sender = g_dbus_message_get_sender(reply)) {
    std::lock_guard guard(connected->listener->lock);
    connected->listener->service = sender;
  }
  if (stream) {
    std::lock_guard guard(connected->listener->lock);
    connected->listener->shown.push_back(id);
  }
  g_object_unref(reply);
  if (stream) state_->SHOWN.lock()->push_back({id, *stream});
  return {};
}

void NoticeBus::clear(const std::string& stream) {
  std::vector<std::uint32_t> ids;
  {
    auto shown = state_->SHOWN.lock();
    std::vector<Shown> others;
    for (auto& each : *shown) {
      if (each.stream == stream) {
        ids.push_back(each.id);
      } else {
        others.push_back(std::move(each));
      }
    }
    *shown = std::move(others);
  }
  state_->prune();
  std::optional<Connected> connected = *state_->CONNECTION.lock();
  if (!connected) return;
  for (auto id : ids) {
    GError* error = nullptr;
    GVariant* closed = g_dbus_connection_call_sync(connected->bus.get(), kService, kPath, kInterface,
                                                   "CloseNotification", g_variant_new("(u)", id), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (closed) {
      g_variant_unref(closed);
    } else {
      g_error_free(error);
    }
  }
}

std::optional<std::string> NoticeBus::forget(std::uint32_t id) { return state_->forget(id); }

void NoticeBus::open(const std::string& stream) { state_->open(stream); }

std::vector<Shown> NoticeBus::shown() { return *state_->SHOWN.lock(); }

}  // namespace quorvell::notices_bus
