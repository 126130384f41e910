/*
 * Answers the team server's HTTP requests out of team_, the accounts, tokens, links and streams
 * held in memory, and writes changes to the data folder. handle sends control paths off first,
 * applies holds and scripted replies, passes other requests to route and logs the outcome through
 * record. route picks the handler from the path's segments; for the account and stream routes it
 * takes lock_ and authorizes first, so those handlers run with the lock held, while sign_up,
 * sign_in, sign_out and live lock for themselves. open comes before handle, since it loads or
 * creates team_ and continues the log's numbering.
 */
#include <sodium.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <set>
#include <thread>

#include "judge.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/strict_json.hpp"
#include "request_parts.hpp"
#include "server.hpp"

namespace team_server {

using nlohmann::ordered_json;

// Texts taken from a request may be any bytes; they are answered with the
// bytes that are no UTF-8 replaced, never with a failure to answer.
std::string written(const ordered_json& json) { return json.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// The text often quotes the request, such as an id or a query key, so it goes through written like
// any other answer.
Reply error_reply(int status, const std::string& text) {
  return {status, "application/json; charset=utf-8", written(ordered_json{{"error", text}})};
}

Reply no_content() { return Reply{204, "text/plain", "", {}}; }

Reply json_reply(const ordered_json& body, int status) {
  return {status, "application/json; charset=utf-8", written(body)};
}

namespace {

// Starts after the leading slash, so "/v1/streams" gives "v1" and "streams". A trailing slash adds
// an empty last part: "/v1/streams/" has three parts and matches none of the two-part paths in
// route. An empty path gives no parts, so the count must be tested before a part is read.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Only the canonical text form, which is also what names the stream's files.
bool stream_id(const std::string& text) {
  auto id = qv_model::StreamId::parse(text);
  // Comparing the written-back id with the input refuses any other spelling the parser might take,
  // so one stream cannot go by two texts.
  return id && id->to_string() == text;
}

// The live channel's token travels in its query; the log never holds it.
std::string masked(const Request& request) {
  if (request.query_raw.empty()) return request.path;
  std::string out = request.path + "?";
  std::string_view rest = request.query_raw;
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!first) out += "&";
    first = false;
    // "a=1&token=xyz&b=2" comes out as "a=1&token=(masked)&b=2"; the other pairs stay raw,
    // undecoded and in their order.
    if (pair.starts_with("token=")) out += "token=(masked)";
    else out += pair;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// A script without a query matches whatever query is sent. One with a query must equal the raw
// text, so the same parameters in another order do not match.
bool matches(const Scripted& scripted, const Request& request) {
  return scripted.method == request.method && scripted.path == request.path &&
         (!scripted.query || *scripted.query == request.query_raw);
}

}  // namespace

Server::Server(Options options)
    : options_(std::move(options)),
      folder_(options_.data),
      live_([this](const std::string& token, const std::vector<std::string>& streams) {
        // Ids are joined with commas, so subscribing to a and b is logged as
        // "subscribe?streams=a,b". The two leading zeros are replaced by record, and of the token
        // the log keeps only that there was one.
        std::string named;
        for (auto& id : streams) named += (named.empty() ? "" : ",") + id;
        Logged logged{0, 0, "WS", "subscribe?streams=" + named, true, std::nullopt, std::nullopt, 0};
        {
          // Held in a block of its own for the lookup, because record takes the same lock
          // afterwards. An unknown token leaves account and device empty.
          std::lock_guard guard(lock_);
          if (const Token* held = team_.token(token)) {
            logged.account = held->account;
            logged.device = held->device;
          }
        }
        record(std::move(logged));
      }) {}

std::expected<void, std::string> Server::open() {
  if (folder_.has_team()) {
    auto team = folder_.load();
    if (!team) return std::unexpected(team.error());
    team_ = std::move(*team);
    std::ifstream in(options_.data / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto json = nlohmann::json::parse(line, nullptr, false);
      // Parsing without exceptions marks a broken line as discarded, for instance one cut off
      // while it was being written. It is skipped and the lines after it still load.
      if (json.is_discarded()) continue;
      Logged entry{json["seq"], json["atMs"], json["method"], json["path"], json["token"], std::nullopt,
                   std::nullopt, json["status"]};
      if (json["account"].is_string()) entry.account = json["account"];
      if (json["device"].is_string()) entry.device = json["device"];
      // Numbering goes on after the last line read: if that one has seq 41, the next request gets
      // 42.
      next_seq_ = entry.seq + 1;
      log_.push_back(std::move(entry));
    }
    return {};
  }
  // A folder without a team is filled from the options, so both the admin and the invitation code
  // must be given.
  if (!options_.admin || options_.invite.empty())
    return std::unexpected("a new data folder needs --admin-email, --admin-handle, --admin-name, --admin-password "
                           "and --invite");
  Account admin = *options_.admin;
  // The option carries the plain password in password_hash; the hash takes its place before the
  // account enters team_ and is saved.
  auto hash = hash_password(admin.password_hash);
  if (!hash) return std::unexpected(hash.error());
  admin.id = new_uuid();
  admin.admin = true;
  admin.password_hash = *hash;
  team_.accounts.push_back(std::move(admin));
  team_.invite_code = options_.invite;
  return folder_.save(team_);
}

void Server::halt() {
  // It is not released again, so no new write can begin before the exit. _exit runs no
  // destructors, which would take the members away from threads that are still answering.
  lock_.lock();  // every write to the folder is made under it
  _exit(0);
}

// Saves the whole team; the callers here hold lock_. A failed save is printed and not returned, so
// the request goes on and the change stays in memory.
void Server::persist() {
  if (auto saved = folder_.save(team_); !saved) std::fprintf(stderr, "team server: %s\n", saved.error().c_str());
}

// Number, time and append are made under one lock, so the lines of requests.jsonl stand in seq
// order, which open counts on when it continues from the last one. handle and the live callback
// call this after giving up their own hold on the lock.
void Server::record(Logged logged) {
  std::lock_guard guard(lock_);
  logged.seq = next_seq_++;
  logged.at_ms = now_ms();
  nlohmann::ordered_json line = {{"seq", logged.seq},     {"atMs", logged.at_ms},   {"method", logged.method},
                                 {"path", logged.path},   {"token", logged.token},  {"account", nullptr},
                                 {"device", nullptr},     {"status", logged.status}};
  // Both stay null when the token is missing or unknown; open tests for a string before it reads
  // them back.
  if (logged.account) line["account"] = *logged.account;
  if (logged.device) line["device"] = *logged.device;
  std::ofstream(options_.data / "requests.jsonl", std::ios::app) << written(line) << "\n";
  log_.push_back(std::move(logged));
}

Reply Server::handle(const Request& request) {
  // Control requests turn off before the holds and scripts are looked at, so a hold on a prefix
  // cannot keep them waiting, and handle does not log them. A wrong secret gets the same 404 as an
  // unknown path, so the answer does not show that the path exists.
  if (request.path.starts_with("/control/")) {
    const std::string& secret = options_.control_secret;
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be found
    // equal first. It takes the same time wherever the bytes differ.
    if (request.control_secret.size() != secret.size() ||
        sodium_memcmp(request.control_secret.data(), secret.data(), secret.size()) != 0)
      return error_reply(404, "no such route");
    return control(request);
  }
  if (options_.keep_bodies && !request.body.empty()) {
    // Under the lock the bodies of requests that arrive together are appended one after the other,
    // and halt waits for the append to finish.
    std::lock_guard guard(lock_);
    std::ofstream(options_.data / "bodies.bin", std::ios::binary | std::ios::app) << request.body;
  }
  std::optional<std::chrono::steady_clock::time_point> held_until;
  std::optional<Scripted> scripted;
  Logged logged{0, 0, request.method, masked(request), !request.authorization.empty(), std::nullopt, std::nullopt, 0};
  {
    std::lock_guard guard(lock_);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(holds_, [&](const Hold& hold) { return hold.until <= now; });
    // Of several holds on a path the latest end counts: with one ending in 2 seconds and one in 5,
    // the request waits 5.
    for (auto& hold : holds_)
      if (request.path.starts_with(hold.prefix) && (!held_until || hold.until > *held_until)) held_until = hold.until;
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
      if (!matches(*it, request)) continue;
      // Copied before the count goes down, as the entry may be erased on the next line. The first
      // match in the list wins; a script with times 2 answers two requests and is gone after the
      // second.
      scripted = *it;
      if (--it->times == 0) scripted_.erase(it);
      break;
    }
    // Looked up here as well as in the handlers, so a request answered by a script, which does not
    // reach route, is still logged with its account and device.
    if (request.authorization.starts_with("Bearer ")) {
      if (const Token* token = team_.token(request.authorization.substr(7))) {
        logged.account = token->account;
        logged.device = token->device;
      }
    }
  }
  // The waits come after the lock is released; sleeping under it would hold up the other requests
  // too.
  if (held_until) std::this_thread::sleep_until(*held_until);
  Reply reply;
  if (scripted) {
    if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
    reply = scripted->reply;
  } else {
    reply = route(request, logged);
  }
  logged.status = reply.close ? 0 : reply.status;
  record(std::move(logged));
  return reply;
}

// The caller must hold lock_ until it is done with the result: Caller keeps pointers into team_,
// and another request could change what they point to.
std::expected<Server::Caller, Reply> Server::authorize(const Request& request, Logged& logged) {
  if (!request.authorization.starts_with("Bearer ")) return std::unexpected(error_reply(401, "no token"));
  return holder(request.authorization.substr(7), logged);
}

std::expected<Server::Caller, Reply> Server::holder(const std::string& text, Logged& logged) {
  const Token* token = team_.token(text);
  if (!token) return std::unexpected(error_reply(401, "unknown token"));
  // Filled in before the checks below, so a request refused for a revoked token or a disabled
  // account is still logged under that account. Such a request returns before the last use is
  // updated.
  logged.account = token->account;
  logged.device = token->device;
  if (token->revoked) return std::unexpected(error_reply(401, "token revoked"));
  const Account* account = team_.account(token->account);
  if (!account || account->disabled) return std::unexpected(error_reply(401, "account disabled"));
  // The device's last use, which the account pages show; written with the next change of the team.
  const_cast<Token*>(token)->last_used_ms = now_ms();
  return Caller{token, account};
}

Reply Server::route(const Request& request, Logged& logged) {
  auto parts = segments(request.path);
  const std::string& method = request.method;
  // Tests the method before answer runs, so a wrong method gets 405 without the lock being taken
  // or the token looked at.
  auto only = [&](const char* allowed, auto answer) -> Reply {
    if (method != allowed) return error_reply(405, "method not allowed");
    return answer();
  };
  if (parts.size() >= 2 && parts[0] == "git") return git(request, logged);
  if (parts.size() == 2 && parts[0] == "downloads") {
    return only("GET", [&] {
      std::lock_guard guard(lock_);
      auto caller = authorize(request, logged);
      return caller ? installer(parts[1]) : caller.error();
    });
  }
  if (parts.size() < 2 || parts[0] != "v1") return error_reply(404, "no such route");
  // Called without the lock, because sign_up works out a password hash between two locked
  // stretches. sign_in below does the same with its verification.
  if (parts.size() == 2 && parts[1] == "accounts") return only("POST", [&] { return sign_up(request); });
  if (parts.size() == 2 && parts[1] == "sessions") {
    if (method == "DELETE") return sign_out(request, logged);
    return only("POST", [&] { return sign_in(request, logged); });
  }
  if (parts.size() == 2 && parts[1] == "live") return only("GET", [&] { return live(request, logged); });
  if (parts[1] == "me" || parts[1] == "admin" || parts[1] == "groups" || parts[1] == "downloads") {
    std::lock_guard guard(lock_);
    auto caller = authorize(request, logged);
    if (!caller) return caller.error();
    // What follows the first two parts: "/v1/me/a/b" hands on "a" and "b", and "/v1/me" an empty
    // list.
    std::vector<std::string> rest(parts.begin() + 2, parts.end());
    if (parts[1] == "me") return me(*caller, rest, request);
    if (parts[1] == "admin") return admin(*caller, rest, request);
    if (parts[1] == "groups") return only("GET", [&] { return rest.empty() ? find_groups(request) : error_reply(404, "no such route"); });
    return only("GET", [&] { return rest.empty() ? offer() : error_reply(404, "no such route"); });
  }

  enum class Route { none, listing, state, events, access, team, browse, search, commits, queue, queue_action, lease }
  which = Route::none;
  if (parts.size() == 2 && parts[1] == "streams") which = Route::listing;
  else if (parts.size() == 2 && parts[1] == "queue") which = Route::queue;
  else if (parts.size() == 4 && parts[1] == "streams" && parts[3] == "queue") which = Route::queue_action;
  else if (parts.size() == 5 && parts[1] == "streams" && parts[3] == "queue" && parts[4] == "lease") which = Route::lease;
  else if (parts.size() == 2 && parts[1] == "browse") which = Route::browse;
  else if (parts.size() == 2 && parts[1] == "search") which = Route::search;
  else if (parts.size() == 2 && parts[1] == "commit-streams") which = Route::commits;
  else if (parts.size() == 2 && parts[1] == "team") which = Route::team;
  else if (parts.size() == 4 && parts[1] == "streams" && parts[3] == "state") which = Route::state;
  else if (parts.size() == 4 && parts[1] == "streams" && parts[3] == "events") which = Route::events;
  else if (parts.size() == 4 && parts[1] == "streams" && parts[3] == "access") which = Route::access;
  if (which == Route::none) return error_reply(404, "no such route");
  // The events route takes two methods: a POST asks for POST, and anything else falls through to
  // GET. A PUT to events is therefore compared with GET and gets 405.
  const char* allowed = which == Route::access                                         ? "PUT"
                        : which == Route::commits || which == Route::queue_action || which == Route::lease ||
                                  (which == Route::events && method == "POST")
                            ? "POST"
                                                                                                : "GET";
  if (method != allowed) return error_reply(405, "method not allowed");

  std::lock_guard guard(lock_);
  auto caller = authorize(request, logged);
  if (!caller) return caller.error();
  if (which == Route::listing) return listing(*caller);
  if (which == Route::browse) return browse(*caller, request);
  if (which == Route::search) return search(*caller, request);
  if (which == Route::commits) return commit_streams(*caller, request);
  if (which == Route::team) return team_page(request);
  if (which == Route::queue) return queue(*caller, request);
  // The routes still left have four or five parts, so parts[2] exists. The id is looked at after
  // authorize, so a request without a token gets 401 whatever its id is.
  const std::string& id = parts[2];
  if (!stream_id(id)) return error_reply(400, "not a stream id: " + id);
  if (which == Route::state) return state(*caller, id);
  if (which == Route::access) return access(*caller, id, request);
  if (which == Route::queue_action) return queue_action(*caller, id, request);
  if (which == Route::lease) return queue_lease(*caller, id);
  return method == "POST" ? push(*caller, id, request) : pull(*caller, id, request);
}

Reply Server::sign_up(const Request& request) {
  auto body = body_object(request);
  if (!body) return body.error();
  if (auto bad = check(*body, {{"email", Field::text}, {"handle", Field::text}, {"name", Field::text},
                               {"password", Field::text}, {"invite", Field::text}}))
    return *bad;
  Account account{new_uuid(), (*body)["email"], (*body)["handle"], (*body)["name"], false, false, ""};
  // The form takes the invitation link as the admin sent it, or the bare code.
  std::string invite = (*body)["invite"];
  if (auto at = invite.find("?invite="); at != std::string::npos) {
    // 8 is the length of "?invite=". "join?invite=abc&x=1" becomes "abc", cut at the first & or #;
    // a bare code skips this block unchanged.
    invite = invite.substr(at + 8);
    invite = invite.substr(0, invite.find_first_of("&#"));
  }
  auto same = [&](const std::string& kept) {
    // An empty stored code matches nothing, so an empty team code lets nobody in. As with the
    // control secret, the sizes must agree before the bytes are compared.
    return !kept.empty() && invite.size() == kept.size() && sodium_memcmp(invite.data(), kept.data(), kept.size()) == 0;
  };
  // An invitation link works once, until it expires; the team code as long as it is on.
  auto invitation = [&]() -> Link* {
    for (auto& link : team_.links)
      if (link.kind == "invite" && !link.used && link.expires_ms > now_ms() && same(link.token)) return &link;
    return nullptr;
  };
  {
    std::lock_guard guard(lock_);
    // A first look, so that a request without a valid code costs no password hash. It is repeated
    // below because the lock is given up in between.
    if (!same(team_.invite_code) && !invitation()) return error_reply(403, "unknown invitation code");
  }
  if (account.handle.empty()) return error_reply(400, "handle must not be empty");
  // The hash is worked out before the lock is taken again: other requests go on meanwhile.
  auto hash = hash_password((*body)["password"]);
  if (!hash) return error_reply(500, hash.error());
  account.password_hash = *hash;
  std::lock_guard guard(lock_);
  // Taken emails and handles are looked for before a link is marked as used, so a sign-up refused
  // here does not spend its link. Search and insertion share one lock; otherwise two sign-ups at
  // once could both find the same handle free.
  for (auto& other : team_.accounts) {
    if (equal_folded(other.email, account.email)) return error_reply(409, "email already taken");
    if (equal_folded(other.handle, account.handle)) return error_reply(409, "handle already taken");
  }
  // While the hash was worked out, another sign-up may have used the link, it may have expired, or
  // the team code may have changed. The team code is tried first, so a link is spent only when it
  // is what lets the account in. The used link and the new account are saved by the same persist.
  if (!same(team_.invite_code)) {
    Link* link = invitation();
    if (!link) return error_reply(403, "unknown invitation code");
    link->used = true;
  }
  team_.accounts.push_back(account);
  persist();
  return json_reply(account_view(account));
}

Reply Server::sign_in(const Request& request, Logged& logged) {
  auto body = body_object(request);
  if (!body) return body.error();
  if (auto bad = check(*body, {{"login", Field::text},
                               {"password", Field::text},
                               {"device", Field::text},
                               {"localName", Field::text_or_null, false},
                               {"label", Field::text_or_null, false}}))
    return *bad;
  std::string device = (*body)["device"];
  auto parsed = qv_model::DeviceId::parse(device);
  // The text itself is kept in the token, so only the canonical form of a device id is taken, as
  // with stream ids.
  if (!parsed || parsed->to_string() != device) return error_reply(400, "not a device id");
  std::string hash, account_id;
  {
    // Hash and id are copied out, because the account pointer is good only under the lock and the
    // slow verification runs without it.
    std::lock_guard guard(lock_);
    const Account* account = team_.by_login((*body)["login"]);
    if (account) {
      hash = account->password_hash;
      account_id = account->id;
    }
  }
  // An unknown login and a wrong password get the same words, so the message does not tell which
  // logins exist.
  if (account_id.empty() || !verify_password(hash, (*body)["password"]))
    return error_reply(403, "wrong email, handle or password");
  std::lock_guard guard(lock_);
  // Looked up anew, since the account may have been disabled or removed during the verification.
  // That it is disabled is told only to someone who gave the right password.
  const Account* account = team_.account(account_id);
  if (!account) return error_reply(403, "wrong email, handle or password");
  if (account->disabled) return error_reply(403, "account disabled");
  // Each sign-in adds a token; earlier tokens of the same device are left as they are.
  Token token{random_hex(32), account_id, device, text_or_empty(*body, "localName"), text_or_empty(*body, "label"),
              now_ms(), false};
  team_.tokens.push_back(token);
  persist();
  logged.account = account_id;
  logged.device = device;
  return json_reply({{"token", token.token}, {"account", account_view(*account)}});
}

Reply Server::sign_out(const Request& request, Logged& logged) {
  std::lock_guard guard(lock_);
  auto caller = authorize(request, logged);
  if (!caller) return caller.error();
  // Marked and not removed, so using it later is answered with "token revoked" and not with
  // "unknown token". The account's other tokens stay valid.
  const_cast<Token*>(caller->token)->revoked = true;
  persist();
  return no_content();
}

// The pointers lead into team_.streams and are good while the caller holds lock_. created_order is
// handed out by take as streams are made, so the oldest comes first and the pages of browse keep a
// steady order.
std::vector<const Stream*> Server::readable(const std::string& account) const {
  std::vector<const Stream*> out;
  for (auto& [id, stream] : team_.streams)
    if (team_.may_read(stream, account)) out.push_back(&stream);
  std::ranges::sort(out, {}, &Stream::created_order);
  return out;
}

Reply Server::listing(const Caller& caller) {
  ordered_json streams = ordered_json::array();
  for (auto* stream : readable(caller.account->id)) streams.push_back(remote_stream(*stream, caller.account->id));
  return json_reply({{"streams", std::move(streams)}});
}

Reply Server::state(const Caller& caller, const std::string& id) {
  auto found = team_.streams.find(id);
  ordered_json devices = ordered_json::object();
  // A stream nobody has pushed to yet is answered with head 0 and no devices, where pull answers
  // 404 for the same id.
  if (found == team_.streams.end()) return json_reply({{"head", 0}, {"devices", devices}});
  if (!team_.may_read(found->second, caller.account->id)) return error_reply(403, "no access to stream " + id);
  for (auto& [device, chain] : found->second.by_device) devices[device] = chain.size();
  return json_reply({{"head", found->second.head()}, {"devices", devices}});
}

Reply Server::push(const Caller& caller, const std::string& id, const Request& request) {
  auto body = body_object(request);
  if (!body) return body.error();
  if (!body->contains("events")) return error_reply(400, "malformed request: missing field `events`");
  auto& events = (*body)["events"];
  if (!events.is_array()) return error_reply(400, "malformed request: `events` is not a list");
  // The whole list is checked before take sees its first event, so a malformed element at the end
  // leaves the ones before it untaken as well.
  for (auto& element : events) {
    if (!element.is_object()) return error_reply(400, "malformed request: an event is not an object");
    if (auto bad = check(element, {{"header", Field::text}, {"payload", Field::text_or_null, false}})) return *bad;
  }
  auto found = team_.streams.find(id);
  // An id without a stream passes; take then makes the stream with the caller as its owner.
  if (found != team_.streams.end() && !team_.may_read(found->second, caller.account->id))
    return error_reply(403, "no access to stream " + id);
  return json_reply(take(caller, id, events));
}

// Judges the events in order, each against the stream as the earlier ones of the same batch left
// it. A refused event does not stop those after it; the reply tells the outcomes apart in three
// lists.
ordered_json Server::take(const Caller& caller, const std::string& id, const ordered_json& events) {
  auto found = team_.streams.find(id);
  Stream* stream = found == team_.streams.end() ? nullptr : &found->second;
  ordered_json accepted = ordered_json::array(), duplicates = ordered_json::array(), rejected = ordered_json::array();
  for (auto& element : events) {
    Verdict verdict = judge(team_, id, stream, *caller.token, element);
    if (verdict.outcome == Verdict::Outcome::duplicate) {
      duplicates.push_back(verdict.id);
      continue;
    }
    if (verdict.outcome == Verdict::Outcome::rejected) {
      rejected.push_back({{"id", verdict.id}, {"code", verdict.code}, {"message", verdict.message}});
      continue;
    }
    // Made only once an event has been accepted, so a batch of rejected events leaves no empty
    // stream behind. The team is saved with the new stream before the first event is appended to
    // the folder.
    if (!stream) {
      Stream fresh;
      fresh.id = id;
      fresh.owner = caller.account->id;
      fresh.created_order = team_.next_order++;
      stream = &team_.streams.emplace(id, std::move(fresh)).first->second;
      persist();
    }
    stream->hold(std::move(*verdict.held));
    if (auto appended = folder_.append(id, stream->events.back()); !appended)
      std::fprintf(stderr, "team server: %s\n", appended.error().c_str());
    // The head just after hold is this event's number: with a head of 7, two accepted events get 8
    // and 9.
    accepted.push_back({{"id", verdict.id}, {"serverSeq", stream->head()}});
  }
  // One announcement covers the batch and carries the last head. Something accepted also means
  // that stream is set, so it can be dereferenced here.
  if (!accepted.empty()) live_.announce(id, stream->head(), readers(*stream));
  return {{"accepted", accepted}, {"duplicates", duplicates}, {"rejected", rejected}};
}

Reply Server::pull(const Caller& caller, const std::string& id, const Request& request) {
  auto since = number_in(request, "since", 0);
  if (!since) return since.error();
  auto limit = number_in(request, "limit", 5000);
  if (!limit) return limit.error();
  auto found = team_.streams.find(id);
  if (found == team_.streams.end()) return error_reply(404, "unknown stream " + id);
  const Stream& stream = found->second;
  if (!team_.may_read(stream, caller.account->id)) return error_reply(403, "no access to stream " + id);
  ordered_json events = ordered_json::array();
  // With since 3, limit 2 and a head of 10, events 4 and 5 are sent, found at indexes 3 and 4
  // because seq counts from 1. A limit above 5000 is cut down, not refused; the head in the reply
  // shows whether more are left.
  std::uint64_t count = std::min<std::uint64_t>(*limit, 5000);
  for (std::uint64_t seq = *since + 1; seq <= stream.head() && count > 0; ++seq, --count) {
    const Held& held = stream.events[seq - 1];
    events.push_back({{"serverSeq", seq},
                      {"header", to_base64(held.header)},
                      {"payload", held.payload ? ordered_json(to_base64(*held.payload)) : ordered_json(nullptr)}});
  }
  return json_reply({{"events", std::move(events)}, {"head", stream.head()}});
}

Reply Server::access(const Caller& caller, const std::string& id, const Request& request) {
  auto found = team_.streams.find(id);
  if (found == team_.streams.end()) return error_reply(404, "unknown stream " + id);
  Stream& stream = found->second;
  if (stream.owner != caller.account->id) return error_reply(403, "only the stream's owner changes its access");
  auto body = body_object(request);
  if (!body) return body.error();
  if (auto bad = check(*body, {{"visibility", Field::text_or_null}, {"invite", Field::texts},
                               {"uninvite", Field::texts}}))
    return *bad;
  auto& visibility = (*body)["visibility"];
  if (visibility.is_string() && visibility != "team" && visibility != "invited")
    return error_reply(400, "unknown visibility " + visibility.get<std::string>());
  // The accounts of both lists are looked up before anything changes, so one unknown id leaves
  // visibility and members as they were.
  for (auto* list : {&(*body)["invite"], &(*body)["uninvite"]})
    for (auto& account : *list)
      if (!team_.account(account)) return error_reply(404, "unknown account " + account.get<std::string>());
  // Must be taken before the changes below, as the difference between it and the readers
  // afterwards tells who gained access.
  auto before = readers(stream);
  // A null visibility keeps the present one.
  if (visibility.is_string()) stream.visibility = visibility;
  // Someone who is a member already is not added twice. Removals follow the additions, so an
  // account named in both lists ends up outside.
  for (auto& account : (*body)["invite"])
    if (std::ranges::find(stream.members, account.get<std::string>()) == stream.members.end())
      stream.members.push_back(account);
  for (auto& account : (*body)["uninvite"]) std::erase(stream.members, account.get<std::string>());
  persist();
  // Those who may read it now learn of it at once, without waiting for their next pass.
  std::set<std::string> newly;
  for (auto& account : readers(stream))
    if (!before.contains(account)) newly.insert(account);
  if (!newly.empty()) live_.nudge(id, stream.head(), newly);
  return json_reply(remote_stream(stream, caller.account->id));
}

std::set<std::string> Server::readers(const Stream& stream) const {
  std::set<std::string> out;
  for (auto& account : team_.accounts)
    if (team_.may_read(stream, account.id)) out.insert(account.id);
  return out;
}

Reply Server::live(const Request& request, Logged& logged) {
  std::lock_guard guard(lock_);
  auto found = request.query.find("token");
  if (found == request.query.end()) return error_reply(401, "no token");
  // The token from the query passes the same checks as one from the header. They come before the
  // upgrade test, so a bad token gets 401 even on a plain GET.
  auto caller = holder(found->second, logged);
  if (!caller) return caller.error();
  if (!request.websocket) return error_reply(400, "not a WebSocket upgrade");
  Reply reply{101};
  // Runs after this method has returned and its lock is released, so it captures copies of the
  // account id and token and not the pointers in Caller.
  reply.upgrade = [this, account = caller->account->id, token = found->second](int fd, std::string head) {
    live_.take(fd, std::move(head), account, token);
  };
  return reply;
}

Reply Server::browse(const Caller& caller, const Request& request) {
  auto offset = number_in(request, "offset", 0);
  if (!offset) return offset.error();
  std::string section = request.query.contains("section") ? request.query.at("section") : "";
  if (section != "review" && section != "shared" && section != "landed")
    return error_reply(400, "unknown section " + section);
  std::string words = request.query.contains("q") ? request.query.at("q") : "";
  constexpr std::uint64_t kPage = 20;
  ordered_json streams = ordered_json::array(), found = ordered_json::array();
  std::uint64_t total = 0;
  for (auto* stream : readable(caller.account->id)) {
    auto seen = remote_stream(*stream, caller.account->id);
    // Landed comes before the other two. Of the rest, a stream without members counts as shared
    // and one with members as review.
    std::string in = seen["landed"] ? "landed" : stream->members.empty() ? "shared" : "review";
    if (in != section) continue;
    std::optional<Found> match;
    if (!words.empty() && !(match = find(*stream, words))) continue;
    // Matches outside the page are still counted, so the loop goes on to the end. With offset 20
    // and 45 matches, the first 20 are skipped, the next 20 fill the page and the last 5 only
    // raise total; more is then 20 + 20 < 45.
    if (total++ < *offset || streams.size() >= kPage) continue;
    if (match) found.push_back({{"stream", stream->id}, {"kind", match->kind}, {"snippet", match->snippet}});
    streams.push_back(std::move(seen));
  }
  // Worked out before streams is moved into the reply, after which its size could not be relied
  // on.
  bool more = *offset + streams.size() < total;
  return json_reply({{"streams", std::move(streams)}, {"total", total}, {"more", more}, {"found", std::move(found)}});
}

Reply Server::search(const Caller& caller, const Request& request) {
  auto limit = number_in(request, "limit", 100);
  if (!limit) return limit.error();
  // Too large a limit is refused here, whereas pull cuts it down without a word.
  if (*limit > 100) return error_reply(400, "limit must be at most 100");
  std::string words = request.query.contains("q") ? request.query.at("q") : "";
  std::string project = request.query.contains("project") ? request.query.at("project") : "";
  ordered_json hits = ordered_json::array();
  std::uint64_t total = 0;
  for (auto* stream : readable(caller.account->id)) {
    auto meta = meta_of(*stream);
    // When a project is asked for, a stream without meta is left out, as it cannot be shown to
    // belong to it.
    if (!project.empty() && (!meta || meta->project != project)) continue;
    auto match = find(*stream, words);
    if (!match) continue;
    // Later matches only raise total, so a limit of 0 gives the number of hits without any of
    // them.
    if (total++ >= *limit) continue;
    auto commits = commits_of(*stream);
    hits.push_back({{"stream", remote_stream(*stream, caller.account->id)},
                    {"kind", match->kind},
                    {"snippet", match->snippet},
                    {"atMs", match->at_ms},
                    {"matches", match->count},
                    {"commits", ordered_json(std::vector<std::string>(commits.begin(), commits.end()))}});
  }
  return json_reply({{"hits", std::move(hits)}, {"total", total}});
}

Reply Server::commit_streams(const Caller& caller, const Request& request) {
  auto body = body_object(request);
  if (!body) return body.error();
  if (auto bad = check(*body, {{"keys", Field::texts}})) return *bad;
  ordered_json links = ordered_json::array();
  // Gathered once for all keys. Links come in the order of the keys, then by the age of the
  // stream; a key sent twice is answered twice, and one that no readable stream contains adds
  // nothing.
  auto streams = readable(caller.account->id);
  for (auto& key : (*body)["keys"]) {
    for (auto* stream : streams) {
      if (!commits_of(*stream).contains(key.get<std::string>())) continue;
      auto meta = meta_of(*stream);
      links.push_back({{"key", key}, {"stream", stream->id}, {"title", meta ? meta->title : ""}});
    }
  }
  return json_reply(links);
}

Reply Server::team_page(const Request& request) {
  auto offset = number_in(request, "offset", 0);
  if (!offset) return offset.error();
  auto limit = number_in(request, "limit", 50);
  if (!limit) return limit.error();
  auto fold = [](std::string text) {
    for (auto& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  std::string words = request.query.contains("q") ? fold(request.query.at("q")) : "";
  std::vector<std::string> ids;
  if (auto found = request.query.find("ids"); found != request.query.end() && !found->second.empty()) {
    std::string_view rest = found->second;
    while (true) {
      auto comma = rest.find(',');
      // Without a comma, substr takes all that is left, so the last id is added before the loop
      // ends. "a,b" gives two ids; an absent or empty parameter leaves the list empty, which means
      // no filter by id.
      ids.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  bool admins = request.query.contains("admins") && request.query.at("admins") == "true";
  ordered_json accounts = ordered_json::array();
  std::uint64_t total = 0;
  for (auto& account : team_.accounts) {
    if (admins && !account.admin) continue;
    if (!ids.empty() && std::ranges::find(ids, account.id) == ids.end()) continue;
    // The words, folded once above, need to occur in just one of handle, name or email; the
    // filters for admins and ids must hold as well.
    if (!words.empty() && fold(account.handle).find(words) == std::string::npos &&
        fold(account.name).find(words) == std::string::npos && fold(account.email).find(words) == std::string::npos)
      continue;
    // total goes up for each account that passes the filters, whether it is on the page or not.
    // With offset 50 and limit 50, the 51st to the 100th are sent, and total still tells the full
    // number.
    if (total++ >= *offset && accounts.size() < *limit) accounts.push_back(account_view(account));
  }
  return json_reply({{"accounts", std::move(accounts)}, {"total", total}});
}

}  // namespace team_server
