/*
 * Works out from a stream's log which branch it follows and which commits are still its own, and
 * answers branch lookups from a repository. Nothing is cached between calls: the commit list is
 * replayed from the events each time, so is_landed and live_commits both rest on commits_of.
 * Branch refs are listed once into a map of names to ids, and find then answers from that map
 * without asking the repository again. The workspace part at the end compares a branch with the
 * one it is meant to land on.
 */
#include "qv_client_core/engine/track.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::engine::track {
namespace {

using namespace qv_model;

// "feature/main" and "main" both count as the main line, which a stream does not follow.
bool main_line(const std::string& branch) {
  // Only the part up to the first slash is cut off: "origin/main" leaves "main", while "a/b/main"
  // leaves "b/main" and so is not the main line.
  auto slash = branch.find('/');
  std::string_view rest = slash == std::string::npos ? std::string_view(branch) : std::string_view(branch).substr(slash + 1);
  return rest == "main" || rest == "master";
}

}  // namespace

// Looks in three places, in order: the newest metadata that decodes, if it names a branch; then
// the oldest, whose project rules out the turns as a source; then the newest turn start that
// decodes. An empty result means that the stream follows no branch.
std::optional<std::string> branch_of(const qv_log::StreamLog& log) {
  auto metas = log.ordered_of(KnownKind::stream_meta);
  std::optional<StreamMeta> latest, first;
  for (auto it = metas.rbegin(); it != metas.rend() && !latest; ++it) latest = qv_log::decoded<StreamMeta>(log, **it);
  for (auto it = metas.begin(); it != metas.end() && !first; ++it) first = qv_log::decoded<StreamMeta>(log, **it);
  if (latest && latest->branch) return latest->branch;
  // A stream made in a project's folder waits for a branch there; its turns give it none.
  if (first && first->project) return std::nullopt;
  auto starts = log.ordered_of(KnownKind::turn_start);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    auto start = qv_log::decoded<TurnStart>(log, **it);
    // Only an unreadable start sends the search further back. The first readable one settles the
    // answer, even when it names no branch or the main line.
    if (!start) continue;
    if (!start->branch || main_line(*start->branch)) return std::nullopt;
    return start->branch;
  }
  return std::nullopt;
}

// Replays commit observations and rewrites in log order, so that live ends up as the stream's own
// commits in their order. The order matters, as a rewrite can replace only what earlier events
// listed.
Commits commits_of(const qv_log::StreamLog& log) {
  Commits commits;
  std::vector<std::pair<std::vector<std::string>, std::string>> rewrites;  // (old, new)
  auto remove = [&](const std::string& sha) { std::erase(commits.live, sha); };
  std::set<std::string, std::less<>> in_submodules;
  const Kind kinds[] = {KnownKind::commit_observed, KnownKind::rewrite};
  for (const Event* event : log.ordered_of_kinds(kinds)) {
    if (event->header().kind == KnownKind::commit_observed) {
      auto observed = qv_log::decoded<CommitObserved>(log, *event);
      if (!observed) continue;
      // A submodule's commit lives in the submodule's repository, never on the stream's own branch.
      if (observed->submodule) {
        in_submodules.insert(observed->sha);
        continue;
      }
      const std::string& sha = observed->sha;
      // Kept for each relation, dropped and merged included; a later observation without an
      // identity leaves the earlier one in place.
      if (observed->identity) commits.identities.insert_or_assign(sha, *observed->identity);
      bool listed = std::find(commits.live.begin(), commits.live.end(), sha) != commits.live.end();
      if (observed->relation == "created" || observed->relation == "inherited") {
        if (!listed) commits.live.push_back(sha);
      } else if (observed->relation == "merged") {
        remove(sha);
        // Nothing takes a sha out of merged again, even if a later event lists it as created. A
        // relation other than these four changes neither live nor merged.
        commits.merged.insert(sha);
      } else if (observed->relation == "dropped") {
        remove(sha);
      }
      continue;
    }
    auto rewrite = qv_log::decoded<Rewrite>(log, *event);
    if (!rewrite) continue;
    // So is what a rewrite in a submodule made of them.
    if (!rewrite->old.empty() &&
        std::ranges::all_of(rewrite->old, [&](const std::string& old) { return in_submodules.contains(old); })) {
      // Marking the new sha lets a later rewrite of it be skipped as well. The check for an empty
      // old list is needed because all_of holds for an empty range, which would wrongly count such
      // a rewrite as a submodule's.
      in_submodules.insert(rewrite->new_);
      continue;
    }
    if (rewrite->identity) commits.identities.insert_or_assign(rewrite->new_, *rewrite->identity);
    // The new commit takes the place of the earliest listed one it replaced; nothing
    // before that place was replaced, so the place holds in the shortened list too.
    std::optional<std::size_t> place;
    // With live a, b, c, d and a rewrite of b and c into x, place is 1; erasing leaves a, d, and
    // inserting at 1 gives a, x, d.
    for (std::size_t i = 0; i < commits.live.size() && !place; ++i) {
      if (std::find(rewrite->old.begin(), rewrite->old.end(), commits.live[i]) != rewrite->old.end()) place = i;
    }
    std::erase_if(commits.live, [&](const std::string& sha) {
      return std::find(rewrite->old.begin(), rewrite->old.end(), sha) != rewrite->old.end();
    });
    // Checked after the erase, so a new sha that was also among the old ones can be put back. One
    // that is still listed keeps its position, and an empty one only removes the old commits.
    bool listed = std::find(commits.live.begin(), commits.live.end(), rewrite->new_) != commits.live.end();
    if (!rewrite->new_.empty() && !listed) {
      // If none of the old commits was live, the new one goes to the end.
      auto at = place ? commits.live.begin() + static_cast<std::ptrdiff_t>(*place) : commits.live.end();
      commits.live.insert(at, rewrite->new_);
    }
    // Must stay the last step, since it moves the shas out of the rewrite.
    rewrites.emplace_back(std::move(rewrite->old), std::move(rewrite->new_));
  }
  // Done after the replay because the merge of a rewritten commit may be logged later than the
  // rewrite itself.
  for (auto& [old, new_] : rewrites) {
    if (commits.merged.contains(new_)) commits.superseded.insert(old.begin(), old.end());
  }
  return commits;
}

qv_git::Result<BranchRefs> branch_refs(const qv_git::Repo& repo) {
  auto listed = repo.ref_listing({"refs/heads/", "refs/remotes/"});
  if (!listed) return std::unexpected(listed.error());
  BranchRefs refs;
  for (const auto& [name, id] : *listed) {
    // A name that is not UTF-8 is known by the text shown for it, and followed
    // by its own ref through the id listed here; of two names that read alike
    // the first listed is taken.
    refs.ids.emplace(qv_model::utf8::lossy(name), id.text());
  }
  return refs;
}

// A ref that is not listed gives an empty optional; an error means that the listed id could not be
// parsed.
qv_git::Result<std::optional<qv_git::Oid>> BranchRefs::find(const std::string& ref) const {
  auto listed = ids.find(ref);
  if (listed == ids.end()) return std::optional<qv_git::Oid>();
  auto id = qv_git::Oid::parse(listed->second);
  if (!id) return std::unexpected(id.error());
  return std::optional(std::move(*id));
}

// Prefers the refs the checkout already carries, so that several lookups can share one listing,
// and lists the repository only when there are none.
qv_git::Result<BranchRefs> refs_of(const Checkout& checkout) {
  if (checkout.refs) return *checkout.refs;
  return branch_refs(checkout.repo);
}

bool is_landed(const qv_log::StreamLog& log) { return commits_of(log).landed(); }

std::vector<std::tuple<std::string, std::string, std::optional<CommitIdentity>>> live_commits(
    const qv_log::StreamLog& log) {
  const track::Commits commits = track::commits_of(log);
  // The last event to name a sha decides its subject. Commits of submodules get in here too, but
  // only ids from live are looked up, so they never show.
  std::map<std::string, std::string> subjects;
  const qv_model::Kind kinds[] = {KnownKind::commit_observed, KnownKind::rewrite};
  for (const Event* event : log.ordered_of_kinds(kinds)) {
    if (event->header().kind == KnownKind::commit_observed) {
      if (auto seen = qv_log::decoded<CommitObserved>(log, *event)) subjects.insert_or_assign(seen->sha, seen->subject);
    } else if (auto rewrite = qv_log::decoded<Rewrite>(log, *event)) {
      subjects.insert_or_assign(rewrite->new_, rewrite->subject);
    }
  }
  std::vector<std::tuple<std::string, std::string, std::optional<CommitIdentity>>> live;
  for (const std::string& id : commits.live) {
    std::optional<CommitIdentity> identity;
    if (auto found = commits.identities.find(id); found != commits.identities.end()) identity = found->second;
    auto subject = subjects.find(id);
    live.emplace_back(id, subject == subjects.end() ? std::string() : subject->second, std::move(identity));
  }
  return live;
}

// Leaves submodule unset, so commits_of takes the commit as one of the stream's own repository. It
// acts only on the relations "created", "inherited", "merged" and "dropped".
CommitObserved observed(std::string_view sha, std::string_view subject, std::optional<std::string> branch,
                        std::string_view relation, std::optional<CommitIdentity> identity) {
  return CommitObserved{.sha = std::string(sha), .subject = std::string(subject), .branch = std::move(branch),
                        .relation = std::string(relation), .submodule = std::nullopt, .identity = std::move(identity)};
}

// Adds the stream only once and keeps the order in which streams were first noted.
void note_changed(std::vector<std::string>& changed, std::string_view stream) {
  if (std::find(changed.begin(), changed.end(), stream) == changed.end()) changed.emplace_back(stream);
}

}  // namespace qv_client_core::engine::track

namespace qv_client_core::engine::workspace {
namespace {

// The part after the first "/", the whole when there is none.
std::string_view without_remote(std::string_view name) {
  auto slash = name.find('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// With a target, only the target loses its part before the first slash: the target "origin/main"
// matches the branch "main". Without one, the branch itself is cut and must be main or master. No
// branch is never on target.
bool on_target(const std::optional<std::string>& branch, const std::optional<std::string>& target) {
  if (!branch) return false;
  if (target) return without_remote(*target) == *branch;
  std::string_view rest = without_remote(*branch);
  return rest == "main" || rest == "master";
}

}  // namespace qv_client_core::engine::workspace
