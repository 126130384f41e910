/*
 * Checks how Repo lists trees, looks up submodule links and reads blobs, using repositories that
 * the git command line builds for each test. The fixtures store blobs, links and whole trees as
 * objects, and the tests compare what Repo returns with git's own listing or with values worked
 * out by hand. The parsers tree_entry and parse_batch are also fed fixed records, which matters
 * because listed_by_git relies on tree_entry itself. Most tests walk a table of cases under
 * SCOPED_TRACE, so a failure names its case. The last test records failures with git taken off the
 * path, and so shows which reads are answered without running it.
 */
#include "qv_git/tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "git_fixture.hpp"
#include "qv_testing/scoped_env.hpp"
#include "result_checks.hpp"

namespace qv_git::testing {
namespace {

using tree::TreeFile;
using tree::TreeLink;

// Ids for records that are only parsed, so no such object has to be in a repository. The contents
// written beside them in the batch cases are made up: the parser takes the id as it stands and
// does not hash the content.
const std::string kBlobA = "78981922613b2afb6025042ff6bd878ac1994e85";
const std::string kBlobB = "61780798228d17af2d34fce4cfbdf35556832472";

// Names git must carry exactly: spaces, quotes, a tab, a line feed, a backslash, non-ASCII.
const std::vector<std::string> kAwkwardNames = {"with space.txt", "quo\"ted.txt", "tab\there.txt",
                                                "new\nline.txt",  "back\\slash.txt", "ünïcødé.txt"};

class TreeTest : public RepoFixture {
 protected:
  // Writes the content to a scratch file and has git store it as a loose blob, which no commit or
  // tree needs to name. The scratch file is overwritten by each call; that is harmless because git
  // has copied the content into its object store before the call returns.
  Oid blob_of(const std::string& content) {
    write_file(dir_.path() / "blob-input", content);
    return ok(Oid::parse(git(root_, {"hash-object", "-w", (dir_.path() / "blob-input").string()})));
  }
  Oid rev(const std::string& revision) { return ok(Oid::parse(git(root_, {"rev-parse", revision}))); }
  // A submodule entry recorded straight in the index: only the tree matters here.
  void add_link(const std::string& path, const Oid& commit) {
    // Mode 160000 marks a submodule link, and git does not check that its commit exists here.
    // --add is needed because the path is not in the index yet. Commit straight afterwards: the
    // path has no folder in the work tree, so a later "git add -A" would stage the link as
    // deleted.
    git(root_, {"update-index", "--add", "--cacheinfo", "160000," + commit.text() + "," + path});
  }
};

TEST_F(TreeTest, EntriesListFilesAndSubmodulesButNotLinks) {
  std::vector<std::pair<std::string, std::string>> files = {{"plain.txt", "plain\n"}, {"dir/nested.txt", "nested\n"}};
  for (const auto& name : kAwkwardNames) files.push_back({name, "content of " + name});
  commit_files(files);
  // Written after the first commit and made executable, so that the second commit also holds a
  // file of mode 100755, which must be listed like a plain one. The symbolic link made next is
  // left out of the expected files on purpose.
  write_file(root_ / "tool.sh", "#!/bin/sh\n");
  ::chmod((root_ / "tool.sh").c_str(), 0755);
  ASSERT_EQ(::symlink("plain.txt", (root_ / "link").c_str()), 0);
  git(root_, {"add", "-A"});
  const Oid first = rev("HEAD");
  // Staged after "add -A" for the reason given at add_link. The commit it records is simply the
  // first one of this repository; any well-formed id would do.
  add_link("vendor/lib", first);
  git(root_, {"commit", "-q", "-m", "more"});

  files.push_back({"tool.sh", "#!/bin/sh\n"});
  std::vector<TreeFile> expected;
  // Storing the same content again yields the same id, so blob_of gives the id that the committed
  // file has without asking the tree under test.
  for (const auto& [path, content] : files) expected.push_back({path, blob_of(content)});
  // git lists a tree in byte order of the whole paths.
  std::ranges::sort(expected, {}, &TreeFile::path);

  Repo repo = open();
  auto [listed, links] = ok(repo.tree_entries("HEAD"));
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(links, (std::vector<TreeLink>{{"vendor/lib", first}}));
  // A tree and a commit list alike.
  EXPECT_EQ(ok(repo.tree_entries(rev("HEAD^{tree}").text())).first, expected);
}

using Listing = std::pair<std::vector<TreeFile>, std::vector<TreeLink>>;

// `ls-tree -r -z --full-tree` of `tree`, its records read one by one; none when git refuses it.
std::optional<Listing> listed_by_git(const fs::path& root, const std::string& tree) {
  // Run directly rather than through the git helper because a refusal is an expected answer here,
  // given back as none, and because with -z the output holds NUL bytes between records.
  process::Command command{.program = "git", .args = {"-C", root.string(), "ls-tree", "-r", "-z", "--full-tree", tree}};
  auto ran = process::run(command);
  if (!ran || !ran->status.success()) return std::nullopt;
  Listing listed;
  std::string_view rest(reinterpret_cast<const char*>(ran->out.data()), ran->out.size());
  while (!rest.empty()) {
    auto end = rest.find('\0');
    // Uses the parser under test, so this listing is only as right as tree_entry;
    // RecordsOfTheListing pins that down with fixed records. A symbolic link comes back as the
    // empty alternative, matches neither branch below and is dropped, as Repo's listing drops it.
    auto entry = ok(tree::tree_entry(bytes_of(rest.substr(0, end))));
    if (auto* file = std::get_if<TreeFile>(&entry)) listed.first.push_back(*file);
    if (auto* link = std::get_if<TreeLink>(&entry)) listed.second.push_back(*link);
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  return listed;
}

// One entry of a tree made for a test: "<mode> <name>" and the object it names.
struct Made {
  std::string mode;  // as the tree object holds it, "40000" for a folder
  std::string name;
  std::string id;
};

// Builds trees without touching the index, so that a case can hold names, modes and missing
// objects that no work tree could give. tree_of is the usual way; raw_tree is for shapes that git
// mktree would put right or turn down, such as entries out of order.
class TreeListingTest : public TreeTest {
 protected:
  // A tree object holding exactly `entries`, in this order, past git's checks.
  std::string raw_tree(const std::vector<Made>& entries) {
    std::string bytes;
    for (const Made& entry : entries) {
      // The NUL is added as a char. A string literal "\0" would add nothing, as it ends at its
      // first byte, and the name would then run into the id.
      bytes += entry.mode + " " + entry.name + '\0';
      for (std::size_t at = 0; at < entry.id.size(); at += 2) {
        // A tree object holds the id as raw bytes, so each pair of hex digits becomes one byte:
        // "78" gives 0x78, and an id of 40 digits gives 20 bytes. The id's length must be even.
        bytes += static_cast<char>(std::stoi(entry.id.substr(at, 2), nullptr, 16));
      }
    }
    write_file(dir_.path() / "tree-input", bytes);
    // --literally turns off git's check of the object's format, without which malformed trees
    // would not be stored.
    return git(root_, {"hash-object", "-t", "tree", "-w", "--literally", (dir_.path() / "tree-input").string()});
  }
  // The same in git's order, as git writes trees.
  std::string tree_of(const std::vector<Made>& entries) {
    std::string input;
    for (const Made& entry : entries) {
      // mktree compares the type word with the mode, so the two must agree; files, executables and
      // symbolic links (120000) are blobs alike.
      const char* type = entry.mode == "40000" ? "tree" : entry.mode == "160000" ? "commit" : "blob";
      input += entry.mode + " " + type + " " + entry.id + "\t" + entry.name + '\0';
    }
    // --missing lets an entry name an object that is not in the repository, as the missing folder
    // and the submodule commits here do. With -z the entries end in NUL, so a name may hold a line
    // feed or a tab unquoted.
    process::Command command{.program = "git", .args = {"-C", root_.string(), "mktree", "-z", "--missing"}};
    command.stdin_ = process::Stdio::pipe;
    auto made = process::run(command, bytes_of(input));
    if (!made || !made->status.success()) throw std::runtime_error("git mktree failed");
    std::string id(made->out.begin(), made->out.end());
    // mktree prints the id and a line feed; the id alone is wanted, as it goes into further trees.
    return id.substr(0, id.find('\n'));
  }
};

// The listing read from the tree objects is ls-tree's, record for record, in
// its order; a tree git refuses is refused with git's own words. A listing
// read through an open reader starts no git.
TEST_F(TreeListingTest, ListingsAreGitsOwn) {
  commit_files({{"a.txt", "alpha\n"}});
  const std::string file = blob_of("file\n").text();
  const std::string other = blob_of("other\n").text();
  const std::string commit = rev("HEAD").text();
  // Well formed as an id, but it names no object in the repository.
  const std::string missing(40, 'e');
  const std::string empty = tree_of({});
  std::string deep = tree_of({{"100644", "bottom.txt", file}});
  // Wraps the tree from the inside out, so level0 is the innermost folder and the path reads
  // level39/level38/.../level0/bottom.txt, 40 folders deep.
  for (int level = 0; level < 40; ++level) deep = tree_of({{"40000", "level" + std::to_string(level), deep}});
  const std::string inner = tree_of({{"100644", "x y\n", file}, {"100755", "run", other}});
  struct Case {
    const char* name;
    std::string tree;
  };
  // No case says whether git accepts its tree. The answer of listed_by_git decides that at run
  // time, so the table holds for whichever way the installed git treats an odd tree.
  const std::vector<Case> cases = {
      {"names of any bytes",
       tree_of({{"100644", "with space.txt", file},
                {"100644", "new\nline", file},
                {"100644", "tab\there", other},
                {"100644", "bad\xff\xfe byte", file},
                {"100644", "\xc3\xbcn\xc3\xaf", other},
                {"100644", "back\\slash \"quoted\"", file},
                {"40000", "folder\nwith a line", inner},
                {"40000", "lat\xe9n", inner}})},
      {"a submodule and a symbolic link",
       tree_of({{"160000", "vendor lib", commit}, {"120000", "link", file}, {"100644", "plain", other},
                {"40000", "deeper", tree_of({{"160000", "sub", missing}, {"120000", "up", other}})}})},
      {"an empty tree", empty},
      {"a folder holding only an empty tree", tree_of({{"40000", "hollow", empty}, {"100644", "z", file}})},
      {"a tree deeper than a few levels", deep},
      {"git's order of folders among files",
       tree_of({{"40000", "a", inner}, {"100644", "a.txt", file}, {"100644", "a-b", file}, {"100644", "a0", other},
                {"40000", "a.d", inner}, {"100644", "A", other}})},
      {"one folder held twice", tree_of({{"40000", "one", inner}, {"40000", "two", inner}, {"100644", "three", file}})},
      {"modes of old trees", raw_tree({{"100664", "group writable", file}, {"100775", "group runnable", other},
                                       {"040000", "padded folder mode", inner}})},
      {"entries out of git's order", raw_tree({{"100644", "z", file}, {"100644", "a", other}})},
      {"a folder whose tree is missing", tree_of({{"100644", "here", file}, {"40000", "gone", missing}})},
      {"a folder that is a file", raw_tree({{"40000", "folder", file}})},
      {"an entry with no name", raw_tree({{"100644", "", file}})},
  };
  Repo repo = open();
  // The reader is open before any case is listed.
  ASSERT_TRUE(repo.tree_entries("HEAD"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked before the trace variable is set, so that the git started here does not show up in the
    // trace.
    const auto expected = listed_by_git(root_, c.tree);
    const fs::path trace = dir_.path() / "trace";
    // Git appends to an existing trace file, so a leftover from the case before would be counted
    // against this one.
    fs::remove(trace);
    // Declared outside the inner scope so that it can be examined once the environment is back; it
    // holds a failure until the listing replaces it.
    Result<Listing> listed = std::unexpected(GitError::message("not listed"));
    {
      qv_testing::ScopedEnv env;
      // A git started while this is set writes a "start" event to the file. The reader was already
      // running by then and took its environment when it started, so it leaves no such event.
      env.set("GIT_TRACE2_EVENT", trace.string());
      listed = repo.tree_entries(c.tree);
    }
    if (!expected) {
      // The error must open with the full ls-tree command. The loop then moves on without looking
      // at the trace, since the ban on starting git is checked for successful listings only.
      ASSERT_FALSE(listed);
      EXPECT_TRUE(listed.error().text().starts_with("git ls-tree -r -z --full-tree --end-of-options " + c.tree))
          << listed.error().text();
      continue;
    }
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, *expected);
    // A trace file that was never created passes too: it means that no git wrote to it.
    EXPECT_FALSE(fs::exists(trace) && read_file(trace).find("\"event\":\"start\"") != std::string::npos)
        << "a git was started for the listing";
  }
  // A commit lists as its tree does, a tag of it too.
  git(root_, {"tag", "-a", "-m", "tagged", "tagged"});
  EXPECT_EQ(ok(repo.tree_entries("tagged")), ok(repo.tree_entries(rev("HEAD^{tree}").text())));
  // The right side is an optional, so a refusal by git would make this comparison fail rather than
  // pass unnoticed.
  EXPECT_EQ(ok(repo.tree_entries("tagged")), listed_by_git(root_, "tagged"));
}

TEST_F(TreeTest, RecordsOfTheListing) {
  using Entry = std::variant<std::monostate, TreeFile, TreeLink>;
  struct Case {
    const char* name;
    std::string record;
    std::optional<Entry> entry;  // none: the error
    std::string error;
  };
  const Oid a = ok(Oid::parse(kBlobA));
  // Three outcomes are kept apart: an entry, a valid record that is neither file nor link (the
  // empty alternative), and an error. The first tab ends the id, and later ones belong to the
  // path, so "\ta\tb\nc" gives "a\tb\nc". A byte that is not UTF-8 turns into U+FFFD, so a listed
  // path need not equal the name's bytes in git.
  const Case cases[] = {
      {"a file", "100644 blob " + kBlobA + "\tsrc/a b.txt", Entry(TreeFile{"src/a b.txt", a}), ""},
      {"an executable", "100755 blob " + kBlobA + "\trun", Entry(TreeFile{"run", a}), ""},
      {"a path with a tab and a line feed", "100644 blob " + kBlobA + "\ta\tb\nc", Entry(TreeFile{"a\tb\nc", a}), ""},
      {"a path that is not UTF-8", "100644 blob " + kBlobA + "\tbad\xff", Entry(TreeFile{"bad\xEF\xBF\xBD", a}), ""},
      {"a symbolic link", "120000 blob " + kBlobA + "\tlink", Entry(std::monostate()), ""},
      {"a submodule", "160000 commit " + kBlobA + "\tvendor", Entry(TreeLink{"vendor", a}), ""},
      {"a subtree", "040000 tree " + kBlobA + "\tdir", Entry(std::monostate()), ""},
      {"no tab", "100644 blob " + kBlobA + " name", std::nullopt, "unexpected git output from ls-tree"},
      {"two pieces", "100644 " + kBlobA + "\tname", std::nullopt, "unexpected git output from ls-tree"},
      {"a short id", "100644 blob 7898192\tname", std::nullopt, "7898192 is not a git object id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = tree::tree_entry(bytes_of(c.record));
    expect_result(found, c.entry, c.error);
  }
}

TEST_F(TreeTest, LinkAtGivesTheRecordedCommitOfExactlyThatPath) {
  commit_files({{"file.txt", "x\n"}, {"-dash", "y\n"}});
  const Oid commit = rev("HEAD");
  add_link("sub", commit);
  add_link("s*", rev("HEAD"));
  add_link("deep/na\xc3\xafve", commit);
  git(root_, {"commit", "-q", "-m", "links"});
  Repo repo = open();
  struct Case {
    const char* path;
    std::optional<Oid> commit;
  };
  const Case cases[] = {
      {"sub", commit}, {"file.txt", std::nullopt}, {"su", std::nullopt},     {"missing", std::nullopt},
      {"s*", commit},  {"-dash", std::nullopt},    {"--help", std::nullopt}, {"deep/na\xc3\xafve", commit},
      {"deep", std::nullopt},  // a folder holding a link one level down
      {"deep/", std::nullopt}, {"deep/*", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ok(repo.link_at("HEAD", c.path)), c.commit);
    // The index, as committed, and the lenient reader of a commit agree.
    EXPECT_EQ(ok(repo.gitlink(c.path)), c.commit);
    EXPECT_EQ(ok(repo.gitlink_at("HEAD", c.path)), c.commit);
  }
  // A revision that looks like an option must be read as a revision, which then names nothing and
  // fails.
  auto optionlike = repo.link_at("--output=x", "sub");
  ASSERT_FALSE(optionlike);
  EXPECT_EQ(optionlike.error().kind(), GitError::Kind::Failed);
}

TEST_F(TreeTest, SizesAndTextsOfTheBlobsThatExist) {
  commit_files({{"a.txt", "alpha\n"}});
  const Oid empty = blob_of("");
  const Oid small = blob_of("four");
  const Oid lines = blob_of("one\ntwo\n");
  const Oid mixed = blob_of(std::string("ok \xff\xfe end\n"));
  const Oid missing = ok(Oid::parse(std::string(40, 'e')));
  const Oid tree = rev("HEAD^{tree}");
  const Oid commit = rev("HEAD");
  Repo repo = open();

  // Ids of missing objects, trees and commits are left out without an error, and the id asked
  // twice appears once in the map. Callers therefore cannot pair the results with their request by
  // count or position.
  EXPECT_EQ(ok(repo.blob_sizes({empty, small, lines, missing, tree, commit, small})),
            (tree::SizeMap{{empty, 0}, {small, 4}, {lines, 8}}));
  EXPECT_TRUE(ok(repo.blob_sizes({})).empty());

  struct Case {
    const char* name;
    std::uint64_t limit;
    tree::TextMap texts;
  };
  // The limit is inclusive and applies to each blob by itself, not to their sum: with 8, both
  // "four" (4 bytes) and the 8-byte "one\ntwo\n" are returned, 12 bytes in total. With 7 the
  // latter drops out. In "everything" each of the two invalid bytes becomes its own U+FFFD.
  const Case cases[] = {
      {"everything", 100, {{empty, ""}, {small, "four"}, {lines, "one\ntwo\n"}, {mixed, "ok \uFFFD\uFFFD end\n"}}},
      {"a limit of 0 keeps only empty blobs", 0, {{empty, ""}}},
      {"a blob one byte over the limit is left out", 7, {{empty, ""}, {small, "four"}}},
      {"a blob at the limit is read", 8, {{empty, ""}, {small, "four"}, {lines, "one\ntwo\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.blob_texts({empty, small, lines, mixed, missing, tree, small}, c.limit)), c.texts);
  }
  EXPECT_TRUE(ok(repo.blob_texts({missing, tree}, 100)).empty());
}

TEST_F(TreeTest, BatchOutputAsGitWritesIt) {
  commit_files({{"a.txt", "alpha\n"}});
  std::vector<std::pair<Oid, std::string>> blobs;
  // Contents that would mislead a parser working by lines: no line end, nothing at all, a blank
  // last line, and text shaped like a header. The size in the real header is what must mark the
  // end of each.
  for (const std::string& content : {std::string("no line end"), std::string(""), std::string("x\n\n"),
                                     std::string("1234 blob 5\nlooks like a header\n"), std::string("ünï\n")}) {
    blobs.push_back({blob_of(content), content});
  }
  std::string input;
  tree::TextMap expected;
  for (const auto& [id, content] : blobs) {
    input += id.text() + "\n";
    expected[id] = content;
  }
  Repo repo = open();
  const Bytes real = ok(repo.batch({"cat-file", "--batch"}, bytes_of(input)));
  EXPECT_EQ(ok(tree::parse_batch(real)), expected);

  // The size counts the content alone: 5 for "hello", with the line feed after it being git's
  // separator.
  const std::string one = kBlobA + " blob 5\nhello\n";
  struct Case {
    const char* name;
    std::string output;
    std::optional<tree::TextMap> texts;
    std::string error;
  };
  const Oid a = ok(Oid::parse(kBlobA));
  const Oid b = ok(Oid::parse(kBlobB));
  // Only the separator after the last entry may be absent. A header promising 50 bytes with 6 left
  // is an error, and so is "missing", which means that ids must be known to exist before their
  // output is parsed here.
  const Case cases[] = {
      {"nothing", "", tree::TextMap{}, ""},
      {"one entry", one, tree::TextMap{{a, "hello"}}, ""},
      {"the same id twice keeps the later", one + kBlobA + " blob 3\nbye\n", tree::TextMap{{a, "bye"}}, ""},
      {"the final line end may be missing", kBlobA + " blob 5\nhello", tree::TextMap{{a, "hello"}}, ""},
      {"two entries", one + kBlobB + " blob 0\n\n", tree::TextMap{{a, "hello"}, {b, ""}}, ""},
      {"content cut short", kBlobA + " blob 50\nhello\n", std::nullopt, "unexpected git output from cat-file --batch"},
      {"a size that is no number", kBlobA + " blob five\nhello\n", std::nullopt, "unexpected git output from cat-file"},
      {"a missing object", kBlobA + " missing\n", std::nullopt, "unexpected git output from cat-file --batch"},
      {"a header without its line end", kBlobA + " blob 5", std::nullopt, "unexpected git output from cat-file --batch"},
      {"an id that is none", "zz blob 1\na\n", std::nullopt, "zz is not a git object id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = tree::parse_batch(bytes_of(c.output));
    expect_result(found, c.texts, c.error);
  }
}

TEST_F(TreeTest, BatchFailuresNameTheirCommand) {
  commit_files({{"a.txt", "alpha\n"}});
  Repo repo = open();
  // Git turns down the unknown option before it reads any input and exits with 129, its status for
  // wrong usage. The error must report that status, even though input was waiting to be written.
  auto failed = repo.batch({"cat-file", "--batch", "--no-such-option"}, bytes_of("x\n"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), GitError::Kind::Failed);
  EXPECT_TRUE(failed.error().text().starts_with("git cat-file --batch --no-such-option failed (Some(129)): "))
      << failed.error().text();
}

TEST_F(TreeTest, SizeOfOneBlob) {
  commit_files({{"a.txt", "alpha\n"}});
  Repo repo = open();
  struct Case {
    const char* name;
    Oid id;
    // None stands for an id that is no blob or no object at all, and is distinct from 0, the size
    // of the empty blob.
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"a blob", rev("HEAD:a.txt"), 6},
      {"the empty blob", blob_of(""), 0},
      {"a commit", rev("HEAD"), std::nullopt},
      {"a tree", rev("HEAD^{tree}"), std::nullopt},
      {"no object", ok(Oid::parse(std::string(40, 'e'))), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.blob_size(c.id)), c.size);
  }
}

TEST_F(TreeTest, OneBlobWithItsBytesUpToTheLimit) {
  commit_files({{"a.txt", "alpha\n"}});
  Repo repo = open();
  struct Case {
    const char* name;
    Oid id;
    std::uint64_t limit;
    std::optional<tree::Blob> blob;
  };
  // Three outcomes: size and bytes when the size is at most the limit, size alone when it is over,
  // and none for anything but a blob. "alpha\n" has 6 bytes, so 6 gives the bytes and 5 does not.
  // The empty blob at limit 0 has bytes that are present but empty.
  const Case cases[] = {
      {"a limit of the size gives the bytes", rev("HEAD:a.txt"), 6, tree::Blob{6, bytes_of("alpha\n")}},
      {"a limit one below gives the size alone", rev("HEAD:a.txt"), 5, tree::Blob{6, std::nullopt}},
      {"the empty blob", blob_of(""), 0, tree::Blob{0, Bytes()}},
      {"a tree", rev("HEAD^{tree}"), 100, std::nullopt},
      {"a commit", rev("HEAD"), 100, std::nullopt},
      {"no object", ok(Oid::parse(std::string(40, 'e'))), 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.blob(c.id, c.limit)), c.blob);
  }
}

TEST_F(TreeTest, FailuresOfEveryReadAndTheReadsThatNeedNoGit) {
  commit_files({{"a.txt", "alpha\n"}});
  Repo repo = open();
  // Looked up while git can still be found; the reads below need the id after it no longer can.
  const Oid blob = rev("HEAD:a.txt");
  const std::string bad_name = " failed (Some(128)): fatal: Not a valid object name no-such";
  const std::string no_git = "cannot run git: No such file or directory (os error 2)";
  // Both reads fail, and that matters for what follows: after a successful listing the repository
  // could answer further listings from its open reader, and "listing without git" would no longer
  // fail.
  std::vector<FailureCase> cases = {
      {"listing a revision that names nothing", failure(repo.tree_entries("no-such")),
       "git ls-tree -r -z --full-tree --end-of-options no-such" + bad_name},
      {"a link in a revision that names nothing", failure(repo.link_at("no-such", "x")),
       "git ls-tree -z --end-of-options no-such -- x" + bad_name},
  };
  {
    NoGitOnPath without;
    // The reads run while this list is being built, so they happen without git, and their outcome
    // is compared after the scope ends. An expected value of none means success: nothing was asked
    // for, or the range is empty by the sizes passed in, as with a window starting at 6 of 6 bytes
    // or a region starting at 7 where the sizes are 6 and 7.
    std::vector<FailureCase> more = {
        {"listing without git", failure(repo.tree_entries("HEAD")), no_git},
        {"a link without git", failure(repo.link_at("HEAD", "x")), no_git},
        {"sizes without git", failure(repo.blob_sizes({blob})), no_git},
        {"texts without git", failure(repo.blob_texts({blob}, 100)), no_git},
        {"one size without git", failure(repo.blob_size(blob)), no_git},
        {"one blob without git", failure(repo.blob(blob, 100)), no_git},
        {"a window without git", failure(repo.blob_part(blob, 6, 0, 3, std::nullopt)), no_git},
        {"a changed region without git", failure(repo.blob_change(blob, 6, blob, 7, 0, std::nullopt)), no_git},
        {"no sizes asked", failure(repo.blob_sizes({})), std::nullopt},
        {"no texts asked", failure(repo.blob_texts({}, 100)), std::nullopt},
        {"a window at the size", failure(repo.blob_part(blob, 6, 6, 3, std::nullopt)), std::nullopt},
        {"a window of nothing", failure(repo.blob_part(blob, 6, 0, 0, std::nullopt)), std::nullopt},
        {"a region past both ends", failure(repo.blob_change(blob, 6, blob, 7, 7, std::nullopt)), std::nullopt},
    };
    cases.insert(cases.end(), more.begin(), more.end());
  }
  expect_failures(cases);
}

}  // namespace
}  // namespace qv_git::testing
