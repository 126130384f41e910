#include "qv_client_core/engine/branch_steps.hpp"

#include <algorithm>
#include <map>
#include <numeric>

namespace qv_client_core::branch_steps {
namespace {

// Union-find over list positions.
struct Groups {
  std::vector<std::size_t> parent;
  explicit Groups(std::size_t size) : parent(size) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t root(std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) { parent[root(a)] = root(b); }
};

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
    if (later.branch && before.branch && *later.branch == *before.branch && later.project == before.project) {
      chains.join(i, earlier->second);
    }
  }
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < summaries.size(); ++i) members[chains.root(i)].push_back(i);

  for (auto& [root, chain] : members) {
    if (chain.size() < 2) continue;
    std::sort(chain.begin(), chain.end(), [&](std::size_t a, std::size_t b) {
      if (summaries[a].created_ms != summaries[b].created_ms) return summaries[a].created_ms < summaries[b].created_ms;
      return summaries[a].id < summaries[b].id;
    });
    std::vector<std::string> ids;
    for (std::size_t i : chain) ids.push_back(summaries[i].id);
    std::size_t newest = chain.front();
    auto took = [&](std::size_t i) { return summaries[i].took_branch_ms.value_or(summaries[i].created_ms); };
    for (std::size_t i : chain) {
      if (took(i) >= took(newest)) newest = i;  // on equal times the one met last
    }
    bool landed = summaries[newest].landed;
    for (std::size_t i : chain) {
      summaries[i].steps = ids;
      summaries[i].earlier = i != newest;
      if (landed) summaries[i].landed = true;
    }
  }

  // Own open streams on one project and branch that are not one chain: each is told of the others.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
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

}  // namespace qv_client_core::branch_steps
