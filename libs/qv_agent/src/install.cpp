// Installing a downloaded agent: fetched into a staging folder beside its
// install folder, checked, unpacked, and only then moved into place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "qv_agent/http.hpp"
#include "qv_agent/catalog_registry.hpp"
#include "qv_agent/workspace.hpp"
#include "qv_git/process.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"
#include "qv_agent/unpack.hpp"

namespace qv_agent::catalog {
namespace {

namespace fs = std::filesystem;

std::string os_text(std::error_code error) { return qv_git::process::describe(error); }
std::string os_text(int error) { return os_text(std::error_code(error, std::system_category())); }

// Compares hex digests without regard to ASCII case, because hex() writes lower case while the
// listed digest may use capitals: "AB12" equals "ab12". Different lengths never match.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A running SHA-256: add() takes the bytes piece by piece in their order, and hex() is called once
// at the end, since it finalises the context.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first, so the byte 0x3A becomes '3' (0x3A >> 4) and then 'a' (0x3A & 0xF is 10).
      text += kDigits[digest[i] >> 4];
      text += kDigits[digest[i] & 0xF];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};


// The archive into `staging/.download`, hashed as it comes; the digest, or the inner failure.
std::expected<std::string, std::string> download(const Binary& launch, const fs::path& file) {
  // O_TRUNC empties a file already there, and O_NOFOLLOW makes the open fail if the name itself is
  // a symbolic link.
  int fd = qv_model::private_files::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(os_text(errno));
  Sha256 hash;
  // Each chunk goes into the hash and the file together, so the digest is ready without reading
  // the archive back.
  auto answer = http::get(launch.archive, kDownloadLimit, [&](std::string_view chunk) -> std::optional<std::string> {
    hash.add(chunk);
    if (auto written = workspace::write_all(fd, chunk)) return os_text(written);
    return std::nullopt;
  });
  // The flush error is kept before close() can overwrite errno, and is reported only if the
  // request itself succeeded.
  std::error_code flushed;
  if (::fsync(fd) != 0) flushed = {errno, std::system_category()};
  ::close(fd);
  if (!answer) return std::unexpected(answer.error());
  // The body of an error reply lands in the file as well, so a 404 has to be turned down here by
  // its status.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(launch.archive + " answered " + http::status_text(answer->status));
  }
  if (answer->body_error) return std::unexpected(*answer->body_error);
  if (flushed) return std::unexpected(os_text(flushed));
  return hash.hex();
}

// Adds 0755 to the program's mode without following any link on its way, so an archive's links can
// never widen the mode of a file elsewhere. An empty error: no regular file there.
std::expected<void, std::string> make_runnable(const fs::path& staging, const fs::path& program) {
  auto folder = workspace::open_parent(staging, staging / program, false);
  if (!folder) return std::unexpected(std::string());
  const std::string name = program.filename().string();
  struct stat info {};
  // With AT_SYMLINK_NOFOLLOW a link is described as a link, fails S_ISREG, and counts as no
  // program.
  if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(std::string());
  }
  // The mask drops the file type bits and keeps the permissions already set: 0664 | 0755 gives
  // 0775.
  if (::fchmodat(folder->get(), name.c_str(), (info.st_mode & 07777) | 0755, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(os_text(errno));
  }
  return {};
}

// Runs the whole sequence inside `staging`: download, compare, unpack, make runnable, swap into
// `folder`. It dereferences launch.sha256, so the caller must have checked that it is set. On
// failure it returns without clearing `staging`; install() does that. On success `staging` no
// longer exists under its own name, and the digest is returned as downloaded, in lower case.
std::expected<std::string, std::string> stage(const Binary& launch, const fs::path& staging, const fs::path& folder,
                                              std::string_view name) {
  const std::string who(name);
  const fs::path program = program_path(launch.cmd);
  const fs::path file = staging / ".download";

  auto digest = download(launch, file);
  if (!digest) return std::unexpected("downloading " + who + ": " + digest.error());
  // Compared before anything is unpacked, so a file with another digest never reaches the
  // unpacker.
  if (!same_digest(*launch.sha256, *digest)) {
    return std::unexpected("the download of " + who +
                           " is not the file the ACP Registry lists (its checksum differs); nothing was installed");
  }

  auto kind = unpack::kind_of(launch.archive);
  // Here the download is the program itself, not an archive. No unpacking creates its folders, so
  // a command such as bin/tool needs bin made before the copy.
  if (kind == unpack::Kind::program) {
    std::error_code failed;
    fs::create_directories((staging / program).parent_path(), failed);
    if (!failed) fs::copy_file(file, staging / program, fs::copy_options::overwrite_existing, failed);
    if (failed) return std::unexpected("unpacking " + who + ": " + os_text(failed));
  } else if (auto unpacked = unpack::extract(file, kind, staging); !unpacked) {
    return std::unexpected("unpacking " + who + ": " + unpacked.error());
  }
  // The archive must go before the rename, or it would be moved into the install folder with
  // everything else.
  if (::unlink(file.c_str()) != 0) return std::unexpected(os_text(errno));

  // An empty error means no regular file at the command's path; other errors carry the system's
  // text.
  if (auto made = make_runnable(staging, program); !made) {
    return std::unexpected(made.error().empty() ? "the download of " + who + " has no " + launch.cmd : made.error());
  }

  // rename() cannot replace a folder that still has entries, so the earlier install is removed
  // first. A failed removal can be ignored here, because what is left makes the rename fail and
  // report it.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (::rename(staging.c_str(), folder.c_str()) != 0) return std::unexpected(os_text(errno));
  return *digest;
}

}  // namespace

// Checks what can be known without the network first, then prepares an empty staging folder and
// leaves the rest to stage(). Returns the digest of the installed download, or a message for the
// user.
std::expected<std::string, std::string> install(const Binary& launch, const fs::path& folder, std::string_view name) {
  // Running what nobody vouched for would hand this computer to whoever serves the address.
  if (!launch.sha256) {
    return std::unexpected("the ACP Registry gives no checksum for " + std::string(name) +
                           "; it was not downloaded");
  }
  // A command path that fails this check ends the install before any folder is made or byte
  // fetched.
  if (!unpack::stays_inside(fs::path(program_path(launch.cmd)))) {
    return std::unexpected("the download of " + std::string(name) + " has no " + launch.cmd);
  }
  if (!folder.has_parent_path()) return std::unexpected(std::string("no folder for downloads"));
  std::error_code failed = qv_model::private_files::make_folder(folder.parent_path());
  if (failed) return std::unexpected(os_text(failed));
  // Without symlinks in its own path, the unpacker's guard against writing through links never trips on it.
  fs::path parent = fs::canonical(folder.parent_path(), failed);
  if (failed) return std::unexpected(os_text(failed));
  std::string last = folder.has_filename() ? qv_model::utf8::lossy(folder.filename().string()) : "download";
  // Staging is a sibling of the target, which lets the final rename() move it in one step instead
  // of copying between file systems.
  fs::path staging = parent / (last + ".part");
  fs::path target = parent / folder.filename();

  std::error_code ignored;
  // Leftovers of an interrupted install would otherwise mix with the new files and be moved into
  // place with them.
  fs::remove_all(staging, ignored);
  failed = qv_model::private_files::make_folder(staging);
  if (failed) return std::unexpected(os_text(failed));
  auto staged = stage(launch, staging, target, name);
  if (!staged) {
    fs::remove_all(staging, ignored);
    // The agent's own folder, made above for this install, goes too when nothing else is in it.
    fs::remove(parent, ignored);
  }
  return staged;
}

}  // namespace qv_agent::catalog
