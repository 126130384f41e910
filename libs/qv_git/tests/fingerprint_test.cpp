/*
 * Checks the digest that stands for the changes between two commits: which fields go into it, and
 * which change sets share a digest. Most tests make real commits through the fixture, open a Repo
 * on them and compare its fingerprint with one that `digest_of` builds from a written list of tags
 * and values, so a changed tag, value or order shows up as another digest. Submodule tests clone
 * "sub" from a local "origin" and move its pointer between known commits. Others compare two ways
 * of running the diffs with each other, or look at failures and at the check for held commits.
 */
#include "qv_git/fingerprint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../src/fingerprint_diffs.hpp"
#include "git_fixture.hpp"

namespace qv_git::testing {
namespace {

using fingerprint::Fingerprint;
using fingerprint::detail::Diffs;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The digest of the version field followed by `fields`.
Fingerprint digest_of(const Fields& fields) {
  fingerprint::Hasher hasher;
  // The version is a field with an empty value and comes first, so a new version changes the
  // digest of every change set, the empty one included.
  fingerprint::feed(hasher, fingerprint::kVersion, "");
  for (const auto& [tag, value] : fields) fingerprint::feed(hasher, tag, value);
  return hasher.finish();
}

// A submodule's digest goes into its superproject's as these bytes, not as hex.
std::string raw(const Fingerprint& digest) { return std::string(digest.bytes.begin(), digest.bytes.end()); }

class FingerprintTest : public RepoFixture {
 protected:
  // Stages the whole work tree, so files removed, modes changed or a submodule checked out
  // elsewhere before the call are committed too. With no files and nothing changed it still makes
  // a commit, which keeps HEAD~1 and HEAD apart for tests that compare them.
  Oid commit(const std::vector<std::pair<std::string, std::string>>& files, const std::string& message = "commit") {
    for (const auto& [path, content] : files) write_file(root_ / path, content);
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "--allow-empty", "-m", message});
    return rev("HEAD");
  }
  // Looks in root_ unless `in` names another repository, such as the submodule's checkout or its
  // origin.
  Oid rev(const std::string& revision, const fs::path& in = {}) {
    return ok(Oid::parse(git(in.empty() ? root_ : in, {"rev-parse", revision})));
  }
  std::string id(const std::string& revision) { return rev(revision).text(); }

  // A repository "origin" whose main holds X and then Y, cloned as the submodule
  // "sub" (staged, not committed); gives X and Y.
  std::pair<Oid, Oid> add_submodule() {
    fs::path origin = dir_.path() / "origin";
    repo_with(origin, {{"s.txt", "one\n"}}, "X");
    write_file(origin / "s.txt", "one\ntwo\n");
    git(origin, {"commit", "-q", "-am", "Y"});
    // Git by default refuses to clone a submodule from a local path, so this one command allows
    // it.
    git(root_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "sub"});
    // The clone's origin/main stands at Y, so X and Y both count as already on the submodule's
    // target branch.
    return {rev("HEAD~1", origin), rev("HEAD", origin)};
  }
  // Points the submodule at `commit` and commits that.
  Oid point_submodule_at(const Oid& commit) {
    // Checking out an id detaches HEAD and leaves the submodule's branches where they are. The
    // commit in root_ then stages the new position as the pointer.
    git(root_ / "sub", {"checkout", "-q", commit.text()});
    // The parameter hides the method of the same name, hence `this->`.
    return this->commit({}, "move sub");
  }
};

TEST(Fingerprint, FeedHashesEachFieldAfterItsLengthAndShowsAsLowerCaseHex) {
  // Fields small and large, so that some are gathered and some hashed at once.
  const std::string large(200000, 'v');
  // Each tag and each value follows its length in eight bytes, lowest first: 200000 is 0x030d40,
  // so it starts 40 0d 03. The empty field is two zero lengths, 16 bytes. The sizes 19 (8+2+8+1)
  // and 9 (8+1) are spelled out because the literals hold NUL bytes and would otherwise end at the
  // first.
  const std::string small_then_large = std::string("\x02\0\0\0\0\0\0\0ab\x01\0\0\0\0\0\0\0c", 19) +
                                       std::string(16, '\0') + std::string("\x01\0\0\0\0\0\0\0t", 9) +
                                       std::string("\x40\x0d\x03\0\0\0\0\0", 8) + large;
  fingerprint::Hasher hasher;
  fingerprint::feed(hasher, "ab", "c");
  fingerprint::feed(hasher, "", "");
  fingerprint::feed(hasher, "t", large);
  EXPECT_EQ(hasher.finish(), qv_model::Hash32::of(bytes_of(small_then_large)));

  const std::string text = digest_of({}).to_hex();
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
}

// What each kind of change contributes, from the commit before HEAD to HEAD.
TEST_F(FingerprintTest, EachChangeContributesItsPathModesAndContent) {
  struct Case {
    const char* name;
    std::function<Fields()> change;  // makes the two commits, gives the fields they should give
  };
  const std::string modes[] = {"old_mode", "new_mode"};
  const Case cases[] = {
      {"an empty change set is the version alone",
       [&] {
         commit({{"a.txt", "a\n"}});
         commit({});
         return Fields{};
       }},
      {"a mode change alone gives its modes and the new id",
       [&] {
         commit({{"run.sh", "echo\n"}});
         // Sets the bit in the index only, so the commit below must not go through `commit`, whose
         // `add -A` would stage the mode on disk again.
         git(root_, {"update-index", "--chmod=+x", "run.sh"});
         git(root_, {"commit", "-q", "-m", "executable"});
         // The text is the same on both sides, so there are no hunks to feed and the blob's id
         // stands for the content.
         return Fields{{"kind", "M"}, {"path", "run.sh"}, {"from", ""}, {"old_mode", "100644"},
                       {"new_mode", "100755"}, {"new", id("HEAD:run.sh")}};
       }},
      {"a binary file gives its new id in place of lines",
       [&] {
         // The NUL makes git treat the file as binary, and the explicit size keeps it in the
         // string.
         commit({{"image.bin", std::string("a\0b", 3)}});
         commit({{"image.bin", std::string("a\0c", 3)}});
         return Fields{{"kind", "M"},           {"path", "image.bin"},   {"from", ""},
                       {"old_mode", "100644"}, {"new_mode", "100644"}, {"binary", id("HEAD:image.bin")}};
       }},
      {"a move without an edit gives both paths and the new id",
       [&] {
         commit({{"old/name.txt", "same\nlines\n"}});
         git(root_, {"mv", "old", "new"});
         git(root_, {"commit", "-q", "-m", "move"});
         return Fields{{"kind", "R"},           {"path", "new/name.txt"}, {"from", "old/name.txt"},
                       {"old_mode", "100644"}, {"new_mode", "100644"},   {"new", id("HEAD:new/name.txt")}};
       }},
      {"an added and a deleted file give their ids, in the order of their paths",
       [&] {
         commit({{"b.txt", "gone\n"}});
         // Read now, because HEAD:b.txt no longer resolves after the next commit. The two files
         // share no line, so git does not pair them as a rename.
         const std::string gone = id("HEAD:b.txt");
         fs::remove(root_ / "b.txt");
         commit({{"a.txt", "added\n"}});
         // A side without a file has mode "0". The added file gives its new id as "new", the
         // deleted one its old id as "deleted".
         return Fields{{"kind", "A"},        {"path", "a.txt"},     {"from", ""},       {"old_mode", "0"},
                       {"new_mode", "100644"}, {"new", id("HEAD:a.txt")}, {"kind", "D"},    {"path", "b.txt"},
                       {"from", ""},         {"old_mode", "100644"}, {"new_mode", "0"}, {"deleted", gone}};
       }},
      {"an edit gives its hunks' lines without their positions, the note of a missing line end too",
       [&] {
         commit({{"t.txt", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"}});
         commit({{"t.txt", "a\nB\nc\nd\ne\nf\ng\nh\ni\nj\nK"}});
         return Fields{{"kind", "M"},     {"path", "t.txt"}, {"from", ""},      {"old_mode", "100644"},
                       {"new_mode", "100644"}, {"hunk", ""},    {"line", " a"},    {"line", "-b"},
                       {"line", "+B"},   {"line", " c"},    {"line", " d"},   {"line", " e"},
                       {"hunk", ""},     {"line", " h"},    {"line", " i"},   {"line", " j"},
                       {"line", "-k"},   {"line", "\\ No newline at end of file"}, {"line", "+K"},
                       {"line", "\\ No newline at end of file"}};
       }},
      {"the user's diff settings change nothing; carriage returns and empty context lines stay",
       [&] {
         // Left in force, suppressBlankEmpty would turn the context line " " into an empty one,
         // and a context of 1 would drop "a\r", which is two lines above the edit.
         for (auto [name, value] : {std::pair{"diff.suppressBlankEmpty", "true"}, {"diff.noprefix", "true"},
                                    {"diff.algorithm", "minimal"}, {"diff.context", "1"}, {"core.quotePath", "false"}}) {
           git(root_, {"config", name, value});
         }
         commit({{"r.txt", "a\r\n\nb\r\n"}});
         commit({{"r.txt", "a\r\n\nB\r\n"}});
         return Fields{{"kind", "M"}, {"path", "r.txt"}, {"from", ""},       {"old_mode", "100644"},
                       {"new_mode", "100644"}, {"hunk", ""}, {"line", " a\r"}, {"line", " "},
                       {"line", "-b\r"}, {"line", "+B\r"}};
       }},
      {"a symbolic link that points elsewhere, and a file that becomes one, give their new ids",
       [&] {
         commit({{"plain", "text\n"}});
         fs::create_symlink("one", root_ / "link");
         // Commits the first link on its own, so that HEAD~1 to HEAD spans only the step in which
         // both paths come to point at "two".
         commit({});
         fs::remove(root_ / "link");
         fs::remove(root_ / "plain");
         fs::create_symlink("two", root_ / "link");
         fs::create_symlink("two", root_ / "plain");
         commit({});
         // Mode 120000 is a symbolic link. Its target is not fed as lines, and a file that turns
         // into a link has kind "T" instead of "M".
         return Fields{{"kind", "M"},           {"path", "link"},        {"from", ""},
                       {"old_mode", "120000"}, {"new_mode", "120000"}, {"new", id("HEAD:link")},
                       {"kind", "T"},           {"path", "plain"},       {"from", ""},
                       {"old_mode", "100644"}, {"new_mode", "120000"}, {"new", id("HEAD:plain")}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new repository, since one of them leaves diff settings in its config.
    fresh();
    // Has to run before the revisions below are resolved, as it makes the commits they name.
    Fields fields = c.change();
    Repo repo = open();
    auto found = repo.fingerprint(rev("HEAD~1"), rev("HEAD"));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->to_hex(), digest_of(fields).to_hex());
  }
}

TEST_F(FingerprintTest, TheSameEditWithTheSameContextHasTheSameFingerprintOnAnyBase) {
  const std::string lines = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";
  // Replaces the line's text and keeps its line end. The line must be in the text: for one that is
  // not, `find` gives npos and `replace` throws.
  auto with = [&](std::string text, const std::string& line, const std::string& as) {
    text.replace(text.find(line + "\n"), line.size(), as);
    return text;
  };
  const Oid base = commit({{"f.txt", lines}});
  // The hunk around "five" runs from "two" to "eight". Changes to "one" therefore stay outside it,
  // while "FOUR" falls inside.
  const Oid edited = commit({{"f.txt", with(lines, "five", "FIVE")}});
  // Another base: lines above the context added and changed, another file beside.
  const std::string moved = "zero\n" + with(lines, "one", "ONE");
  const Oid other_base = commit({{"f.txt", moved}, {"g.txt", "g\n"}});
  const Oid edited_again = commit({{"f.txt", with(moved, "five", "FIVE")}});
  // A base whose line next to the edit reads otherwise.
  const std::string near = with(lines, "four", "FOUR");
  const Oid near_base = commit({{"f.txt", near}});
  const Oid edited_near = commit({{"f.txt", with(near, "five", "FIVE")}});

  Repo repo = open();
  const Fingerprint first = ok(repo.fingerprint(base, edited));
  EXPECT_EQ(ok(repo.fingerprint(other_base, edited_again)), first);
  EXPECT_NE(ok(repo.fingerprint(near_base, edited_near)), first);
  EXPECT_NE(ok(repo.fingerprint(edited, base)), first) << "the reverse edit is another change";
}

TEST_F(FingerprintTest, ASubmoduleCountsByItsOwnWorkPastItsTargetBranch) {
  commit({{"top.txt", "top\n"}});
  auto [x, y] = add_submodule();
  const Oid at_x = point_submodule_at(x);
  // Work in the submodule on a branch from Y, which its target "origin/main" holds.
  git(root_ / "sub", {"checkout", "-q", "-b", "feature", y.text()});
  write_file(root_ / "sub" / "s.txt", "one\ntwo\nthree\n");
  git(root_ / "sub", {"commit", "-q", "-am", "F"});
  const Oid feature = rev("HEAD", root_ / "sub");
  // Stages the submodule at F, where the checkout above left it, so the pointer moves from X to F
  // between at_x and at_feature.
  const Oid at_feature = commit({}, "sub at F");
  const Oid at_y = point_submodule_at(y);

  Repo repo = open();
  Repo sub = ok(Repo::open(root_ / "sub"));
  // What the superproject should give for a moved pointer: one modified path of mode 160000, git's
  // mode for a submodule, with the inner digest in place of lines.
  auto pointer = [&](const Fingerprint& inner) {
    return digest_of({{"kind", "M"},           {"path", "sub"},         {"from", ""},
                      {"old_mode", "160000"}, {"new_mode", "160000"}, {"submodule", raw(inner)}});
  };
  const Fingerprint own_work = ok(sub.fingerprint(y, feature));
  // Shows that counting from X would give another digest; without this the equalities below could
  // hold for either start.
  EXPECT_NE(own_work, ok(sub.fingerprint(x, feature)));
  // The old pointer is X, yet the result is that of Y to F: the step from X to Y is on origin/main
  // and is left out.
  EXPECT_EQ(repo.submodule_fingerprint("sub", x, feature), own_work);
  EXPECT_EQ(ok(repo.fingerprint(at_x, at_feature)), pointer(own_work)) << "Y is already on the target";
  // Y itself is on the target, so nothing lies past it. The count then starts at the old pointer,
  // or the move would look like no change.
  EXPECT_EQ(ok(repo.fingerprint(at_x, at_y)), pointer(ok(sub.fingerprint(x, y))))
      << "a pointer that moves along the target counts from its old commit";
}

TEST_F(FingerprintTest, ASubmoduleThatCannotBeReadGivesItsNewPointer) {
  struct Case {
    const char* name;
    std::function<void()> leave;  // what becomes of the submodule's folder
    bool unknown_commit = false;  // the new pointer names a commit the submodule lacks
  };
  const Case cases[] = {
      {"no folder", [&] { fs::remove_all(root_ / "sub"); }},
      {"an empty folder, which opens as the superproject",
       [&] {
         // Git started in the empty folder finds the superproject's repository further up, so a
         // folder that opens is no proof that the submodule is there.
         fs::remove_all(root_ / "sub");
         fs::create_directories(root_ / "sub");
       }},
      {"a checkout that lacks the new commit", [] {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // add_submodule builds origin at the same path for each case, so the one before has to go.
    fs::remove_all(dir_.path() / "origin");
    commit({{"top.txt", "top\n"}});
    auto [x, y] = add_submodule();
    const Oid before = point_submodule_at(x);
    const std::string pointer = c.unknown_commit ? std::string(40, 'a') : y.text();
    // Writes the pointer straight into the index, which works even for a commit that exists
    // nowhere. `add -A` would stage the checkout's own commit, X, again, so the commit below is
    // made without it.
    git(root_, {"update-index", "--cacheinfo", "160000," + pointer + ",sub"});
    git(root_, {"commit", "-q", "-m", "move sub"});
    c.leave();
    Repo repo = open();
    EXPECT_EQ(repo.submodule_fingerprint("sub", x, ok(Oid::parse(pointer))), std::nullopt);
    // The change must still count, so the new pointer's id, as text under "new", takes the place
    // of the inner digest, and the call does not fail.
    EXPECT_EQ(ok(repo.fingerprint(before, rev("HEAD"))),
              digest_of({{"kind", "M"},           {"path", "sub"},         {"from", ""},
                         {"old_mode", "160000"}, {"new_mode", "160000"}, {"new", pointer}}));
  }
}

// The diffs of all modified files come from one git run; each change set here
// has something that run could show otherwise than the run of a file's two blobs.
TEST_F(FingerprintTest, OneRunForAllFilesGivesTheDigestOfOneRunPerFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before, after;
    // Runs after the first commit and before the second one's files are written, so what it
    // removes or changes goes into the second commit.
    std::function<void()> also = [] {};   // set-up before the second commit
    std::function<void()> first = [] {};  // and before the first
  };
  const std::string binary("\0\1\2", 3);
  // Git quotes tabs, quotation marks and bytes outside ASCII in diff headers, and " b/" within a
  // path makes a "diff --git a/... b/..." line hard to split. Attributes go by path: lock.json is
  // text but marked "-diff", and forced.dat holds a NUL but is marked "diff". A diff of two bare
  // blob ids has no such path to look up.
  const Case cases[] = {
      {"text, binary, added, deleted and quoted paths",
       {{"a.txt", "1\n2\n"}, {"b.bin", binary + "x"}, {"gone.txt", "g\n"}, {"tab\there.txt", "t\n"},
        {"quote\"d.txt", "q\n"}, {"caf\xc3\xa9.txt", "c\n"}, {"sp ace/x b/x.txt", "s\n"}},
       {{"a.txt", "1\n3\n"}, {"b.bin", binary + "y"}, {"new.txt", "n\n"}, {"tab\there.txt", "T\n"},
        {"quote\"d.txt", "Q\n"}, {"caf\xc3\xa9.txt", "C\n"}, {"sp ace/x b/x.txt", "S\n"}},
       [&] { fs::remove(root_ / "gone.txt"); }},
      {"a rename with an edit, and a mode change with an edit",
       {{"old.txt", "1\n2\n3\n4\n5\n6\n"}, {"run.sh", "echo 1\n"}},
       {{"new.txt", "1\n2\n3\n4\n5\nsix\n"}, {"run.sh", "echo 2\n"}},
       [&] {
         // Five of the six lines stay the same, enough for git to pair old.txt with new.txt as a
         // rename.
         fs::remove(root_ / "old.txt");
         fs::permissions(root_ / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"attributes that make a path binary, or text, where its blobs' ids stay plain",
       {{".gitattributes", "lock.json -diff\nforced.dat diff\n"}, {"lock.json", "{\n1\n}\n"},
        {"forced.dat", binary + "\n1\n"}, {"plain.txt", "p\n"}},
       {{"lock.json", "{\n2\n}\n"}, {"forced.dat", binary + "\n2\n"}, {"plain.txt", "P\n"}}},
      {"a submodule that moved beside an edit, with settings that diff inside submodules",
       {{"a.txt", "1\n"}},
       {{"a.txt", "2\n"}},
       [&] {
         // The clone stands at Y, so this moves the pointer back to X.
         git(root_ / "sub", {"checkout", "-q", "HEAD~1"});
         // With this setting a run over the whole change set would show the diff inside the
         // submodule among those of the files.
         git(root_, {"config", "diff.submodule", "diff"});
       },
       [&] {
         fs::remove_all(dir_.path() / "origin");
         add_submodule();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.first();
    const Oid before = commit(c.before);
    c.also();
    const Oid after = commit(c.after);
    Repo repo = open();
    auto together = fingerprint::detail::fingerprint(repo, before, after, Diffs::together);
    auto alone = fingerprint::detail::fingerprint(repo, before, after, Diffs::one_per_file);
    ASSERT_TRUE(together) << together.error().text();
    ASSERT_TRUE(alone) << alone.error().text();
    EXPECT_EQ(together->to_hex(), alone->to_hex());
    // Two ways that both lost every change would agree as well, so the digest must also differ
    // from the empty one.
    EXPECT_NE(together->to_hex(), digest_of({}).to_hex());
  }
}

TEST_F(FingerprintTest, FailuresOfTheChangesOrOfAnyFilesDiffEndIt) {
  commit({{"a.txt", "1\n"}, {"b.txt", "1\n"}});
  const Oid before = rev("HEAD");
  // A tree whose "b.txt" names a blob the repository does not hold.
  const std::string missing(40, 'e');
  const std::string tree = git(root_, {"rev-parse", "HEAD^{tree}"});
  std::string listing = git(root_, {"ls-tree", "HEAD"});
  // Both files hold "1\n" and so share one blob id, which the listing has twice. The last one is
  // b.txt's, as git lists a tree by name; the first would break a.txt instead.
  listing.replace(listing.rfind(id("HEAD:b.txt")), 40, missing);
  // Without --missing, mktree refuses an entry whose object the repository does not hold.
  process::Command make_tree{.program = "git", .args = {"-C", root_.string(), "mktree", "--missing"}};
  make_tree.stdin_ = process::Stdio::pipe;
  listing += "\n";
  auto made = process::run(make_tree, bytes_of(listing));
  ASSERT_TRUE(made && made->status.success());
  // Drops the line end that mktree prints after the id.
  const std::string broken_tree(made->out.begin(), made->out.end() - 1);
  const Oid broken = ok(Oid::parse(git(root_, {"commit-tree", broken_tree, "-p", before.text(), "-m", "broken"})));

  Repo repo = open();
  // Only the start of the error is compared, up to where git's own message begins. It names the
  // two blobs of b.txt.
  const std::string diff_failed = "git -c core.quotePath=true -c diff.suppressBlankEmpty=false -c diff.noprefix=false "
                                  "-c diff.mnemonicPrefix=false diff --no-color --no-ext-diff --no-textconv "
                                  "--no-renames -U3 --inter-hunk-context=0 --diff-algorithm=histogram "
                                  "--indent-heuristic --full-index " +
                                  id("HEAD:b.txt") + " " + missing + " failed (Some(128)): ";
  // Both ways must end in the same error, that of the one file's own diff, so a failure in the run
  // for all files still tells which blobs it was about.
  for (Diffs how : {Diffs::together, Diffs::one_per_file}) {
    auto found = fingerprint::detail::fingerprint(repo, before, broken, how);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().text().starts_with(diff_failed)) << found.error().text();
  }
  // Here the old commit itself is unknown, so the failure comes from listing the changes, before
  // the diff of a file is asked for.
  auto unknown = repo.fingerprint(ok(Oid::parse(missing)), before);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text().starts_with("git -c diff.renameLimit=2000 diff-tree ")) << unknown.error().text();
  // Makes sure the replacement took effect and the broken commit does not simply have HEAD's tree.
  EXPECT_NE(tree, broken_tree);
}

TEST_F(FingerprintTest, HasCommitOnlyForCommitsItHolds) {
  commit({{"a.txt", "1\n"}});
  Repo repo = open();
  struct Case {
    const char* name;
    std::string id;
    bool held;
  };
  const Case cases[] = {
      {"a commit", id("HEAD"), true},
      {"a blob", id("HEAD:a.txt"), false},
      {"a tree", id("HEAD^{tree}"), false},
      {"a missing id", std::string(40, 'e'), false},
      {"not an id", "-x", false},
  };
  const std::string head = id("HEAD");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repo.has_commit(c.id), c.held);
    // A list holds only if each id in it does. The id under test stands alone, last and first, so
    // one bad id has to count wherever it is.
    EXPECT_EQ(repo.has_commits({c.id}), c.held);
    EXPECT_EQ(repo.has_commits({head, c.id}), c.held);
    EXPECT_EQ(repo.has_commits({c.id, head}), c.held);
  }
  // An empty list has no id that could be missing, so it holds.
  EXPECT_TRUE(repo.has_commits({}));
  // Each half is a held commit, but the one string with a line break in it is not an id and must
  // not pass as two.
  EXPECT_FALSE(repo.has_commits({head + "\n" + head}));
  // The same commit was held a moment ago. Without git the answer is false and not an error, so
  // false can also mean that git could not be asked.
  NoGitOnPath without;
  EXPECT_FALSE(repo.has_commit(head));
  EXPECT_FALSE(repo.has_commits({head}));
}

}  // namespace
}  // namespace qv_git::testing
