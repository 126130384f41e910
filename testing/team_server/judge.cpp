/*
 * Judges a pushed event against the chain its device already has in the stream, and builds new
 * events that follow the same chain rules. Judging goes from decoding through identity to the
 * chain and returns at the first failure, so later checks lean on earlier ones. Nothing here
 * changes the stream: the caller must hold an accepted or newly sealed event before it asks about
 * the next one, or both would claim the same place in the chain.
 */
#include "judge.hpp"

#include <sodium.h>

#include "qv_model/payload.hpp"

namespace team_server {

std::optional<qv_model::Bytes> from_base64(const std::string& text) {
  // Four characters carry at most three bytes, and the extra three cover a length that is no
  // multiple of four: 10 characters get 10 / 4 * 3 + 3 = 9 bytes of room. The decoder reports the
  // true length for the resize below.
  qv_model::Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters to skip and no end pointer: the whole text must be base64,
  // and libsodium refuses set bits left over in the last character.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::string to_base64(const qv_model::Bytes& bytes) {
  // The length libsodium gives counts the closing NUL: three bytes need 5, and dropping the last
  // character leaves the 4 of the text.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

namespace {

Verdict reject(std::string id, std::string code, std::string message) {
  return {Verdict::Outcome::rejected, std::move(id), std::move(code), std::move(message), std::nullopt};
}

// Events recorded before a sign-in carry the computer's local user name as
// their author; the name this device declared at a sign-in stands for the
// account, as long as it is no other account's handle.
bool author_is(const Team& team, const Token& pusher, const std::string& author) {
  const Account* account = team.account(pusher.account);
  if (account && account->handle == author) return true;
  // This comes before the local names, so a device that declared the name "ana" still cannot write
  // as "ana" while that is another account's handle.
  if (const Account* other = team.by_handle(author); other && other->id != pusher.account) return false;
  // Every token of this account on this device counts, not just the one the push came with, so a
  // name declared at another sign-in there is accepted too.
  for (auto& token : team.tokens)
    if (token.account == pusher.account && token.device == pusher.device && token.local_name == author) return true;
  return false;
}

}  // namespace

Verdict judge(const Team& team, const std::string& stream_id, const Stream* stream, const Token& pusher,
              const nlohmann::ordered_json& element) {
  auto header_bytes = from_base64(element["header"].get<std::string>());
  if (!header_bytes) return reject("", "malformed", "header is not base64");
  std::optional<qv_model::Bytes> payload;
  if (element.contains("payload") && element["payload"].is_string()) {
    payload = from_base64(element["payload"].get<std::string>());
    // No event has been decoded yet, so the verdict names it by the hash of the header bytes as
    // they came.
    if (!payload) return reject(qv_model::Hash32::of(*header_bytes).to_hex(), "malformed", "payload is not base64");
  }
  auto event = qv_model::Event::from_bytes(*header_bytes);
  if (!event) return reject(qv_model::Hash32::of(*header_bytes).to_hex(), "malformed",
                            "undecodable header: " + event.error().text());
  const auto& header = event->header();
  std::string id = event->id().to_hex();
  std::string device = header.device.to_string();
  if (header.stream.to_string() != stream_id)
    return reject(id, "wrong_stream", "event of stream " + header.stream.to_string() + " pushed to " + stream_id);
  if (device != pusher.device) return reject(id, "wrong_device", "this token belongs to device " + pusher.device);
  if (!author_is(team, pusher, header.author))
    return reject(id, "wrong_author", "author " + header.author + " is not this account");
  if (header.kind.is(qv_model::KnownKind::queue) || header.kind.is(qv_model::KnownKind::landed))
    return reject(id, "server_only", std::string(header.kind.as_str()) + " events are written by the server");
  // A header may come without its payload; only a payload that was sent is compared.
  if (payload && !qv_model::Payload{*payload}.matches(header))
    return reject(id, "payload_mismatch", "payload does not match its header");
  // Tested ahead of the chain, where 0 <= held would report a fork instead.
  if (header.device_seq == 0) return reject(id, "malformed", "device sequence numbers start at 1");
  // Must precede the fork test. With three events held, pushing event 2 again is a duplicate,
  // while a different event numbered 2 is a fork.
  if (stream && stream->ids.contains(id)) return {Verdict::Outcome::duplicate, id, "", "", std::nullopt};
  const std::vector<std::size_t>* chain = nullptr;
  if (stream) {
    if (auto found = stream->by_device.find(device); found != stream->by_device.end()) chain = &found->second;
  }
  // A device's events are numbered from 1 without gaps, so the chain's length is also its last
  // number.
  std::uint64_t held = chain ? chain->size() : 0;
  if (header.device_seq <= held)
    return reject(id, "fork", "device " + device + " already has event " + std::to_string(header.device_seq));
  if (header.device_seq > held + 1)
    return reject(id, "gap", "device " + device + " has events up to " + std::to_string(held) + "; this is " +
                                 std::to_string(header.device_seq));
  // The number is exactly held + 1 here. Beyond 1 that means held is at least 1, so stream and
  // chain are both set: event 4 is compared with the event at (*chain)[2].
  bool linked = header.device_seq == 1
                    ? !header.prev
                    : header.prev && header.prev->to_hex() == stream->events[(*chain)[held - 1]].id;
  if (!linked)
    return reject(id, "bad_prev", "prev does not name event " + std::to_string(header.device_seq - 1) +
                                      " of device " + device);
  Held accepted{0,
                id,
                device,
                header.device_seq,
                header.author,
                std::string(header.kind.as_str()),
                header.hlc.wall_ms,
                std::move(*header_bytes),
                std::move(payload)};
  return {Verdict::Outcome::accepted, id, "", "", std::move(accepted)};
}

std::expected<Held, std::string> next_event(const Stream& stream, const std::string& device, const std::string& author,
                                            qv_model::Kind kind, const qv_model::Payload& payload) {
  auto stream_id = qv_model::StreamId::parse(stream.id);
  auto device_id = qv_model::DeviceId::parse(device);
  if (!stream_id || !device_id) return std::unexpected("not a stream and device: " + stream.id + ", " + device);
  qv_model::Header header;
  header.stream = *stream_id;
  header.device = *device_id;
  std::uint64_t held = 0, wall = now_ms();
  if (auto chain = stream.by_device.find(device); chain != stream.by_device.end()) {
    held = chain->second.size();
    header.prev = qv_model::Event::from_bytes(stream.events[chain->second.back()].header)->id();
  }
  // Takes the latest time among all devices' events, not just this one's: with the clock at 1000
  // and an event held at 1500, the new event gets 1500.
  for (auto& event : stream.events) wall = std::max(wall, event.wall_ms);
  header.device_seq = held + 1;
  header.hlc = {wall, 0};
  header.author = author;
  header.kind = kind;
  header.txn = qv_model::TxnId::new_();
  header.payload_hash = payload.hash();
  header.payload_len = payload.bytes.size();
  auto event = qv_model::Event::seal(header);
  if (!event) return std::unexpected(event.error().text());
  return Held{0, event->id().to_hex(), device, header.device_seq, author, std::string(kind.as_str()), wall,
              event->bytes(), payload.bytes};
}

}  // namespace team_server
