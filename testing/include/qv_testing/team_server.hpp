#pragma once
// The tests' stand-in team server: a program of its own (qv_team_server),
// started on 127.0.0.1 at a free port with a data folder of its own, that
// starts with a team of one administrator and an invitation code. Link
// qv_testing_team_server. It shares nothing with the program's client above
// the event model, so a fault of the client's wire code is never mirrored.
//
// Routes (errors are {"error": text}; "B" needs "Authorization: Bearer"):
//   POST /v1/accounts                sign-up {email, handle, name, password, invite}
//   POST /v1/sessions                sign-in {login, password, device, localName, label}
//   DELETE /v1/sessions           B  sign-out: 204, and the token answers 401 "token revoked"
//   GET  /v1/streams              B  the streams the account may read, first pushed first
//   GET  /v1/streams/ID/state     B  {"head", "devices"}
//   POST /v1/streams/ID/events    B  push; each event judged in turn: malformed, wrong_stream,
//                                    wrong_device, wrong_author, server_only, payload_mismatch,
//                                    then duplicates, fork, gap, bad_prev
//   GET  /v1/streams/ID/events    B  pull, ?since=&limit= (at most 5000)
//   PUT  /v1/streams/ID/access    B  the owner's {visibility, invite, uninvite}
//   GET  /v1/team                 B  ?q=&ids=&offset=&admins=&limit=
//   GET  /v1/browse               B  ?q=&section=review|shared|landed&offset=, 20 a page
//   GET  /v1/search               B  ?q=&project=&limit= (at most 100)
//   POST /v1/commit-streams       B  {"keys": [...]}: the readable streams whose commits hold them
//   GET  /v1/queue                B  ?project=&target=: {"entries"} in landing order, in memory only;
//                                    a stream the account may not read is listed without its title
//   POST /v1/streams/ID/queue     B  {"action": enqueue|candidate|green|leave|landed, ...}: the queue
//                                    after it; each sealed into the stream as a queue (landed: a
//                                    landed) event of the server's own device; 409 unless queued
//   POST /v1/streams/ID/queue/lease B  {"mine", "holder", "untilMs"}: one computer at a time for
//                                    Options::queue_lease, the author's first while it claims
//   GET  /v1/live?token=T            the WebSocket: {"type":"subscribe","streams":[ids]} in;
//                                    {"type":"changed","stream","head"} out after every accepted
//                                    push to a subscriber who may read it, and to a newly invited
//                                    account's every session; each subscribe is logged with the
//                                    method "WS" and the path "subscribe?streams=" and its ids
//   /git/ID.git/{info/refs, git-upload-pack, git-receive-pack}
//                                 B  the stream's git copy through `git http-backend`: its owner
//                                    pushes (the first push makes it), its readers fetch
// A stream may be read by its owner (who pushed it first), its members, and
// the whole team once its visibility is "team".
//
// Controls, under /control/ with this run's secret (unknown to anyone else,
// never logged); they and the scripted answers are in memory only, while
// accounts, tokens, streams, events and the request log survive a restart:
//   revoke    a handle's or a token's tokens answer 401 "token revoked"
//   script    the next requests of a method and path get a chosen answer
//   hold      requests under a prefix are answered only after a while
//   log       the requests received: method, path, whether a token came
//   accounts  the accounts with their ids and tokens
//   live      drop the live sessions, refuse the next ones, send them a frame
//   streams   one stream's events as held; person and seal: a third person's events
//
// The data folder: team.json, streams/<id>.events (the pushed bytes as they
// came), git/<id>.git, requests.jsonl, and bodies.bin with every request body.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/process.hpp"
#include "qv_testing/port_claim.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_testing {

class TeamServer {
 public:
  struct Person {
    std::string email, handle, name, password;
  };
  struct Options {
    Person admin{"ada@example.test", "ada", "Ada Lovelace", "ada-password-1"};
    std::string invite = "join-the-team";
    bool keep_bodies = true;
    std::chrono::milliseconds queue_lease{60'000};  // how long a builder's lease lasts
  };
  // One answer given instead of the route's own.
  struct Scripted {
    std::string method, path;
    std::optional<std::string> query;  // the raw query after "?", when it must match too
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // A body of exactly this many bytes: `body` first, then `fill_byte`s.
    std::optional<std::size_t> fill_size;
    char fill_byte = ' ';
    std::optional<std::size_t> cut_after;  // the whole length announced, only this much sent
    bool close = false;                    // the connection closed without an answer
    std::chrono::milliseconds delay{0};
    unsigned times = 1;
  };
  struct Logged {
    std::uint64_t seq = 0, at_ms = 0;
    std::string method, path;
    bool token = false;
    std::optional<std::string> account, device;
    int status = 0;
  };
  // What a plain HTTP client gets back.
  struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json() const;  // throws when the body is no JSON
  };

  // Its own data folder, a free port; returns once the server listens.
  TeamServer();
  explicit TeamServer(Options options);
  ~TeamServer();
  TeamServer(const TeamServer&) = delete;
  TeamServer& operator=(const TeamServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:N", without a trailing "/"
  int port() const { return port_.port(); }
  const std::filesystem::path& data() const { return data_.path(); }
  const Options& options() const { return options_; }

  void stop();   // its sockets are gone when this returns
  void start();  // the same port and data folder
  bool running() const { return process_.has_value(); }

  void revoke(const std::string& handle);
  void script(const Scripted& answer);
  void hold(std::chrono::milliseconds how_long, const std::string& prefix = "/v1/");
  // The live channel: every session closed without a goodbye; the next
  // `count` closed right after their upgrade; a frame sent to every session:
  // {"text": t} | {"repeat": {"size": n, "byte": "x"}} | {"binaryBase64": b} | {"ping": true} | {"rawBase64": b}.
  void drop_live();
  void refuse_live(unsigned count);
  void send_live(const nlohmann::json& frame);

  std::vector<Logged> log(std::uint64_t since = 0);
  std::uint64_t log_mark();  // the seq the next entry gets
  // The first entry since `mark` that `match` accepts; throws after `limit`.
  Logged wait_for_request(std::uint64_t mark, const std::function<bool(const Logged&)>& match,
                          std::chrono::milliseconds limit);

  // A stream as the server holds it: owner, visibility, members and every
  // event's serverSeq, id, device, deviceSeq, author, kind and whether withheld.
  nlohmann::json stream(const std::string& id);
  // A third person, who is no running program: an account with a device of its own.
  nlohmann::json add_person(const Person& person);
  // That person's next event in a stream, sealed by the stand-in and taken as a
  // push of theirs; `kind` is "comment", "chat", "review" or "agent_request"
  // and `record` the record's fields by their names. {"id", "push": the push's reply}.
  nlohmann::json seal(const std::string& handle, const std::string& stream, const std::string& kind,
                      const nlohmann::json& record);
  nlohmann::json accounts();
  std::string account_id(const std::string& handle);
  std::string token_of(const std::string& handle);  // the latest one

  // As a plain HTTP client would, one connection per request.
  Answer request(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  Answer sign_up(const Person& person, const std::string& invite);
  // {"token", "account"}; throws unless the server accepts.
  nlohmann::json sign_in(const std::string& login, const std::string& password, const std::string& device,
                         const std::optional<std::string>& local_name = std::nullopt);

  // The bytes anywhere under the data folder, raw or in any of their three base64 alignments.
  bool data_holds(std::string_view bytes) const;

  static const char* program();

 private:
  nlohmann::json control(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr);
  void launch();

  Options options_;
  TempDir data_;
  std::string secret_;
  // Its port stays claimed while it is stopped, so that it starts again where the programs look for it.
  PortClaim port_ = PortClaim::take();
  std::optional<qv_git::process::Child> process_;
};

}  // namespace qv_testing
