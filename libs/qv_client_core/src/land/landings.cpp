#include "qv_client_core/land/landings.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "qv_git/tree.hpp"

namespace qv_client_core::land {
namespace {

namespace fs = std::filesystem;
using qv_git::Oid;
using qv_git::Repo;

// The submodule at `path`, only when the folder is a repository of its own
// inside the checkout: a path that climbs out, or that leads through a link
// elsewhere, or a folder that belongs to the top level, is not opened.
std::optional<Repo> present(const Repo& top, const std::string& path) {
  std::error_code error;
  const fs::path root = fs::canonical(top.root(), error);
  if (error) return std::nullopt;
  const fs::path folder = fs::canonical(top.root() / path, error);
  if (error || !fs::is_directory(folder, error)) return std::nullopt;
  auto [inside, rest] = std::ranges::mismatch(root, folder);
  if (inside != root.end() || rest == folder.end()) return std::nullopt;
  auto opened = Repo::open(folder);
  if (!opened) return std::nullopt;
  const fs::path opened_top = fs::canonical(opened->root(), error);
  if (error || opened_top != folder) return std::nullopt;
  return std::move(*opened);
}

// A target "remote/branch" names a remote of `repo`: the remote and the branch; else none.
std::optional<std::pair<std::string, std::string>> on_remote(const Repo& repo, const std::string& target) {
  std::size_t slash = target.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto names = repo.remote_names();
  if (!names) return std::nullopt;
  std::string remote = target.substr(0, slash);
  if (std::ranges::find(*names, remote) == names->end()) return std::nullopt;
  return std::pair(remote, target.substr(slash + 1));
}

// A submodule the branch moves, found in the checkout, and its remote.
struct Found {
  std::size_t landing;  // its place among the landings
  Repo repo;
  std::optional<std::string> remote;
};

// Each remote fetched, a few side by side: a fetch mostly waits on its remote.
// A failed fetch is passed over.
void fetch_each(const std::vector<Found>& subs) {
  constexpr std::size_t kFetchers = 4;
  std::atomic<std::size_t> next = 0;
  auto fetch = [&] {
    for (std::size_t i = next++; i < subs.size(); i = next++) {
      if (subs[i].remote) (void)subs[i].repo.fetch_remote(*subs[i].remote);
    }
  };
  std::vector<std::jthread> fetchers;
  for (std::size_t i = 1; i < std::min(kFetchers, subs.size()); ++i) fetchers.emplace_back(fetch);
  fetch();
}

}  // namespace

std::string_view state_text(LandingState state) {
  switch (state) {
    case LandingState::Missing: return "missing";
    case LandingState::NoTarget: return "no_target";
    case LandingState::Landed: return "landed";
    case LandingState::FastForward: return "fast_forward";
    case LandingState::Rebase: return "rebase";
  }
  return "missing";
}

std::optional<std::string> SubmoduleLanding::blocker() const {
  switch (state) {
    case LandingState::Missing: return path + ": the submodule does not have the commit it should land.";
    case LandingState::NoTarget: return path + ": the submodule has no branch to land on.";
    case LandingState::Rebase:
      return path + ": its commit is not on top of " + target +
             ". Rebase the submodule's branch onto it and commit the new pointer.";
    case LandingState::Landed:
    case LandingState::FastForward: return std::nullopt;
  }
  return std::nullopt;
}

qv_git::Result<std::vector<SubmoduleLanding>> submodule_landings(const Repo& repo, std::string_view from,
                                                                 std::string_view to, bool fetch) {
  auto moved = repo.moved_gitlinks(from, to);
  if (!moved) return std::unexpected(moved.error());
  std::vector<SubmoduleLanding> landings;
  std::vector<Found> subs;
  for (const qv_git::tree::TreeLink& link : *moved) {
    landings.push_back(SubmoduleLanding{.path = link.path, .commit = link.commit.text()});
    auto sub = present(repo, link.path);
    if (!sub) continue;
    // One choice of the remote serves the fetch and the target alike.
    auto remote = sub->remote_choice();
    if (!remote) return std::unexpected(remote.error());
    subs.push_back(Found{.landing = landings.size() - 1, .repo = std::move(*sub), .remote = std::move(remote->remote)});
  }
  // What a submodule holds already is enough to judge by when its remote cannot be reached.
  if (fetch) fetch_each(subs);
  for (const Found& sub : subs) {
    SubmoduleLanding& landing = landings[sub.landing];
    auto target = sub.repo.default_target_of(sub.remote);
    if (!target) return std::unexpected(target.error());
    if (!*target) {
      landing.state = LandingState::NoTarget;
      continue;
    }
    landing.target = **target;
    // One count on each side tells landed, behind or moved apart; a commit the
    // submodule lacks fails it, and only then is the commit looked for.
    auto counts = sub.repo.ahead_behind(landing.target, landing.commit);
    if (!counts) {
      if (!sub.repo.has_commit(landing.commit)) continue;
      return std::unexpected(counts.error());
    }
    landing.pushed = !sub.remote || sub.repo.on_a_remote(landing.commit);
    const auto [target_only, gains] = *counts;
    if (gains == 0) {
      landing.state = LandingState::Landed;
    } else if (target_only > 0) {
      landing.state = LandingState::Rebase;
    } else {
      landing.state = LandingState::FastForward;
      landing.commits = gains;
    }
  }
  return landings;
}

std::vector<std::string> blockers_of(const std::vector<SubmoduleLanding>& landings) {
  std::vector<std::string> blockers;
  for (const SubmoduleLanding& landing : landings) {
    if (landing.state == LandingState::Rebase) continue;
    if (auto blocker = landing.blocker()) blockers.push_back(std::move(*blocker));
  }
  return blockers;
}

std::expected<std::vector<std::string>, std::string> land_submodules(const Repo& repo,
                                                                     const std::vector<SubmoduleLanding>& landings) {
  std::vector<std::string> landed;
  for (const SubmoduleLanding& landing : landings) {
    if (landing.state != LandingState::FastForward) continue;
    auto failed = [&](const qv_git::GitError& error) { return std::unexpected(landing.path + ": " + error.text()); };
    auto sub = present(repo, landing.path);
    if (!sub) return std::unexpected(landing.path + ": the submodule is not a repository of its own here");
    auto now = sub->resolve(landing.target);
    if (!now) return failed(now.error());
    const std::string expected = *now ? (*now)->text() : std::string();
    qv_git::Result<void> moved;
    // The lease only guards against a move after this read: a target that went
    // elsewhere since the look would be pushed over and its commits lost.
    auto still_behind = *now ? sub->is_ancestor(expected, landing.commit) : qv_git::Result<bool>(true);
    if (!still_behind) return failed(still_behind.error());
    if (!*still_behind) {
      moved = std::unexpected(qv_git::GitError::message(landing.target + " moved since the branch left it; rebase first"));
    } else if (auto remote = on_remote(*sub, landing.target)) {
      // The push itself moves the tracking branch along.
      auto pushed = sub->push_fast_forward(remote->first, landing.commit, remote->second, expected);
      if (!pushed) moved = std::unexpected(pushed.error());
    } else {
      auto commit = Oid::parse(landing.commit);
      auto old = *now ? std::optional<Oid>(**now) : std::nullopt;
      moved = commit ? sub->update_ref("refs/heads/" + landing.target, *commit, old)
                     : qv_git::Result<void>(std::unexpected(commit.error()));
    }
    if (!moved) {
      std::string before;
      if (!landed.empty()) {
        before = " (";
        for (std::size_t i = 0; i < landed.size(); ++i) before += (i ? ", " : "") + landed[i];
        before += " landed already)";
      }
      return std::unexpected(landing.path + " refused moving " + landing.target +
                             " forward, so the top level did not land" + before + ": " + moved.error().text());
    }
    landed.push_back(landing.path);
  }
  return landed;
}

nlohmann::ordered_json to_json(const SubmoduleLanding& landing) {
  return {{"path", landing.path},
          {"commit", landing.commit},
          {"target", landing.target},
          {"state", state_text(landing.state)},
          {"commits", landing.commits},
          {"pushed", landing.pushed}};
}

}  // namespace qv_client_core::land
