#pragma once
// What the stand-in team server keeps: its team's accounts and tokens, and
// every stream pushed to it with the events it holds, and the folder they
// live in so that a server started again on the same folder goes on where
// the last one stopped. Nothing here touches a socket.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_model/event.hpp"
#include "qv_model/ids.hpp"

namespace team_server {

struct Account {
  std::string id;  // a UUID made here
  std::string email, handle, name;
  bool admin = false, disabled = false;
  std::string password_hash;  // Argon2id in its PHC form
};

struct Token {
  std::string token;  // 32 random bytes in hex
  std::string account, device, local_name, label;
  std::uint64_t issued_ms = 0;
  bool revoked = false;
  std::uint64_t last_used_ms = 0;  // 0: not used since the sign-in
};

// A group of the team's people, which a stream's reviewers may name.
struct Group {
  std::string id, name, description;
  std::vector<std::string> members;  // account ids, in the order chosen
};

// A link an administrator made: an invitation, or a password reset for one account.
struct Link {
  std::string id, kind;  // "invite" or "reset"
  std::string note;      // for a reset, the account's name
  std::string token;     // what the link carries
  std::string account;   // the account a reset is for
  std::uint64_t expires_ms = 0;
  bool used = false;
};

struct Held {
  std::uint64_t server_seq = 0;
  std::string id;  // BLAKE3 of the header bytes, in hex
  std::string device;
  std::uint64_t device_seq = 0;
  std::string author, kind;
  std::uint64_t wall_ms = 0;
  qv_model::Bytes header;                  // exactly as pushed
  std::optional<qv_model::Bytes> payload;  // none when withheld
};

struct Stream {
  std::string id, owner;
  std::string visibility = "invited";  // or "team"
  std::vector<std::string> members;    // account ids in the order invited
  std::uint64_t created_order = 0;
  std::vector<Held> events;                                  // index = serverSeq - 1
  std::map<std::string, std::vector<std::size_t>> by_device;  // device -> deviceSeq - 1 -> index
  std::unordered_set<std::string> ids;

  std::uint64_t head() const { return events.size(); }
  void hold(Held held);
};

struct Team {
  std::string invite_code;  // empty: turned off, only invitation links let people in
  std::vector<Account> accounts;
  std::vector<Token> tokens;
  std::map<std::string, Stream> streams;
  std::vector<Group> groups;
  std::vector<Link> links;
  std::uint64_t next_order = 1;

  const Account* account(const std::string& id) const;
  const Account* by_handle(const std::string& handle) const;  // A to Z folded
  // Matched against the e-mail addresses first, then the handles, A to Z folded.
  const Account* by_login(const std::string& login) const;
  const Token* token(const std::string& text) const;
  // Owner, member, or anyone of the team once the stream is the team's.
  bool may_read(const Stream& stream, const std::string& account) const;
};

// The letters A to Z in lower case; other letters stay as they are.
std::string folded(std::string text);
// Equal once the letters A to Z are folded; other letters compare as they are.
bool equal_folded(const std::string& a, const std::string& b);
std::uint64_t now_ms();
std::string random_hex(std::size_t bytes);
std::string new_uuid();  // version 4

std::expected<std::string, std::string> hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);

nlohmann::ordered_json account_view(const Account& account);

// The data folder.
class Folder {
 public:
  explicit Folder(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  bool has_team() const;
  std::expected<Team, std::string> load() const;
  // team.json is written whole to a temporary file and renamed over the old one.
  std::expected<void, std::string> save(const Team& team) const;
  std::expected<void, std::string> append(const std::string& stream, const Held& held) const;

 private:
  std::filesystem::path root_;
};

}  // namespace team_server
