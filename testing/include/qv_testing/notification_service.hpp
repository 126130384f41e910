#pragma once
// The tests' stand-in for the desktop's notification service: a program of
// its own that owns "org.freedesktop.Notifications" on the session bus the
// test runs under (register the test with `dbus-run-session --`), records
// the calls made to it and emits the service's signals on request. Link
// qv_testing_notifications; a program under test that runs on the same bus
// (a child of the test) talks to it as it would to the desktop's service.
//
// What it records and how else it can be driven: see
// testing/notification_service/notification_service.cpp.

#include <gio/gio.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace qv_testing {

class NotificationService {
 public:
  // Starts the program and waits until it owns the name; throws when it cannot.
  NotificationService();
  // Reaches the one that runs already on the session bus at `bus_address`,
  // which another program started; the destructor leaves it running.
  explicit NotificationService(const std::string& bus_address);
  // Stops it; the next one started takes the name over.
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Every record so far, once at least `count` records of `call` ("Notify",
  // "CloseNotification", "AddMatch"; "" for any) are there.
  nlohmann::json records(const std::string& call = "", unsigned count = 0);
  // The service's signals; `to` is one client's unique bus name, "" all of them.
  void invoke(std::uint32_t id, const std::string& action, const std::string& to = "");
  void close(std::uint32_t id, std::uint32_t reason, const std::string& to = "");
  // The next `count` Notify calls are answered with an error.
  void refuse(unsigned count);

  // The program, for a test that starts it some other way.
  static const char* program();

 private:
  GVariant* control(const char* method, GVariant* arguments, const GVariantType* reply);
  GSubprocess* process_ = nullptr;
  // The test's shared session connection (g_bus_get_sync), held for as long
  // as the service runs: what the test itself sends on it goes before the
  // service's calls that follow.
  GDBusConnection* bus_ = nullptr;
};

}  // namespace qv_testing
