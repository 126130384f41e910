/*
 * Works out which streams continue one another on the same project and branch, and which of them
 * holds the branch now. link does this for a list of summaries, joining them in a union-find and
 * writing the result into them; it also tells open streams that share a branch without being
 * linked about one another. step_chain answers for a single stream from links cached in the
 * engine, and other_steps and later_step read its result.
 */
#include "qv_client_core/engine/branch_steps.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <numeric>
#include <utility>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::engine::branch_steps {
namespace {

// Union-find over list positions.
struct Groups {
  std::vector<std::size_t> parent;
  explicit Groups(std::size_t size) : parent(size) { std::iota(parent.begin(), parent.end(), 0); }
  // Points visited entries at their grandparent, which shortens the path for later calls. With
  // parents {1, 2, 3, 3}, root(0) sets parent[0] to 2, moves to 2, then to 3, and returns 3.
  std::size_t root(std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) { parent[root(a)] = root(b); }
};

// A missing branch matches nothing, not even another missing one, but two missing projects count
// as equal.
bool same_place(const std::optional<std::string>& branch, const std::optional<std::string>& project,
                const std::optional<std::string>& other_branch, const std::optional<std::string>& other_project) {
  return branch && other_branch && *branch == *other_branch && project == other_project;
}

}  // namespace

void link(std::vector<StreamSummary>& summaries) {
  std::map<std::string, std::size_t> by_id;
  for (std::size_t i = 0; i < summaries.size(); ++i) by_id.emplace(summaries[i].id, i);

  Groups chains(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const StreamSummary& later = summaries[i];
    if (!later.continues) continue;
    auto earlier = by_id.find(*later.continues);
    if (earlier == by_id.end()) continue;
    const StreamSummary& before = summaries[earlier->second];
    // A stream that continues one on another branch or project is not joined to it.
    if (same_place(later.branch, later.project, before.branch, before.project)) chains.join(i, earlier->second);
  }
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < summaries.size(); ++i) members[chains.root(i)].push_back(i);

  for (auto& [root, chain] : members) {
    if (chain.size() < 2) continue;
    assert(!chain.empty() && "a chain has members");
    std::stable_sort(chain.begin(), chain.end(), [&](std::size_t a, std::size_t b) {
      return std::pair(summaries[a].created_ms, std::string_view(summaries[a].id)) <
             std::pair(summaries[b].created_ms, std::string_view(summaries[b].id));
    });
    std::vector<std::string> ids;
    for (std::size_t i : chain) ids.push_back(summaries[i].id);
    // A stream without a take time counts from its creation. One created at 10 that took the
    // branch at 50 gives (50, 10) and beats one created at 20 with no take, (20, 20).
    auto took = [&](std::size_t i) {
      return std::pair(summaries[i].took_branch_ms.value_or(summaries[i].created_ms), summaries[i].created_ms);
    };
    std::size_t active = chain.front();
    for (std::size_t i : chain) {
      if (took(i) >= took(active)) active = i;  // of equal pairs, the later in chain order
    }
    // Only the active step's state spreads: if it landed, the whole chain counts as landed, while
    // an earlier step that landed marks only itself.
    bool landed = summaries[active].landed;
    for (std::size_t i : chain) {
      summaries[i].steps = ids;
      summaries[i].earlier = i != active;
      if (landed) summaries[i].landed = true;
    }
  }

  // Own open streams on one project and branch that are not one chain: each is told of the others.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  // This pass must come second, since it reads the landed and earlier values set above.
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const StreamSummary& s = summaries[i];
    if (s.own && !s.landed && s.project && s.branch) groups[{*s.project, *s.branch}].push_back(i);
  }
  for (const auto& [key, group] : groups) {
    if (group.size() < 2) continue;
    for (std::size_t i : group) {
      if (summaries[i].earlier) continue;
      std::vector<std::string> others;
      for (std::size_t j : group) {
        if (j == i || summaries[j].earlier || chains.root(j) == chains.root(i)) continue;
        others.push_back(summaries[j].id);
      }
      summaries[i].unlinked = std::move(others);
    }
  }
}

std::optional<StepChain> step_chain(Engine& engine, std::string_view stream) {
  LinkCache& link_cache = engine.area_state<LinkCache>();
  // The cache holds while the logs have the same ids, generations and sizes in the same order. The
  // count is compared first so that kept cannot run past the end of key.
  bool fresh = link_cache.key.size() == engine.logs().size();
  if (fresh) {
    auto kept = link_cache.key.begin();
    for (const auto& [id, log] : engine.logs()) {
      const auto& [kept_id, generation, size] = *kept++;
      if (kept_id != id || generation != log.generation() || size != log.size()) {
        fresh = false;
        break;
      }
    }
  }
  if (!fresh) {
    LinkCache cache;
    cache.key.reserve(engine.logs().size());
    for (const auto& [id, log] : engine.logs()) {
      // The key is added even for a log without a meta; otherwise key would stay shorter than the
      // logs and the cache would be rebuilt on each call.
      cache.key.emplace_back(id, log.generation(), log.size());
      auto meta = meta_event(log, true);
      if (!meta) continue;
      const Event* first = log.first();
      std::uint64_t created = first ? first->header().hlc.wall_ms : 0;
      cache.links.emplace(id.to_string(), Link{.continues = meta->continues,
                                               .project = meta->project,
                                               .branch = meta->branch,
                                               .took_ms = meta->took_branch_ms.value_or(created),
                                               .created_ms = created});
    }
    link_cache = std::move(cache);
  }
  const std::map<std::string, Link>& links = link_cache.links;

  auto asked = links.find(std::string(stream));
  if (asked == links.end() || !asked->second.branch) return std::nullopt;
  StepChain chain{.members = {asked->first}, .active = {}};
  // members grows while it is walked, so the loop goes by index, and a member found is searched in
  // turn for links in both directions. With B continuing A and C continuing B, asking for A finds
  // B, then C.
  for (std::size_t at = 0; at < chain.members.size(); ++at) {
    auto current = links.find(chain.members[at]);
    assert(current != links.end());
    const Link& member = current->second;
    for (const auto& [id, other] : links) {
      if (std::ranges::find(chain.members, id) != chain.members.end()) continue;
      if (other.project != member.project || other.branch != member.branch) continue;
      if (member.continues == id || other.continues == current->first) chain.members.push_back(id);
    }
  }
  if (chain.members.size() < 2) return std::nullopt;
  const Link* best = nullptr;
  for (const std::string& id : chain.members) {
    const Link& member = links.at(id);
    if (!best || std::pair(member.took_ms, member.created_ms) >= std::pair(best->took_ms, best->created_ms)) {
      best = &member;
      chain.active = id;
    }
  }
  return chain;
}

// Only the active step gets a list. In a chain of A and B with B active, other_steps gives A for B
// and nothing for A, while later_step gives B for A and nothing for B.
std::vector<std::string> other_steps(Engine& engine, std::string_view stream) {
  auto chain = step_chain(engine, stream);
  if (!chain || chain->active != stream) return {};
  std::erase(chain->members, chain->active);
  return std::move(chain->members);
}

std::optional<std::string> later_step(Engine& engine, std::string_view stream) {
  auto chain = step_chain(engine, stream);
  if (!chain || chain->active == stream) return std::nullopt;
  return std::move(chain->active);
}

}  // namespace qv_client_core::engine::branch_steps
