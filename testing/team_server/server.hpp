#pragma once
// The stand-in team server's answers: the team-server routes under "/v1/",
// and the test controls under "/control/" that only a caller who knows the
// run's secret reaches.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "live.hpp"
#include "qv_model/payload.hpp"
#include "team.hpp"

namespace team_server {

struct Options {
  std::filesystem::path data;
  int port = 0;
  std::string control_secret;
  std::optional<Account> admin;  // with the password in password_hash until the team is made
  std::string invite;
  bool keep_bodies = false;
  std::uint64_t queue_lease_ms = 60'000;  // how long a builder's lease lasts
};

struct Logged {
  std::uint64_t seq = 0, at_ms = 0;
  std::string method, path;
  bool token = false;
  std::optional<std::string> account, device;
  int status = 0;
};

// An answer given in place of a route's own, for the next `times` requests that match.
struct Scripted {
  std::string method, path;
  std::optional<std::string> query;
  Reply reply;
  std::chrono::milliseconds delay{0};
  unsigned times = 1;
};

class Server {
 public:
  explicit Server(Options options);
  // Loads the data folder, or makes the team in it when it holds none.
  std::expected<void, std::string> open();
  Reply handle(const Request& request);
  // Ends the process between two writes to the data folder, never in one.
  [[noreturn]] void halt();

 private:
  struct Caller {
    const Token* token = nullptr;
    const Account* account = nullptr;
  };

  Reply route(const Request& request, Logged& logged);
  Reply control(const Request& request);
  // Who the bearer header names, or the 401 to answer; under the lock.
  std::expected<Caller, Reply> authorize(const Request& request, Logged& logged);
  std::expected<Caller, Reply> holder(const std::string& token, Logged& logged);
  // The accounts that may read the stream now.
  std::set<std::string> readers(const Stream& stream) const;
  void record(Logged logged);
  void persist();  // under the lock

  Reply sign_up(const Request& request);
  Reply sign_in(const Request& request, Logged& logged);
  // Ends the session of the token the request carries: it answers 401 from then on.
  Reply sign_out(const Request& request, Logged& logged);
  Reply listing(const Caller& caller);
  Reply state(const Caller& caller, const std::string& id);
  Reply push(const Caller& caller, const std::string& id, const Request& request);
  Reply pull(const Caller& caller, const std::string& id, const Request& request);
  Reply access(const Caller& caller, const std::string& id, const Request& request);
  Reply team_page(const Request& request);
  // The account pages' routes (admin.cpp), under the lock.
  Reply me(const Caller& caller, const std::vector<std::string>& rest, const Request& request);
  Reply admin(const Caller& caller, const std::vector<std::string>& rest, const Request& request);
  Reply members(const Caller& caller, const Request& request);
  Reply change_member(const Caller& caller, const std::string& id, const Request& request);
  Reply find_groups(const Request& request);
  Reply change_group(const std::optional<std::string>& id, const Request& request);
  Reply offer() const;                                // the installers in the data folder's "downloads"
  Reply installer(const std::string& name) const;  // one of them, or its signature
  Reply live(const Request& request, Logged& logged);
  Reply git(const Request& request, Logged& logged);  // git_backend.cpp
  // The merge queues (queue.cpp), under the lock.
  Reply queue(const Caller& caller, const Request& request);
  Reply queue_action(const Caller& caller, const std::string& id, const Request& request);
  Reply queue_lease(const Caller& caller, const std::string& id);
  nlohmann::ordered_json queue_listing(const std::string& project, const std::string& target,
                                       const std::string& account) const;
  // An event of the server's own, held and announced as a push's would be.
  void seal_own(const std::string& id, qv_model::Kind kind, const qv_model::Payload& payload);

  // The listing's view of one stream for one account (derived.cpp).
  nlohmann::ordered_json remote_stream(const Stream& stream, const std::string& account) const;
  // The events of a push judged in turn, the accepted ones held and announced:
  // the push's reply. Under the lock.
  nlohmann::ordered_json take(const Caller& caller, const std::string& id, const nlohmann::ordered_json& events);
  Reply browse(const Caller& caller, const Request& request);
  Reply search(const Caller& caller, const Request& request);
  Reply commit_streams(const Caller& caller, const Request& request);
  // Where words were found in a stream (derived.cpp): the first place, and how many.
  struct Found {
    std::string kind, snippet;
    std::uint64_t at_ms = 0, count = 0;
  };
  std::optional<Found> find(const Stream& stream, const std::string& words) const;
  // Every commit key the stream's events name: branch heads, observed commits and their authorship.
  static std::set<std::string> commits_of(const Stream& stream);
  static std::optional<qv_model::StreamMeta> meta_of(const Stream& stream);
  // The readable streams in the order they were first pushed.
  std::vector<const Stream*> readable(const std::string& account) const;

  Options options_;
  Folder folder_;
  std::mutex lock_;
  Team team_;
  std::vector<Logged> log_;
  std::uint64_t next_seq_ = 1;
  std::deque<Scripted> scripted_;
  struct Hold {
    std::string prefix;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<Hold> holds_;
  // The queues live in memory only: one list, each queue's entries in landing order.
  struct Queued {
    std::string stream, project, target, head, state = "waiting";
    std::optional<std::string> candidate, base, after, branch;
    std::uint64_t enqueued_ms = 0;
  };
  std::vector<Queued> queued_;
  struct Lease {
    std::string device, account;
    std::uint64_t until_ms = 0;
  };
  std::map<std::string, Lease> leases_;                  // by stream
  std::map<std::string, std::uint64_t> author_claims_;  // by stream: the author's computer's last claim
  std::string own_device_ = qv_model::DeviceId::new_().to_string();
  Live live_;  // last: its thread ends before the rest goes
};

std::string written(const nlohmann::ordered_json& json);
// The error reply every refusal of the stand-in uses.
Reply error_reply(int status, const std::string& text);
Reply json_reply(const nlohmann::ordered_json& body, int status = 200);
Reply no_content();

}  // namespace team_server
