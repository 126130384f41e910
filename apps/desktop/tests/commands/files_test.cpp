// The file commands: which checkout each one reads or writes, the editor's
// files through them, and the raw bytes of a file version with its size first.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/context/edit.hpp"

namespace quorvell::commands {
namespace {

using testing::OpenedCheckoutFixture;
namespace fs = std::filesystem;
using qv_client_core::context::edit::version_of;
using qv_testing::git;
using qv_testing::write_file;

// Each test drives the file commands through the dispatcher against the opened checkout and
// compares the answers with what git or the disk holds. Raw answers go through bytes_of and then
// split, which separates the size from the window; the editor's answers are JSON and are compared
// whole. Versions tie a read to a later save: a save names the version it started from, and a
// mismatch with the disk refuses it. The last test also reads the stream's events to see which
// saves are recorded.
class CommandsFiles : public OpenedCheckoutFixture {
 protected:
  // Reads the disk at the moment of the call, so a version meant for a save must be taken before
  // that save changes the file.
  std::string version(const std::string& path) { return version_of(qv_testing::read_file(repo_ / path)); }
  // The blob git stores for `bytes` in the repository.
  std::string blob_of(const std::string& bytes) {
    // Each call overwrites the same blob.bin, but hash-object -w has put the bytes in the object
    // store, so ids from earlier calls stay readable.
    write_file(repo_ / "blob.bin", bytes);
    return git(repo_, {"hash-object", "-w", "blob.bin"});
  }
  // The bytes of a raw answer: its size header and the window.
  std::pair<std::uint64_t, std::string> split(const Reply& reply) {
    // Exactly eight bytes is a good answer with an empty window. This function returns a value, so
    // a fatal assertion cannot be used here; the failure is recorded and the caller goes on with
    // size 0 and no bytes.
    if (!reply || reply->size() < 8) {
      ADD_FAILURE() << (reply ? "short answer" : reply.error().text());
      return {};
    }
    std::uint64_t size = 0;
    // The size comes lowest byte first, so the loop starts at the highest. 70,000 is 0x011170 and
    // arrives as 70 11 01 and five zeros. Without the cast, a byte of 0x80 or more could be
    // sign-extended and set all the bits above it.
    for (int at = 7; at >= 0; --at) size = size << 8 | static_cast<unsigned char>((*reply)[at]);
    return {size, reply->substr(8)};
  }
  Reply bytes_of(const std::string& blob, std::uint64_t offset, std::uint64_t length) {
    return call("file_bytes", {{"workspace", repo_.string()}, {"blob", blob}, {"offset", offset}, {"length", length}});
  }
};

TEST_F(CommandsFiles, TheFileVersionsBytesComeRawAfterTheirSize) {
  const std::string content = "0123456789";
  const std::string blob = blob_of(content);
  struct Case {
    std::uint64_t offset, length;
    std::string window;
  };
  // A length past the end is cut, and an offset at the end (10) or beyond it (20) gives an empty
  // window rather than an error. {3, 4} takes the bytes at 3 to 6. The size stays 10 throughout,
  // because it is the file's and not the window's.
  const std::vector<Case> cases = {
      {0, 100, content}, {3, 4, "3456"}, {10, 5, ""}, {20, 5, ""}, {0, 0, ""},
  };
  for (const Case& c : cases) {
    auto [size, window] = split(bytes_of(blob, c.offset, c.length));
    EXPECT_EQ(size, 10u) << c.offset;
    EXPECT_EQ(window, c.window) << c.offset << "+" << c.length;
  }
  // The dispatcher can tell a command with a raw answer from one that answers JSON, as disk_file
  // does.
  EXPECT_TRUE(dispatcher_.answers_bytes("file_bytes"));
  EXPECT_FALSE(dispatcher_.answers_bytes("disk_file"));

  // A size above 255 fills more than its first byte.
  const std::string large(70'000, 'x');
  // The window asked for is 1,048,576 bytes, more than the file has, so the whole file must come
  // back.
  auto [size, window] = split(bytes_of(blob_of(large), 0, 1 << 20));
  EXPECT_EQ(size, 70'000u);
  EXPECT_EQ(window, large);
}

TEST_F(CommandsFiles, AWindowHoldsAtMost32MiB) {
  // 33,554,432 is 32 times 1,048,576; the ten bytes more make the file just too large for one
  // window.
  const std::string blob = blob_of(std::string(33'554'432 + 10, 'y'));
  // The request of 104,857,600 bytes is above both the limit and the file's size, so a window of
  // 33,554,432 shows that the limit cut it. The size still counts the ten bytes left out, which
  // tells a caller there is more to ask for.
  auto [size, window] = split(bytes_of(blob, 0, 100u << 20));
  EXPECT_EQ(size, 33'554'442u);
  EXPECT_EQ(window.size(), 33'554'432u);
}

TEST_F(CommandsFiles, ASubmoduleIsLookedInOnlyInsideTheCheckout) {
  // A version each repository alone holds: one nested in the checkout, one beside it.
  auto repository_with = [&](const fs::path& folder, const std::string& bytes) {
    // The folder gets a repository of its own before the blob is stored; without the init, git run
    // in a folder under the checkout would store it in the checkout's own objects.
    fs::create_directories(folder);
    git(folder, {"init", "-q"});
    write_file(folder / "only.txt", bytes);
    return git(folder, {"hash-object", "-w", "only.txt"});
  };
  const std::string inner = repository_with(repo_ / "sub", "inside");
  const fs::path beside = repo_.parent_path() / "beside";
  const std::string outer = repository_with(beside, "beside");
  // The link's path lies inside the checkout but its target does not, so comparing path text alone
  // would let it through.
  fs::create_directory_symlink(beside, repo_ / "link");
  struct Case {
    std::string submodule, blob;
    std::optional<std::string> bytes;  // none: not found
  };
  // Slashes around the name make no difference. An empty submodule means the checkout itself,
  // which does not hold the nested repository's blob. The outer blob does exist in its own
  // repository, so the last three cases fail because of where they point.
  const std::vector<Case> cases = {
      {"sub", inner, "inside"},       {"/sub/", inner, "inside"},  {"", inner, std::nullopt},
      {"../beside", outer, std::nullopt}, {beside.string(), outer, std::nullopt}, {"link", outer, std::nullopt},
  };
  for (const Case& c : cases) {
    Reply reply = call("file_bytes", {{"workspace", repo_.string()}, {"submodule", c.submodule}, {"blob", c.blob},
                                      {"offset", 0}, {"length", 100}});
    if (c.bytes) {
      EXPECT_EQ(split(reply).second, *c.bytes) << c.submodule;
    } else {
      // The assertion must stop the test here, since error() may not be read from a reply that
      // holds a value. A place outside the checkout gets the same text as a missing blob.
      ASSERT_FALSE(reply) << c.submodule;
      EXPECT_EQ(reply.error().text(), "this version of the file is not in this checkout; fetch to see it") << c.submodule;
    }
  }
}

TEST_F(CommandsFiles, RefusalsAreAnsweredAsText) {
  const std::string stream = new_stream();
  // Forty hex digits have the form of an object id, so this passes the check that refuses HEAD and
  // fails only when the object is looked up.
  const std::string missing(40, 'a');
  struct Case {
    std::string command;
    Json arguments;
    std::string error;
    // Only a file changed since the editor read it is told apart.
    CommandError::Kind kind = CommandError::Kind::Shown;
  };
  // With neither a workspace nor a stream there is no checkout, and the text differs between
  // reading a version and editing. A write without a version is refused as malformed, whereas a
  // version that does not match the disk gets the kind ChangedOnDisk.
  const std::vector<Case> cases = {
      {"file_bytes", {{"blob", missing}, {"offset", 0}, {"length", 1}}, "there is no checkout to read the file from"},
      {"disk_file", {{"path", "a"}}, "there is no checkout to edit the file in"},
      {"save_edits", {{"writes", Json::array()}}, "there is no checkout to edit the file in"},
      {"uses_outside", {{"name", "a"}, {"except", Json::array()}}, "there is no checkout to edit the file in"},
      {"disk_file", {{"stream", "nope"}, {"path", "a"}}, "unknown stream nope"},
      {"file_bytes", {{"workspace", repo_.string()}, {"blob", "HEAD"}, {"offset", 0}, {"length", 1}},
       "HEAD is not a git object id"},
      {"file_bytes", {{"workspace", repo_.string()}, {"blob", missing}, {"offset", 0}, {"length", 1}},
       "this version of the file is not in this checkout; fetch to see it"},
      {"file_bytes", {{"workspace", repo_.string()}, {"blob", missing}, {"offset", -1}, {"length", 1}},
       "invalid args `offset` for command `file_bytes`: invalid value: integer `-1`, expected u64"},
      {"disk_file", {{"stream", stream}, {"path", "../x"}}, "../x is not a path in the checkout"},
      {"disk_file", {{"workspace", repo_.string()}, {"path", "/etc/passwd"}}, "/etc/passwd is not a path in the checkout"},
      {"save_edits", {{"workspace", repo_.string()}, {"writes", Json::array({{{"path", "a"}, {"text", "t"}}})}},
       "invalid args `writes` for command `save_edits`: missing field `version`"},
      {"save_edits",
       {{"workspace", repo_.string()}, {"writes", Json::array({{{"path", "README.md"}, {"version", version_of("old")}, {"text", "t"}}})}},
       "README.md changed on disk since it was opened", CommandError::Kind::ChangedOnDisk},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.command, c.arguments);
    ASSERT_FALSE(reply) << c.command << " " << c.arguments.dump();
    EXPECT_EQ(reply.error().text(), c.error) << c.command;
    EXPECT_EQ(CommandError::name(reply.error().kind()), CommandError::name(c.kind)) << c.command << ": " << c.error;
  }
}

TEST_F(CommandsFiles, TheEditorReadsAndWritesTheCheckout) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter a would be read as part of \xBF.
  write_file(repo_ / "crlf.txt", "\xEF\xBB\xBF" "a\r\nb\r\n");
  // The editor gets the text without the byte order mark and with plain newlines, while the
  // version is that of the bytes on disk.
  EXPECT_EQ(answer("disk_file", {{"workspace", repo_.string()}, {"path", "crlf.txt"}}),
            (Json{{"path", "crlf.txt"}, {"text", "a\nb\n"}, {"version", version("crlf.txt")}}));

  // A write may be an array of path, version and text or an object with those names. The empty
  // version stands for a file that does not exist yet.
  Json saved = answer("save_edits", {{"workspace", repo_.string()},
                                     {"writes", Json::array({Json::array({"crlf.txt", version("crlf.txt"), "a\nc\n"}),
                                                             {{"path", "new.txt"}, {"version", ""}, {"text", "n\n"}}})}});
  // The text comes back as it was sent, but the version belongs to the bytes written, with the
  // mark and the CRLF line ends put back. The next save can therefore start from this answer.
  EXPECT_EQ(saved, Json::array({{{"path", "crlf.txt"}, {"text", "a\nc\n"}, {"version", version_of("\xEF\xBB\xBF" "a\r\nc\r\n")}},
                                {{"path", "new.txt"}, {"text", "n\n"}, {"version", version_of("n\n")}}}));
  EXPECT_EQ(qv_testing::read_file(repo_ / "crlf.txt"), "\xEF\xBB\xBF" "a\r\nc\r\n");

  git(repo_, {"add", "crlf.txt", "new.txt"});
  // The file new.txt holds no "a" and is left out rather than listed with a count of 0.
  EXPECT_EQ(answer("uses_outside", {{"workspace", repo_.string()}, {"name", "a"}, {"except", Json::array()}}),
            Json::array({{{"path", "crlf.txt"}, {"count", 1}}}));
  EXPECT_EQ(answer("uses_outside", {{"workspace", repo_.string()}, {"name", "a"}, {"except", {"crlf.txt"}}}),
            Json::array());
}

TEST_F(CommandsFiles, AStreamsSaveIsTheAuthorsEditAndAWorkspacesIsNot) {
  const std::string stream = new_stream();
  ASSERT_TRUE(call("prompt_agent", {{"stream", stream}, {"prompt", "hello"}, {"attachments", Json::array()}}));
  // The agent's turn must be over before the saves, so that they do not meet a turn still running.
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  auto human_edits = [&] {
    std::size_t count = 0;
    // The comparison adds 1 for a human_edit event and 0 for any other kind.
    for (const Json& event : answer("stream_events", {{"stream", stream}})) count += event["kind"] == "human_edit";
    return count;
  };

  // Both given: the workspace decides, and nothing is recorded.
  ASSERT_TRUE(call("save_edits", {{"stream", stream},
                                  {"workspace", repo_.string()},
                                  {"writes", Json::array({{{"path", "w.txt"}, {"version", ""}, {"text", "w\n"}}})}}));
  EXPECT_EQ(human_edits(), 0u);

  // With the stream alone, the checkout is found through the stream and the save is recorded in
  // it.
  Reply saved = call("save_edits", {{"stream", stream},
                                    {"writes", Json::array({{{"path", "s.txt"}, {"version", ""}, {"text", "s\n"}}})}});
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(Json::parse(*saved), Json::array({{{"path", "s.txt"}, {"text", "s\n"}, {"version", version_of("s\n")}}}));
  EXPECT_EQ(human_edits(), 1u);
  EXPECT_TRUE(sink_->has_line("stream-changed " + stream));

  // The file now holds the version of "s\n", so a save based on "old" is refused, and the count
  // below stays at 1 because a refused save records no edit.
  Reply stale = call("save_edits", {{"stream", stream},
                                    {"writes", Json::array({{{"path", "s.txt"}, {"version", version_of("old")}, {"text", "x"}}})}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "s.txt changed on disk since it was opened");
  EXPECT_EQ(CommandError::name(stale.error().kind()), "changed_on_disk");
  EXPECT_EQ(human_edits(), 1u);
}

}  // namespace
}  // namespace quorvell::commands
