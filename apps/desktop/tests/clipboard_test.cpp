/*
 * Checks how clipboard content becomes the list of pasted files handed on as JSON. File URIs
 * become local paths, held files or an image are read into entries with a name, type, Base64 data
 * and size, and a wait collects content sent by another thread. The cases build their content by
 * hand and write real files into a temporary folder, so no desktop clipboard is touched.
 */
#include "clipboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qv_client_core/agent/prepare.hpp"
#include "qv_testing/temp_dir.hpp"
#include "test_files.hpp"

namespace quorvell::clipboard {
namespace {

namespace fs = std::filesystem;

// Bad Base64 turns into a marker text rather than an empty string, so it cannot pass for an empty
// file.
std::string decoded(const Pasted& pasted) {
  auto bytes = qv_client_core::session::decode_base64(pasted.data);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<not Base64>";
}

TEST(ClipboardUris, GiveTheirLocalPathsInOrderAndDropTheRest) {
  struct Case {
    std::vector<std::string> uris;
    std::vector<fs::path> expected;
  };
  // Escapes are decoded byte by byte: %20 becomes a space, and %C3%A9 the two UTF-8 bytes of é.
  const Case cases[] = {
      {{"file:///tmp/b.txt", "file:///tmp/a.txt"}, {"/tmp/b.txt", "/tmp/a.txt"}},
      {{"file:///tmp/with%20space/caf%C3%A9.md"}, {"/tmp/with space/café.md"}},
      {{"https://example.com/notes.txt", "file:///tmp/kept"}, {"/tmp/kept"}},
      {{"https://example.com/notes.txt"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_paths(c.uris), c.expected) << c.uris.size();
}

TEST(ClipboardHeld, CopiedFilesAreReadInClipboardOrderPassingOverWhatIsNoFile) {
  qv_testing::TempDir dir;
  testing::write(dir.path() / "notes.txt", "some notes");
  testing::write(dir.path() / "empty.txt", "");
  fs::create_directories(dir.path() / "folder");
  // Four paths go in and two entries come out: the folder and the missing file are skipped without
  // an error. The empty file is a file like the others and stays, with empty data.
  Held held{Files{{dir.path() / "notes.txt", dir.path() / "folder", dir.path() / "gone.txt", dir.path() / "empty.txt"}}};

  auto read = held.read();
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].name, "notes.txt");
  EXPECT_EQ((*read)[0].mime, "text/plain");
  EXPECT_EQ(decoded((*read)[0]), "some notes");
  EXPECT_EQ((*read)[0].size, 10u);
  EXPECT_EQ((*read)[1].name, "empty.txt");
  EXPECT_EQ((*read)[1].data, "");
  EXPECT_EQ((*read)[1].size, 0u);
}

TEST(ClipboardHeld, OneFileOverTheLimitFailsTheWholeRead) {
  qv_testing::TempDir dir;
  testing::write(dir.path() / "fine.txt", "fine");
  // The limit is inclusive: kFileLimit bytes pass, and one byte more fails.
  testing::write(dir.path() / "limit.bin", std::string(kFileLimit, 'x'));
  testing::write(dir.path() / "over.bin", std::string(kFileLimit + 1, 'x'));

  auto at_limit = Held{Files{{dir.path() / "limit.bin"}}}.read();
  ASSERT_TRUE(at_limit) << at_limit.error();
  ASSERT_EQ(at_limit->size(), 1u);
  EXPECT_EQ(at_limit->front().size, kFileLimit);

  // The small file comes first, so it shows that a file already within the limit is not returned
  // on its own when a later one is too large.
  auto over = Held{Files{{dir.path() / "fine.txt", dir.path() / "over.bin"}}}.read();
  EXPECT_EQ(over, std::unexpected(std::string("over.bin is larger than 10 MB")));
}

TEST(ClipboardHeld, AnImageIsOnePngAndNoImageIsNothing) {
  // The bytes hold no NUL, so building the string from a literal keeps them all.
  const std::string png = "\x89PNG\r\n\x1a\n and the rest";
  auto image = Held{Image{png}}.read();
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), 1u);
  EXPECT_EQ(image->front().name, "Pasted image.png");
  EXPECT_EQ(image->front().mime, "image/png");
  EXPECT_EQ(image->front().size, png.size());
  EXPECT_EQ(decoded(image->front()), png);

  EXPECT_EQ(Held{Image{}}.read(), std::vector<Pasted>{});
}

TEST(ClipboardReadFile, AFileThatCannotBeReadNamesItselfAndTheReason) {
  qv_testing::TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "gone.txt"),
            std::unexpected(std::string("gone.txt could not be read: No such file or directory")));
}

TEST(ClipboardPasted, IsWrittenWithItsKeysInOrderAndPaddedBase64) {
  // Two bytes need one = of padding and three need none, while size counts the bytes before
  // encoding. A missing type is written as null, not left out.
  EXPECT_EQ(to_json(pasted("a.txt", std::nullopt, "fo")).dump(), R"({"name":"a.txt","mime":null,"data":"Zm8=","size":2})");
  EXPECT_EQ(to_json(pasted("b.txt", "text/plain", "foo")).dump(),
            R"({"name":"b.txt","mime":"text/plain","data":"Zm9v","size":3})");
}

TEST(ClipboardWait, TakesWhatTheReadSendsFromAnotherThread) {
  // Declared outside the callback so that the thread can outlive it and be joined here.
  std::thread reader;
  auto held = wait_for([&](Send send) {
    reader = std::thread([send = std::move(send)] { send(Held{Files{{"/tmp/a"}}}); });
  });
  // Joined before the assertion, because an early return would destroy a thread that is still
  // joinable and end the program.
  reader.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(std::get<Files>(held->content).paths, std::vector<fs::path>{"/tmp/a"});
}

TEST(ClipboardWait, AReadThatEndsWithoutSendingIsAnsweredAtOnce) {
  // The limit is far off: a wait that missed the read's end would hang here.
  auto held = wait_for([](Send) {}, std::chrono::hours(1));
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace quorvell::clipboard
