// What the listing says of a stream, worked out from the events held.

#include "qv_model/payload.hpp"
#include "server.hpp"

namespace team_server {

using nlohmann::ordered_json;

namespace {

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

}  // namespace

ordered_json Server::remote_stream(const Stream& stream, const std::string& account) const {
  std::optional<qv_model::StreamMeta> meta;
  std::optional<std::string> current;  // the head of the latest branch head
  std::optional<qv_model::Review> review;
  std::uint64_t updated = 0;
  bool landed = false;
  const Account* reader = team_.account(account);
  const Account* owner = team_.account(stream.owner);
  for (auto& held : stream.events) {
    updated = std::max(updated, held.wall_ms);
    if (held.kind == "landed") landed = true;
    if (auto record = decoded<qv_model::StreamMeta>(held)) meta = std::move(*record);
    if (auto record = decoded<qv_model::BranchHead>(held)) current = record->head;
    if (reader && held.author == reader->handle)
      if (auto record = decoded<qv_model::Review>(held)) review = std::move(*record);
  }
  bool member = std::ranges::find(stream.members, account) != stream.members.end();
  ordered_json state = nullptr;
  if (member && stream.owner != account) {
    state = "needs_you";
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
