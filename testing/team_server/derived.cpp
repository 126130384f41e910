// What the listing says of a stream, worked out from the events held.

#include "qv_model/payload.hpp"
#include "server.hpp"

namespace team_server {

using nlohmann::ordered_json;

namespace {

// Reads an event as record type R, or gives nothing when the payload is withheld, the kind is
// another one or the payload does not decode. Callers can therefore try one type after another on
// the same event without checking its kind first.
template <class R>
std::optional<R> decoded(const Held& held) {
  if (!held.payload || held.kind != qv_model::kind::name_of(R::KIND)) return std::nullopt;
  auto record = qv_model::from_payload<R>(qv_model::ByteView(*held.payload));
  if (!record) return std::nullopt;  // the server does not judge bodies
  return *record;
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// At most 80 bytes around the match, never cutting a character in two.
std::string snippet(const std::string& text, std::size_t at) {
  // Starts 30 bytes before the match, so a match at byte 100 gives the window 70 to 150. UTF-8
  // continuation bytes have the form 10xxxxxx, which the 0xC0 mask detects. Both ends step
  // backwards over them; as end is computed from the adjusted start, the result can get shorter
  // than 80 bytes but not longer.
  std::size_t start = at > 30 ? at - 30 : 0;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t end = std::min(text.size(), start + 80);
  while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(start, end - start);
}

// The text a person or an agent wrote in the event, for the kinds that are searched.
std::optional<std::string> written(const Held& held) {
  // decoded compares the kind, so at most one of these matches. A comment's body is optional and
  // may itself be empty of a value, in which case there is nothing to search.
  if (auto r = decoded<qv_model::Prompt>(held)) return r->text;
  if (auto r = decoded<qv_model::AgentMessage>(held)) return r->text;
  if (auto r = decoded<qv_model::Comment>(held)) return r->body;
  if (auto r = decoded<qv_model::Chat>(held)) return r->body;
  return std::nullopt;
}

}  // namespace

// The last readable stream_meta in event order wins as a whole: fields of earlier ones are not
// merged in.
std::optional<qv_model::StreamMeta> Server::meta_of(const Stream& stream) {
  std::optional<qv_model::StreamMeta> meta;
  for (auto& held : stream.events)
    if (auto record = decoded<qv_model::StreamMeta>(held)) meta = std::move(*record);
  return meta;
}

// Searches the title, then the owner's handle, then the events in order. The first hit supplies
// kind, snippet and time, and later hits only raise the count. The count is of texts that match,
// not of occurrences: a matching title and two matching chats give kind "title" and count 3,
// however often the words recur in each.
std::optional<Server::Found> Server::find(const Stream& stream, const std::string& words) const {
  std::string wanted = folded(words);
  std::optional<Found> found;
  auto consider = [&](const std::string& kind, const std::string& text, std::uint64_t at_ms) {
    // Both sides are folded before comparing. An empty search string is found at position 0 of any
    // text, so it matches everything considered.
    auto at = folded(text).find(wanted);
    if (at == std::string::npos) return;
    if (!found) found = Found{kind, snippet(text, at), at_ms, 0};
    ++found->count;
  };
  auto meta = meta_of(stream);
  // Title and owner have no event of their own, so their hits carry the time of the last
  // stream_meta, or 0 when there is none.
  std::uint64_t meta_ms = 0;
  for (auto& held : stream.events)
    if (held.kind == "stream_meta") meta_ms = held.wall_ms;
  consider("title", meta ? meta->title : "", meta_ms);
  if (const Account* owner = team_.account(stream.owner)) consider("owner", owner->handle, meta_ms);
  for (auto& held : stream.events)  // withheld payloads are never searched: the server has none
    if (auto text = written(held)) consider(held.kind, *text, held.wall_ms);
  return found;
}

// Collects branch heads, observed commits and authorship strings in one set, so a commit seen both
// as a head and as an observed commit appears once.
std::set<std::string> Server::commits_of(const Stream& stream) {
  std::set<std::string> keys;
  for (auto& held : stream.events) {
    if (auto record = decoded<qv_model::BranchHead>(held)) keys.insert(record->head);
    if (auto record = decoded<qv_model::CommitObserved>(held)) {
      keys.insert(record->sha);
      if (record->identity) keys.insert(record->identity->authorship());
    }
  }
  return keys;
}

// Builds the listing entry as the given account sees it, in one pass over the events. Only the
// review state depends on the reader; the other fields are the same for everyone.
ordered_json Server::remote_stream(const Stream& stream, const std::string& account) const {
  std::optional<qv_model::StreamMeta> meta;
  std::optional<std::string> current;  // the head of the latest branch head
  std::optional<qv_model::Review> review;
  std::uint64_t updated = 0;
  bool landed = false;
  const Account* reader = team_.account(account);
  const Account* owner = team_.account(stream.owner);
  for (auto& held : stream.events) {
    // Takes the highest wall time rather than the last one, so an event with an earlier clock
    // cannot move the stream back.
    updated = std::max(updated, held.wall_ms);
    if (held.kind == "landed") landed = true;
    // A stream landed straight from its author's computer says so itself.
    if (auto record = decoded<qv_model::LandIntent>(held)) landed = landed || record->state == "landed";
    if (auto record = decoded<qv_model::StreamMeta>(held)) meta = std::move(*record);
    if (auto record = decoded<qv_model::BranchHead>(held)) current = record->head;
    // Events name their author by handle while members and owner are account ids, hence the lookup
    // of reader. Its latest readable review replaces earlier ones.
    if (reader && held.author == reader->handle)
      if (auto record = decoded<qv_model::Review>(held)) review = std::move(*record);
  }
  bool member = std::ranges::find(stream.members, account) != stream.members.end();
  ordered_json state = nullptr;
  // Stays null for the owner and for anyone who is not a member, as no review is expected of them.
  if (member && stream.owner != account) {
    state = "needs_you";
    // A review counts only for the head it was made on. After an approval of head A, a new branch
    // head B brings the state back to needs_you. A verdict other than the two below also leaves it
    // there.
    if (review && current && review->head == *current) {
      if (review->verdict == "approve") state = "approved";
      else if (review->verdict == "request_changes") state = "changes_requested";
    }
  }
  return {{"id", stream.id},
          {"title", meta ? meta->title : ""},
          {"project", meta ? text_or_null(meta->project) : nullptr},
          {"head", stream.head()},
          {"updatedMs", updated},
          {"owner", stream.owner},
          {"ownerHandle", owner ? ordered_json(owner->handle) : ordered_json(nullptr)},
          {"visibility", stream.visibility},
          {"members", stream.members},
          {"branch", meta ? text_or_null(meta->branch) : nullptr},
          {"target", meta ? text_or_null(meta->target) : nullptr},
          {"landed", landed},
          {"review", state},
          {"hidden", false}};
}

}  // namespace team_server
