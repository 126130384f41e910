// The system's own refs beside the snapshots: a stream's recorded heads, and
// refs left under the older prefix.

#include <map>

#include "driver/refs.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {

Result<Oid> Repo::record_head(std::string_view ref, const Oid& head, const Oid& base) const {
  // The update's git starts while the commits are made; it takes no lock before its input.
  auto update = start_ref_update(ref);
  if (!update) return std::unexpected(update.error());
  auto previous = resolve(ref);
  if (!previous) return std::unexpected(previous.error());
  auto base_tree = tree_of(base.text());
  if (!base_tree) return std::unexpected(base_tree.error());
  auto base_commit = commit_tree(*base_tree, {}, "base " + base.text());
  if (!base_commit) return std::unexpected(base_commit.error());
  auto head_tree = tree_of(head.text());
  if (!head_tree) return std::unexpected(head_tree.error());
  std::vector<Oid> parents;
  if (*previous) parents.push_back(**previous);
  parents.push_back(*base_commit);
  // A diff of the record against its last parent shows the change from base to head.
  auto record = commit_tree(*head_tree, parents, "head " + head.text() + "\nbase " + base.text());
  if (!record) return std::unexpected(record.error());
  // Only if the ref still holds what we read: two recorders never lose a record.
  if (auto moved = std::move(*update).set(*record, *previous); !moved) return std::unexpected(moved.error());
  return *record;
}

Result<snapshot::Snapshot> Repo::adopt_snapshot(std::string_view id, const std::optional<Oid>& parent,
                                                std::string_view message) const {
  auto oid = Oid::parse(id);
  if (!oid) return std::unexpected(oid.error());
  auto tree = tree_of(oid->text());
  if (!tree) return std::unexpected(tree.error());
  std::vector<Oid> parents;
  if (parent) parents.push_back(*parent);
  auto commit = commit_tree(*tree, parents, message);
  if (!commit) return std::unexpected(commit.error());
  return snapshot::Snapshot{*commit, *tree, {}};
}

Result<std::vector<std::pair<std::string, Oid>>> Repo::ref_listing(const std::vector<std::string>& prefixes) const {
  std::vector<std::pair<std::string, Oid>> refs;
  if (auto read = driver::Refs::of(*this)) {
    // Ordered by name's bytes, as for-each-ref lists them.
    if (auto found = read->under(prefixes)) {
      for (const auto& [name, id] : *found) {
        auto parsed = Oid::parse(id);
        if (!parsed) return std::unexpected(parsed.error());
        refs.emplace_back(name, std::move(*parsed));
      }
      return refs;
    }
  }
  std::vector<std::string> args = {"for-each-ref", "--format=%(objectname) %(refname)", "--end-of-options"};
  args.insert(args.end(), prefixes.begin(), prefixes.end());
  auto listed = output(command(std::move(args)));
  if (!listed) return std::unexpected(listed.error());
  std::string_view rest(reinterpret_cast<const char*>(listed->data()), listed->size());
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto id = Oid::parse(line.substr(0, space));
    if (!id) return std::unexpected(id.error());
    refs.emplace_back(std::string(line.substr(space + 1)), std::move(*id));
  }
  return refs;
}

Result<std::map<std::string, Oid>> Repo::refs_under(const std::vector<std::string>& prefixes) const {
  auto listed = ref_listing(prefixes);
  if (!listed) return std::unexpected(listed.error());
  std::map<std::string, Oid> refs;
  // Named as git's listing reads once made text, a later name of the same text winning.
  for (auto& [name, id] : *listed) refs.insert_or_assign(qv_model::utf8::lossy(name), std::move(id));
  return refs;
}

Result<std::size_t> Repo::migrate_refs() const {
  static constexpr std::string_view kOld = "refs/driftlane/";
  auto listed = refs_under({std::string(kOld)});
  if (!listed) return std::unexpected(listed.error());
  std::size_t moved = 0;
  for (const auto& [old_name, id] : *listed) {
    if (!old_name.starts_with(kOld)) continue;
    std::string new_name = "refs/quorvell/" + old_name.substr(kOld.size());
    auto existing = resolve(new_name);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) {
      if (auto created = update_ref(new_name, id, std::nullopt); !created) return std::unexpected(created.error());
    }
    if (auto deleted = output(command({"update-ref", "-d", old_name})); !deleted) {
      return std::unexpected(deleted.error());
    }
    ++moved;
  }
  return moved;
}

}  // namespace qv_git::repo
