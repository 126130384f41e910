// A stand-in for the desktop's notification service, for tests on a private
// session bus (dbus-run-session): it owns "org.freedesktop.Notifications",
// records every "Notify" and "CloseNotification" with its arguments and every
// "AddMatch" a client makes for the service's signals, answers "Notify" with
// ids 1, 2, 3..., and emits "ActionInvoked" and "NotificationClosed" when a
// test asks. "CloseNotification" of a notice still open also reports it
// closed (reason 3), as a desktop's service does.
//
// It prints "ready" on its standard output once it owns the name and sees the
// bus's "AddMatch" calls. It ends when the bus goes away or another instance
// takes the name over, so that each test can start its own.
//
// Tests drive it through the object /org/quorvell/testing/NotificationService
// of the same name, interface org.quorvell.testing.NotificationService:
//   Records(s call, u count) -> s  all records as a JSON array, answered once
//                                  at least `count` records of `call` are
//                                  there ("" counts every record)
//   Invoke(u id, s action, s to)   emits ActionInvoked(id, action)
//   Close(u id, u reason, s to)    emits NotificationClosed(id, reason)
//   Refuse(u count)                answers the next `count` Notify calls
//                                  with an error
// `to` is a unique bus name for a signal to one client, or "" for all.
// A record is a JSON object with "call" and "sender" and the call's arguments
// by name; hints are printed as GLib prints a variant ("byte 0x02").

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControlPath = "/org/quorvell/testing/NotificationService";

constexpr const char* kInterfaces = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
  <interface name="org.quorvell.testing.NotificationService">
    <method name="Records">
      <arg direction="in" type="s" name="call"/>
      <arg direction="in" type="u" name="count"/>
      <arg direction="out" type="s" name="records"/>
    </method>
    <method name="Invoke">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action"/>
      <arg direction="in" type="s" name="to"/>
    </method>
    <method name="Close">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="u" name="reason"/>
      <arg direction="in" type="s" name="to"/>
    </method>
    <method name="Refuse">
      <arg direction="in" type="u" name="count"/>
    </method>
  </interface>
</node>)";

// A Records call waiting for its records.
struct Waiter {
  std::string call;
  unsigned count = 0;
  GDBusMethodInvocation* invocation = nullptr;
};

// Calls arrive on the main loop, "AddMatch" copies on the monitor's thread.
struct Service {
  std::mutex lock;
  ordered_json records = ordered_json::array();
  std::vector<Waiter> waiters;
  std::uint32_t next_id = 1;
  unsigned refusals = 0;
  std::set<std::uint32_t> open;
  GDBusConnection* bus = nullptr;
  GDBusConnection* monitor = nullptr;
  GMainLoop* loop = nullptr;
  bool owned = false;
};
Service service;

bool satisfied(const Waiter& waiter) {
  unsigned found = 0;
  for (const auto& record : service.records) {
    if (waiter.call.empty() || record["call"] == waiter.call) ++found;
  }
  return found >= waiter.count;
}

// Answers the waiters whose records are there; called with the lock held.
void answer_waiters() {
  std::string text = service.records.dump();
  std::erase_if(service.waiters, [&](const Waiter& waiter) {
    if (!satisfied(waiter)) return false;
    g_dbus_method_invocation_return_value(waiter.invocation, g_variant_new("(s)", text.c_str()));
    return true;
  });
}

void record(ordered_json entry) {
  std::lock_guard guard(service.lock);
  service.records.push_back(std::move(entry));
  answer_waiters();
}

void emit(const char* to, const char* signal, GVariant* arguments) {
  g_dbus_connection_emit_signal(service.bus, *to ? to : nullptr, kPath, kName, signal, arguments, nullptr);
}

void notify(GVariant* arguments, GDBusMethodInvocation* invocation) {
  const char *app_name, *app_icon, *summary, *body;
  guint32 replaces_id;
  gint32 expire_timeout;
  GVariantIter* actions;
  GVariantIter* hints;
  g_variant_get(arguments, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                &hints, &expire_timeout);
  ordered_json entry{{"call", "Notify"},
                     {"sender", g_dbus_method_invocation_get_sender(invocation)},
                     {"app_name", app_name},
                     {"replaces_id", replaces_id},
                     {"app_icon", app_icon},
                     {"summary", summary},
                     {"body", body},
                     {"actions", ordered_json::array()},
                     {"hints", ordered_json::object()},
                     {"expire_timeout", expire_timeout}};
  const char* action;
  while (g_variant_iter_next(actions, "&s", &action)) entry["actions"].push_back(action);
  g_variant_iter_free(actions);
  const char* key;
  GVariant* value;
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    gchar* printed = g_variant_print(value, TRUE);
    entry["hints"][key] = printed;
    g_free(printed);
    g_variant_unref(value);
  }
  g_variant_iter_free(hints);

  std::uint32_t id = 0;
  {
    std::lock_guard guard(service.lock);
    if (service.refusals > 0) {
      --service.refusals;
    } else {
      id = service.next_id++;
      service.open.insert(id);
    }
  }
  entry["id"] = id ? ordered_json(id) : ordered_json(nullptr);
  record(std::move(entry));
  if (!id) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "the notification service refused the notice");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// Reports the notice closed when it was still open.
void close(std::uint32_t id, std::uint32_t reason, const char* to) {
  bool was_open;
  {
    std::lock_guard guard(service.lock);
    was_open = service.open.erase(id) > 0;
  }
  if (was_open) emit(to, "NotificationClosed", g_variant_new("(uu)", id, reason));
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* arguments, GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "Notify") return notify(arguments, invocation);
  if (name == "CloseNotification") {
    guint32 id;
    g_variant_get(arguments, "(u)", &id);
    record({{"call", "CloseNotification"}, {"sender", sender}, {"id", id}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    close(id, 3, "");
    return;
  }
  if (name == "Records") {
    const char* call;
    guint32 count;
    g_variant_get(arguments, "(&su)", &call, &count);
    std::lock_guard guard(service.lock);
    service.waiters.push_back({call, count, invocation});
    answer_waiters();
    return;
  }
  if (name == "Invoke") {
    guint32 id;
    const char *action, *to;
    g_variant_get(arguments, "(u&s&s)", &id, &action, &to);
    emit(to, "ActionInvoked", g_variant_new("(us)", id, action));
  } else if (name == "Close") {
    guint32 id, reason;
    const char* to;
    g_variant_get(arguments, "(uu&s)", &id, &reason, &to);
    {
      // Closed on the test's word even if it was never open here.
      std::lock_guard guard(service.lock);
      service.open.insert(id);
    }
    close(id, reason, to);
  } else if (name == "Refuse") {
    guint32 count;
    g_variant_get(arguments, "(u)", &count);
    std::lock_guard guard(service.lock);
    service.refusals = count;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The monitor only receives: what it is sent is recorded or dropped, never
// answered (a monitor that sends is thrown off the bus).
GDBusMessage* on_monitored(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming) return message;
  auto type = g_dbus_message_get_message_type(message);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(g_dbus_message_get_member(message), "AddMatch") == 0 &&
      body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* rule;
    g_variant_get(body, "(&s)", &rule);
    if (std::string(rule).find(kName) != std::string::npos) {
      record({{"call", "AddMatch"}, {"sender", g_dbus_message_get_sender(message)}, {"rule", rule}});
    }
  }
  g_object_unref(message);
  return nullptr;
}

[[noreturn]] void fail(const char* what, GError* error) {
  std::fprintf(stderr, "notification service: %s: %s\n", what, error ? error->message : "failed");
  std::exit(1);
}

void watch_add_match() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) fail("no session bus", error);
  service.monitor = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!service.monitor) fail("cannot connect the monitor", error);
  g_dbus_connection_add_filter(service.monitor, &on_monitored, nullptr, nullptr);
  GVariantBuilder rules;
  g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&rules, "s", "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'");
  GVariant* done = g_dbus_connection_call_sync(service.monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                               g_variant_new("(asu)", &rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               -1, nullptr, &error);
  if (!done) fail("cannot watch AddMatch", error);
  g_variant_unref(done);
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  service.bus = bus;
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, &error);
  if (!node) fail("bad interfaces", error);
  static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr, &error) ||
      !g_dbus_connection_register_object(bus, kControlPath, node->interfaces[1], &vtable, nullptr, nullptr, &error)) {
    fail("cannot register the objects", error);
  }
  g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  service.owned = true;
  watch_add_match();
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  if (!service.owned) fail("cannot own org.freedesktop.Notifications", nullptr);
  g_main_loop_quit(service.loop);
}

}  // namespace

int main() {
  service.loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, kName,
                 static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT |
                                                 G_BUS_NAME_OWNER_FLAGS_REPLACE),
                 &on_bus, &on_name, &on_name_lost, nullptr, nullptr);
  g_main_loop_run(service.loop);
  return 0;
}
