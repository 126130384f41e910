/*
 * Holds the team's state in memory and moves it to and from a data folder. The folder has two
 * kinds of file: team.json, rewritten whole by each save, and one file of binary records per
 * stream, which append only lengthens. Loading reads team.json first and then replays each
 * stream's records through the same hold that numbers and indexes an event. So the indexes are
 * never stored, and the order of the records decides the numbering. The lookups are plain scans
 * that hand out pointers into the team's own vectors. No lock is taken here, so callers must keep
 * readers and writers apart.
 */
#include "team.hpp"

#include <argon2.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv_model/strict_json.hpp"

namespace team_server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Numbers the event and enters it in both indexes. The steps before the push_back rely on
// events.size() still being the new event's index. With 4 events held, a device's event 3 arriving
// after only its event 1 gets server_seq 5; the chain grows to 3 slots, slot 1 keeps SIZE_MAX as a
// gap and slot 2 holds index 4. device_seq counts from 1, and duplicates are not looked for here,
// so a caller checks ids first.
void Stream::hold(Held held) {
  held.server_seq = events.size() + 1;
  auto& chain = by_device[held.device];
  if (chain.size() < held.device_seq) chain.resize(held.device_seq, SIZE_MAX);
  chain[held.device_seq - 1] = events.size();
  ids.insert(held.id);
  events.push_back(std::move(held));
}

std::string folded(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Folding maps one byte to one byte, so texts of different size can't be equal, and the size check
// also keeps b[i] in range.
bool equal_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The pointer leads into the accounts vector: adding or removing an account may leave it dangling,
// so don't keep it across such a change. Null means no such account.
const Account* Team::account(const std::string& id) const {
  for (auto& account : accounts)
    if (account.id == id) return &account;
  return nullptr;
}

const Account* Team::by_handle(const std::string& handle) const {
  for (auto& account : accounts)
    if (equal_folded(account.handle, handle)) return &account;
  return nullptr;
}

// The first loop goes through every account before any handle is tried, so an address wins over
// another account's handle with the same text.
const Account* Team::by_login(const std::string& login) const {
  for (auto& account : accounts)
    if (equal_folded(account.email, login)) return &account;
  return by_handle(login);
}

// sodium_memcmp takes one length for both texts, hence the size check before it; its time doesn't
// depend on where the bytes differ. A revoked token is found as well, so the caller has to look at
// revoked itself.
const Token* Team::token(const std::string& text) const {
  for (auto& token : tokens)
    if (token.token.size() == text.size() && sodium_memcmp(token.token.data(), text.data(), text.size()) == 0)
      return &token;
  return nullptr;
}

bool Team::may_read(const Stream& stream, const std::string& account) const {
  if (stream.owner == account || stream.visibility == "team") return true;
  for (auto& member : stream.members)
    if (member == account) return true;
  return false;
}

// Wall-clock time since the Unix epoch, which may step backwards when the system clock is set.
std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex ends its text with a zero byte and needs room for it: 32 bytes take a buffer of
  // 65, and pop_back leaves 64 digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

std::string new_uuid() {
  qv_model::Uuid uuid;
  randombytes_buf(uuid.bytes.data(), uuid.bytes.size());
  // The top four bits carry the version and the top two bits of byte 8 the variant, the rest stays
  // random: 0xff becomes 0x4f here and 0xbf below.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return uuid.to_string();
}

// Cheap parameters: the stand-in hashes a password per sign-up, and tests sign up often.
constexpr std::uint32_t kPasses = 1, kMemoryKiB = 4096, kLanes = 1, kHashBytes = 32, kSaltBytes = 16;

// A fresh salt each time gives the same password a different text on every call. Salt and
// parameters are part of that text, so hashes already stored still verify after the constants
// change.
std::expected<std::string, std::string> hash_password(const std::string& password) {
  unsigned char salt[kSaltBytes];
  randombytes_buf(salt, sizeof salt);
  std::size_t length = argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id);
  std::string encoded(length, '\0');
  int result = argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, password.data(), password.size(), salt, sizeof salt,
                                     kHashBytes, encoded.data(), encoded.size());
  if (result != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(result)));
  // The length from argon2_encodedlen counts the closing zero byte, which must not end up in the
  // stored string.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

// Anything but ARGON2_OK is false, so a hash that can't be decoded counts as a wrong password.
bool verify_password(const std::string& hash, const std::string& password) {
  return argon2id_verify(hash.c_str(), password.data(), password.size()) == ARGON2_OK;
}

// Leaves the password hash out. The keys keep the order written here, and the account tests
// compare that order as text.
ordered_json account_view(const Account& account) {
  return {{"id", account.id},       {"email", account.email}, {"handle", account.handle},
          {"name", account.name},   {"admin", account.admin}, {"disabled", account.disabled}};
}

// The data folder

bool Folder::has_team() const { return fs::exists(root_ / "team.json"); }

namespace {

// Only a file that can't be opened is an error; an empty one gives an empty text.
std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies the value's bytes in the machine's own byte order, so T must be a plain number and the
// files suit machines of the same order.
template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

// When the bytes are too few, the length has already been taken off the view. The caller must
// therefore note where a record starts before reading it.
bool take_bytes(std::string_view& in, qv_model::Bytes& bytes) {
  std::uint32_t length = 0;
  if (!take(in, length) || in.size() < length) return false;
  bytes.assign(in.begin(), in.begin() + length);
  in.remove_prefix(length);
  return true;
}

}  // namespace

// Any field of the wrong type in team.json throws in its conversion and comes back as an error,
// never as half a team. The braces below fill the structs by position, so changing the order of
// fields in the header means changing them here too.
std::expected<Team, std::string> Folder::load() const {
  auto text = read_file(root_ / "team.json");
  if (!text) return std::unexpected(text.error());
  auto json = qv_model::strict_json::parse(*text);
  if (!json) return std::unexpected("team.json: " + json.error());
  Team team;
  try {
    team.invite_code = (*json)["invite"];
    team.next_order = (*json)["nextOrder"];
    for (auto& a : (*json)["accounts"])
      team.accounts.push_back({a["id"], a["email"], a["handle"], a["name"], a["admin"], a["disabled"], a["hash"]});
    for (auto& t : (*json)["tokens"])
      team.tokens.push_back({t["token"], t["account"], t["device"], t["localName"], t["label"], t["issuedMs"],
                             t["revoked"], t["lastUsedMs"]});
    for (auto& g : (*json)["groups"])
      team.groups.push_back({g["id"], g["name"], g["description"], g["members"].get<std::vector<std::string>>()});
    for (auto& l : (*json)["links"])
      team.links.push_back({l["id"], l["kind"], l["note"], l["token"], l["account"], l["expiresMs"], l["used"]});
    for (auto& s : (*json)["streams"]) {
      Stream stream;
      stream.id = s["id"];
      stream.owner = s["owner"];
      stream.visibility = s["visibility"];
      stream.members = s["members"].get<std::vector<std::string>>();
      stream.created_order = s["order"];
      team.streams.emplace(stream.id, std::move(stream));
    }
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("team.json: ") + error.what());
  }
  for (auto& [id, stream] : team.streams) {
    fs::path file = root_ / "streams" / (id + ".events");
    auto events = read_file(file);
    // A stream without an events file simply has no events.
    if (!events) continue;
    std::string_view in = *events;
    while (!in.empty()) {
      std::size_t good = events->size() - in.size();
      // Read only to step over it: hold numbers the events again from their place in the file.
      std::uint64_t seq = 0;
      Held held;
      std::uint8_t has = 0;
      std::uint32_t none = 0;
      // A record without a payload still carries a length after the flag, so both branches read
      // four bytes there.
      bool whole = take(in, seq) && take_bytes(in, held.header) && take(in, has) &&
                   (has ? take_bytes(in, held.payload.emplace()) : take(in, none));
      auto event = whole ? qv_model::Event::from_bytes(held.header) : std::unexpected(qv_model::CodecError::decode(""));
      if (!event) {
        // A record cut off by a server that was killed while writing it: its
        // push was never answered, so the pusher sends it again.
        std::error_code ec;
        // Cutting back to the last whole record lets the next append start on a record boundary.
        // With whole records up to byte 420 of 500, the file ends at 420.
        fs::resize_file(file, good, ec);
        break;
      }
      auto& header = event->header();
      // Only header and payload are stored; everything else is worked out from the header again.
      held.id = event->id().to_hex();
      held.device = header.device.to_string();
      held.device_seq = header.device_seq;
      held.author = header.author;
      held.kind = std::string(header.kind.as_str());
      held.wall_ms = header.hlc.wall_ms;
      stream.hold(std::move(held));
    }
  }
  return team;
}

// Events are not part of this: append writes them.
std::expected<void, std::string> Folder::save(const Team& team) const {
  ordered_json json = {{"invite", team.invite_code}, {"nextOrder", team.next_order}};
  json["accounts"] = ordered_json::array();
  for (auto& a : team.accounts)
    json["accounts"].push_back({{"id", a.id}, {"email", a.email}, {"handle", a.handle}, {"name", a.name},
                                {"admin", a.admin}, {"disabled", a.disabled}, {"hash", a.password_hash}});
  json["tokens"] = ordered_json::array();
  for (auto& t : team.tokens)
    json["tokens"].push_back({{"token", t.token}, {"account", t.account}, {"device", t.device},
                              {"localName", t.local_name}, {"label", t.label}, {"issuedMs", t.issued_ms},
                              {"revoked", t.revoked}, {"lastUsedMs", t.last_used_ms}});
  json["groups"] = ordered_json::array();
  for (auto& g : team.groups)
    json["groups"].push_back({{"id", g.id}, {"name", g.name}, {"description", g.description}, {"members", g.members}});
  json["links"] = ordered_json::array();
  for (auto& l : team.links)
    json["links"].push_back({{"id", l.id}, {"kind", l.kind}, {"note", l.note}, {"token", l.token},
                             {"account", l.account}, {"expiresMs", l.expires_ms}, {"used", l.used}});
  json["streams"] = ordered_json::array();
  for (auto& [id, s] : team.streams)
    json["streams"].push_back({{"id", id}, {"owner", s.owner}, {"visibility", s.visibility},
                               {"members", s.members}, {"order", s.created_order}});
  std::error_code ec;
  fs::create_directories(root_, ec);
  auto temporary = root_ / "team.json.new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Bytes that aren't valid UTF-8 are replaced, where the default handler would throw.
    out << json.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    // Also catches a folder or file that could not be made, as the stream has then failed already.
    // The block closes the file before the rename.
    if (!out.flush()) return std::unexpected("cannot write " + temporary.string());
  }
  fs::rename(temporary, root_ / "team.json", ec);
  if (ec) return std::unexpected("cannot write team.json: " + ec.message());
  return {};
}

// Writes the fields in the order load takes them: number, header length, header, flag, payload
// length, payload. A header of 100 bytes with no payload makes 8 + 4 + 100 + 1 + 4 = 117 bytes.
std::expected<void, std::string> Folder::append(const std::string& stream, const Held& held) const {
  std::string record;
  put(record, held.server_seq);
  put(record, static_cast<std::uint32_t>(held.header.size()));
  record.append(held.header.begin(), held.header.end());
  // The flag tells an empty payload, 1 with length 0, from one that was withheld, 0 with length 0.
  put(record, static_cast<std::uint8_t>(held.payload ? 1 : 0));
  put(record, static_cast<std::uint32_t>(held.payload ? held.payload->size() : 0));
  if (held.payload) record.append(held.payload->begin(), held.payload->end());
  std::error_code ec;
  fs::create_directories(root_ / "streams", ec);
  std::ofstream out(root_ / "streams" / (stream + ".events"), std::ios::binary | std::ios::app);
  out << record;
  if (!out.flush()) return std::unexpected("cannot write the events of " + stream);
  return {};
}

}  // namespace team_server
