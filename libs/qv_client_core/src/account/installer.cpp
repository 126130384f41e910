/*
 * Downloads one named file from the team server and gives it its final name only after the checks
 * that apply have passed. With a release key, the signature file is fetched and checked first, and
 * the download's pieces then pass through a StreamVerifier on their way to a ".part" file. Without
 * a key the pieces are only written, and the result reports checked as false. Partial owns the
 * ".part" file and deletes it on each early return, so an error leaves no half file behind.
 * Transport errors come back as unreachable, while local, name and signature errors come back as
 * refused.
 */
#include "qv_client_core/account/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "qv_client_core/account/downloads.hpp"
#include "qv_client_core/account/signature.hpp"
#include "qv_client_core/engine/percent.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/listing.hpp"
#include "qv_model/or_null.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::account {

namespace {

namespace fs = std::filesystem;
namespace http = qv_sync::http;
using engine::sync::SyncError;

constexpr std::chrono::seconds kDownloadLimit{600};

// The name becomes both a path inside the folder and part of a URL, so it must be one plain
// component. The leading dot rule shuts out "." and ".." as well as hidden names: "a..b" passes,
// "..a" does not. Both slash kinds are refused whatever the platform.
bool installer_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string_view::npos) return false;
  // Read as unsigned, so the bytes of a non-ASCII UTF-8 name count as 0x80 and up and pass, where
  // a signed char would make them negative and below 0x20.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string system_text(int error) { return std::strerror(error); }

// The partial file of one download: removed on every way out but the rename to its final name.
class Partial {
 public:
  Partial(fs::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
  ~Partial() {
    if (fd_ >= 0) ::close(fd_);
    // opened_ is kept apart from fd_ because keep() gives up the descriptor before the rename. If
    // the rename then fails, fd_ is already -1, yet the file still has to go.
    if (opened_ && !kept_) ::unlink(path_.c_str());
  }
  Partial(const Partial&) = delete;
  Partial& operator=(const Partial&) = delete;

  // Created, or emptied when it is there; a link planted under its name is not followed.
  std::optional<SyncError> open() {
    if (fd_ >= 0) {
      // A retry reuses the open descriptor. Truncating does not move the write position, so
      // without the seek a second try after 4096 written bytes would begin with 4096 zero bytes.
      if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return saving(errno);
      return std::nullopt;
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // opened_ stays false on this way out, so the destructor does not delete something under that
    // name that this object did not open.
    if (fd_ < 0) return saving(errno);
    opened_ = true;
    return std::nullopt;
  }
  bool is_open() const { return fd_ >= 0; }

  std::optional<SyncError> write(std::string_view piece) {
    // A write may take fewer bytes than it was given, so the rest is offered again until nothing
    // is left. An interrupted call wrote nothing and is simply repeated.
    while (!piece.empty()) {
      ssize_t wrote = ::write(fd_, piece.data(), piece.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return saving(errno);
      piece.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return std::nullopt;
  }

  // Synchronised, made executable when asked, then given its final name.
  std::optional<SyncError> keep(const fs::path& final_path, bool executable) {
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file with missing contents. The mode is also set before the rename, so the file appears
    // under its final name already executable.
    if (::fsync(fd_) != 0) return saving(errno);
    if (executable && ::fchmod(fd_, 0755) != 0) return saving(errno);
    // The descriptor is forgotten before the result of close is known, so the destructor cannot
    // close the same number a second time, even when close fails.
    if (::close(std::exchange(fd_, -1)) != 0) return saving(errno);
    // Both paths lie in the same folder, so this replaces an existing file of that name in one
    // step, and a reader sees either the old file or the whole new one.
    if (::rename(path_.c_str(), final_path.c_str()) != 0) return saving(errno);
    kept_ = true;
    return std::nullopt;
  }

 private:
  SyncError saving(int error) const { return SyncError::refused("saving " + name_ + ": " + system_text(error)); }

  fs::path path_;
  std::string name_;
  int fd_ = -1;
  bool opened_ = false, kept_ = false;
};

http::Request fetch_request(const sync::Client& client, std::string_view path) {
  return http::Request{.method = "GET", .url = client.url(path), .headers = {"Authorization: Bearer " + client.config.token}};
}

}  // namespace

nlohmann::ordered_json SavedInstaller::to_json() const {
  return {{"path", path}, {"checked", checked}, {"signedVersion", qv_model::or_null<nlohmann::ordered_json>(signed_version)}};
}

engine::sync::SyncResult<SavedInstaller> download_installer(qv_model::Locked<Engine>& engine, std::string_view name,
                                                            const fs::path& folder,
                                                            const std::optional<std::string>& release_key) {
  http::BlockedChildSignal blocked;
  const std::string file(name);
  if (!installer_name(name)) return std::unexpected(SyncError::refused(file + " is not an installer's name"));
  // The lock is a temporary that ends with this statement, so the engine is not held during the
  // long download.
  auto config = sync::configured(*engine.lock());
  if (!config) return std::unexpected(std::move(config.error()));
  sync::Client client = sync::Client::new_(std::move(*config));
  // Encoded, so that a "?", "#" or "%" in the name cannot change what is asked.
  const std::string path = "/downloads/" + percent_encode(name);
  http::Agent downloads(http::Options{.limit = kDownloadLimit});

  std::optional<Signed> signature;
  if (release_key) {
    auto offer = sync::exchange<DownloadsView>([&] { return client.transport.send(client.get("/v1/downloads")); });
    if (!offer) return std::unexpected(std::move(offer.error()));
    auto sig = http::retrying([&] { return downloads.send(fetch_request(client, path + ".sig")); });
    if (!sig) return std::unexpected(SyncError::unreachable(std::move(sig.error().text)));
    // With a release key, a missing signature ends the call here, before a byte of the installer
    // itself is asked for.
    if (sig->status < 200 || sig->status > 299) {
      return std::unexpected(SyncError::refused(file + " on the team server has no signature from this app's publisher; "
                                                       "ask the team's admin to put the installers there together with "
                                                       "their .sig files"));
    }
    if (sig->body_error) return std::unexpected(SyncError::unreachable(std::move(sig->body_error->text)));
    auto checked = signed_(*release_key, sig->body, file, offer->version);
    if (!checked) return std::unexpected(std::move(checked.error()));
    signature = std::move(*checked);
  }

  const fs::path final_path = folder / file;
  Partial partial(folder / (file + ".part"), file);
  std::optional<StreamVerifier> verifier;
  std::optional<SyncError> failed;
  // The folder and the partial file come with the first piece, and start again with each try.
  auto start = [&]() -> std::optional<SyncError> {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return SyncError::refused(error.message());
    // emplace builds a fresh verifier, which drops whatever an earlier, broken try had already
    // hashed.
    if (signature) verifier.emplace(*signature);
    return partial.open();
  };
  bool started = false;
  auto fetched = http::retrying([&] {
    // Each try starts with clean state. Without the reset, an error left from an earlier try would
    // be reported after a later one had succeeded.
    started = false;
    failed.reset();
    return downloads.send(fetch_request(client, path), [&](std::string_view piece) -> std::optional<std::string> {
      if (!started) {
        started = true;
        // The callback can hand back only text, so the typed error is also left in failed for the
        // code after the download.
        if ((failed = start())) return failed->text();
      }
      if (verifier) verifier->update({reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
      if ((failed = partial.write(piece))) return failed->text();
      return std::nullopt;
    });
  });
  // Looked at before fetched, because a disk error stops the transfer too and would otherwise be
  // reported as an unreachable server.
  if (failed) return std::unexpected(std::move(*failed));
  if (!fetched) return std::unexpected(SyncError::unreachable(std::move(fetched.error().text)));
  if (fetched->status < 200 || fetched->status > 299) {
    return std::unexpected(SyncError::refused(file + ": " + http::status_text(fetched->status)));
  }
  if (fetched->body_error) return std::unexpected(SyncError::unreachable(std::move(fetched->body_error->text)));
  // An empty body delivers no piece, so the folder, the file and the verifier are made here. An
  // empty file therefore still has to match its signature.
  if (!started) {
    if (auto empty = start()) return std::unexpected(std::move(*empty));
  }
  // The verdict comes only after the last piece, which is why the bytes sit under the ".part" name
  // until now.
  if (verifier && !verifier->finish()) {
    return std::unexpected(SyncError::refused(
        file + " does not match its signature: it was changed after it was signed, or the download broke"));
  }
  // Only a checked AppImage is made ready to run.
  if (auto kept = partial.keep(final_path, signature && file.ends_with(".AppImage"))) return std::unexpected(std::move(*kept));
  return SavedInstaller{.path = qv_model::utf8::lossy(final_path.string()),
                        .checked = signature.has_value(),
                        .signed_version = signature ? signature->version : std::nullopt};
}

}  // namespace qv_client_core::account
