#pragma once
// The commit identity index: which streams made a commit read from git, by its
// id, else by its author, author time and message, else by the same author and
// author time with the same patch, so that a commit rebased, reworded or
// replayed by a merge queue is still known as its stream's.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_git/log.hpp"
#include "qv_git/repo.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core {
class Engine;
}

namespace qv_client_core::history::identity {

// The identity of each given commit git knows, patch ids read in one run.
qv_git::Result<std::map<std::string, qv_model::CommitIdentity>> identities(const qv_git::Repo& repo,
                                                                           const std::vector<std::string>& ids);
// The identity of a commit read with its patch id.
qv_model::CommitIdentity identity_of(const qv_git::ops::CommitWithPatch& read);

enum class Found { Commit, Authorship, Patch };

struct CommitIndex {
  std::map<std::string, std::vector<std::string>, std::less<>> by_commit;      // commit id -> streams
  std::map<std::string, std::vector<std::string>, std::less<>> by_authorship;  // authorship key -> streams
  // (author, author time) -> (patch id, stream)
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::pair<std::optional<std::string>, std::string>>>
      by_author_time;

  // Every stream's own commits: those it observed, not inherited or dropped, and the new ids of its rewrites.
  static CommitIndex of(const std::map<qv_model::StreamId, qv_log::StreamLog>& logs);
  void add(const std::string& stream, const std::string& commit, const std::optional<qv_model::CommitIdentity>& identity);
  // The commit ids and authorship keys recorded by any of `streams`.
  std::set<std::string> keys_of(const std::set<std::string>& streams) const;
};

struct Lookup {
  struct Result {
    std::vector<std::string> streams;
    std::optional<Found> found;
    friend bool operator==(const Result&, const Result&) = default;
  };
  std::vector<Result> results;  // one per commit, in order
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::optional<std::string>, std::string>>>> pending;

  // By id and by authorship, without git; commits a patch may still find are pending.
  static Lookup of(const CommitIndex& index, const std::vector<qv_git::ops::CommitInfo>& commits);
  // The pending commits matched by patch id, in one git run; its failure finds
  // nothing more. `patches`, when given, takes the patch ids of that run.
  std::vector<Result> finish(const qv_git::Repo& repo, const std::vector<qv_git::ops::CommitInfo>& commits,
                             std::map<std::string, std::string>* patches = nullptr) &&;
};

// The index of every stream's log as the engine last built it, and the logs'
// generations it was built of.
struct KeptIndex {
  std::shared_ptr<const CommitIndex> index;
  std::vector<std::pair<qv_model::StreamId, std::uint64_t>> key;
};

// The commit identity index of every stream's log, built again once any log
// or the list of streams changed.
std::shared_ptr<const CommitIndex> commit_index(Engine& engine);

}  // namespace qv_client_core::history::identity
