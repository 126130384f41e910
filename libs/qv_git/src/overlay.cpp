#include "qv_git/overlay.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "lines.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::overlay {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_scratch_counter{0};

std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// An octal mode that fits 32 bits; anything else reads as a plain file.
std::uint32_t read_mode(std::string_view text) {
  std::uint32_t mode = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size()) return kFileMode;
  return mode;
}

// One record of `ls-tree -z`: "<mode> <type> <id>\t<path>"; none without the three fields.
struct TreeRecord {
  std::uint32_t mode;
  std::string_view type;
  std::string_view id;
  std::string_view path;
};

std::optional<TreeRecord> split_record(std::string_view record) {
  auto tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view fields = record.substr(0, tab);
  auto first = fields.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = fields.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return TreeRecord{read_mode(fields.substr(0, first)), fields.substr(first + 1, second - first - 1),
                    fields.substr(second + 1), record.substr(tab + 1)};
}

}  // namespace

std::optional<Oid> Side::commit() const {
  if (kind == Kind::Gitlink) return gitlink;
  if (kind == Kind::Overlay) return overlay.commit;
  return std::nullopt;
}

Present Present::of(const fs::path& root, const std::vector<std::string>& paths) {
  Present present;
  for (const std::string& path : paths) {
    struct stat info;
    if (::lstat((root / path).c_str(), &info) != 0) {
      present.gone.push_back(path);
    } else if (S_ISREG(info.st_mode)) {
      present.files.push_back(path);
    } else if (S_ISLNK(info.st_mode)) {
      present.links.push_back(path);
    }
  }
  return present;
}

std::string marker_text(const Oid& head, std::vector<std::string> gone) {
  std::ranges::sort(gone);
  std::string text = "commit " + head.text() + "\n";
  for (const std::string& path : gone) text += "deleted " + path + "\n";
  return text;
}

Overlay read_marker(std::string_view text) {
  Overlay overlay;
  for (std::string_view line : repo::split_lines(text)) {
    if (line.starts_with("commit ")) {
      auto id = Oid::parse(qv_model::utf8::trim(line.substr(7)));
      overlay.commit = id ? std::optional<Oid>(*id) : std::nullopt;
    } else if (line.starts_with("deleted ")) {
      overlay.deleted.emplace(line.substr(8));
    }
  }
  return overlay;
}

Result<Oid> store_blob(const Repo& repo, ByteView bytes) {
  auto out = repo.piped({"hash-object", "-w", "--stdin"}, std::nullopt, bytes);
  if (!out) return std::unexpected(out.error());
  return Oid::parse(as_text(*out));
}

void append_line(Bytes& lines, std::uint32_t mode, const Oid& id, std::string_view folder, std::string_view name) {
  char octal[12];
  auto end = std::to_chars(octal, octal + sizeof octal, mode, 8).ptr;
  lines.insert(lines.end(), octal, end);
  lines.push_back(' ');
  lines.insert(lines.end(), id.text().begin(), id.text().end());
  lines.push_back('\t');
  lines.insert(lines.end(), folder.begin(), folder.end());
  if (!folder.empty()) lines.push_back('/');
  lines.insert(lines.end(), name.begin(), name.end());
  lines.push_back(0);
}

Result<Oid> tree_of_path(const Repo& repo, std::string_view treeish, std::string_view path) {
  auto text = repo.text({"rev-parse", "--verify", "--end-of-options", std::string(treeish) + ":" + std::string(path)});
  if (!text) return std::unexpected(text.error());
  return Oid::parse(*text);
}

Result<ScratchIndex> ScratchIndex::create(const Repo& repo) {
  auto git_dir = repo.text({"rev-parse", "--path-format=absolute", "--git-dir"});
  if (!git_dir) return std::unexpected(git_dir.error());
  return ScratchIndex(fs::path(*git_dir) / ("quorvell-scratch-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(g_scratch_counter.fetch_add(1))));
}

ScratchIndex::ScratchIndex(ScratchIndex&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchIndex::~ScratchIndex() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace qv_git::overlay

namespace qv_git::repo {

using namespace qv_git::overlay;

Result<Bytes> Repo::piped(std::vector<std::string> args, const std::optional<fs::path>& index, ByteView input) const {
  auto run = command(std::move(args));
  if (index) run.set_env("GIT_INDEX_FILE", index->string());
  return output_with_stdin(std::move(run), input);
}

Result<void> Repo::copy_objects(const Repo& source, const std::vector<Oid>& ids) const {
  if (ids.empty()) return {};
  Bytes list;
  for (const Oid& id : ids) {
    list.insert(list.end(), id.text().begin(), id.text().end());
    list.push_back('\n');
  }
  auto pack = source.piped({"pack-objects", "--stdout", "-q"}, std::nullopt, list);
  if (!pack) return std::unexpected(pack.error());
  auto unpacked = piped({"unpack-objects", "-q"}, std::nullopt, *pack);
  if (!unpacked) return std::unexpected(unpacked.error());
  return {};
}

Result<Entries> Repo::entries_at(std::string_view treeish, const std::vector<std::string>& paths) const {
  constexpr std::size_t kBatch = 500;
  Entries entries;
  for (std::size_t start = 0; start < paths.size(); start += kBatch) {
    std::vector<std::string> args = {"ls-tree", "-z", "--end-of-options", std::string(treeish), "--"};
    for (std::size_t at = start; at < std::min(paths.size(), start + kBatch); ++at) {
      args.push_back(":(literal)" + paths[at]);
    }
    auto out = output(command(std::move(args)));
    if (!out) return std::unexpected(out.error());
    // A folder asked beside a path inside it lists the whole folder.
    std::set<std::string_view> asked(paths.begin() + start, paths.begin() + std::min(paths.size(), start + kBatch));
    for (const std::string& line : ops::nul_records(*out)) {
      auto record = split_record(line);
      if (!record || record->type != "blob" || !asked.contains(record->path)) continue;
      auto id = Oid::parse(record->id);
      if (!id) return std::unexpected(id.error());
      entries.insert_or_assign(std::string(record->path), Entry{record->mode, *id});
    }
  }
  return entries;
}

Result<std::set<std::string>> Repo::overlay_paths(std::string_view a, std::string_view b) const {
  const std::string suffix = "/" + std::string(kMarker);
  std::set<std::string> roots;
  for (std::string_view snapshot : {a, b}) {
    auto out = output(command({"ls-tree", "-r", "-z", "--name-only", "--end-of-options", std::string(snapshot)}));
    if (!out) return std::unexpected(out.error());
    for (std::string& path : ops::nul_records(*out)) {
      if (path.size() > suffix.size() && path.ends_with(suffix)) roots.insert(path.substr(0, path.size() - suffix.size()));
    }
  }
  return roots;
}

Result<Side> Repo::side(std::string_view snapshot, std::string_view path) const {
  const std::string treeish(snapshot);
  auto listed = output(command({"ls-tree", "-z", "--end-of-options", treeish, "--", ":(literal)" + std::string(path)}));
  if (!listed) return std::unexpected(listed.error());
  auto records = ops::nul_records(*listed);
  if (records.empty()) return Side{};
  if (auto record = split_record(records.front()); record && record->mode == kGitlinkMode) {
    auto id = Oid::parse(record->id);
    if (!id) return std::unexpected(id.error());
    return Side{.kind = Side::Kind::Gitlink, .gitlink = *id};
  }

  auto marker = output(command({"cat-file", "blob", treeish + ":" + std::string(path) + "/" + std::string(kMarker)}));
  if (!marker) return std::unexpected(marker.error());
  Side side{.kind = Side::Kind::Overlay, .overlay = read_marker(as_text(*marker))};
  auto subtree = tree_of_path(*this, treeish, path);
  if (!subtree) return std::unexpected(subtree.error());
  auto entries = output(command({"ls-tree", "-r", "-z", subtree->text()}));
  if (!entries) return std::unexpected(entries.error());
  const std::string base_prefix = std::string(kBase) + "/";
  for (const std::string& line : ops::nul_records(*entries)) {
    auto record = split_record(line);
    if (!record) continue;
    auto id = Oid::parse(record->id);
    if (!id) return std::unexpected(id.error());
    Entry found{record->mode, *id};
    std::string name(record->path);
    if (name == kMarker) continue;
    if (name.starts_with(base_prefix)) {
      side.overlay.base.insert_or_assign(name.substr(base_prefix.size()), std::move(found));
    } else {
      side.overlay.files.insert_or_assign(std::move(name), std::move(found));
    }
  }
  return side;
}

}  // namespace qv_git::repo
