/*
 * Pushes the snapshot refs of the streams driven here to the team server, and fetches those of one
 * stream back into a local repository. For pushing, the streams are copied out under the engine
 * lock, the git work runs without it, and the lock is taken again to store a mark of what was
 * pushed. The next pass compares that mark with the current refs and skips a stream where nothing
 * moved. A stream the server refuses does not stop the others, while a failure of the engine or
 * its store ends the run.
 */
#include "qv_client_core/sync/mirror.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_client_core::sync {
namespace {

// The stream id follows this prefix in the settings key. The value is the ids of the refs last
// pushed, joined by spaces; under another prefix every stream would count as never mirrored and be
// pushed again.
constexpr std::string_view kMarkPrefix = "mirror.pushed.quorvell:";

std::string header_of(const SyncConfig& config) { return "Authorization: Bearer " + config.token; }

// The leading plus lets git move the target even where the new commit does not descend from the
// old one; without it such an update is rejected.
std::string forced(std::string_view from, std::string_view to) {
  return "+" + std::string(from) + ":" + std::string(to);
}

bool http_address(std::string_view address) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  const std::string head = lower(address.substr(0, 8));
  const std::size_t rest = head.starts_with("https://") ? 8 : head.starts_with("http://") ? 7 : 0;
  if (rest == 0 || rest == address.size()) return false;
  // Read as unsigned, since a signed char would make bytes above 0x7f negative and have them
  // refused as control characters.
  for (unsigned char c : address) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// A stream driven here, as noted under the lock.
struct Noted {
  std::string id, repo;
  // No mark means the stream was never pushed successfully; that is what MirrorStep sorts by.
  std::optional<std::string> mark, branch;
};

// One repository's refs, read once for all of its streams.
struct Checkout {
  // Empty when the folder could not be opened or its refs not read. The entry stays in the map, so
  // further streams of that repository are skipped without another try.
  std::optional<qv_git::Repo> repo;
  std::map<std::string, qv_git::Oid> refs;
};

std::optional<qv_git::Oid> ref_in(const Checkout& checkout, const std::string& name) {
  auto found = checkout.refs.find(name);
  if (found == checkout.refs.end()) return std::nullopt;
  return found->second;
}

// The branch ref follows the branch once the stream has reviewed heads;
// every failure here leaves it as it was.
void refresh_branch_ref(Checkout& checkout, const Noted& stream) {
  if (!stream.branch || !ref_in(checkout, qv_git::snapshot::heads_ref(stream.id))) return;
  auto tip = ref_in(checkout, "refs/heads/" + *stream.branch);
  if (!tip) return;
  const std::string name = qv_git::snapshot::branch_ref(stream.id);
  auto current = ref_in(checkout, name);
  if (current == tip) return;
  // The map is changed only after the repository accepted the update, so the fingerprint taken
  // next describes refs that really exist.
  if (checkout.repo->update_ref(name, *tip, current)) checkout.refs.insert_or_assign(name, *tip);
}

engine::sync::SyncResult<std::vector<Noted>> noted_streams(Engine& engine) {
  std::vector<Noted> noted;
  for (const StreamSummary& summary : engine.streams()) {
    if (!summary.own || !summary.repo) continue;
    auto mark = engine.store().setting(std::string(kMarkPrefix) + summary.id);
    // Only a failing store ends the listing. A setting that was never written is an empty optional
    // inside a successful result and is passed on as such.
    if (!mark) return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(mark.error())));
    noted.push_back({.id = summary.id, .repo = *summary.repo, .mark = std::move(*mark), .branch = summary.branch});
  }
  return noted;
}

}  // namespace

engine::sync::SyncResult<std::string> remote_of(const SyncConfig& config, std::string_view stream) {
  std::string_view server = config.server;
  while (server.ends_with('/')) server.remove_suffix(1);
  if (!http_address(server)) {
    return std::unexpected(
        engine::sync::SyncError::refused("snapshot mirror: the team server's address is not an http or https address"));
  }
  auto id = StreamId::parse(stream);
  if (!id) return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::unknown_stream(stream)));
  return std::string(server) + "/git/" + id->to_string() + ".git";
}

// Three outcomes: an error when the engine or store failed, the first refusal when some stream
// could not be pushed, and an empty optional when all went well or nothing had to be done.
engine::sync::SyncResult<std::optional<engine::sync::SyncError>> mirror_snapshots(qv_model::Locked<Engine>& engine,
                                                                                  const SyncConfig& config,
                                                                                  MirrorStep step) {
  // A command's pass and the sync thread's may mirror at once: two pushes of
  // one new ref collide on the server, and the one that loses reads as a
  // refusal. One at a time, the later finds the marks the first left and has
  // nothing to push.
  static std::mutex mirroring;
  std::lock_guard one_at_a_time(mirroring);
  std::vector<Noted> streams;
  {
    auto locked = engine.lock();
    auto noted = noted_streams(*locked);
    if (!noted) return std::unexpected(std::move(noted.error()));
    for (Noted& stream : *noted) {
      // Each step takes one half: mirrored_before those with a mark, the other step those without.
      if (stream.mark.has_value() == (step == MirrorStep::mirrored_before)) streams.push_back(std::move(stream));
    }
  }
  const std::string header = header_of(config);
  std::map<std::string, Checkout> checkouts;
  std::optional<engine::sync::SyncError> first_refusal;
  for (const Noted& stream : streams) {
    auto [place, fresh] = checkouts.try_emplace(stream.repo);
    Checkout& checkout = place->second;
    if (fresh) {
      // A folder that is gone, or that git cannot read, skips its streams.
      auto repo = qv_git::Repo::open(stream.repo);
      if (!repo) continue;
      auto refs = repo->refs_under({"refs/quorvell/", "refs/heads/"});
      if (!refs) continue;
      checkout.repo = std::move(*repo);
      checkout.refs = std::move(*refs);
    }
    if (!checkout.repo) continue;
    // Has to come before the fingerprint, so that new commits on the branch change it and cause a
    // push.
    refresh_branch_ref(checkout, stream);

    std::string fingerprint;
    std::vector<std::string> refspecs;
    // Refs that do not exist are left out of both lists. With a stream ref at a1, a heads ref at
    // b2 and no branch ref, the fingerprint is "a1 b2" and two refspecs are pushed; a stored mark
    // of "a1 b2" skips the stream.
    for (const std::string& name : {qv_git::snapshot::stream_ref(stream.id), qv_git::snapshot::heads_ref(stream.id),
                                    qv_git::snapshot::branch_ref(stream.id)}) {
      auto id = ref_in(checkout, name);
      if (!id) continue;
      if (!fingerprint.empty()) fingerprint += ' ';
      fingerprint += id->text();
      refspecs.push_back(forced(name, name));
    }
    if (refspecs.empty() || stream.mark == fingerprint) continue;

    auto remote = remote_of(config, stream.id);
    if (!remote) {
      if (remote.error().kind() != engine::sync::SyncError::Kind::Refused)
        return std::unexpected(std::move(remote.error()));
      if (!first_refusal) first_refusal = std::move(remote.error());
      continue;
    }
    if (auto pushed = checkout.repo->push_to(*remote, refspecs, header); !pushed) {
      if (!first_refusal) first_refusal = engine::sync::SyncError::refused("snapshot mirror: " + pushed.error().text());
      continue;
    }
    auto locked = engine.lock();
    // Written only after the push succeeded, so a refused stream keeps its old mark and is tried
    // again on the next pass.
    if (auto marked = locked->store().set_setting(std::string(kMarkPrefix) + stream.id, fingerprint); !marked) {
      return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::store(marked.error())));
    }
  }
  return first_refusal;
}

engine::sync::SyncResult<std::string> fetch_snapshots(qv_model::Locked<Engine>& engine, std::string_view stream) {
  std::string folder;
  std::optional<SyncConfig> config;
  {
    // Settings and folder are copied out here so that the lock is free during the fetches.
    auto locked = engine.lock();
    auto read = locked->sync_config();
    if (!read) return std::unexpected(engine::sync::SyncError::engine_failure(read.error()));
    if (!*read) return std::unexpected(engine::sync::SyncError::not_set_up());
    config = std::move(**read);
    auto workspace = history::diff::review_workspace(*locked, stream);
    if (!workspace) return std::unexpected(engine::sync::SyncError::engine_failure(workspace.error()));
    folder = std::move(*workspace);
  }
  auto repo = qv_git::Repo::open(folder);
  if (!repo) return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::git(repo.error())));
  auto remote = remote_of(*config, stream);
  if (!remote) return std::unexpected(std::move(remote.error()));
  const std::string header = header_of(*config);
  // The result can be used unchecked because remote_of has already returned an error for an id
  // that does not parse.
  const std::string id = StreamId::parse(stream)->to_string();
  const std::string stream_ref = qv_git::snapshot::stream_ref(id), heads_ref = qv_git::snapshot::heads_ref(id);

  (void)repo->fetch_from(*remote, {forced(qv_git::snapshot::branch_ref(id), qv_git::snapshot::branch_ref(id))}, header);
  // One fetch for both refs fails as a whole when either is absent, so the fallback asks for each
  // alone. The branch ref above is fetched apart and its result ignored, so a stream without one
  // still succeeds.
  if (!repo->fetch_from(*remote, {forced(stream_ref, stream_ref), forced(heads_ref, heads_ref)}, header)) {
    // A server may hold some of the refs only, or only under their older names.
    const std::vector<std::string> singles = {forced(stream_ref, stream_ref), forced(heads_ref, heads_ref),
                                              forced("refs/driftlane/streams/" + id, stream_ref),
                                              forced("refs/driftlane/heads/" + id, heads_ref)};
    std::optional<std::string> first_error;
    bool any = false;
    for (const std::string& refspec : singles) {
      auto fetched = repo->fetch_from(*remote, {refspec}, header);
      if (fetched) {
        any = true;
      } else if (!first_error) {
        first_error = fetched.error().text();
      }
    }
    // One success among the four is enough. Reaching this with none means each failed, so
    // first_error is set.
    if (!any) return std::unexpected(engine::sync::SyncError::refused("snapshot mirror: " + *first_error));
  }
  history::diff::forget_recent();
  return folder;
}

}  // namespace qv_client_core::sync
