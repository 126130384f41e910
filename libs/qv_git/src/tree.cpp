// Trees listed from their objects, blobs read through cat-file's batch modes.

#include "qv_git/tree.hpp"

#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/object_reader.hpp"
#include "git_run.hpp"
#include "lines.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {
namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first `count` pieces of `text` split at single spaces, fewer when it has fewer.
std::vector<std::string_view> pieces(std::string_view text, std::size_t count) {
  std::vector<std::string_view> found;
  while (found.size() < count) {
    auto space = text.find(' ');
    found.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return found;
}

using Entry = std::variant<std::monostate, tree::TreeFile, tree::TreeLink>;

// One NUL-ended record of `ls-tree -z`, "<mode> <type> <id>\t<path>", read
// in place: a listing of a large tree holds many thousands.
Result<Entry> entry_of(std::string_view record) {
  auto tab = record.find('\t');
  if (tab == std::string_view::npos) return std::unexpected(GitError::unexpected("ls-tree"));
  std::string_view head = record.substr(0, tab);
  auto first = head.find(' ');
  auto second = first == std::string_view::npos ? first : head.find(' ', first + 1);
  if (second == std::string_view::npos) return std::unexpected(GitError::unexpected("ls-tree"));
  std::string_view mode = head.substr(0, first);
  std::string_view type = head.substr(first + 1, second - first - 1);
  std::string_view id = head.substr(second + 1, head.find(' ', second + 1) - second - 1);
  if (type != "blob" && type != "commit") return std::monostate();
  if (type == "blob" && mode == "120000") return std::monostate();
  auto oid = Oid::parse(id);
  if (!oid) return std::unexpected(oid.error());
  // The head is ASCII, so the path read alone reads as the whole record would.
  std::string path = qv_model::utf8::lossy(record.substr(tab + 1));
  if (type == "blob") return tree::TreeFile{.path = std::move(path), .blob = std::move(*oid)};
  return tree::TreeLink{.path = std::move(path), .commit = std::move(*oid)};
}

// Every record of an `ls-tree -z` run, in git's order.
Result<std::vector<Entry>> entries_of(ByteView output) {
  std::vector<Entry> entries;
  std::string_view rest = as_chars(output);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view record = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (record.empty()) continue;
    auto entry = entry_of(record);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

namespace {

using Listing = std::pair<std::vector<tree::TreeFile>, std::vector<tree::TreeLink>>;

// The records `ls-tree -r` gives of the walked tree, in its order: each tree's
// entries as the tree object holds them, which is git's own sort, and a
// sub-tree's records in its place.
Listing listing_of(const driver::TreeWalk& walk) {
  struct Open {
    const std::vector<driver::RawTreeEntry>* entries;
    std::size_t next = 0;
    std::string prefix;  // the folder's path and a "/", as the tree's bytes give it
  };
  Listing listed;
  // Most paths are text already, and a listing holds many thousands.
  auto text = [](std::string&& path) { return qv_model::utf8::valid(path) ? std::move(path) : qv_model::utf8::lossy(path); };
  // A stack rather than a call per level: a tree may nest thousands deep.
  std::vector<Open> open = {{.entries = &walk.trees.at(walk.root)}};
  while (!open.empty()) {
    if (open.back().next == open.back().entries->size()) {
      open.pop_back();
      continue;
    }
    const driver::RawTreeEntry& entry = (*open.back().entries)[open.back().next++];
    std::string path = open.back().prefix + entry.name;
    switch (entry.mode) {
      case 040000:
        open.push_back({.entries = &walk.trees.at(entry.id), .prefix = std::move(path) + '/'});
        break;
      case 0160000:
        listed.second.push_back(tree::TreeLink{.path = text(std::move(path)), .commit = entry.id});
        break;
      case 0120000:
        break;
      default:
        listed.first.push_back(tree::TreeFile{.path = text(std::move(path)), .blob = entry.id});
        break;
    }
  }
  return listed;
}

// One ls-tree for the whole tree, its records read as git writes them.
Result<Listing> listed_by_git(const Repo& repo, std::string_view revision) {
  Listing listed;
  auto read = read_records(repo.command({"ls-tree", "-r", "-z", "--full-tree", "--end-of-options", std::string(revision)}),
                           '\0', [&](std::string_view record) -> Result<bool> {
                             if (record.empty()) return true;
                             auto entry = entry_of(record);
                             if (!entry) return std::unexpected(entry.error());
                             if (auto* file = std::get_if<tree::TreeFile>(&*entry)) {
                               listed.first.push_back(std::move(*file));
                             } else if (auto* link = std::get_if<tree::TreeLink>(&*entry)) {
                               listed.second.push_back(std::move(*link));
                             }
                             return true;
                           });
  if (!read) return std::unexpected(read.error());
  return listed;
}

}  // namespace

// The architecture's read-ahead lists whole trees on several threads at once:
// each walks the tree objects through a long-lived reader of its own, a level
// an exchange, so that no listing waits for a git to start. ls-tree answers
// when every reader is busy, and where git must judge: a revision of another
// shape, or a tree that names what is missing.
Result<Listing> Repo::tree_entries(std::string_view revision) const {
  if (auto name = driver::ObjectName::plain(revision)) {
    if (auto walk = driver::reader_tree_walk(*this, name->peeled("tree"))) return listing_of(*walk);
  }
  return listed_by_git(*this, revision);
}

namespace {

Command link_listing(const Repo& repo, std::string_view revision, std::string_view path) {
  Command listing = repo.command({"ls-tree", "-z", "--end-of-options", std::string(revision), "--", std::string(path)});
  // The path is the caller's: matched as it stands, never as a pattern.
  listing.set_env("GIT_LITERAL_PATHSPECS", "1");
  return listing;
}

Result<std::optional<Oid>> link_in(ByteView listing, std::string_view path) {
  auto entries = entries_of(listing);
  if (!entries) return std::unexpected(entries.error());
  for (const Entry& entry : *entries) {
    if (const auto* link = std::get_if<tree::TreeLink>(&entry)) {
      if (link->path == path) return std::optional<Oid>(link->commit);
      return std::optional<Oid>();
    }
  }
  return std::optional<Oid>();
}

}  // namespace

// The submodule entry at exactly `path`, read through the object reader from
// the tree that holds it; none where ls-tree must judge: a path of an odd shape,
// or a revision or folder that names nothing.
std::optional<std::optional<Oid>> link_by_reader(const Repo& repo, std::string_view revision, std::string_view path) {
  auto name = driver::ObjectName::plain(revision);
  // ls-tree's path is compared as UTF-8 text.
  if (!name || !driver::is_plain_path(path) || qv_model::utf8::lossy(path) != path) return std::nullopt;
  auto slash = path.rfind('/');
  auto folder = slash == std::string_view::npos ? Result<driver::ObjectName>(name->peeled("tree"))
                                                : driver::ObjectName::at(*name, path.substr(0, slash));
  if (!folder) return std::nullopt;
  auto read = driver::reader_contents(repo, {*folder});
  if (!read || !(*read)[0]) return std::nullopt;
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A file where a folder should be holds nothing below it.
  if ((*read)[0]->info.type != "tree") return std::optional<Oid>();
  auto entries = driver::parse_tree((*read)[0]->bytes, (*read)[0]->info.id.text().size() / 2);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.name != last) continue;
    return entry.mode == 0160000 ? std::optional<Oid>(entry.id) : std::optional<Oid>();
  }
  return std::optional<Oid>();
}

Result<std::optional<Oid>> Repo::link_at(std::string_view revision, std::string_view path) const {
  if (auto link = link_by_reader(*this, revision, path)) return *link;
  auto out = output(link_listing(*this, revision, path));
  if (!out) return std::unexpected(out.error());
  return link_in(*out, path);
}

Result<std::optional<Oid>> Repo::gitlink_at(std::string_view commit, std::string_view path) const {
  if (auto link = link_by_reader(*this, commit, path)) return *link;
  auto run = run_checked_by_caller(link_listing(*this, commit, path));
  if (!run) return std::unexpected(run.error());
  // A commit or path that names nothing lists nothing; git's complaint is not an error here.
  return link_in(run->out, path).value_or(std::nullopt);
}

Result<Bytes> Repo::batch(std::vector<std::string> args, ByteView input) const {
  return run_with_input(std::move(args), input);
}

namespace {

std::vector<driver::ObjectName> names_of(const std::vector<Oid>& ids) {
  std::vector<driver::ObjectName> names;
  names.reserve(ids.size());
  for (const Oid& id : ids) names.push_back(driver::ObjectName::of(id));
  return names;
}

// Many blobs at once through one one-shot cat-file.
Result<tree::SizeMap> sizes_by_one_shot(const Repo& repo, const std::vector<Oid>& ids) {
  tree::SizeMap sizes;
  if (ids.empty()) return sizes;
  std::string input;
  input.reserve(ids.size() * (ids.front().text().size() + 1));
  for (const Oid& id : ids) input.append(id.text()).push_back('\n');
  auto out = repo.batch({"cat-file", "--batch-check", "--buffer"}, ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!out) return std::unexpected(out.error());
  std::string text = lossy(*out);
  for (std::string_view line : split_lines(text)) {
    // Missing objects ("<id> missing") and anything that is not a blob are left out.
    auto parts = pieces(line, 3);
    if (parts.size() < 3 || parts[1] != "blob") continue;
    auto size = decimal(parts[2]);
    auto id = Oid::parse(parts[0]);
    if (!size || !id) continue;
    sizes.insert_or_assign(std::move(*id), *size);
  }
  return sizes;
}

}  // namespace

// Many blobs at once, through a long-lived reader that no other thread holds
// when one can answer, else one-shot cat-files. The maps are keyed by the ids
// git's answers give.
Result<tree::SizeMap> Repo::blob_sizes(const std::vector<Oid>& ids) const {
  if (ids.empty()) return tree::SizeMap();
  if (auto told = driver::reader_info(*this, names_of(ids))) {
    tree::SizeMap sizes;
    for (auto& found : *told) {
      if (found && found->type == "blob") sizes.insert_or_assign(std::move(found->id), found->size);
    }
    return sizes;
  }
  return sizes_by_one_shot(*this, ids);
}

Result<tree::TextMap> Repo::blob_texts(const std::vector<Oid>& ids, std::uint64_t limit) const {
  if (auto read = driver::reader_contents_up_to(*this, names_of(ids), limit, "blob")) {
    tree::TextMap texts;
    for (std::size_t at = 0; at < ids.size(); ++at) {
      auto& object = (*read)[at];
      // An id answered under another (a short one in a repository of longer ids) is left out, as the sizes leave it.
      if (!object || object->info.type != "blob" || object->info.size > limit || object->info.id != ids[at]) continue;
      texts.insert_or_assign(std::move(object->info.id), repo::lossy(object->bytes));
    }
    return texts;
  }
  // The reader that failed was ended; one-shots give git's own answer or error.
  auto sizes = sizes_by_one_shot(*this, ids);
  if (!sizes) return std::unexpected(sizes.error());
  std::string input;
  for (const Oid& id : ids) {
    auto size = sizes->find(id);
    if (size != sizes->end() && size->second <= limit) input.append(id.text()).push_back('\n');
  }
  if (input.empty()) return tree::TextMap();
  auto out = batch({"cat-file", "--batch", "--buffer"}, ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!out) return std::unexpected(out.error());
  return tree::parse_batch(*out);
}

Result<std::optional<std::uint64_t>> Repo::blob_size(const Oid& id) const {
  if (auto told = driver::reader_info(*this, {driver::ObjectName::of(id)})) {
    if (!(*told)[0]) return std::optional<std::uint64_t>();
    if ((*told)[0]->type == "blob") return std::optional<std::uint64_t>((*told)[0]->size);
  }
  // A tag of a blob, say: git's own peeling answers.
  auto exists = process::run(command({"cat-file", "-e", id.text() + "^{blob}"}));
  if (!exists) return std::unexpected(GitError::spawn(process::describe(exists.error().error)));
  if (!exists->status.success()) return std::optional<std::uint64_t>();
  auto size = text({"cat-file", "-s", id.text()});
  if (!size) return std::unexpected(size.error());
  // A size that cannot be read is taken for too large to read.
  return std::optional<std::uint64_t>(unsigned_number(qv_model::utf8::trim(*size)).value_or(UINT64_MAX));
}

Result<std::optional<tree::Blob>> Repo::blob(const Oid& id, std::uint64_t limit) const {
  auto size = blob_size(id);
  if (!size) return std::unexpected(size.error());
  if (!*size) return std::optional<tree::Blob>();
  tree::Blob found{.size = **size};
  if (found.size <= limit) {
    auto read = driver::reader_contents(*this, {driver::ObjectName::of(id)});
    if (read && (*read)[0] && (*read)[0]->info.type == "blob") {
      found.bytes = std::move((*read)[0]->bytes);
    } else {
      auto bytes = output(command({"cat-file", "blob", id.text()}));
      if (!bytes) return std::unexpected(bytes.error());
      found.bytes = std::move(*bytes);
    }
  }
  return std::optional<tree::Blob>(std::move(found));
}

}  // namespace qv_git::repo

namespace qv_git::tree {

Result<std::variant<std::monostate, TreeFile, TreeLink>> tree_entry(ByteView record) {
  return repo::entry_of(repo::as_chars(record));
}

Result<TextMap> parse_batch(ByteView output) {
  TextMap texts;
  std::string_view rest = repo::as_chars(output);
  auto unexpected = [](const char* what) { return std::unexpected(GitError::unexpected(what)); };
  while (!rest.empty()) {
    auto end = rest.find('\n');
    if (end == std::string_view::npos) return unexpected("cat-file --batch");
    std::string header = repo::lossy(output.subspan(output.size() - rest.size(), end));
    auto head = repo::pieces(header, 3);
    if (head.size() < 3) return unexpected("cat-file --batch");
    auto size = repo::decimal(head[2]);
    if (!size) return unexpected("cat-file");
    if (*size > rest.size() - end - 1) return unexpected("cat-file --batch");
    auto id = Oid::parse(head[0]);
    if (!id) return std::unexpected(id.error());
    std::string_view content = rest.substr(end + 1, *size);
    texts.insert_or_assign(std::move(*id), qv_model::utf8::lossy(content));
    // The content is followed by one line end, which is not looked at.
    std::size_t next = end + 1 + *size + 1;
    if (next >= rest.size()) break;
    rest.remove_prefix(next);
  }
  return texts;
}

}  // namespace qv_git::tree
