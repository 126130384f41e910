// The Repo reads that go through the object reader, beside git's command line.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../src/driver/diff_reader.hpp"
#include "../../src/driver/object_reader.hpp"
#include "driver/object_fixture.hpp"
#include "qv_git/log.hpp"
#include "qv_git/overlay.hpp"
#include "qv_git/tree.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/scoped_env.hpp"

namespace qv_git::testing {
namespace {

using TreeListing = std::pair<std::vector<tree::TreeFile>, std::vector<tree::TreeLink>>;

// `ls-tree -r -z --full-tree`, read here: files and submodules, symbolic links left out.
TreeListing listed_by_git(const fs::path& at, const std::string& revision) {
  // With `-z` each record ends in a NUL and paths come unquoted, so names with spaces, tabs or
  // newlines arrive as they are.
  TreeListing listed;
  auto out = git_bytes(at, {"ls-tree", "-r", "-z", "--full-tree", revision});
  std::string text = out ? std::string(out->begin(), out->end()) : std::string();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    std::string record = text.substr(start, end - start);
    start = end + 1;
    // The first tab ends the fixed fields; a tab inside the path can only come later.
    std::size_t tab = record.find('\t');
    std::string mode = record.substr(0, 6);
    // The id lies between the last space before the tab and the tab itself, so its length is not
    // assumed. In `100644 blob <40 digits>` the space is at 11 and the tab at 52, which gives 40
    // characters from 12.
    Oid id = *Oid::parse(record.substr(record.rfind(' ', tab) + 1, tab - record.rfind(' ', tab) - 1));
    std::string path = qv_model::utf8::lossy(record.substr(tab + 1));
    // 160000 is a submodule and the two modes below are regular files. A symbolic link, 120000,
    // matches neither test and is dropped.
    if (mode == "160000") listed.second.push_back({.path = path, .commit = id});
    if (mode == "100644" || mode == "100755") listed.first.push_back({.path = path, .blob = id});
  }
  return listed;
}

// An empty result means git could not resolve the name. `--end-of-options` makes a name that
// starts with a dash read as a revision, not as an option.
std::optional<Oid> parsed_by_git(const fs::path& at, const std::string& revision) {
  auto out = git_bytes(at, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision});
  if (!out) return std::nullopt;
  return *Oid::parse(trimmed_text(*out));
}

class ReaderReadsTest : public ObjectFixture, public ::testing::WithParamInterface<qv_testing::GitKind> {};

TEST_P(ReaderReadsTest, AnswerAsGitsCommandLineDoes) {
  const fs::path at = make_kind(GetParam());
  Repo repo = open(at);
  for (const std::string& name : odd_object_names(at)) {
    SCOPED_TRACE(name);
    // `^{commit}` follows a tag to its commit and fails for a tree or a blob; `cat-file -e`
    // answers by its exit status alone.
    EXPECT_EQ(repo.has_commit(name), git_bytes(at, {"cat-file", "-e", name + "^{commit}"}).has_value());
    EXPECT_EQ(repo.has_commits({name}), repo.has_commit(name));
    auto commit = repo.resolve_commit(name);
    // A name that resolves to nothing must be a successful, empty answer. An error here would mean
    // that the read itself failed.
    ASSERT_TRUE(commit) << commit.error().text();
    EXPECT_EQ(*commit, parsed_by_git(at, name + "^{commit}"));
    auto resolved = repo.resolve(name);
    ASSERT_TRUE(resolved) << resolved.error().text();
    EXPECT_EQ(*resolved, parsed_by_git(at, name));
    auto tree = repo.tree_of(name);
    EXPECT_EQ(tree ? std::optional<Oid>(*tree) : std::nullopt, parsed_by_git(at, name + "^{tree}"));
    if (tree) EXPECT_EQ(repo.tree_entries(name).value_or(TreeListing()), listed_by_git(at, name));
    if (*commit) {
      // The closing `--` keeps git from taking the name for a path.
      auto message = git_bytes(at, {"log", "-1", "--format=%B", name, "--"});
      std::string expected = message ? repo::lossy(*message) : std::string();
      // Git's log ends the message with a newline of its own, so white space at the end is cut
      // before comparing with message().
      expected.resize(qv_model::utf8::trim_end(expected).size());
      EXPECT_EQ(repo.message(name).value_or("(failed)"), expected);
    }
    auto at_name = git_bytes(at, {"cat-file", "blob", name + ":run.sh"});
    // An error turns into the text "(failed)", which cannot be mistaken for the empty answer that
    // stands for a file not there.
    EXPECT_EQ(repo.file_at(name, "run.sh").value_or("(failed)"),
              at_name ? std::optional<std::string>(repo::lossy(*at_name)) : std::nullopt);
    auto id = Oid::parse(name);
    // The blob reads take an id, so names that are not written as one stop here.
    if (!id) continue;
    auto size = git_bytes(at, {"cat-file", "-s", name});
    bool blob = git_bytes(at, {"cat-file", "-e", name + "^{blob}"}).has_value();
    auto found = repo.blob(*id, 1 << 20);
    ASSERT_TRUE(found) << found.error().text();
    // An id of a tree, commit or tag gives a successful answer without a blob.
    EXPECT_EQ(found->has_value(), blob);
    if (blob) {
      EXPECT_EQ((*found)->size, std::stoull(trimmed_text(*size)));
      EXPECT_EQ((*found)->bytes, git_bytes(at, {"cat-file", "blob", name}));
      EXPECT_EQ(repo.blob_sizes({*id}).value_or(tree::SizeMap()).at(*id), (*found)->size);
      EXPECT_EQ(repo.blob_texts({*id}, 1 << 20).value_or(tree::TextMap()).at(*id), repo::lossy(*(*found)->bytes));
      if ((*found)->size > 0) {
        // One byte under the size is the nearest limit that must hold the bytes back. The check
        // for a size above zero is needed because there is no smaller limit for an empty blob.
        EXPECT_EQ(repo.blob(*id, (*found)->size - 1).value_or(std::nullopt).value_or(tree::Blob()).bytes, std::nullopt);
      }
    } else {
      // The fallback map has an entry, so a failed read cannot pass for the empty map expected of
      // an id that is no blob.
      EXPECT_TRUE(repo.blob_sizes({*id}).value_or(tree::SizeMap{{*id, 0}}).empty());
    }
  }
  struct PathCase {
    std::string path;
  };
  // Beside plain files these take in folders, links, a submodule, a name that is not UTF-8, a
  // missing path, trailing slashes, paths that go on below something that is no folder, and a
  // leading `./`.
  const std::vector<PathCase> paths = {{"empty"},  {"run.sh"}, {"folder-link"}, {"link"}, {"middle"}, {"middle/inner"},     {"folder/with space.txt"},
                                       {"caf\xe9.txt"}, {"sub"},    {"folder"},   {"missing"},
                                       {"folder/"}, {"sub/x"},  {"run.sh/x"}, {"./run.sh"}};
  for (const auto& c : paths) {
    SCOPED_TRACE(c.path);
    auto file = repo.file_at("HEAD", c.path);
    bool exists = git_bytes(at, {"cat-file", "-e", "HEAD:" + c.path}).has_value();
    auto bytes = git_bytes(at, {"cat-file", "blob", "HEAD:" + c.path});
    // There are three outcomes: nothing at the path is an empty answer, a blob is its text, and an
    // object that is no blob, such as a folder, is an error.
    if (!exists) {
      EXPECT_EQ(file.value_or("(failed)"), std::nullopt);
    } else if (bytes) {
      EXPECT_EQ(file.value_or("(failed)"), repo::lossy(*bytes));
    } else {
      EXPECT_FALSE(file);
    }
    std::optional<Oid> link;
    // `:(literal)` keeps characters in the path from acting as wildcards.
    auto listed = git_bytes(at, {"ls-tree", "-z", "HEAD", "--", ":(literal)" + c.path});
    std::string record = listed ? std::string(listed->begin(), listed->end()) : std::string();
    // The whole path is compared, with the NUL that ends the record, because `ls-tree` given
    // `folder/` lists what is inside and not the folder itself.
    if (record.starts_with("160000 commit ") && record.substr(record.find('\t') + 1) == c.path + '\0') {
      link = *Oid::parse(record.substr(14, record.find('\t') - 14));
    }
    overlay::Entries entries;
    auto tab = record.find('\t');
    if (tab != std::string::npos && record.substr(7, 5) == "blob " && record.substr(tab + 1) == c.path + '\0') {
      // "100644 blob " is 12 characters long, so the id starts there. The mode is read as octal:
      // "100644" becomes 33188. Symbolic links are blobs as well and so count as entries here,
      // unlike in listed_by_git.
      entries.emplace(c.path, overlay::Entry{.mode = static_cast<std::uint32_t>(std::stoul(record.substr(0, 6), nullptr, 8)),
                                            .id = *Oid::parse(record.substr(12, tab - 12))});
    }
    EXPECT_EQ(repo.entries_at("HEAD", {c.path}).value_or(overlay::Entries()), entries);
    // On an error link_at falls back to an id that is set, so a failure does not read as "no
    // submodule here".
    EXPECT_EQ(repo.link_at("HEAD", c.path).value_or(Oid::parse(std::string(40, '0')).value()), link);
    EXPECT_EQ(repo.gitlink_at("HEAD", c.path).value_or(std::nullopt), link);
  }
}

// The changes between two commits, read from the long-lived diff-tree, are
// those of git's one-shot raw diff, byte for byte, down to a path that reads
// like the end of an answer and renames.
TEST_P(ReaderReadsTest, ChangesReadAsGitsRawDiff) {
  const fs::path at = make_kind(GetParam());
  fs::rename(at / "run.sh", at / "renamed.sh");
  fs::remove(at / "empty");
  write_file(at / "quorvell-end 1\n", "reads like the end\n");
  write_file(at / "quorvell-end 2\n", "and the next\n");
  write_file(at / "folder/with space.txt", "spaced\nchanged\n");
  git(at, {"add", "-A"});
  git(at, {"commit", "-q", "-m", "renames and odd names"});
  Repo repo = open(at);
  std::vector<std::string> commits;
  std::istringstream listed(git(at, {"rev-list", "--reverse", "HEAD"}));
  for (std::string line; std::getline(listed, line);) commits.push_back(line);
  const std::vector<std::string> raw = {"-c", "diff.renameLimit=2000", "diff-tree", "-r", "-z", "--raw", "-M50%",
                                        "--no-abbrev", "--no-commit-id", "--no-ext-diff", "--no-textconv"};
  std::vector<std::string> stdin_options = raw;
  // Position 3 is just after `diff-tree`, behind `-c` and its value. Anything added before the
  // subcommand must move this index too, or `--stdin` would land in front of it.
  stdin_options.insert(stdin_options.begin() + 3, "--stdin");
  struct Case {
    std::string from, to;
  };
  // The whole history forwards and backwards, which turns additions into deletions, and a commit
  // against itself, whose diff is empty. The loop below adds each neighbouring pair of the list.
  std::vector<Case> cases = {{commits.front(), commits.back()}, {commits.back(), commits.front()},
                             {commits.back(), commits.back()}};
  for (std::size_t i = 1; i < commits.size(); ++i) cases.push_back({commits[i - 1], commits[i]});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + ".." + c.to);
    std::vector<std::string> args = raw;
    args.insert(args.end(), {c.from, c.to});
    const std::optional<Bytes> expected = git_bytes(at, args);
    ASSERT_TRUE(expected);
    auto trees = driver::reader_trees(repo, *Oid::parse(c.from), *Oid::parse(c.to));
    ASSERT_TRUE(trees);
    // The bytes are compared before any parsing. The check of repo.changes() further down parses
    // the expected bytes, so it covers the path through the public call.
    EXPECT_EQ(driver::reader_raw_tree_diff(repo, stdin_options, trees->first, trees->second), expected);
    auto changes = repo.changes(c.from, c.to);
    ASSERT_TRUE(changes) << changes.error().text();
    EXPECT_EQ(*changes, changes::parse_raw(*expected).value());
  }
}

// A branch's commits past its base with a target, listed in the process and
// their records read from the long-lived diff-tree, are git's log of the
// range: messages under an `encoding` header, bytes that are no UTF-8 and
// signatures among them.
TEST_P(ReaderReadsTest, CommitsSinceABaseReadAsGitsLog) {
  const fs::path at = make_kind(GetParam());
  Repo repo = open(at);
  std::vector<std::string> commits;
  std::istringstream listed(git(at, {"rev-list", "--reverse", "refs/heads/raw"}));
  for (std::string line; std::getline(listed, line);) commits.push_back(line);
  // The last case below counts back three from the end, so a shorter branch would index outside
  // the list or leave little to compare.
  ASSERT_GE(commits.size(), 4u);
  struct Case {
    std::string other, tip;
    std::uint64_t limit;
  };
  // Limits above the range, inside it and at zero, a tip and other commit swapped, and a range of
  // a commit with itself, which is empty.
  const std::vector<Case> cases = {{commits.front(), "refs/heads/raw", 100}, {commits.front(), "refs/heads/raw", 2},
                                   {"HEAD", "refs/heads/raw", 1},           {"HEAD", "refs/heads/raw", 0},
                                   {"refs/heads/raw", "HEAD", 100},          {"HEAD", "HEAD", 100},
                                   {commits[commits.size() - 3], commits.back(), 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other + " " + c.tip + " " + std::to_string(c.limit));
    auto base = git_bytes(at, {"merge-base", c.other, c.tip});
    std::vector<ops::CommitInfo> expected;
    // `merge-base` fails when the two share no ancestor; the expected list then stays empty.
    if (base) {
      auto logged = repo.log(trimmed_text(*base) + ".." + c.tip, c.limit);
      ASSERT_TRUE(logged) << logged.error().text();
      // The log gives the newest first and commits_since the oldest first. A limit therefore keeps
      // the newest ones: of c1 to c4 with a limit of 2, the log gives c4, c3 and the expected list
      // is c3, c4.
      expected.assign(logged->rbegin(), logged->rend());
    }
    auto found = repo.commits_since(c.other, c.tip, c.limit);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReaderReadsTest, ::testing::ValuesIn(qv_testing::git_kinds()),
                         qv_testing::git_kind_name);

class ReaderReads : public ObjectFixture {};

// How many git processes the trace file records as started.
std::size_t git_started_in(const fs::path& trace) {
  // The trace holds one JSON event per line, and a git process writes one `start` event. A file
  // that was never created reads as no lines and so gives 0.
  std::ifstream in(trace);
  std::size_t started = 0;
  for (std::string line; std::getline(in, line);) started += line.find("\"event\":\"start\"") != std::string::npos;
  return started;
}

TEST_F(ReaderReads, StartNoGitOnceTheReaderRuns) {
  const fs::path at = make_plain();
  Repo repo = open(at);
  const std::string head = git(at, {"rev-parse", "HEAD"});
  Oid blob = *Oid::parse(git(at, {"rev-parse", "HEAD:run.sh"}));
  // The reads up to the trace are there to start the long-lived processes: this one the object
  // reader, the changes and commits below the diff-tree.
  ASSERT_TRUE(repo.has_commit(head));
  const std::string parent = git(at, {"rev-parse", "HEAD~1"});
  ASSERT_TRUE(repo.changes(parent, head));
  const std::string first = git(at, {"rev-list", "--max-parents=0", "HEAD"});
  ASSERT_EQ(repo.commits_since(first, "refs/heads/raw", 10).value_or(std::vector<ops::CommitInfo>()).size(), 3u);
  const fs::path trace = dir_.path() / "trace.json";
  qv_testing::ScopedEnv env;
  // Set only now, because a process takes its environment when it starts: the running readers stay
  // out of the trace, while a git started from here on writes to it.
  env.set("GIT_TRACE2_EVENT", trace.string());
  EXPECT_TRUE(repo.has_commit(head));
  EXPECT_TRUE(repo.has_commits({head, "refs/heads/odd"}));
  EXPECT_TRUE(repo.resolve_commit("refs/heads/odd").value_or(std::nullopt));
  EXPECT_TRUE(repo.resolve("odd").value_or(std::nullopt));
  EXPECT_TRUE(repo.tree_of("HEAD"));
  EXPECT_TRUE(repo.blob_size(blob).value_or(std::nullopt));
  EXPECT_TRUE(repo.blob(blob, 100).value_or(std::nullopt));
  EXPECT_TRUE(repo.file_at("HEAD", "run.sh").value_or(std::nullopt));
  EXPECT_TRUE(repo.link_at("HEAD", "sub").value_or(std::nullopt));
  EXPECT_TRUE(repo.gitlink_at(head, "sub").value_or(std::nullopt));
  EXPECT_TRUE(repo.changes(parent, head));
  EXPECT_EQ(repo.commits_since(first, "refs/heads/raw", 10).value_or(std::vector<ops::CommitInfo>()).size(), 3u);
  // Each of the two bytes that are not UTF-8 comes back as U+FFFD, while the carriage return and
  // the blank line inside the message are kept.
  EXPECT_EQ(repo.message("refs/heads/raw").value_or(""), "raw \xef\xbf\xbd\xef\xbf\xbd bytes\r\n\ntrailing");
  EXPECT_EQ(git_started_in(trace), 0u);
}

TEST_F(ReaderReads, AHundredMegabyteBlobReadsWhole) {
  const fs::path at = make_plain();
  // Only the hash outlives the block below, so the hundred megabytes written are freed before the
  // same amount is read back.
  std::optional<qv_model::Hash32> written;
  {
    std::string big(100u << 20, '\0');
    // The letters run from a to z and skip one at each 4096-byte boundary: 'n' at 4095, then 'p'
    // at 4096. Content that varies this way lets the hash tell when a piece is lost, repeated or
    // out of place.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i / 4096 + i) % 26);
    write_file(at / "big.bin", big);
    written = qv_model::Hash32::of(ByteView(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
  }
  Oid id = *Oid::parse(git(at, {"hash-object", "-w", "big.bin"}));
  // `hash-object -w` has stored the blob, so with the file gone the bytes can come only from the
  // object store.
  fs::remove(at / "big.bin");
  Repo repo = open(at);
  auto found = repo.blob(id, UINT64_MAX);
  ASSERT_TRUE(found && *found && (*found)->bytes);
  EXPECT_EQ((*found)->size, 100u << 20);
  EXPECT_EQ(qv_model::Hash32::of(*(*found)->bytes), *written);
}

}  // namespace
}  // namespace qv_git::testing
