// qv_team_server: the tests' stand-in team server. See
// testing/include/qv_testing/team_server.hpp for what it serves and how the
// tests drive it.

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "http_server.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  std::map<std::string, std::string> given;
  bool keep_bodies = false, watch_stdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--keep-bodies") {
      keep_bodies = true;
    } else if (name == "--watch-stdin") {
      watch_stdin = true;
    } else if (name.starts_with("--") && i + 1 < argc) {
      given[name.substr(2)] = argv[++i];
    } else {
      std::fprintf(stderr, "qv_team_server: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!given.contains("data") || !given.contains("control-secret")) {
    std::fprintf(stderr, "usage: qv_team_server --data DIR --port N --control-secret S [--queue-lease-ms N] [--keep-bodies] "
                         "[--watch-stdin]\n"
                         "       a new data folder also needs --admin-email E --admin-handle H --admin-name NAME "
                         "--admin-password P --invite CODE\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  team_server::Options options;
  options.data = given["data"];
  options.port = given.contains("port") ? std::stoi(given["port"]) : 0;
  options.control_secret = given["control-secret"];
  options.keep_bodies = keep_bodies;
  options.invite = given["invite"];
  if (given.contains("queue-lease-ms")) options.queue_lease_ms = std::stoull(given["queue-lease-ms"]);
  if (given.contains("admin-email") && given.contains("admin-handle") && given.contains("admin-password"))
    options.admin = team_server::Account{"", given["admin-email"], given["admin-handle"], given["admin-name"],
                                         true, false, given["admin-password"]};

  // Every thread started from here on leaves these to the main thread's sigwait.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);

  team_server::Server server(std::move(options));
  if (auto opened = server.open(); !opened) {
    std::fprintf(stderr, "qv_team_server: %s\n", opened.error().c_str());
    return 1;
  }
  auto http = team_server::HttpServer::listen(std::stoi(given.contains("port") ? given["port"] : "0"),
                                              [&server](const team_server::Request& request) {
                                                return server.handle(request);
                                              });
  if (!http) {
    std::fprintf(stderr, "qv_team_server: %s\n", http.error().c_str());
    return 1;
  }
  std::printf("port %d\n", (*http)->port());
  std::fflush(stdout);
  std::thread([&] { (*http)->run(); }).detach();
  if (watch_stdin) {
    // The test that started it holds the other end: when that test dies
    // without stopping it, it goes too.
    std::thread([] {
      char ignored[256];
      while (::read(0, ignored, sizeof ignored) > 0) {
      }
      _exit(0);
    }).detach();
  }
  int signal_number = 0;
  sigwait(&stopping, &signal_number);
  // The sockets close with the process, without a goodbye, as when a server goes away.
  server.halt();
}
