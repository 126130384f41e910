// The editor's file access: version stamps, line ends and marks kept, the
// size limit, and paths that never leave the checkout.

#include "qv_client_core/context/edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::context::edit {
namespace {

namespace fs = std::filesystem;
// Goes through the test helper rather than the read_file under test, so assertions see the raw
// bytes, with the mark and carriage returns still in place.
std::string on_disk(const std::filesystem::path& path) { return qv_testing::read_file(path); }
using qv_testing::write_file;

// Gives each test its own temporary folder with two siblings: root_ acts as the checkout and
// elsewhere_ lies outside it. A write that escapes through a link can then be seen by looking in
// elsewhere_.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(elsewhere_);
  }
  // The version the editor would have read.
  std::string version(const std::string& path) { return version_of(on_disk(root_ / path)); }
  // Turns a success into plain text, so a test expecting a failure can compare strings without
  // calling error() on a result that holds a value.
  std::string error_of(const EditResult<std::vector<DiskFile>>& result) {
    return result ? std::string("no error") : result.error().text();
  }

  // Must stay declared before root_ and elsewhere_: members are initialised in declaration order,
  // and both initialisers call folder_.path().
  qv_testing::TempDir folder_;
  fs::path root_ = folder_.path() / "checkout";
  fs::path elsewhere_ = folder_.path() / "elsewhere";
};

// The expected strings are literals because the other tests call version_of for both sides and
// would not notice a changed hash or format. The number after the dash is the byte count: 0 for
// the empty string, 3 for "abc".
TEST(EditVersion, IsTheHashOfTheBytesAndTheirCount) {
  struct Case {
    std::string bytes, version;
  };
  const std::vector<Case> cases = {
      {"", "cbf29ce484222325-0"},
      {"abc", "e71fa2190541574b-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_of(c.bytes), c.version) << c.bytes;
}

// The text is normalised but the version is taken from the raw bytes, so it still changes when
// only the mark or the line ends do.
TEST_F(EditTest, ReadsTextWithoutMarkAndCarriageReturns) {
  struct Case {
    std::string name, bytes, text;
  };
  // Only a CR directly before an LF is dropped: "a\rb\r\n" reads as "a\rb\n". The mark is a
  // separate literal because a hex escape takes in every hex digit after it, and the "a" would
  // become part of \xBF.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"mark and CR LF", "\xEF\xBB\xBF" "a\r\nb\r\n", "a\nb\n"},
      {"lone CR", "a\rb\r\n", "a\rb\n"},
      {"plain", "x\ny", "x\ny"},
  };
  for (const Case& c : cases) {
    write_file(root_ / c.name, c.bytes);
    auto read = read_file(root_, c.name);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful read.
    ASSERT_TRUE(read) << c.name << ": " << read.error().text();
    EXPECT_EQ(read->text, c.text) << c.name;
    EXPECT_EQ(read->version, version_of(c.bytes)) << c.name;
    EXPECT_EQ(read->path, c.name);
  }
}

TEST_F(EditTest, RefusesWhatIsNotAPlainFileInsideTheCheckout) {
  write_file(root_ / "a.txt", "a");
  write_file(root_ / "a" / "b", "b");
  write_file(elsewhere_ / "secret", "secret");
  fs::create_symlink(root_ / "a.txt", root_ / "link.txt");
  fs::create_directory_symlink(elsewhere_, root_ / "out");
  fs::create_directories(root_ / "folder");
  // The limit is inclusive: a file of exactly kMaxFileBytes is read, and one byte more is refused.
  write_file(root_ / "edge", std::string(kMaxFileBytes, 'x'));
  write_file(root_ / "big", std::string(kMaxFileBytes + 1, 'x'));
  // The explicit length is needed because a string built from the bare literal would stop at the
  // NUL and hold just "a".
  write_file(root_ / "bin", std::string("a\0b", 3));
  // 0xE9 opens a three-byte UTF-8 sequence, and nothing follows it, so the file is invalid as
  // UTF-8 without containing a NUL.
  write_file(root_ / "latin", "caf\xE9");
  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: read
  };
  // Paths are judged by their form before what they lead to: "a/../a.txt" is refused although it
  // would resolve inside the checkout. A leading "./" is refused too, while an inner "." and
  // doubled or trailing slashes are accepted.
  const std::vector<Case> cases = {
      {"../x", "../x is not a path in the checkout"},
      {"/tmp/x", "/tmp/x is not a path in the checkout"},
      {"./a", "./a is not a path in the checkout"},
      {"", " is not a path in the checkout"},
      {"a/../a.txt", "a/../a.txt is not a path in the checkout"},
      {"a//b/", std::nullopt},
      {"a/./b", std::nullopt},
      {"link.txt", "link.txt is a link; edit the file it points to"},
      {"folder", "folder is not a file"},
      {"out/secret", "out/secret is outside the checkout"},
      {"edge", std::nullopt},
      {"big", "big is too large to edit here (2048 KB)"},
      {"bin", "bin is a binary file"},
      {"latin", "latin is not UTF-8 text, so it cannot be edited here"},
      {"missing", "missing: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto read = read_file(root_, c.path);
    if (c.error) {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error().text(), *c.error);
    } else {
      EXPECT_TRUE(read) << c.path << ": " << read.error().text();
    }
  }
  // The same checks guard an overwrite: nothing outside is touched.
  for (const std::string path : {"link.txt", "out/secret", "../checkout/a.txt"}) {
    // For link.txt and ../checkout/a.txt the version matches the bytes they lead to, so a stale
    // version cannot be what causes the refusal.
    auto written = write_files(root_, {{.path = path, .version = version_of("a"), .text = "mine"}});
    EXPECT_FALSE(written) << path;
  }
  EXPECT_EQ(on_disk(elsewhere_ / "secret"), "secret");
  EXPECT_EQ(on_disk(root_ / "a.txt"), "a");
}

TEST_F(EditTest, WritingBackKeepsLineEndsAndMark) {
  struct Case {
    std::string name, bytes, text, after;
  };
  // The file on disk decides the line ends, not the new text. With CR LF on two of three lines,
  // the whole result takes it, including the added "d". Two of four is not enough, and the text is
  // then written exactly as given.
  const std::vector<Case> cases = {
      {"mark and CR LF unchanged", "\xEF\xBB\xBF" "a\r\nb\r\n", "a\nb\n", "\xEF\xBB\xBF" "a\r\nb\r\n"},
      {"CR LF taken on", "a\r\nb\r\nc\n", "a\nb\nc\nd\n", "a\r\nb\r\nc\r\nd\r\n"},
      {"half CR LF stays as given", "a\r\nb\r\nc\nd\n", "a\r\nb\r\nc\nd\ne\n", "a\r\nb\r\nc\nd\ne\n"},
      {"plain LF", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n"},
      {"mark put back", "\xEF\xBB\xBF" "x\n", "y\n", "\xEF\xBB\xBF" "y\n"},
  };
  for (const Case& c : cases) {
    write_file(root_ / c.name, c.bytes);
    auto written = write_files(root_, {{.path = c.name, .version = version_of(c.bytes), .text = c.text}});
    ASSERT_TRUE(written) << c.name << ": " << written.error().text();
    EXPECT_EQ(on_disk(root_ / c.name), c.after) << c.name;
    ASSERT_EQ(written->size(), 1u);
    // The returned version covers the bytes as stored, with mark and CR LF restored, so it can
    // serve as the expected version of the next write.
    EXPECT_EQ((*written)[0].version, version_of(c.after)) << c.name;
    // This name has to match the temporary name write_files uses; otherwise the check would pass
    // even with a file left behind.
    EXPECT_FALSE(fs::exists(root_ / ("." + c.name + ".quorvell-edit"))) << c.name;
  }
}

// The first write in each batch is valid, so one.txt would change if files were checked and
// written one at a time. It keeps its text because the whole batch is checked before the first
// write.
TEST_F(EditTest, AStaleVersionInTheBatchWritesNothing) {
  write_file(root_ / "one.txt", "one\n");
  write_file(root_ / "two.txt", "two\n");
  // Taken before the next write to two.txt, which is what makes it stale.
  const std::string stale = version("two.txt");
  write_file(root_ / "two.txt", "changed by the agent\n");
  write_file(root_ / "taken.txt", "made meanwhile\n");
  struct Case {
    std::string name;
    FileWrite second;
    std::string error;
  };
  // An empty version says that no file is expected at the path, so an existing taken.txt counts as
  // a change.
  const std::vector<Case> cases = {
      {"stale version", {.path = "two.txt", .version = stale, .text = "mine\n"},
       "two.txt changed on disk since it was opened"},
      {"new file that exists", {.path = "taken.txt", .version = "", .text = "mine\n"},
       "taken.txt changed on disk since it was opened"},
      {"path outside", {.path = "../x", .version = "", .text = "x"}, "../x is not a path in the checkout"},
  };
  for (const Case& c : cases) {
    auto written = write_files(root_, {{.path = "one.txt", .version = version("one.txt"), .text = "mine\n"}, c.second});
    EXPECT_EQ(error_of(written), c.error) << c.name;
    EXPECT_EQ(on_disk(root_ / "one.txt"), "one\n") << c.name;
  }
  EXPECT_EQ(on_disk(root_ / "two.txt"), "changed by the agent\n");
  EXPECT_FALSE(fs::exists(folder_.path() / "x"));
}

// The version is compared again just before each replacement or removal. The second entry then
// finds "first\n" instead of "a\n" and fails, but the first write is not rolled back: an error
// does not always mean an untouched disk.
TEST_F(EditTest, AFileChangedAfterTheChecksIsNotReplaced) {
  // Two writes of one file pass the checks alike; the second finds the first's text on disk.
  write_file(root_ / "a.txt", "a\n");
  const std::string read = version("a.txt");
  struct Case {
    bool remove;
  };
  for (const Case& c : std::vector<Case>{{false}, {true}}) {
    // Restores the bytes that the version in read belongs to, since the previous round left
    // "first\n" behind.
    write_file(root_ / "a.txt", "a\n");
    auto written = write_files(root_, {{.path = "a.txt", .version = read, .text = "first\n"},
                                       {.path = "a.txt", .version = read, .text = "second\n", .remove = c.remove}});
    EXPECT_EQ(error_of(written), "a.txt changed on disk since it was opened") << c.remove;
    EXPECT_EQ(on_disk(root_ / "a.txt"), "first\n") << c.remove;
    EXPECT_FALSE(fs::exists(root_ / ".a.txt.quorvell-edit")) << c.remove;
  }
}

TEST_F(EditTest, NewFilesRemovalsAndPermissions) {
  write_file(root_ / "tool.sh", "echo a\n");
  fs::permissions(root_ / "tool.sh", fs::perms(0755));
  write_file(root_ / "gone.txt", "bye\n");
  // A link to a missing target looks absent to a check that follows links, yet a write that
  // expects no file must still be refused here.
  fs::create_symlink(root_ / "nowhere", root_ / "broken");
  fs::create_directory_symlink(elsewhere_, root_ / "out");

  auto written = write_files(
      root_, {{.path = "deep/er/new.txt", .version = "", .text = "new\n"},
              {.path = "tool.sh", .version = version("tool.sh"), .text = "echo b\n"},
              {.path = "gone.txt", .version = version("gone.txt"), .text = "", .remove = true}});
  ASSERT_TRUE(written) << written.error().text();
  // Results come in batch order. A removed file is reported with empty text and an empty version,
  // the same version that a later write would give to create it again.
  EXPECT_EQ(*written, (std::vector<DiskFile>{{"deep/er/new.txt", "new\n", version_of("new\n")},
                                             {"tool.sh", "echo b\n", version_of("echo b\n")},
                                             {"gone.txt", "", ""}}));
  EXPECT_EQ(on_disk(root_ / "deep/er/new.txt"), "new\n");
  EXPECT_EQ(fs::status(root_ / "tool.sh").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(root_ / "gone.txt"));

  struct Case {
    FileWrite write;
    std::string error;
  };
  // In "out/more/planted" the folder "more" does not exist, so the link above it has to be caught
  // before missing parents are created. The final is_empty check would reveal a stray folder as
  // well as a stray file.
  const std::vector<Case> cases = {
      {{.path = "broken", .version = "", .text = "x"}, "broken changed on disk since it was opened"},
      {{.path = "out/planted", .version = "", .text = "x"}, "out/planted is outside the checkout"},
      {{.path = "out/more/planted", .version = "", .text = "x"}, "out/more/planted is outside the checkout"},
      {{.path = "tool.sh", .version = "", .text = "", .remove = true}, "tool.sh changed on disk since it was opened"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(write_files(root_, {c.write})), c.error) << c.write.path;
  EXPECT_TRUE(fs::is_empty(elsewhere_));
}

TEST_F(EditTest, ALinkLeftAtTheTemporaryNameIsNotFollowed) {
  write_file(root_ / "main.rs", "fn main() {}\n");
  write_file(elsewhere_ / "target", "outside\n");
  // Opening the temporary name for writing without care would follow this link and overwrite the
  // target outside the checkout.
  fs::create_symlink(elsewhere_ / "target", root_ / ".main.rs.quorvell-edit");
  auto written = write_files(root_, {{.path = "main.rs", .version = version("main.rs"), .text = "fn main() { }\n"}});
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(on_disk(root_ / "main.rs"), "fn main() { }\n");
  EXPECT_EQ(on_disk(elsewhere_ / "target"), "outside\n");
  // symlink_status looks at the link itself, so a leftover link would be found even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / ".main.rs.quorvell-edit")));
}

TEST_F(EditTest, AWrittenNulEndsTheBatchAtItsReadBack) {
  write_file(root_ / "a.txt", "a\n");
  auto written = write_files(root_, {{.path = "zero.txt", .version = "", .text = std::string("a\0b", 3)},
                                     {.path = "a.txt", .version = version("a.txt"), .text = "never\n"}});
  EXPECT_EQ(error_of(written), "zero.txt is a binary file");
  EXPECT_EQ(on_disk(root_ / "zero.txt"), std::string("a\0b", 3));
  EXPECT_EQ(on_disk(root_ / "a.txt"), "a\n");
}

// The root does not exist, so success shows that an empty batch returns without needing it.
TEST_F(EditTest, AnEmptyBatchTouchesNothing) {
  auto written = write_files(folder_.path() / "no such folder", {});
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->empty());
}

TEST(EditUses, CountLinesOutsideTheEditedFiles) {
  qv_testing::GitWorld world;
  write_file(world.repo / "a.txt", "parse\nparse it\nparser\n");
  write_file(world.repo / "b.txt", "parse\n");
  write_file(world.repo / "c.txt", "parse\n");
  write_file(world.repo / "untracked.txt", "parse\n");
  // Staging is enough for a file to be searched; untracked.txt is left out and appears in no
  // expected result.
  qv_testing::git(world.repo, {"add", "a.txt", "b.txt", "c.txt"});
  struct Case {
    std::string name;
    std::vector<std::string> except;
    std::vector<NameUse> uses;
  };
  // The name must match as a whole word: a.txt counts 2, for "parse" and "parse it" but not
  // "parser". Exceptions are compared as written, so "./b.txt" does not exclude b.txt.
  const std::vector<Case> cases = {
      {"parse", {}, {{"a.txt", 2}, {"b.txt", 1}, {"c.txt", 1}}},
      {"parse", {"a.txt", "./b.txt"}, {{"b.txt", 1}, {"c.txt", 1}}},
      {"parse", {"a.txt", "b.txt", "c.txt"}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    auto uses = uses_outside(world.repo, c.name, c.except);
    ASSERT_TRUE(uses) << uses.error().text();
    EXPECT_EQ(*uses, c.uses) << c.except.size();
  }
  // Outside a repository an empty name still succeeds, because it gives no uses without a search,
  // while a real name fails.
  qv_testing::TempDir plain;
  EXPECT_TRUE(uses_outside(plain.path(), "", {}));
  EXPECT_FALSE(uses_outside(plain.path(), "parse", {}));
}

TEST(EditFileWrite, ReadsAnObjectOrAnArray) {
  using Json = nlohmann::ordered_json;
  struct Case {
    std::string json;
    std::optional<FileWrite> write;
    std::string error;
  };
  // An array gives the fields in the order path, version, text, remove. Only remove may be left
  // out, and it then reads as false, so three or four elements are accepted while two or five are
  // refused.
  const std::vector<Case> cases = {
      {R"({"path":"a","version":"v","text":"t"})", FileWrite{"a", "v", "t", false}, ""},
      {R"({"path":"a","version":"","text":"","remove":true})", FileWrite{"a", "", "", true}, ""},
      {R"(["a","v","t"])", FileWrite{"a", "v", "t", false}, ""},
      {R"(["a","v","t",true])", FileWrite{"a", "v", "t", true}, ""},
      {R"({"path":"a","text":"t"})", std::nullopt, "missing field `version`"},
      {R"({"path":1,"version":"v","text":"t"})", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"(["a","v"])", std::nullopt, "invalid length 2, expected struct FileWrite with 4 elements"},
      {R"(["a","v","t",true,1])", std::nullopt, "invalid length 5, expected fewer elements in array"},
      {R"("a")", std::nullopt, "invalid type: string \"a\", expected struct FileWrite"},
  };
  for (const Case& c : cases) {
    auto read = FileWrite::from_json(Json::parse(c.json));
    if (c.write) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(read->path, c.write->path);
      EXPECT_EQ(read->version, c.write->version);
      EXPECT_EQ(read->text, c.write->text);
      EXPECT_EQ(read->remove, c.write->remove) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace qv_client_core::context::edit
