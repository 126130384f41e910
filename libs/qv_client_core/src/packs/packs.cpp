/*
 * Lists the language packs a pack service offers, installs one of them and reads back what is on
 * disk. offered() turns index.json into PackOffer values; install() takes one, fetches its
 * signature and archive, checks them, unpacks into a staging folder and renames that into place.
 * manifest() reads pack.toml for the staged pack and again for installed(), so both apply the same
 * rules to it. The state they share is the packs folder, with one subfolder per slug(). Network
 * failures come back as unreachable when no whole answer arrived, and as refused when the answer
 * itself is not acceptable.
 */
#include "qv_client_core/packs/packs.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "qv_agent/http.hpp"
#include "qv_agent/unpack.hpp"
#include "qv_client_core/account/signature.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::packs {

namespace fs = std::filesystem;
using engine::sync::SyncError;
using engine::sync::SyncResult;

namespace {

// Callers append "/index.json" or "/" and a file name, so an address ending in "/" or "//" would
// otherwise give doubled slashes.
std::string without_trailing_slashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::unexpected<std::string> invalid_type(const nlohmann::json& found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", qv_model::strict_json::describe(found), expected));
}

std::expected<void, std::string> read_text(const nlohmann::json& json, std::string& out) {
  if (!json.is_string()) return invalid_type(json, "a string");
  out = json.get<std::string>();
  return {};
}

// Takes any non-negative integer, whether the JSON value holds it as signed or unsigned. 1024 is
// read, while -1, 1.5 and "1024" are turned down as not being a u64.
std::expected<void, std::string> read_size(const nlohmann::json& json, std::uint64_t& out) {
  if (!json.is_number_unsigned() && !(json.is_number_integer() && json.get<std::int64_t>() >= 0)) {
    return invalid_type(json, "u64");
  }
  out = json.get<std::uint64_t>();
  return {};
}

// A broken body is kept beside the status instead of failing the request, so callers can judge the
// status first: a 404 whose body was cut short still counts as a 404.
struct Response {
  long status = 0;
  std::string body;
  std::optional<std::string> body_error;
};

// One GET with the team server's time limit; only a missing answer fails.
SyncResult<Response> get(const std::string& url) {
  Response response;
  auto answer = qv_agent::http::get(url, sync::REQUEST_LIMIT, [&](std::string_view chunk) -> std::optional<std::string> {
    // Checked before appending, so the buffer never grows past DOWNLOAD_LIMIT; a body of exactly
    // that length still passes.
    if (response.body.size() + chunk.size() > DOWNLOAD_LIMIT) return fmt::format("the body is longer than {} bytes", DOWNLOAD_LIMIT);
    response.body.append(chunk);
    return std::nullopt;
  });
  if (!answer) return std::unexpected(SyncError::unreachable(url + ": " + answer.error()));
  response.status = answer->status;
  response.body_error = answer->body_error;
  return response;
}

// Stricter than get(): the status has to be 200 to 299 and the body complete. The caller's `what`
// names the item in a refusal, while an unreachable error names the URL.
SyncResult<std::string> body_of(const std::string& url, std::string_view what) {
  auto response = get(url);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(SyncError::refused(fmt::format("{}: {}", what, qv_agent::http::status_text(response->status))));
  }
  if (response->body_error) return std::unexpected(SyncError::unreachable(url + ": " + *response->body_error));
  return std::move(response->body);
}

// Reads one required string. A missing key and a wrong type get different messages, and the type
// check is what allows value() to be dereferenced without another test.
std::expected<std::string, std::string> toml_text(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!node->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return std::string(*node->value<std::string_view>());
}

// Used for cleaning up, where an error must not hide the one being reported. A folder that does
// not exist counts as removed.
void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

nlohmann::ordered_json PackOffer::to_json() const {
  return {{"language", language}, {"version", version}, {"file", file}, {"size", size}};
}

// Accepts an offer in two shapes: an object with the four named fields, or an array holding them
// in the order language, version, file, size, such as ["C", "1.0", "c.tar.gz", 1024]. An array of
// another length is refused; extra keys in an object are ignored.
std::expected<PackOffer, std::string> PackOffer::from_value(const nlohmann::json& json) {
  PackOffer offer;
  if (json.is_array()) {
    if (json.size() != 4) return std::unexpected(fmt::format("invalid length {}, expected struct PackOffer with 4 elements", json.size()));
    if (auto read = read_text(json[0], offer.language); !read) return std::unexpected(read.error());
    if (auto read = read_text(json[1], offer.version); !read) return std::unexpected(read.error());
    if (auto read = read_text(json[2], offer.file); !read) return std::unexpected(read.error());
    if (auto read = read_size(json[3], offer.size); !read) return std::unexpected(read.error());
    return offer;
  }
  if (!json.is_object()) return invalid_type(json, "struct PackOffer");
  // All the keys are checked before any is read, because operator[] on a const JSON object
  // requires the key to exist.
  for (const char* key : {"language", "version", "file", "size"}) {
    if (!json.contains(key)) return std::unexpected(fmt::format("missing field `{}`", key));
  }
  if (auto read = read_text(json["language"], offer.language); !read) return std::unexpected(read.error());
  if (auto read = read_text(json["version"], offer.version); !read) return std::unexpected(read.error());
  if (auto read = read_text(json["file"], offer.file); !read) return std::unexpected(read.error());
  if (auto read = read_size(json["size"], offer.size); !read) return std::unexpected(read.error());
  return offer;
}

nlohmann::ordered_json PackView::to_json() const {
  return {{"language", language}, {"version", version}, {"grammar", grammar}};
}

fs::path packs_dir(const fs::path& data_folder) { return data_folder / "packs"; }

// Lower-cases the language, keeps runs of ASCII letters and digits, and joins the runs with single
// dashes. "Objective-C" becomes "objective-c" and "--F#" becomes "f". Bytes of non-ASCII
// characters end a run like punctuation does, so a name with no ASCII letter or digit gives an
// empty slug, which install() refuses.
std::string slug(const std::string& language) {
  std::string lower;
  icu::UnicodeString::fromUTF8(language).toLower().toUTF8String(lower);
  std::string out;
  bool open = false;
  for (char c : lower) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) {
      open = false;
      continue;
    }
    // The dash is written when the next run starts, not when the last one ends, so the result
    // never begins or ends with one.
    if (!open && !out.empty()) out += '-';
    out += c;
    open = true;
  }
  return out;
}

SyncResult<std::vector<PackOffer>> offered(const std::string& base_address) {
  std::string url = without_trailing_slashes(base_address) + "/index.json";
  auto response = get(url);
  if (!response) return std::unexpected(response.error());
  // A service without an index offers no packs; that is an empty list, not an error.
  if (response->status == 404) return std::vector<PackOffer>{};
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(SyncError::refused("the index: " + qv_agent::http::status_text(response->status)));
  }
  if (response->body_error) return std::unexpected(SyncError::unreachable(url + ": " + *response->body_error));
  auto index_refused = [](std::string why) { return std::unexpected(SyncError::refused("the language packs' index: " + why)); };
  auto json = qv_model::strict_json::parse(response->body);
  if (!json) return index_refused(json.error());
  const nlohmann::json index = *json;
  if (!index.is_object()) return index_refused(invalid_type(index, "struct Index").error());
  if (!index.contains("packs")) return index_refused("missing field `packs`");
  const auto& packs = index["packs"];
  if (!packs.is_array()) return index_refused(invalid_type(packs, "a sequence").error());
  std::vector<PackOffer> offers;
  for (const auto& item : packs) {
    auto offer = PackOffer::from_value(item);
    // One malformed entry refuses the whole index, so a caller never gets a partial list.
    if (!offer) return index_refused(offer.error());
    offers.push_back(std::move(*offer));
  }
  return offers;
}

// Nothing is written to disk until the signature has been checked against the downloaded bytes.
// From then on the work happens in a staging folder, and an already installed pack stays untouched
// until the new one has passed every check.
SyncResult<PackView> install(const std::string& base_address, const PackOffer& offer, const fs::path& packs_folder,
                             const std::optional<std::string>& public_key) {
  auto refused = [](std::string why) { return std::unexpected(SyncError::refused(std::move(why))); };
  const std::string& file = offer.file;
  auto about = [&](std::string why) { return refused(file + ": " + why); };
  if (!public_key) return refused("this build of the app has no publisher's key to check a language pack with");
  // The file name goes into the download's address: one plain name, nothing that walks the pack service's paths.
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") {
    return about("it is not the name of a file on the pack service");
  }
  const std::string base = without_trailing_slashes(base_address);

  auto signature = body_of(base + "/" + file + ".sig", "its signature");
  if (!signature) return std::unexpected(signature.error());
  // The signature's text can end up in messages and is handled as a string below, so bytes that
  // are not UTF-8 are turned down first.
  if (!qv_model::utf8::valid(*signature)) return refused(file + ".sig is not a signature");
  auto pack = body_of(base + "/" + file, file);
  if (!pack) return std::unexpected(pack.error());

  // First the signature is checked against the key, file name and version from the index; the
  // result is then used by verifies() to check the archive's bytes.
  auto checked = account::signed_(*public_key, *signature, file, offer.version);
  if (!checked) {
    if (checked.error().kind() != SyncError::Kind::Refused) return std::unexpected(checked.error());
    std::string text = checked.error().detail();
    static constexpr std::string_view team = "the team server offers";
    // The shared signature check words its refusals for the team server, while here the offer came
    // from the index. The replacement does not contain the searched phrase, so searching on from
    // the same position comes to an end. Errors of other kinds were returned unchanged above.
    for (auto at = text.find(team); at != std::string::npos; at = text.find(team, at)) {
      text.replace(at, team.size(), "the index offers");
    }
    return refused(std::move(text));
  }
  auto bytes = std::span(reinterpret_cast<const unsigned char*>(pack->data()), pack->size());
  if (!account::verifies(*checked, bytes)) return about("its contents are not what the publisher signed");

  const std::string name = slug(offer.language);
  // An empty slug would make the packs folder itself the pack's folder.
  if (name.empty()) return about("its language " + qv_model::strict_json::quoted(offer.language) + " gives no folder name");
  // The staging folder sits beside the destination, so the final rename stays within one parent
  // folder. For "Objective-C" the two are ".objective-c.part" and "objective-c"; a slug holds no
  // dot, so a staging name cannot equal another pack's folder.
  const fs::path staging = packs_folder / ("." + name + ".part");
  const fs::path destination = packs_folder / name;
  // A leftover from an interrupted install would mix old files with the newly unpacked ones.
  remove_quietly(staging);
  std::error_code error = qv_model::private_files::make_folder(staging);
  if (error) return about(error.message());
  // Failures after the staging folder is made go through here, so that no half-installed pack
  // stays behind.
  auto failed = [&](std::string why) {
    remove_quietly(staging);
    return about(std::move(why));
  };

  if (auto unpacked = qv_agent::unpack::extract_bytes(*pack, qv_agent::unpack::Kind::tar_gz, staging); !unpacked) {
    return failed(unpacked.error());
  }
  auto view = manifest(staging);
  if (!view) return failed(view.error());
  // Compared after "." and ".." are worked out, so a grammar path cannot climb out either.
  fs::path grammar = (staging / view->grammar).lexically_normal();
  // Paths are compared part by part, so a sibling such as ".c.partly" does not count as inside
  // ".c.part". With "../x" the parts differ at the staging name; an absolute grammar path replaces
  // the staging prefix altogether and differs too. staging is used as given, so packs_folder is
  // expected to hold no "." or ".." parts itself.
  auto inside = std::mismatch(staging.begin(), staging.end(), grammar.begin(), grammar.end()).first == staging.end();
  // The pack's own manifest must agree with the index entry on language and version, so one pack
  // cannot be installed under another's name.
  if (view->language != offer.language || view->version != offer.version || !inside || grammar == staging) {
    return failed("it says it is " + view->language + " " + view->version);
  }
  // A manifest naming a grammar is not enough: the file must have come out of the archive.
  if (!fs::is_regular_file(grammar, error)) return failed("it has no " + view->grammar);

  // A folder cannot be renamed onto one that has files in it, so the earlier copy of this pack
  // goes first.
  remove_quietly(destination);
  fs::rename(staging, destination, error);
  if (error) return failed(error.message());
  return *view;
}

// Reads pack.toml and requires language, version and grammar as strings; other keys are ignored.
// It does not look for the grammar file, which install() does itself.
std::expected<PackView, std::string> manifest(const fs::path& pack_folder) {
  std::ifstream in(pack_folder / "pack.toml", std::ios::binary);
  if (!in) return std::unexpected("no pack.toml: " + std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("no pack.toml: " + std::error_code(errno, std::generic_category()).message());
  std::string read = text.str();
  if (!qv_model::utf8::valid(read)) return std::unexpected("no pack.toml: stream did not contain valid UTF-8");
  toml::table table;
  try {
    table = toml::parse(read);
  } catch (const toml::parse_error& error) {
    std::string message(error.description());
    // The parser's description may span lines; flattening it keeps the error on one line.
    std::replace(message.begin(), message.end(), '\n', ' ');
    return std::unexpected("pack.toml: " + message);
  }
  PackView view;
  for (auto [key, field] : {std::pair{"language", &view.language}, {"version", &view.version}, {"grammar", &view.grammar}}) {
    auto value = toml_text(table, key);
    if (!value) return std::unexpected("pack.toml: " + value.error());
    *field = std::move(*value);
  }
  return view;
}

// Lists what can be read and never fails: a missing packs folder gives an empty list, and a
// subfolder without a usable manifest is passed over.
std::vector<PackView> installed(const fs::path& packs_folder) {
  std::vector<PackView> views;
  std::error_code error;
  fs::directory_iterator entries(packs_folder, error);
  if (error) return views;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code unreadable;
    if (!it->is_directory(unreadable) || unreadable) continue;
    if (auto view = manifest(it->path())) views.push_back(std::move(*view));
  }
  // Directory order is unspecified, so the list is sorted to stay steady between calls. The
  // comparison is by bytes: "Zig" comes before "ada".
  std::stable_sort(views.begin(), views.end(), [](const PackView& a, const PackView& b) { return a.language < b.language; });
  return views;
}

}  // namespace qv_client_core::packs
