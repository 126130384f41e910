// The stand-in's life: a free port of its own, and the same port and data
// again after a stop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv_git/process.hpp"
#include "qv_testing/team_server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace {

using qv_testing::TeamServer;

// Looks at the server from outside, as a program with a port, a command line and raw connections.
// A stop must really free the connection, and a start must bring back the same port, since clients
// hold the old address. The later tests go below the request helper, running the program directly
// or writing HTTP by hand on a socket, to see exit codes, kept connections and the interim answer
// that the helper would not show.
TEST(TeamServerLife, AnswersStopsAndStartsAgainOnItsPort) {
  TeamServer server;
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  auto answer = server.request("GET", "/nowhere");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(answer.body, R"({"error":"no such route"})");

  // The port is noted before the stop, to be compared with the one after the start.
  int port = server.port();
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_THROW(server.request("GET", "/nowhere"), std::runtime_error);  // connection refused
  server.start();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(server.request("GET", "/nowhere").status, 404);
}

TEST(TeamServerLife, ControlsNeedTheRunsSecret) {
  TeamServer server;
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{}, 404},
      {{{"X-Control-Secret", "wrong"}}, 404},
      {{{"X-Control-Secret", std::string(32, '0')}}, 404},
  };
  // A missing and a wrong secret both get 404, the status of a route that does not exist, so the
  // answer does not show that there are controls.
  for (auto& c : cases) EXPECT_EQ(server.request("GET", "/control/accounts", "", c.headers).status, c.status);
  EXPECT_EQ(server.accounts().size(), 1u);  // the helper knows the secret
}

// What the usage line asks for beyond a folder is what a new folder is refused without.
TEST(TeamServerLife, ItsUsageSaysWhatANewDataFolderNeeds) {
  qv_testing::TempDir data;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Running without arguments is a usage error, exit code 2. The second row gives all the settings
  // but --invite, and a new folder is then refused with code 1. The path "new" lies inside the
  // temporary folder and has not been created.
  const Case cases[] = {
      {{}, 2,
       "a new data folder also needs --admin-email E --admin-handle H --admin-name NAME --admin-password P --invite CODE\n"},
      {{"--data", (data.path() / "new").string(), "--control-secret", "s", "--admin-email", "ada@example.test",
        "--admin-handle", "ada", "--admin-name", "Ada", "--admin-password", "ada-password-1"},
       1, "a new data folder needs --admin-email, --admin-handle, --admin-name, --admin-password and --invite\n"},
  };
  for (const Case& c : cases) {
    auto ran = qv_git::process::run({.program = TeamServer::program(), .args = c.args});
    // This must be an ASSERT, because the result is dereferenced right after it.
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status.code, c.code);
    const std::string said(ran->err.begin(), ran->err.end());
    // Only the end is compared, so other text may come before it.
    EXPECT_TRUE(said.ends_with(c.says)) << said;
  }
}

// A connection of the test's own, whose reads give up after 5 s.
int connected(int port) {
  // The caller owns the descriptor and closes it. SOCK_CLOEXEC keeps programs started later from
  // inheriting it, which would hold the connection open.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  // Without a limit, a server that never answers would hang the test. With it the read fails, and
  // the callers take that as no data.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// One connection serves request after request while the client keeps it.
TEST(TeamServerLife, AConnectionIsKeptForTheNextRequest) {
  TeamServer server;
  int fd = connected(server.port());
  std::string request = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer = "HTTP/1.1 404 Not Found\r\n";
  std::string got;
  for (int i = 0; i < 2; ++i) {
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send. Otherwise SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read of 0 in the second round would mean that the server hung up after its first answer.
    ASSERT_GT(n, 0) << "answer " << i;
    EXPECT_TRUE(std::string(buffer, static_cast<std::size_t>(n)).starts_with(answer));
  }
  ::close(fd);
}

// A client that sends its body only once asked for it is asked at once.
TEST(TeamServerLife, AClientThatWaitsForContinueIsAskedForItsBody) {
  TeamServer server;
  int fd = connected(server.port());
  std::string body = R"({"login":"ada","password":"wrong","device":"laptop"})";
  // Connection: close is needed for the reading loop below, which ends when the server closes its
  // side.
  std::string head = "POST /v1/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                     "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // A close, an error and a timeout all give an empty string, which is what ends the loop.
  auto read_some = [&] {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  // Only the head has been sent so far. The body must wait until this line has come, or the test
  // would not show that the server asks for it.
  EXPECT_EQ(read_some(), "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  std::string reply;
  // The reply may arrive in several pieces, so they are joined until nothing more comes.
  for (std::string more; !(more = read_some()).empty();) reply += more;
  ::close(fd);
  // The password is wrong too, but the device "laptop" is refused first, hence 400. Naming the
  // device also shows that the body was read.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with(R"({"error":"not a device id"})")) << reply;
}

}  // namespace
