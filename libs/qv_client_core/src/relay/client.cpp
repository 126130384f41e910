#include "qv_client_core/relay/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/relay/listener_owner.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;

constexpr std::array<strict::Field<mcp::Bridge, Json>, 2> kBridgeFields{{
    strict::required<&mcp::Bridge::url, Json>("url"),
    strict::required<&mcp::Bridge::token, Json>("token"),
}};

// http://127.0.0.1:<port>/relay… and nothing else: the token goes only to
// this machine's desktop program, never over a network or another scheme.
bool on_loopback(std::string_view url) {
  constexpr std::string_view kStart = "http://127.0.0.1:";
  if (!url.starts_with(kStart)) return false;
  url.remove_prefix(kStart.size());
  std::size_t digits = 0;
  while (digits < url.size() && std::isdigit(static_cast<unsigned char>(url[digits]))) ++digits;
  if (digits == 0 || digits > 5) return false;
  return url.substr(digits).starts_with("/relay");
}

// The whole of a regular file of ours that neither group nor others may
// write, of at most `kBridgeFileLimit` bytes: a file past that is no bridge
// and is not read, however large it is.
std::expected<std::string, BridgeUnread> read_own_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(BridgeUnread{});
  struct stat info {};
  std::expected<std::string, BridgeUnread> text = std::unexpected(BridgeUnread{});
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    if (info.st_size > static_cast<off_t>(kBridgeFileLimit)) {
      ::close(fd);
      return std::unexpected(BridgeUnread{.too_large = true});
    }
    text.emplace();
    char buffer[4096];
    // One byte more than the limit tells a file that grew past it while read.
    while (text && text->size() <= kBridgeFileLimit) {
      ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kBridgeFileLimit + 1 - text->size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) text = std::unexpected(BridgeUnread{});
      if (n <= 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
    if (text && text->size() > kBridgeFileLimit) text = std::unexpected(BridgeUnread{.too_large = true});
  }
  ::close(fd);
  return text;
}

qv_sync::http::Request post(const mcp::Bridge& bridge, std::string url, const Json& body) {
  qv_sync::http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {"Authorization: Bearer " + bridge.token, "Content-Type: application/json; charset=utf-8"};
  request.body = body.dump(2);
  request.secrets = {bridge.token};
  return request;
}

// The reply, unless the request got none or was refused with a status from 400 to 599.
std::optional<qv_sync::http::Reply> answered(qv_sync::http::Agent& client, const qv_sync::http::Request& request) {
  // Sent once: a post sent again could give the desktop program one observation twice.
  qv_sync::http::BlockedChildSignal blocked;
  auto outcome = client.send(request);
  if (!outcome || (outcome->status >= 400 && outcome->status <= 599)) return std::nullopt;
  return std::move(*outcome);
}

// The token, the prompts and the folders go only to a listener of this user,
// never to one another user took the port with after the desktop program ended.
qv_sync::http::Agent client_of(std::chrono::milliseconds limit) {
  return qv_sync::http::Agent(qv_sync::http::Options{
      .limit = limit,
      .follow_redirects = false,
      .direct = true,
      .admit = [](const qv_sync::http::Connection& connection) {
        return reaches_own_listener(connection.peer_ip, connection.peer_port, connection.local_ip,
                                    connection.local_port);
      }});
}

// The spool's line: compact, the carried update's members in name order.
std::string spool_line(const Observation& observation) {
  Json json = to_json(observation);
  if (auto update = json.find("update"); update != json.end()) {
    *update = Json(nlohmann::json(*update));  // a sorted copy, without writing and reading it again
  }
  return json.dump() + "\n";
}

// An answer's body as its record; an empty or unreadable one is no answer.
template <class Read>
auto read_answer(const std::optional<std::string>& body, Read read) -> decltype(std::optional(*read(""))) {
  if (!body) return std::nullopt;
  auto record = read(*body);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::expected<mcp::Bridge, BridgeUnread> try_read_bridge(const fs::path& data_folder) {
  auto text = read_own_file(data_folder / kBridgeFile);
  if (!text) return std::unexpected(text.error());
  auto json = qv_model::strict_json::parse_keeping_repeats(*text);
  if (!json) return std::unexpected(BridgeUnread{});
  mcp::Bridge bridge;
  if (!strict::read_object<mcp::Bridge, Json>(*json, bridge, kBridgeFields, "struct Bridge")) {
    return std::unexpected(BridgeUnread{});
  }
  if (!on_loopback(bridge.url)) return std::unexpected(BridgeUnread{});
  return bridge;
}

std::optional<mcp::Bridge> read_bridge(const fs::path& data_folder) {
  auto bridge = try_read_bridge(data_folder);
  if (!bridge) return std::nullopt;
  return std::move(*bridge);
}

BridgeHost::BridgeHost(const fs::path& data_folder, std::chrono::milliseconds limit)
    : bridge_(read_bridge(data_folder)), client_(client_of(limit)) {}

std::optional<std::string> BridgeHost::ask(std::string_view route, const Json& question) {
  if (!bridge_) return std::nullopt;
  std::string url = bridge_->url;
  while (url.ends_with('/')) url.pop_back();
  auto reply = answered(client_, post(*bridge_, url + "/" + std::string(route), question));
  if (!reply || reply->body_error) return std::nullopt;
  return std::move(reply->body);
}

std::optional<SessionAddOns> BridgeHost::session(const SessionAsk& question) {
  return read_answer(ask("session", to_json(question)), read_session_addons);
}

std::optional<PromptAddOns> BridgeHost::prompt(const PromptAsk& question) {
  return read_answer(ask("prompt", to_json(question)), read_prompt_addons);
}

Delivery::Delivery(fs::path data_folder, std::chrono::milliseconds limit)
    : folder_(std::move(data_folder)), bridge_(read_bridge(folder_)), client_(client_of(limit)) {}

void Delivery::deliver(const Observation& observation) {
  if (!failed_ && bridge_ && answered(client_, post(*bridge_, bridge_->url, to_json(observation)))) return;
  // Once a post failed the desktop program is taken as gone for this relay:
  // posting again could reorder what the spool already holds.
  failed_ = true;
  spool(observation);
}

void Delivery::spool(const Observation& observation) {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return;
  int fd = ::open((folder_ / kSpoolFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write per line, so that relays appending at once never interleave.
  std::string line = spool_line(observation);
  [[maybe_unused]] ssize_t wrote = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void deliver(qv_model::Receiver<Outgoing> observations, const std::optional<fs::path>& data_folder,
             std::chrono::milliseconds limit) {
  if (!data_folder) return;
  Delivery delivery(*data_folder, limit);
  while (auto next = observations.recv()) {
    if (!*next) return;
    delivery.deliver(**next);
  }
}

}  // namespace qv_client_core::relay
