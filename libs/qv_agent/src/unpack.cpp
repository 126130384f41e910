/*
 * Tells an archive's kind from its URL, inflates gzip data in memory and unpacks zip and tar
 * archives into a folder through libarchive. Both extract calls set up a reader for the kind, open
 * it on a file or on bytes, and hand it to one shared loop. That loop checks each entry's path and
 * link target before writing it, and once the archive ends the finished tree is walked to see
 * where its links lead. The target folder must exist beforehand, and a failure midway leaves the
 * entries already written in place.
 */
#include "qv_agent/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace qv_agent::unpack {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// libarchive may have no text for an error, and a std::string must not be built from null.
std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? std::string(text) : std::string("the archive is damaged");
}

std::string outside(std::string_view path) {
  return "the archive holds " + std::string(path) + ", which would land outside its folder";
}

// Whether `path` stays in `folder` (canonical) once every link on the way is followed, as the file system would.
bool resolves_inside(const fs::path& path, const fs::path& folder) {
  std::error_code failed;
  // The weak form accepts a path whose last parts do not exist yet, as for something still to be
  // unpacked.
  fs::path resolved = fs::weakly_canonical(path, failed);
  if (failed) return false;
  // Compares whole components, so /a/bc does not count as inside /a/b, which a comparison of plain
  // text would allow.
  return std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end()).first == folder.end();
}

// Links that each look inside can still leave together (`d/s -> ..`, `s1 -> d`, `s3 -> s1/s/..`), and a
// later entry can change where an earlier link leads, so the unpacked tree is judged as a whole.
std::expected<void, std::string> links_stay_inside(const fs::path& root) {
  std::error_code failed;
  // The iterator lists links to folders but does not enter them, so the walk stays in the tree and
  // cannot loop. An error ends the loop and is reported below it.
  for (auto it = fs::recursive_directory_iterator(root, failed); !failed && it != fs::recursive_directory_iterator();
       it.increment(failed)) {
    if (!it->is_symlink(failed)) continue;
    if (!resolves_inside(it->path(), root)) {
      std::error_code unreadable;
      std::string target = fs::read_symlink(it->path(), unreadable).string();
      return std::unexpected(outside(it->path().lexically_relative(root).string() + " -> " + target));
    }
  }
  if (failed) return std::unexpected(failed.message());
  return {};
}

}  // namespace

// Query and fragment are cut off and ASCII letters lowered before the ending is compared, so
// Tool.TAR.GZ?v=2 is tar_gz. An ending not listed here means the download is the program itself.
Kind kind_of(std::string_view url) {
  std::string path(url.substr(0, url.find_first_of("?#")));
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (path.ends_with(".zip")) return Kind::zip;
  if (path.ends_with(".tar.gz") || path.ends_with(".tgz")) return Kind::tar_gz;
  if (path.ends_with(".tar.bz2") || path.ends_with(".tbz2")) return Kind::tar_bz2;
  return Kind::program;
}

// Judges the text of the path alone, without looking at the disk. A ".." is refused wherever it
// stands, so a/../b fails although it would stay inside.
bool stays_inside(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

std::expected<std::string, std::string> gunzip(const unsigned char* data, std::size_t size) {
  Reader reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  // The raw format presents the inflated stream as a single entry, whose header must be read
  // before its data.
  archive_read_support_format_raw(reader.get());
  if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) return std::unexpected(error_of(reader.get()));
  archive_entry* entry = nullptr;
  if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) return std::unexpected(error_of(reader.get()));
  std::string text;
  char buffer[8192];
  for (;;) {
    la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(error_of(reader.get()));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

Reader reader_for(Kind kind) {
  Reader reader(archive_read_new(), &archive_read_free);
  if (kind == Kind::zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    // The filters are recognised from the data, so one set-up reads both gzip and bzip2 tars.
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
  }
  return reader;
}

std::expected<void, std::string> extract_opened(Reader& reader, const fs::path& folder);

}  // namespace

std::expected<void, std::string> extract(const fs::path& archive_path, Kind kind, const fs::path& folder) {
  Reader reader = reader_for(kind);
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 8192) != ARCHIVE_OK) {
    return std::unexpected(error_of(reader.get()));
  }
  return extract_opened(reader, folder);
}

std::expected<void, std::string> extract_bytes(std::string_view archive_bytes, Kind kind, const fs::path& folder) {
  // The reader works on the caller's bytes without copying them; they need to last only for this
  // call, which reads them to the end.
  Reader reader = reader_for(kind);
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(error_of(reader.get()));
  }
  return extract_opened(reader, folder);
}

namespace {

std::expected<void, std::string> extract_opened(Reader& reader, const fs::path& folder) {
  Writer writer(archive_write_disk_new(), &archive_write_free);
  // Entry paths are checked here and then put under the folder, so the
  // absolute-path guard cannot serve; the other two guard what is written.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(writer.get());
  std::error_code failed;
  // Fails when the folder does not exist. The link checks compare against this resolved form,
  // because a folder reached through a link would otherwise not match its own contents.
  const fs::path root = fs::canonical(folder, failed);
  if (failed) return std::unexpected(failed.message());

  for (;;) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    // The one way to succeed: the end of the archive, followed by the check of the whole tree.
    if (read == ARCHIVE_EOF) return links_stay_inside(root);
    // libarchive's codes fall as they get worse, so this stops on failures but lets warnings pass,
    // as do the checks below.
    if (read < ARCHIVE_WARN) return std::unexpected(error_of(reader.get()));
    const char* name = archive_entry_pathname(entry);
    fs::path inner = name ? fs::path(name) : fs::path();
    // An entry without a name has become an empty path, which is refused here too.
    if (!stays_inside(inner)) return std::unexpected(outside(name ? name : ""));
    if (const char* link = archive_entry_symlink(entry)) {
      fs::path target(link);
      // A symbolic link is read from the folder that holds it, so its target is joined to that
      // folder first: d/s -> ../x comes to x and passes, while s -> ../x stays ../x and is
      // refused.
      if (target.is_absolute() || !stays_inside((inner.parent_path() / target).lexically_normal())) {
        return std::unexpected(outside(std::string(name) + " -> " + link));
      }
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      // A hard link through a link already unpacked would tie in a file from outside.
      if (!stays_inside(fs::path(hard)) || !resolves_inside(folder / hard, root)) {
        return std::unexpected(outside(hard));
      }
      // A hard link names its target from the archive's top, not from its own folder. Without the
      // folder in front, the writer would look for it in the process's working directory.
      archive_entry_set_hardlink(entry, (folder / hard).c_str());
    }
    archive_entry_set_pathname(entry, (folder / inner).c_str());
    // Set-id bits from a download are never wanted.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return std::unexpected(error_of(writer.get()));
    // Entries without content, such as folders and links, have no blocks to copy.
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int got = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got < ARCHIVE_WARN) return std::unexpected(error_of(reader.get()));
        // Each block goes to its own offset, which keeps the gaps of a sparse file in place.
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
          return std::unexpected(error_of(writer.get()));
        }
      }
    }
    // Finishing here brings out errors that appear only when the entry is completed, while they
    // can still be returned.
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return std::unexpected(error_of(writer.get()));
  }
}

}  // namespace

}  // namespace qv_agent::unpack
