/*
 * Watches the messages between an editor and an agent and turns them into observations for the
 * emit callback. client_sent stores the editor's requests by id and may return a rewritten message
 * carrying the host's additions; agent_sent pairs an answer with its stored request and reports
 * what the two show together. Opening a session records its folder, which later prompts, writes
 * and turn ends need to find the checkout. A prompt opens a turn, and its answer or end_open_turns
 * closes it. A request must therefore reach client_sent before its answer reaches agent_sent.
 */
#include "qv_client_core/relay/observer.hpp"

#include <cctype>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/json_path.hpp"

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

// A null message with static lifetime, for references to bind to when a message has no params or
// result. Lookups in it find nothing, so the callers need no separate branch.
const Message kAbsent;

bool is_session_opening(std::string_view method) {
  return method == "session/new" || method == "session/load" || method == "session/resume";
}

using qv_model::at_path;

// Takes the entry under `key` out of one of the observer's tables.
template <class T>
std::optional<T> take(qv_model::Locked<std::map<std::string, T>>& table, const std::string& key) {
  // Finding and erasing happen under one lock, so two threads cannot both take the same entry.
  auto entries = table.lock();
  auto found = entries->find(key);
  if (found == entries->end()) return std::nullopt;
  T value = std::move(found->second);
  entries->erase(found);
  return value;
}

// A value of another type counts as missing: a "cwd" of 5 gives nullopt, just as no "cwd" does.
std::optional<std::string> text_at(const Message& value, std::initializer_list<const char*> path) {
  const Message* found = at_path(value, path);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A peer's name from its clientInfo or agentInfo: the title, else the name.
std::optional<std::string> name_in(const Message& holder, const char* info) {
  if (auto title = text_at(holder, {info, "title"})) return title;
  return text_at(holder, {info, "name"});
}

bool names_claude(const std::optional<std::string>& agent) {
  if (!agent) return false;
  std::string lower = *agent;
  // tolower is undefined for negative values other than EOF, so bytes above 127 must pass through
  // unsigned char where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("claude") != std::string::npos;
}

// The answer's "usage" as the agent gave it; null when it gave none.
nlohmann::ordered_json usage_in(const Message& result) {
  const Message* usage = at_path(result, {"usage"});
  return usage ? nlohmann::ordered_json(*usage) : nullptr;
}

std::string new_id() { return qv_model::ids::Uuid::new_().to_string(); }

// `work` on a thread of its own, or on this one, done, where none can be started.
template <class Work>
std::jthread beside(Work work) {
  try {
    // The thread gets a copy of the work, so the original is still there to run in the handler if
    // starting the thread throws.
    return std::jthread(work);
  } catch (const std::system_error&) {
    work();
    return {};
  }
}

// Whether `path` lies inside the checkout that holds `folder`, links
// resolved: the desktop program must hear only of files of that checkout.
// The protocol's paths are absolute; a relative one names no sure place.
bool in_checkout(const std::string& folder, const std::string& path) {
  fs::path target(path);
  if (!target.is_absolute()) return false;
  fs::path root(folder);
  // A session may be opened in a subfolder, so the bound is widened to the root of the checkout.
  // Without a repository the folder itself is the bound.
  if (auto repo = qv_git::Repo::open(root)) root = repo->root();
  std::error_code failed;
  fs::path base = fs::weakly_canonical(root, failed);
  if (failed) return false;
  // The weak form accepts a path whose last parts do not exist yet, which a write of a new file
  // needs.
  target = fs::weakly_canonical(target, failed);
  if (failed) return false;
  // With base /w/app, the target /w/app/src/a.c gives src/a.c and passes; /w/other/b.c gives
  // ../other/b.c and fails. The base itself gives "." and fails too, as it is no file inside.
  fs::path inside = target.lexically_relative(base);
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

}  // namespace

std::optional<std::string> id_of(const Message& message) {
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || id->is_null()) return std::nullopt;
  // The id is kept as JSON text, so the number 1 and the string "1" stay different keys. Replacing
  // invalid UTF-8 keeps dump from throwing on a malformed id.
  return id->dump(-1, ' ', false, Message::error_handler_t::replace);
}

// No folder, no repository and a failed snapshot all give nullopt, so the observation still goes
// out, only without a commit.
std::optional<std::string> snapshot(const std::optional<std::string>& folder, std::string_view message) {
  if (!folder) return std::nullopt;
  auto repo = qv_git::Repo::open(fs::path(*folder));
  if (!repo) return std::nullopt;
  auto taken = repo->snapshot(qv_git::snapshot::SnapshotOptions{}, std::nullopt, message);
  if (!taken) return std::nullopt;
  return taken->commit.text();
}

std::optional<seen::Checkout> checkout_of(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  auto repo = qv_git::Repo::open(fs::path(*folder));
  if (!repo) return std::nullopt;
  auto branch = repo->branch();
  auto head = repo->head();
  // Failing to read the branch or the head gives no checkout at all. A head that was read but is
  // empty still gives one, with its head left unset.
  if (!branch || !head) return std::nullopt;
  return seen::Checkout{.branch = std::move(*branch),
                        .head = *head ? std::optional((*head)->text()) : std::nullopt};
}

std::string prompt_text(const Message& prompt) {
  std::string text;
  if (!prompt.is_array()) return text;
  bool first = true;
  for (const Message& block : prompt) {
    if (text_at(block, {"type"}) != "text") continue;
    auto said = text_at(block, {"text"});
    if (!said) continue;
    // The flag, not an empty text, decides on the separator, so an empty first block still counts.
    // Text "a", an image and text "b" give "a", a blank line, then "b".
    if (!first) text += "\n\n";
    text += *said;
    first = false;
  }
  return text;
}

Observer::Observer(Emit emit) : id_(new_id()), emit_(std::move(emit)) {}

Observer& Observer::with_host(std::shared_ptr<Host> host) {
  host_ = std::move(host);
  return *this;
}

// False until the agent's answer to "initialize" has been seen, because the name is known only
// from there.
bool Observer::claude() { return names_claude(peers_.lock()->agent); }

std::optional<std::string> Observer::folder_of(const std::string& session) {
  auto folders = folders_.lock();
  auto found = folders->find(session);
  if (found == folders->end()) return std::nullopt;
  return found->second;
}

// Returns the message to send in place of the given one, or nullopt when nothing was added. The
// request is stored before this returns, so a caller that forwards it afterwards cannot get the
// answer too early. A reused id replaces the entry stored under it.
std::optional<Message> Observer::client_sent(const Message& message) {
  // Notifications, the editor's answers and anything malformed pass unrecorded.
  const Message* method = at_path(message, {"method"});
  auto id = id_of(message);
  if (!method || !method->is_string() || !id) return std::nullopt;
  const Message* given = at_path(message, {"params"});
  const Message& params = given ? *given : kAbsent;
  const std::string& name = method->get_ref<const std::string&>();

  std::optional<Message> answer;
  if (name == "initialize") {
    auto client = name_in(params, "clientInfo");
    peers_.lock()->client = std::move(client);
  } else if (is_session_opening(name)) {
    // What the first snapshot of the session's checkout would find out first
    // about git and the checkout is found out now, while nobody waits for it.
    if (auto cwd = text_at(params, {"cwd"})) {
      // The closure owns its copy of the folder, since the thread can outlive this call. Without
      // the detach, the destructor of the jthread would wait for git; the joinable test is needed
      // because detaching an empty thread throws.
      std::jthread opening = beside([folder = *cwd] { [[maybe_unused]] auto opened = qv_git::Repo::open(folder); });
      if (opening.joinable()) opening.detach();
    }
    if (host_) answer = add_to_session(message, params);
  } else if (name == "session/prompt") {
    answer = start_turn(*id, message, params);
  }
  // The editor's own request, so that its answer is read against what it asked.
  (*pending_.lock())[*id] = message;
  return answer;
}

std::optional<Message> Observer::add_to_session(const Message& message, const Message& params) {
  // Copied so that the lock is not held while the host is asked. The caller has already checked
  // that there is a host.
  Peers peers = *peers_.lock();
  auto cwd = text_at(params, {"cwd"});
  if (!cwd) return std::nullopt;
  auto addons = host_->session(
      SessionAsk{.relay = id_, .cwd = *cwd, .client = peers.client, .agent = peers.agent, .claude = names_claude(peers.agent)});
  if (!addons) return std::nullopt;

  Message rewritten = message;
  Message& into = rewritten["params"];
  Message servers = Message::array();
  // The editor's servers come first and the added ones follow. An "mcpServers" that is no array is
  // replaced by a list of the added ones alone.
  if (const Message* own = at_path(params, {"mcpServers"}); own && own->is_array()) servers = *own;
  for (const auto& server : addons->mcp_servers) {
    // An agent that said it has no MCP over HTTP would refuse the whole session for one such entry.
    bool http = server.is_object() && server.contains("type") && server["type"] == "http";
    // http has three states, and only a plain false drops the entry. An agent that said nothing
    // about it still gets the server.
    if (http && peers.http == false) continue;
    servers.push_back(Message(server));
  }
  into["mcpServers"] = std::move(servers);
  if (addons->meta.is_object()) {
    Message meta = Message::object();
    if (const Message* own = at_path(params, {"_meta"}); own && own->is_object()) meta = *own;
    // The editor's own members win.
    for (const auto& [key, value] : addons->meta.items()) {
      if (!meta.contains(key)) meta[key] = Message(value);
    }
    into["_meta"] = std::move(meta);
  }
  return rewritten;
}

std::optional<Message> Observer::start_turn(const std::string& id, const Message& message, const Message& params) {
  // Without a session id the turn is filed under an empty session. The prompt is still reported;
  // the folder lookup decides whether it gets a snapshot.
  std::string session = text_at(params, {"sessionId"}).value_or("");
  std::string turn = new_id();
  (*turns_.lock())[id] = Turn{.session = session, .turn = turn};
  const Message* prompt = at_path(params, {"prompt"});
  std::string text = prompt_text(prompt ? *prompt : kAbsent);
  std::optional<std::string> folder = folder_of(session);
  // The prompt goes on once both the snapshot and the desktop program's answer are
  // in, and neither needs the other: the question is asked while git works.
  std::optional<Message> answer;
  std::optional<std::string> start;
  std::optional<seen::Checkout> checkout;
  {
    // Declared inside the block so that its destructor joins at the closing brace. The thread
    // writes answer through a reference, and it may be read only after that join.
    std::jthread asking;
    if (host_ && folder) asking = beside([&] { answer = add_to_prompt(message, session); });
    start = snapshot(folder, "relayed turn start");
    checkout = checkout_of(folder);
  }
  // The reported text is the editor's own, taken before any blocks from the host were added.
  // Emitting before the return puts the prompt ahead of the end of its turn, provided the caller
  // forwards the request only afterwards.
  emit_(Observation{seen::Prompt{.relay = id_,
                                 .session = session,
                                 .turn = std::move(turn),
                                 .text = std::move(text),
                                 .snapshot = std::move(start),
                                 .checkout = std::move(checkout)}});
  return answer;
}

std::optional<Message> Observer::add_to_prompt(const Message& message, const std::string& session) {
  if (!host_) return std::nullopt;
  auto folder = folder_of(session);
  if (!folder) return std::nullopt;
  // insert reports true only for the first prompt of a session. The session counts as prompted
  // even if the host then adds nothing.
  bool first = prompted_.lock()->insert(session).second;
  std::optional<std::string> client = peers_.lock()->client;
  auto addons = host_->prompt(PromptAsk{
      .relay = id_, .session = session, .cwd = *folder, .client = std::move(client), .first = first, .claude = claude()});
  if (!addons || addons->blocks.empty()) return std::nullopt;
  const Message* params = at_path(message, {"params"});
  if (!params || !params->is_object()) return std::nullopt;

  Message blocks = Message::array();
  // The added blocks go ahead of the editor's own, whose order is kept.
  for (const std::string& block : addons->blocks) blocks.push_back({{"type", "text"}, {"text", block}});
  if (const Message* own = at_path(*params, {"prompt"}); own && own->is_array()) {
    for (const Message& block : *own) blocks.push_back(block);
  }
  Message rewritten = message;
  rewritten["params"]["prompt"] = std::move(blocks);
  return rewritten;
}

void Observer::agent_sent(const Message& message) {
  const Message* method = at_path(message, {"method"});
  if (method && method->is_string()) {
    // The agent's own request or notification, never an answer, whatever its id.
    const Message* given = at_path(message, {"params"});
    const Message& params = given ? *given : kAbsent;
    std::string session = text_at(params, {"sessionId"}).value_or("");
    if (*method == "fs/write_text_file") {
      std::string path = text_at(params, {"path"}).value_or("");
      auto folder = folder_of(session);
      // A write in a session whose folder is unknown is dropped, as there is no checkout to test
      // the path against.
      if (!folder || !in_checkout(*folder, path)) return;
      emit_(Observation{seen::Write{.relay = id_, .session = std::move(session), .path = std::move(path)}});
    } else if (*method == "session/update") {
      const Message* update = at_path(params, {"update"});
      emit_(Observation{seen::Update{
          .relay = id_, .session = std::move(session), .update = update ? nlohmann::ordered_json(*update) : nullptr}});
    }
    return;
  }
  auto id = id_of(message);
  if (!id) return;
  // Taking the request out makes a second answer with the same id pass without effect. Answers to
  // requests that were never stored end here too.
  std::optional<Message> request = take(pending_, *id);
  if (!request) return;

  const Message* given = at_path(*request, {"params"});
  const Message& params = given ? *given : kAbsent;
  const Message* answered = at_path(message, {"result"});
  const Message& result = answered ? *answered : kAbsent;
  // The reference needs a string here, and client_sent stores only requests whose method is one.
  const std::string& name = (*request)["method"].get_ref<const std::string&>();

  if (name == "initialize") {
    auto agent = name_in(result, "agentInfo");
    const Message* http = at_path(result, {"agentCapabilities", "mcpCapabilities", "http"});
    {
      auto peers = peers_.lock();
      peers->agent = agent;
      // Anything but a boolean is kept as unknown, which add_to_session treats differently from
      // false.
      peers->http = http && http->is_boolean() ? std::optional<bool>(http->get<bool>()) : std::nullopt;
    }
    emit_(Observation{seen::Hello{.relay = id_,
                                  .client = name_in(params, "clientInfo"),
                                  .agent = std::move(agent),
                                  .agent_version = text_at(result, {"agentInfo", "version"})}});
  } else if (is_session_opening(name)) {
    // An error answer still names the session the editor asked to load or resume.
    auto session = text_at(result, {"sessionId"});
    if (!session) session = text_at(params, {"sessionId"});
    auto cwd = text_at(params, {"cwd"});
    if (!session || !cwd) return;
    (*folders_.lock())[*session] = *cwd;
    emit_(Observation{seen::Session{.relay = id_, .session = std::move(*session), .cwd = std::move(*cwd)}});
  } else if (name == "session/prompt") {
    // The turn is missing if end_open_turns has already closed it, and then no second end is
    // reported.
    std::optional<Turn> turn = take(turns_, *id);
    if (!turn) return;
    std::optional<std::string> end = snapshot(folder_of(turn->session), "relayed turn end");
    emit_(Observation{seen::End{.relay = id_,
                                .session = std::move(turn->session),
                                .turn = std::move(turn->turn),
                                .stop_reason = text_at(result, {"stopReason"}),
                                .error = text_at(message, {"error", "message"}),
                                .snapshot = std::move(end),
                                .usage = usage_in(result)}});
  }
}

void Observer::end_open_turns(const std::string& why) {
  // The whole table is moved out under one lock and worked through unlocked, as each snapshot runs
  // git. Answers that come later no longer find these turns.
  std::map<std::string, Turn> open = std::move(*turns_.lock());
  for (auto& [id, turn] : open) {
    std::optional<std::string> end = snapshot(folder_of(turn.session), "relayed turn end");
    emit_(Observation{seen::End{.relay = id_,
                                .session = std::move(turn.session),
                                .turn = std::move(turn.turn),
                                .stop_reason = std::nullopt,
                                .error = why,
                                .snapshot = std::move(end)}});
  }
}

}  // namespace qv_client_core::relay
