#pragma once
// The readings store: what the code readers learned about single file
// versions, kept per git blob across runs in "architecture-readings.sqlite".
// A blob never changes, so a row stays right for as long as the readers that
// wrote it do; the readers' tag guards that. A store that did not open keeps
// nothing and finds nothing, and its users read every file themselves.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/readers_tag.hpp"
#include "qv_arch/coverage/coverage.hpp"
#include "qv_git/repo.hpp"
#include "qv_store/sqlite.hpp"

namespace qv_client_core::architecture {

// The tag of the readers whose output the rows hold; rows kept under any other are dropped.
inline constexpr std::string_view readers_tag = qv_arch::code::READERS_TAG;

inline constexpr std::string_view kStoreFile = "architecture-readings.sqlite";
// A larger file loses its facts rows when it is opened.
inline constexpr std::uint64_t kSizeBound = 2'147'483'648;
// Rows per work item when stored values are decoded or encoded in parallel.
inline constexpr std::size_t kWorkChunk = 256;
// Stored rows are outside input: a value that claims or yields more than this
// once decompressed counts as absent.
inline constexpr std::size_t kValueLimit = 64 * 1024 * 1024;
inline constexpr int kCompressionLevel = 1;

// Why the store did not open: the system's or SQLite's own words.
class ReadingsError {
 public:
  explicit ReadingsError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

template <class T>
using ReadingsResult = std::expected<T, ReadingsError>;

// A record as its readers hold it: read-only, shared across threads and caches.
using SharedFacts = std::shared_ptr<const qv_arch::code::Facts>;

// The coverage measured on one file version, kept under the blob's key.
struct Measured {
  std::string blob;  // the blob key: the project key, a blank and the blob id
  std::string path;  // the path key: the project key, a blank and the path
  std::int64_t at = 0;  // when the report was written, in milliseconds
  qv_arch::coverage::FileCoverage coverage;

  friend bool operator==(const Measured&, const Measured&) = default;
};

struct KeptMeasured {
  std::map<std::string, Measured> by_blob;    // every listed blob key with a readable row
  std::map<std::string, std::string> newest;  // a listed path key to the blob key of its latest row
};

// One store's connection behind its lock; closed until `keep_readings_in`
// succeeds. The process keeps one (the functions below); tests make their own.
class Readings {
 public:
  // Opens (creating it and its folders) the file at `file` and makes it this
  // store's, closing the one held before. Rows of other readers, and every
  // facts row of a file over `size_bound`, are dropped first, and the measured
  // rows as well when they alone hold the file over it; a failure leaves the
  // store as it was.
  ReadingsResult<void> keep_readings_in(const std::filesystem::path& file, std::uint64_t size_bound = kSizeBound);
  bool is_open();

  // The facts of every listed blob whose row is there and reads; a row that
  // does not counts as a file not read yet.
  std::map<qv_git::Oid, SharedFacts> kept_facts(const std::vector<qv_git::Oid>& blobs);
  // Keeps the facts of each blob, in place of a row it had; one transaction,
  // and what cannot be kept is not, silently.
  void keep_facts(const std::vector<std::pair<qv_git::Oid, SharedFacts>>& facts);

  // Keeps each measured coverage in place of a row of the same blob key; one
  // transaction, silent on failure. Measured rows outlive a change of readers.
  void keep_measured(const std::vector<Measured>& rows);
  KeptMeasured kept_measured(const std::vector<std::string>& blobs, const std::vector<std::string>& paths);

 private:
  std::mutex lock_;  // a holder that failed leaves nothing half done: the next one takes over
  std::optional<qv_store::sqlite::Connection> connection_;
};

// The process's store, opened by start-up before anything reads it.
ReadingsResult<void> keep_readings_in(const std::filesystem::path& file);
std::map<qv_git::Oid, SharedFacts> kept_facts(const std::vector<qv_git::Oid>& blobs);
void keep_facts(const std::vector<std::pair<qv_git::Oid, SharedFacts>>& facts);
void keep_measured(const std::vector<Measured>& rows);
KeptMeasured kept_measured(const std::vector<std::string>& blobs, const std::vector<std::string>& paths);

}  // namespace qv_client_core::architecture
