// The test controls: what a test may make the stand-in do that no team
// server would, and what it may read of it without a program's libraries.

#include <set>

#include "judge.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/strict_json.hpp"
#include "server.hpp"

namespace team_server {

using nlohmann::ordered_json;

namespace {

// An absent account or device is written as an explicit null, so each entry carries the same eight
// keys.
ordered_json logged_json(const Logged& logged) {
  return {{"seq", logged.seq},
          {"atMs", logged.at_ms},
          {"method", logged.method},
          {"path", logged.path},
          {"token", logged.token},
          {"account", logged.account ? ordered_json(*logged.account) : ordered_json(nullptr)},
          {"device", logged.device ? ordered_json(*logged.device) : ordered_json(nullptr)},
          {"status", logged.status}};
}

// Reads one scripted answer from a control's body. method and path are required: at() throws when
// one is missing, and the catch below turns that, like a value of the wrong type, into the error
// text that control() answers with 400. The optional keys are tested with contains first, because
// operator[] on a const object must not be given a missing key.
std::expected<Scripted, std::string> scripted_from(const ordered_json& body) {
  try {
    Scripted scripted;
    scripted.method = body.at("method");
    scripted.path = body.at("path");
    if (body.contains("query")) scripted.query = body["query"];
    scripted.reply.status = body.value("status", 200);
    scripted.reply.body = body.value("body", std::string());
    // The three ways to give a body run in this order, and a later one replaces an earlier:
    // bodyBase64 wins over body, and fill wins over both.
    if (body.contains("bodyBase64")) {
      auto bytes = from_base64(body["bodyBase64"]);
      if (!bytes) return std::unexpected("bodyBase64 is not base64");
      scripted.reply.body.assign(bytes->begin(), bytes->end());
    }
    // Builds a large body from a short description. With size 10, prefix "ab" and suffix "c",
    // seven filler bytes go between them, so the result is exactly 10 bytes long.
    if (body.contains("fill")) {
      auto& fill = body["fill"];
      std::string prefix = fill.value("prefix", ""), suffix = fill.value("suffix", ""), byte = fill.value("byte", " ");
      std::size_t size = fill.at("size");
      // The sizes are unsigned, so this must come before the subtraction below, which would wrap
      // to a huge length if prefix and suffix were longer than size. The filler is one byte, not
      // one character: a multi-byte UTF-8 character is refused.
      if (byte.size() != 1 || prefix.size() + suffix.size() > size) return std::unexpected("fill does not fit");
      scripted.reply.body = prefix + std::string(size - prefix.size() - suffix.size(), byte[0]) + suffix;
    }
    scripted.reply.content_type = body.value("contentType", std::string("application/json; charset=utf-8"));
    if (body.contains("headers"))
      for (auto& [name, value] : body["headers"].items()) scripted.reply.headers.emplace_back(name, value);
    // Stays unset when the key is absent, which differs from 0: a reply cut after 0 bytes still
    // sends its head and announces its full length.
    if (body.contains("cutAfter")) scripted.reply.cut_after = body["cutAfter"].get<std::size_t>();
    scripted.reply.close = body.value("close", false);
    scripted.delay = std::chrono::milliseconds(body.value("delayMs", 0));
    scripted.times = body.value("times", 1u);
    if (scripted.times == 0) return std::unexpected("times must be at least 1");
    return scripted;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(error.what());
  }
}

// The record a third person's event holds, from its JSON form.
std::expected<qv_model::Payload, std::string> record_payload(const std::string& kind, const ordered_json& r) {
  auto text = [&](const char* key) { return r.value(key, std::string()); };
  // An absent key and an explicit null both mean no value, whereas an empty string is kept as a
  // value.
  auto optional = [&](const char* key) -> std::optional<std::string> {
    if (!r.contains(key) || r[key].is_null()) return std::nullopt;
    return r[key].get<std::string>();
  };
  // Only a starting value: each known kind overwrites it, and an unknown kind returns before it is
  // looked at.
  std::expected<qv_model::Payload, qv_model::CodecError> payload = std::unexpected(qv_model::CodecError::encode(""));
  if (kind == "chat") {
    payload = qv_model::to_payload(qv_model::Chat{text("body"), std::nullopt});
  } else if (kind == "review") {
    payload = qv_model::to_payload(
        qv_model::Review{text("review_id"), text("verdict"), text("fingerprint"), text("head"), optional("note")});
  } else if (kind == "agent_request") {
    payload = qv_model::to_payload(
        qv_model::AgentRequest{text("request_id"), text("op"), text("intent"), text("text"), optional("comment")});
  } else if (kind == "comment") {
    qv_model::Comment comment{text("comment_id"), text("op"), optional("body"), std::nullopt, optional("parent")};
    // An anchor that is null or not an object leaves the comment without one. Inside an anchor,
    // side falls back to "new" and line to 0.
    if (r.contains("anchor") && r["anchor"].is_object()) {
      auto& a = r["anchor"];
      comment.anchor = qv_model::CommentAnchor{a.value("path", ""), a.value("side", "new"), a.value("line", 0u),
                                               a.value("line_text", ""), std::nullopt, std::nullopt, std::nullopt};
    }
    payload = qv_model::to_payload(comment);
  } else {
    return std::unexpected("a third person seals comment, chat, review or agent_request, not " + kind);
  }
  if (!payload) return std::unexpected(payload.error().text());
  return *payload;
}

}  // namespace

// Dispatches on path and method together, so a known path with the wrong method falls through to
// the final 404. An empty body counts as an empty object, which lets the branches read their
// defaults with value() and makes the body optional.
Reply Server::control(const Request& request) {
  ordered_json body = ordered_json::object();
  if (!request.body.empty()) {
    auto parsed = qv_model::strict_json::parse(request.body);
    if (!parsed || !parsed->is_object()) return error_reply(400, "a control takes a JSON object");
    body = std::move(*parsed);
  }
  const std::string& path = request.path;
  // Taken after parsing and held until the return, so each control sees and changes the state in
  // one step. The calls to persist, take and live_ below therefore all run with the lock held.
  std::lock_guard guard(lock_);
  if (path == "/control/log" && request.method == "GET") {
    std::uint64_t since = 0;
    // since is inclusive: with entries 3, 4 and 5 logged, since=4 returns 4 and 5. Without it the
    // whole log is returned.
    if (auto found = request.query.find("since"); found != request.query.end()) since = std::stoull(found->second);
    ordered_json entries = ordered_json::array();
    for (auto& logged : log_)
      if (logged.seq >= since) entries.push_back(logged_json(logged));
    return json_reply({{"next", next_seq_}, {"entries", std::move(entries)}});
  }
  if (path == "/control/accounts" && request.method == "GET") {
    ordered_json accounts = ordered_json::array();
    for (auto& account : team_.accounts) {
      ordered_json entry = account_view(account);
      entry["tokens"] = ordered_json::array();
      for (auto& token : team_.tokens)
        if (token.account == account.id)
          entry["tokens"].push_back({{"token", token.token}, {"device", token.device}, {"label", token.label},
                                     {"localName", token.local_name}, {"revoked", token.revoked}});
      accounts.push_back(std::move(entry));
    }
    return json_reply({{"accounts", std::move(accounts)}});
  }
  // Takes a handle, a token or both. An unknown handle is refused before anything changes, while
  // an unknown token just revokes nothing and answers 0.
  if (path == "/control/revoke" && request.method == "POST") {
    std::string handle = body.value("handle", ""), token = body.value("token", "");
    const Account* account = handle.empty() ? nullptr : team_.by_handle(handle);
    if (!handle.empty() && !account) return error_reply(404, "unknown handle " + handle);
    unsigned revoked = 0;
    std::set<std::string> closing;
    for (auto& held : team_.tokens) {
      if ((account && held.account == account->id) || (!token.empty() && held.token == token)) {
        // Tokens that were already revoked are not counted but still go into closing, so
        // connections left on them are dropped too. An account with three tokens, one of them
        // revoked earlier, answers 2 while three tokens are passed to drop_tokens.
        revoked += held.revoked ? 0 : 1;
        held.revoked = true;
        closing.insert(held.token);
      }
    }
    persist();
    live_.drop_tokens(closing);
    return json_reply({{"revoked", revoked}});
  }
  if (path == "/control/script" && request.method == "POST") {
    auto scripted = scripted_from(body);
    if (!scripted) return error_reply(400, scripted.error());
    scripted_.push_back(std::move(*scripted));
    return json_reply(ordered_json::object());
  }
  if (path == "/control/hold" && request.method == "POST") {
    auto ms = body.value("ms", 0);
    // The hold is stored as a deadline on the steady clock, so a change of the system time cannot
    // stretch or shorten it. With the default of 0 ms the deadline is the present moment.
    holds_.push_back({body.value("prefix", std::string("/v1/")),
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
    return json_reply(ordered_json::object());
  }
  if (path == "/control/person" && request.method == "POST") {
    Account person{new_uuid(), body.value("email", ""), body.value("handle", ""), body.value("name", ""),
                   false, false, ""};
    // Handles are how the seal and revoke controls find a person, so an empty one is refused with
    // the same 409 as a duplicate.
    if (person.handle.empty() || team_.by_handle(person.handle)) return error_reply(409, "handle already taken");
    auto hash = hash_password(random_hex(16));  // nobody signs in as the third person
    if (!hash) return error_reply(500, hash.error());
    person.password_hash = *hash;
    Token token{random_hex(32), person.id, new_uuid(), person.handle, "stand-in", now_ms(), false};
    team_.accounts.push_back(person);
    team_.tokens.push_back(token);
    persist();
    return json_reply({{"id", person.id}, {"device", token.device}, {"token", token.token}});
  }
  // Writes an event in the name of a person made by /control/person. The checks go from person to
  // stream to access to record, and the event is built only after all of them pass.
  if (path == "/control/seal" && request.method == "POST") {
    const Account* person = team_.by_handle(body.value("handle", ""));
    const Token* token = nullptr;
    // An account whose tokens all carry other labels ends up with no token and gets the 404, so
    // this control cannot write for ordinary accounts. The pointer refers into team_.tokens and is
    // good only while the lock is held.
    for (auto& held : team_.tokens)
      if (person && held.account == person->id && held.label == "stand-in") token = &held;
    if (!token) return error_reply(404, "no third person " + body.value("handle", ""));
    auto stream_id = qv_model::StreamId::parse(body.value("stream", ""));
    // A stream id that does not parse is mapped to end(), so it gets the same 404 as a well-formed
    // id that is not held.
    auto found = stream_id ? team_.streams.find(stream_id->to_string()) : team_.streams.end();
    if (found == team_.streams.end()) return error_reply(404, "unknown stream " + body.value("stream", ""));
    if (!team_.may_read(found->second, person->id)) return error_reply(403, "no access to stream " + found->first);
    auto payload = record_payload(body.value("kind", ""), body.value("record", ordered_json::object()));
    if (!payload) return error_reply(400, payload.error());
    auto sealed = next_event(found->second, token->device, person->handle,
                             qv_model::Kind::from_name(body.value("kind", "")), *payload);
    if (!sealed) return error_reply(500, sealed.error());
    ordered_json element = {{"header", to_base64(sealed->header)}, {"payload", to_base64(*sealed->payload)}};
    // The sealed event goes to take as an array of one element with header and payload in base64,
    // under the person's own token. Its answer is passed back under "push", next to the event's
    // id.
    auto reply = take(Caller{token, person}, found->first, ordered_json::array({element}));
    return json_reply({{"id", sealed->id}, {"push", std::move(reply)}});
  }
  if (path.starts_with("/control/streams/") && request.method == "GET") {
    // 17 is the length of "/control/streams/"; what follows is looked up as the stream id without
    // being parsed.
    auto found = team_.streams.find(path.substr(17));
    if (found == team_.streams.end()) return error_reply(404, "unknown stream " + path.substr(17));
    const Stream& stream = found->second;
    ordered_json events = ordered_json::array();
    // Lists what identifies each event but not its payload; withheld is true when the server holds
    // none for it.
    for (auto& held : stream.events)
      events.push_back({{"serverSeq", held.server_seq}, {"id", held.id}, {"device", held.device},
                        {"deviceSeq", held.device_seq}, {"author", held.author}, {"kind", held.kind},
                        {"withheld", !held.payload.has_value()}});
    return json_reply({{"owner", stream.owner}, {"visibility", stream.visibility}, {"members", stream.members},
                       {"events", std::move(events)}});
  }
  // drop, refuseNext and send are independent and run in this order, so one request can combine
  // them. A send with bad base64 answers 400 after the first two have already taken effect.
  if (path == "/control/live" && request.method == "POST") {
    if (body.value("drop", false)) live_.drop_all();
    if (body.contains("refuseNext")) live_.refuse_next(body["refuseNext"].get<unsigned>());
    if (body.contains("send")) {
      auto& send = body["send"];
      Live::Frame frame;
      std::optional<qv_model::Bytes> bytes;
      // The first matching key decides: text, then base64, then ping, then repeat. If both base64
      // keys are given, rawBase64 wins. text and repeat leave the frame's type at its default.
      if (send.contains("text")) {
        frame.bytes = send["text"];
      } else if (send.contains("binaryBase64") || send.contains("rawBase64")) {
        bool raw = send.contains("rawBase64");
        frame.type = raw ? Live::Frame::Type::raw : Live::Frame::Type::binary;
        bytes = from_base64(send[raw ? "rawBase64" : "binaryBase64"]);
        if (!bytes) return error_reply(400, "not base64");
        frame.bytes.assign(bytes->begin(), bytes->end());
      } else if (send.value("ping", false)) {
        frame.type = Live::Frame::Type::ping;
      } else if (send.contains("repeat")) {  // a long text without sending it in the control
        // Only the first byte of "byte" is used: size 5 with "ab" gives "aaaaa".
        frame.bytes = std::string(send["repeat"]["size"].get<std::size_t>(), send["repeat"].value("byte", "x")[0]);
      }
      live_.send(std::move(frame));
    }
    return json_reply(ordered_json::object());
  }
  return error_reply(404, "no such control");
}

}  // namespace team_server
