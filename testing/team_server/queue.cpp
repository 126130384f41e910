// The merge queues: one per project and target, in the order streams joined
// them; what a computer says happened to a queued stream, sealed into the
// stream as an event of the server's own; and the builder's lease, which
// goes to the author's computer first while it claims and to a helper's
// otherwise. The stand-in decides nothing but the order and the lease.

#include "judge.hpp"
#include "qv_model/cbor.hpp"
#include "qv_model/or_null.hpp"
#include "request_parts.hpp"
#include "server.hpp"

namespace team_server {

using nlohmann::ordered_json;

namespace {

// Stands as author of the events sealed here; queue events name the account that acted in their
// own "by" field.
constexpr const char* kServerAuthor = "team server";

ordered_json or_null(const std::optional<std::string>& text) { return qv_model::or_null<ordered_json>(text); }

// A missing key and a null both come back as nothing. Any other value must already be known to be
// text, since get() throws on another type.
std::optional<std::string> optional_text(const ordered_json& body, const std::string& key) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  return body[key].get<std::string>();
}

// The records are the event model's; it writes neither, as only a server does.
qv_model::Payload queue_payload(const qv_model::Queue& queue) {
  qv_model::Bytes bytes;
  qv_model::cbor::Writer out(bytes);
  auto text = [&](const std::optional<std::string>& value) { value ? out.text(*value) : out.null(); };
  // CBOR states the number of pairs up front, so this must match the ten keys below. An absent
  // value is written as null rather than left out, which keeps the count fixed.
  out.map(10);
  out.text("action"), out.text(queue.action);
  out.text("target"), out.text(queue.target);
  out.text("head"), out.text(queue.head);
  out.text("candidate"), text(queue.candidate);
  out.text("base"), text(queue.base);
  out.text("after"), text(queue.after);
  out.text("branch"), text(queue.branch);
  out.text("reason"), text(queue.reason);
  out.text("by"), text(queue.by);
  out.text("conflict");
  if (!queue.conflict) {
    out.null();
  } else {
    // Again a fixed count, of four pairs; the array of files takes its length from the list, so an
    // empty list is still a valid array.
    out.map(4);
    out.text("files"), out.array(queue.conflict->files.size());
    for (auto& file : queue.conflict->files) out.text(file);
    out.text("target_was"), text(queue.conflict->target_was);
    out.text("with"), text(queue.conflict->with);
    out.text("with_stream"), text(queue.conflict->with_stream);
  }
  return {std::move(bytes)};
}

qv_model::Payload landed_payload(const qv_model::Landed& landed) {
  qv_model::Bytes bytes;
  qv_model::cbor::Writer out(bytes);
  out.map(2);
  out.text("target"), out.text(landed.target);
  out.text("sha"), out.text(landed.sha);
  return {std::move(bytes)};
}

// A conflict as the client writes it: "files" and three texts or nulls.
std::expected<std::optional<qv_model::QueueConflict>, Reply> conflict_of(const ordered_json& body) {
  // Three results are possible: an error reply for a malformed conflict, an empty optional when
  // none was given, or the conflict itself. The caller has to tell the first two apart.
  if (!body.contains("conflict") || body["conflict"].is_null()) return std::nullopt;
  const ordered_json& conflict = body["conflict"];
  if (!conflict.is_object()) return std::unexpected(error_reply(400, "malformed request: `conflict` is not an object"));
  if (auto bad = check(conflict, {{"files", Field::texts},
                                  {"target_was", Field::text_or_null, false},
                                  {"with", Field::text_or_null, false},
                                  {"with_stream", Field::text_or_null, false}}))
    return std::unexpected(*bad);
  return qv_model::QueueConflict{conflict["files"].get<std::vector<std::string>>(),
                                 optional_text(conflict, "target_was"), optional_text(conflict, "with"),
                                 optional_text(conflict, "with_stream")};
}

}  // namespace

ordered_json Server::queue_listing(const std::string& project, const std::string& target,
                                   const std::string& account) const {
  ordered_json entries = ordered_json::array();
  const std::uint64_t now = now_ms();
  // Entries come out in the order of the shared list, so leaving out other projects and targets
  // keeps each queue's own order.
  for (const Queued& entry : queued_) {
    if (entry.project != project || entry.target != target) continue;
    // queue_action finds the stream before it adds an entry, so at() expects it to be there.
    const Stream& stream = team_.streams.at(entry.stream);
    const Account* owner = team_.account(stream.owner);
    ordered_json element = {{"stream", entry.stream}};
    // Who may not read the stream learns only that it is there.
    if (team_.may_read(stream, account)) {
      auto meta = meta_of(stream);
      element["title"] = meta ? meta->title : "";
    }
    element["owner"] = stream.owner;
    element["ownerHandle"] = owner ? ordered_json(owner->handle) : ordered_json(nullptr);
    element["project"] = entry.project;
    element["target"] = entry.target;
    element["head"] = entry.head;
    element["state"] = entry.state;
    element["candidate"] = or_null(entry.candidate);
    element["base"] = or_null(entry.base);
    element["after"] = or_null(entry.after);
    element["branch"] = or_null(entry.branch);
    element["enqueuedMs"] = entry.enqueued_ms;
    std::optional<std::string> worker;
    // A lease that has run out may still be in the map and counts as none: one until 5000 shows
    // its holder at 4999 and null at 5000.
    if (auto lease = leases_.find(entry.stream); lease != leases_.end() && lease->second.until_ms > now)
      if (const Account* holder = team_.account(lease->second.account)) worker = holder->handle;
    element["worker"] = or_null(worker);
    entries.push_back(std::move(element));
  }
  return {{"entries", std::move(entries)}};
}

Reply Server::queue(const Caller& caller, const Request& request) {
  for (const char* key : {"project", "target"})
    if (!request.query.contains(key)) return error_reply(400, std::string("missing query parameter ") + key);
  // A project or target without queued streams gives an empty list, not an error.
  return json_reply(queue_listing(request.query.at("project"), request.query.at("target"), caller.account->id));
}

// Adds one event to the server's own device chain in the stream. It is held first, because the
// append takes it from the back of the stream's events and the announced head has to include it.
void Server::seal_own(const std::string& id, qv_model::Kind kind, const qv_model::Payload& payload) {
  Stream& stream = team_.streams.at(id);
  auto held = next_event(stream, own_device_, kServerAuthor, kind, payload);
  if (!held) {
    std::fprintf(stderr, "team server: %s\n", held.error().c_str());
    return;
  }
  stream.hold(std::move(*held));
  if (auto appended = folder_.append(id, stream.events.back()); !appended)
    std::fprintf(stderr, "team server: %s\n", appended.error().c_str());
  live_.announce(id, stream.head(), readers(stream));
}

Reply Server::queue_action(const Caller& caller, const std::string& id, const Request& request) {
  auto found = team_.streams.find(id);
  if (found == team_.streams.end()) return error_reply(404, "unknown stream " + id);
  if (!team_.may_read(found->second, caller.account->id)) return error_reply(403, "no access to stream " + id);
  auto body = body_object(request);
  if (!body) return body.error();
  if (auto bad = check(*body, {{"action", Field::text}})) return *bad;
  const std::string action = (*body)["action"];
  // A stream stands in at most one queue, so its id alone finds the entry.
  auto entry = std::ranges::find(queued_, id, &Queued::stream);
  const std::string by = caller.account->handle;

  if (action == "enqueue") {
    if (auto bad = check(*body, {{"project", Field::text}, {"target", Field::text}, {"head", Field::text}}))
      return *bad;
    // Only the stream, project, target and head are given; candidate, base, after, branch and
    // state start afresh. Queuing again with a new head therefore drops what was said of the old
    // one.
    Queued joined{id, (*body)["project"], (*body)["target"], (*body)["head"]};
    joined.enqueued_ms = now_ms();
    // Queued again in the same queue it keeps its place; in another it moves to the end of that one.
    if (entry != queued_.end() && entry->project == joined.project && entry->target == joined.target) {
      joined.enqueued_ms = entry->enqueued_ms;
      *entry = joined;
    } else {
      // The old entry goes before the new one is added, so the stream never stands in two queues.
      // If X moves from a queue of X, Y to one holding Z, the queues become Y and Z, X.
      if (entry != queued_.end()) queued_.erase(entry);
      queued_.push_back(joined);
    }
    seal_own(id, qv_model::Kind(qv_model::KnownKind::queue),
             queue_payload({.action = "enqueued", .target = joined.target, .head = joined.head, .by = by}));
    return json_reply(queue_listing(joined.project, joined.target, caller.account->id));
  }
  // Unknown names are turned away before the queue is looked at, so they get 400 even when the
  // stream is not queued. It also means that the last branch below can only be "landed".
  if (action != "candidate" && action != "green" && action != "leave" && action != "landed")
    return error_reply(400, "unknown queue action " + action);
  if (entry == queued_.end()) return error_reply(409, "the stream is not queued");
  // Copied, because leaving and landing erase the entry before the reply lists its queue.
  const std::string project = entry->project, target = entry->target;
  qv_model::Queue told{.target = target, .head = entry->head, .by = by};
  if (action == "candidate") {
    if (auto bad = check(*body, {{"candidate", Field::text},
                                 {"base", Field::text},
                                 {"after", Field::text_or_null},
                                 {"branch", Field::text}}))
      return *bad;
    // The entry changes only after the whole request has passed its check, so a malformed one
    // leaves it as it was.
    entry->state = "building";
    entry->candidate = (*body)["candidate"];
    entry->base = (*body)["base"];
    entry->after = optional_text(*body, "after");
    entry->branch = (*body)["branch"];
    told.action = "candidate";
    told.candidate = entry->candidate, told.base = entry->base, told.after = entry->after, told.branch = entry->branch;
  } else if (action == "green") {
    if (auto bad = check(*body, {{"candidate", Field::text}})) return *bad;
    entry->state = "green";
    entry->candidate = (*body)["candidate"];
    told.action = "green";
    // The stream's queue state is taken whole from the latest event: the candidate's base and branch go along.
    told.candidate = entry->candidate, told.base = entry->base, told.after = entry->after, told.branch = entry->branch;
  } else if (action == "leave") {
    if (auto bad = check(*body, {{"reason", Field::text}})) return *bad;
    // Read before anything is erased: a malformed conflict returns here with the stream still
    // queued.
    auto conflict = conflict_of(*body);
    if (!conflict) return conflict.error();
    told.action = "left";
    told.reason = (*body)["reason"];
    told.conflict = std::move(*conflict);
  } else {
    // The sha is used only after the entry is gone, so it has to be checked now; a bad request
    // must not take the stream out of its queue.
    if (auto bad = check(*body, {{"sha", Field::text}})) return *bad;
  }
  if (action == "leave" || action == "landed") {
    // The lease and the author's claim go with the entry. Otherwise a stream queued again soon
    // after would still be held by the earlier builder, or kept from helpers by the earlier claim.
    queued_.erase(entry);
    leases_.erase(id);
    author_claims_.erase(id);
  }
  if (action == "landed") {
    seal_own(id, qv_model::Kind(qv_model::KnownKind::landed),
             landed_payload({.target = target, .sha = (*body)["sha"].get<std::string>()}));
  } else {
    seal_own(id, qv_model::Kind(qv_model::KnownKind::queue), queue_payload(told));
  }
  return json_reply(queue_listing(project, target, caller.account->id));
}

// Takes a lease or renews it with the same call. It belongs to a device, not an account, so a
// second computer of the same account has to wait like any other.
Reply Server::queue_lease(const Caller& caller, const std::string& id) {
  auto found = team_.streams.find(id);
  if (found == team_.streams.end()) return error_reply(404, "unknown stream " + id);
  if (!team_.may_read(found->second, caller.account->id)) return error_reply(403, "no access to stream " + id);
  if (std::ranges::find(queued_, id, &Queued::stream) == queued_.end())
    return error_reply(409, "the stream is not queued");
  const std::uint64_t now = now_ms();
  const std::string& device = caller.token->device;
  const bool author = caller.account->id == found->second.owner;
  auto held = leases_.find(id);
  // A lease until 5000 can be taken by any device at 5000, but at 4999 only its own device may
  // renew it, unless the author's claim below forbids that.
  bool free = held == leases_.end() || held->second.until_ms <= now || held->second.device == device;
  if (author) {
    // Recorded even while a helper holds the lease, which stops the helper from renewing. With a
    // lease of 1000 ms taken at 0 and the author asking at 400, the helper is refused at 900,
    // since 900 < 1400, and the author gets it at 1000. An author who stops asking loses this
    // preference one lease length after the last call.
    author_claims_[id] = now;
  } else if (auto claimed = author_claims_.find(id);
             claimed != author_claims_.end() && now < claimed->second + options_.queue_lease_ms) {
    free = false;  // the author's computer wants it: a helper neither takes nor renews it meanwhile
  }
  if (free) {
    // The new end counts from now, not from the old end: with 1000 ms, renewing at 700 gives 1700.
    leases_[id] = {device, caller.account->id, now + options_.queue_lease_ms};
    return json_reply({{"mine", true}, {"holder", caller.account->handle}, {"untilMs", leases_[id].until_ms}});
  }
  std::optional<std::string> holder;
  std::uint64_t until = 0;
  // A helper refused a renewal finds its own handle here while its lease still runs. If the lease
  // has run out and only the author's claim stands in the way, the holder is null and the time 0.
  if (held != leases_.end() && held->second.until_ms > now) {
    until = held->second.until_ms;
    if (const Account* account = team_.account(held->second.account)) holder = account->handle;
  }
  return json_reply({{"mine", false}, {"holder", or_null(holder)}, {"untilMs", until}});
}

}  // namespace team_server
