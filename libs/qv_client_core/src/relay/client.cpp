#include "qv_client_core/relay/client.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/relay/data_folder.hpp"
#include "qv_client_core/relay/listener_owner.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;

constexpr std::array<strict::Field<Bridge, Json>, 2> kBridgeFields{{
    strict::required<&Bridge::url, Json>("url"),
    strict::required<&Bridge::token, Json>("token"),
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

qv_sync::http::Request post(const Bridge& bridge, std::string url, const Json& body) {
  qv_sync::http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {"Authorization: Bearer " + bridge.token, "Content-Type: application/json; charset=utf-8"};
  request.body = body.dump();
  request.secrets = {bridge.token};
  return request;
}

// The reply, unless the request got none or was refused with a status from
// 400 to 599; nothing is sent while the bridge is silent.
std::optional<qv_sync::http::Reply> answered(qv_sync::http::Agent& client, const Bridge& bridge,
                                             const qv_sync::http::Request& request, Silence& silence) {
  if (!silence.may_send(bridge.url)) return std::nullopt;
  // Sent once: a post sent again could give the desktop program one observation twice.
  qv_sync::http::BlockedChildSignal blocked;
  const Silence::Clock::time_point sent = silence.now();
  auto outcome = client.send(request);
  if (!outcome ? outcome.error().timed_out : outcome->body_error && outcome->body_error->timed_out) {
    silence.timed_out(bridge.url, sent);
  } else if (outcome) {
    silence.answered(bridge.url);
  }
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

// `text` cut to at most `keep` bytes on a character's start, saying how long it was.
std::string cut_text(const std::string& text, std::size_t keep) {
  std::size_t end = keep;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + " [cut by quorvell-acp: " + std::to_string(text.size()) + " bytes in all]";
}

// Cuts every text of `value` longer than `keep`; whether one was.
bool cut_texts(Json& value, std::size_t keep) {
  bool cut = false;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > keep) {
      value = cut_text(text, keep);
      cut = true;
    }
  } else if (value.is_structured()) {
    for (Json& member : value) cut = cut_texts(member, keep) || cut;
  }
  return cut;
}

// Why what is open as `fd` is not the user's alone, when it is not: a folder
// (or a regular file, as `folder` says) of this user's. What the group or
// everyone may read or change of it is narrowed, said through `notice`.
std::optional<std::string> not_own(int fd, bool folder, const fs::path& data_folder, std::string name,
                                   const qv_sync::Notice& notice) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (!folder && !S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != ::geteuid()) {
    return std::string(folder ? "its folder" : "it") + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  auto narrowed = qv_model::private_files::narrow(fd, info, std::move(name));
  if (!narrowed) return "it cannot be made private to its owner: " + narrowed.error().message();
  if (*narrowed) notice("quorvell-acp: " + narrowed_line(data_folder, {**narrowed}));
  return std::nullopt;
}

// The spool, open for appending, when it and the folder that holds it are
// this user's alone; why not otherwise. One that is missing is made new, for
// its owner alone; a link is never followed, and a FIFO never waited on.
std::expected<int, std::string> open_spool(const fs::path& data_folder, const qv_sync::Notice& notice) {
  if (auto failed = qv_model::private_files::make_folder(data_folder)) return std::unexpected(failed.message());
  int folder = ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (auto why = not_own(folder, true, data_folder, {}, notice)) {
    ::close(folder);
    return std::unexpected(std::move(*why));
  }
  // Through the folder just looked at, so that the spool is the one in it.
  constexpr int kAppend = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const std::string name(kSpoolFile);
  int fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = ::openat(folder, name.c_str(), kAppend);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::openat(folder, name.c_str(), kAppend | O_CREAT | O_EXCL, qv_model::private_files::kFileMode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  const int failed = errno;
  ::close(folder);
  if (fd < 0) {
    return std::unexpected(failed == ELOOP ? "it is a link" : failed == ENXIO ? "not a regular file" : std::strerror(failed));
  }
  if (auto why = not_own(fd, false, data_folder, name, notice)) {
    ::close(fd);
    return std::unexpected(std::move(*why));
  }
  return fd;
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

std::string spool_line(const Observation& observation, std::size_t limit) {
  Json json = to_json(observation);
  if (auto update = json.find("update"); update != json.end()) {
    *update = Json(nlohmann::json(*update));  // a sorted copy, without writing and reading it again
  }
  std::string line = json.dump() + "\n";
  // Halving what each text keeps ends: at the latest every text is cut to nothing.
  for (std::size_t keep = limit / 2; line.size() > limit && keep > 0; keep /= 2) {
    if (cut_texts(json, keep)) line = json.dump() + "\n";
  }
  return line;
}

std::expected<Bridge, BridgeUnread> try_read_bridge(const fs::path& data_folder) {
  auto text = read_own_file(data_folder / kBridgeFile);
  if (!text) return std::unexpected(text.error());
  auto json = qv_model::strict_json::parse_keeping_repeats(*text);
  if (!json) return std::unexpected(BridgeUnread{});
  Bridge bridge;
  if (!strict::read_object<Bridge, Json>(*json, bridge, kBridgeFields, "struct Bridge")) {
    return std::unexpected(BridgeUnread{});
  }
  if (!on_loopback(bridge.url)) return std::unexpected(BridgeUnread{});
  return bridge;
}

std::optional<Bridge> read_bridge(const fs::path& data_folder) {
  auto bridge = try_read_bridge(data_folder);
  if (!bridge) return std::nullopt;
  return std::move(*bridge);
}

Silence::Silence(std::chrono::milliseconds first_pause, std::function<Clock::time_point()> now)
    : first_(first_pause), now_(std::move(now)) {}

bool Silence::may_send(const std::string& url) {
  auto state = state_.lock();
  return state->url != url || now_() >= state->until;
}

void Silence::answered(const std::string& url) {
  auto state = state_.lock();
  if (state->url == url) state->url.reset();
}

void Silence::timed_out(const std::string& url, Clock::time_point sent) {
  const Clock::time_point now = now_();
  auto state = state_.lock();
  if (state->url != url) {
    *state = State{.url = url, .since = now, .until = now + first_, .pause = first_};
  } else if (sent >= state->since) {
    // Tried again after its pause, and silent still; a request that went
    // before it was found silent tells nothing new.
    state->pause = std::min(state->pause * 2, kLongestPause);
    state->since = now;
    state->until = now + state->pause;
  }
}

BridgeHost::BridgeHost(const fs::path& data_folder, std::chrono::milliseconds limit, std::shared_ptr<Silence> silence)
    : bridge_(read_bridge(data_folder)), client_(client_of(limit)), silence_(std::move(silence)) {}

std::optional<std::string> BridgeHost::ask(std::string_view route, const Json& question) {
  if (!bridge_) return std::nullopt;
  std::string url = bridge_->url;
  while (url.ends_with('/')) url.pop_back();
  auto reply = answered(client_, *bridge_, post(*bridge_, url + "/" + std::string(route), question), *silence_);
  if (!reply || reply->body_error) return std::nullopt;
  return std::move(reply->body);
}

std::optional<SessionAddOns> BridgeHost::session(const SessionAsk& question) {
  return read_answer(ask("session", to_json(question)), read_session_addons);
}

std::optional<PromptAddOns> BridgeHost::prompt(const PromptAsk& question) {
  return read_answer(ask("prompt", to_json(question)), read_prompt_addons);
}

Delivery::Delivery(fs::path data_folder, std::chrono::milliseconds limit, qv_sync::Notice notice,
                   std::shared_ptr<Silence> silence)
    : folder_(std::move(data_folder)),
      bridge_(read_bridge(folder_)),
      client_(client_of(limit)),
      notice_(std::move(notice)),
      silence_(std::move(silence)) {}

Delivery::~Delivery() {
  while (!held_.empty()) let_go(held_.begin()->first);
}

void Delivery::deliver(Observation observation) {
  observation.seq = ++count_;
  remember(observation);
  if (const auto* prompt = std::get_if<seen::Prompt>(&observation.kind)) hold(prompt->turn);
  hand_on(observation);
  // Once it is handed on, with its prompt named before it where the desktop
  // program may not know it, the end is the desktop program's to record.
  if (const auto* end = std::get_if<seen::End>(&observation.kind)) {
    auto open = prompts_.find(end->session);
    if (open != prompts_.end() && std::get<seen::Prompt>(open->second.kind).turn == end->turn) prompts_.erase(open);
    let_go(end->turn);
  }
}

void Delivery::hand_on(const Observation& observation) {
  // Behind what still waits in the spool, so that the desktop program takes them in order.
  if (!spool_waits()) {
    // After a failure the desktop program may have come back with a new bridge.
    if (failed_ || !bridge_) bridge_ = read_bridge(folder_);
    if (bridge_ && (failed_ ? posted_with_introduction(observation) : post(observation))) {
      failed_ = false;
      return;
    }
    // A desktop program that was killed and came back has written a new bridge meanwhile.
    std::optional<Bridge> now = failed_ ? std::nullopt : read_bridge(folder_);
    if (now && (!bridge_ || now->url != bridge_->url || now->token != bridge_->token)) {
      bridge_ = std::move(now);
      if (posted_with_introduction(observation)) return;
    }
  }
  failed_ = true;
  spool(observation);
}

bool Delivery::post(const Observation& observation) {
  return answered(client_, *bridge_, relay::post(*bridge_, bridge_->url, to_json(observation)), *silence_).has_value();
}

bool Delivery::posted_with_introduction(const Observation& observation) {
  for (const Observation& earlier : introduction(observation)) {
    if (!post(earlier)) return false;
  }
  return post(observation);
}

void Delivery::remember(const Observation& observation) {
  if (std::holds_alternative<seen::Hello>(observation.kind)) hello_ = observation;
  if (const auto* session = std::get_if<seen::Session>(&observation.kind)) sessions_[session->session] = observation;
  if (const auto* prompt = std::get_if<seen::Prompt>(&observation.kind)) prompts_[prompt->session] = observation;
}

void Delivery::hold(const std::string& turn) {
  if (turn.empty() || turn.find_first_not_of("0123456789abcdef-") != std::string::npos || held_.contains(turn)) return;
  const fs::path folder = folder_ / kTurnsFolder;
  if (qv_model::private_files::make_folder(folder)) return;
  int fd = ::open((folder / turn).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  held_[turn] = fd;
}

void Delivery::let_go(const std::string& turn) {
  auto found = held_.find(turn);
  if (found == held_.end()) return;
  ::unlink((folder_ / kTurnsFolder / turn).c_str());
  ::close(found->second);
  held_.erase(found);
}

std::vector<Observation> Delivery::introduction(const Observation& next) const {
  // Each with its own count: a desktop program that heard it already passes it over.
  std::vector<Observation> said;
  if (hello_ && hello_->seq != next.seq) said.push_back(*hello_);
  for (const auto& [name, session] : sessions_) {
    if (session.seq != next.seq) said.push_back(session);
  }
  for (const auto& [name, prompt] : prompts_) {
    if (prompt.seq != next.seq) said.push_back(prompt);
  }
  return said;
}

bool Delivery::spool_waits() {
  if (!spooled_) return false;
  struct stat found {};
  for (const std::string name : {std::string(kSpoolFile), std::string(kSpoolFile) + ".reading"}) {
    if (::lstat((folder_ / name).c_str(), &found) == 0) return true;
  }
  spooled_ = false;
  return false;
}

void Delivery::spool(const Observation& observation) {
  // A spool the desktop program has taken may next be read by one that never heard of this relay.
  if (!spooled_) {
    for (const Observation& earlier : introduction(observation)) {
      if (!append(spool_line(earlier))) return;
    }
  }
  if (append(spool_line(observation))) spooled_ = true;
}

bool Delivery::append(const std::string& line) {
  std::string why;
  if (auto fd = open_spool(folder_, notice_); !fd) {
    why = std::move(fd.error());
  } else {
    // One write per line, so that relays appending at once never interleave.
    if (ssize_t wrote = ::write(*fd, line.data(), line.size()); wrote != static_cast<ssize_t>(line.size())) {
      why = wrote < 0 ? std::strerror(errno) : "only part of a line was written";
    }
    ::close(*fd);
  }
  if (why.empty()) return true;
  // Said once: every later observation would fail the same way.
  if (!warned_) {
    warned_ = true;
    notice_("quorvell-acp: cannot write the spool " + (folder_ / kSpoolFile).string() + ": " + why +
            "; what Quorvell cannot be told meanwhile is lost\n");
  }
  return false;
}

namespace {

const Json* text_of_piece(const Json& update) {
  if (!update.is_object()) return nullptr;
  auto kind = update.find("sessionUpdate");
  if (kind == update.end() || (*kind != "agent_message_chunk" && *kind != "agent_thought_chunk")) return nullptr;
  auto content = update.find("content");
  if (content == update.end() || !content->is_object() || content->value("type", Json()) != "text") return nullptr;
  auto text = content->find("text");
  return text != content->end() && text->is_string() ? &*text : nullptr;
}

// Whether `a` and `b` are alike in all but their content's text, read in place:
// a run's own text may be long, and a copy of it for each piece would cost what
// the run holds.
bool alike_but_text(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : b.items()) {
    auto other = a.find(key);
    if (other == a.end()) return false;
    if (key != "content") {
      if (*other != value) return false;
      continue;
    }
    if (other->size() != value.size()) return false;
    for (const auto& [inner, part] : value.items()) {
      auto same = other->find(inner);
      if (same == other->end() || (inner != "text" && *same != part)) return false;
    }
  }
  return true;
}

}  // namespace

bool join_piece(Observation& run, const Observation& next, std::size_t most) {
  auto* into = std::get_if<seen::Update>(&run.kind);
  const auto* piece = std::get_if<seen::Update>(&next.kind);
  if (!into || !piece || into->relay != piece->relay || into->session != piece->session) return false;
  const Json* had = text_of_piece(into->update);
  const Json* adds = text_of_piece(piece->update);
  if (!had || !adds || had->get_ref<const std::string&>().size() + adds->get_ref<const std::string&>().size() > most ||
      !alike_but_text(into->update, piece->update)) {
    return false;
  }
  into->update["content"]["text"].get_ref<std::string&>() += adds->get_ref<const std::string&>();
  return true;
}

void deliver(qv_model::Receiver<Outgoing> observations, const std::optional<fs::path>& data_folder,
             std::chrono::milliseconds limit, std::shared_ptr<Silence> silence) {
  if (!data_folder) return;
  Delivery delivery(*data_folder, limit, qv_sync::to_standard_error, std::move(silence));
  // An agent that streams its answer in small pieces would otherwise cost a post
  // each, and leave the desktop program ever further behind.
  std::optional<Observation> run;
  for (;;) {
    std::optional<Outgoing> next = run ? observations.try_recv() : observations.recv();
    if (next && *next && run && join_piece(*run, **next)) continue;
    if (run) delivery.deliver(std::move(*std::exchange(run, std::nullopt)));
    if (!next) {
      if (observations.closed()) return;
      continue;
    }
    if (!*next) return;
    if (const auto* update = std::get_if<seen::Update>(&(*next)->kind); update && text_of_piece(update->update)) {
      run = std::move(**next);
    } else {
      delivery.deliver(std::move(**next));
    }
  }
}

}  // namespace qv_client_core::relay
