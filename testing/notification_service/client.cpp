/*
 * Drives the notification service from a test through blocking D-Bus calls. One constructor starts
 * the service on the session bus and returns once it has printed "ready"; the other only connects
 * to a bus by its address, and its calls need a service that already owns the name there. The
 * operations all go through one control call, which turns a D-Bus error into an exception. The
 * destructor ends only a process that this object started.
 */
#include "qv_testing/notification_service.hpp"

#include <gio/gio.h>

#include <stdexcept>

namespace qv_testing {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kControlPath = "/org/quorvell/testing/NotificationService";
constexpr const char* kControl = "org.quorvell.testing.NotificationService";

// Takes ownership of `error`: its message is copied before it is freed. Null gives the text
// "failed".
std::runtime_error failure(const std::string& what, GError* error) {
  std::string text = what + ": " + (error ? error->message : "failed");
  if (error) g_error_free(error);
  return std::runtime_error(text);
}

}  // namespace

const char* NotificationService::program() { return QV_NOTIFICATION_SERVICE; }

// The caller owns the returned variant and must unref it. A null `reply` accepts an answer of any
// type.
GVariant* NotificationService::control(const char* method, GVariant* arguments, const GVariantType* reply) {
  GError* error = nullptr;
  // No time-out: a test waits for what it asked for, and the test's own limit
  // ends a wait that never ends.
  GVariant* answer = g_dbus_connection_call_sync(bus_, kName, kControlPath, kControl, method, arguments, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
  if (!answer) throw failure(std::string("the notification service's ") + method, error);
  return answer;
}

NotificationService::NotificationService() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) throw failure("no session bus for the notification service", error);
  auto* process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, program(), nullptr);
  if (!process) {
    g_object_unref(bus_);
    throw failure("cannot start the notification service", error);
  }
  process_ = process;
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  // Blocks until the service prints a line or closes its output; the latter gives null, which
  // counts as not ready.
  gchar* line = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, &error);
  g_object_unref(lines);
  bool ready = line && std::string(line) == "ready";
  g_free(line);
  if (!ready) {
    // The destructor does not run when a constructor throws, so the process and the bus are
    // released here.
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
    g_object_unref(bus_);
    throw failure("the notification service did not start", error);
  }
}

NotificationService::NotificationService(const std::string& bus_address) {
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) throw failure("no session bus at " + bus_address, error);
}

NotificationService::~NotificationService() {
  if (process_) {
    g_subprocess_force_exit(process_);
    // Waits for the exit, so that the service is gone when this returns.
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  g_object_unref(bus_);
}

// Blocks until enough records exist, but returns them all: records("Notify", 2) waits for two
// Notify records, and the array also holds any AddMatch or CloseNotification ones.
nlohmann::json NotificationService::records(const std::string& call, unsigned count) {
  GVariant* answer = control("Records", g_variant_new("(su)", call.c_str(), count), G_VARIANT_TYPE("(s)"));
  const char* text = nullptr;
  // "&s" borrows the text from `answer`, so it is parsed before the unref.
  g_variant_get(answer, "(&s)", &text);
  auto records = nlohmann::json::parse(text);
  g_variant_unref(answer);
  return records;
}

void NotificationService::invoke(std::uint32_t id, const std::string& action, const std::string& to) {
  g_variant_unref(control("Invoke", g_variant_new("(uss)", id, action.c_str(), to.c_str()), nullptr));
}

// The signal is sent even for an id the service never gave out.
void NotificationService::close(std::uint32_t id, std::uint32_t reason, const std::string& to) {
  g_variant_unref(control("Close", g_variant_new("(uus)", id, reason, to.c_str()), nullptr));
}

// Sets the number of refusals left rather than adding to it: refuse(3) then refuse(1) leaves one,
// and refuse(0) clears them.
void NotificationService::refuse(unsigned count) {
  g_variant_unref(control("Refuse", g_variant_new("(u)", count), nullptr));
}

}  // namespace qv_testing
