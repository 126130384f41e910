// One file's versions as the diff viewer reads them: whole texts, byte
// ranges, changed stretches and windows of hunks.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "qv_client_core/history/files.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::history::diff {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

// Works on bare blobs, without commits: the functions under test take object ids, so storing the
// content is enough.
class FileVersions : public ::testing::Test {
 protected:
  // Stores `content` as a blob of `repo`; its id.
  std::string blob(const std::string& content, const fs::path& repo) {
    // The same input file serves for every blob. That works because hash-object -w has copied the
    // content into the object store when it returns, and because blobs are made on the test's main
    // thread only.
    fs::path file = world_.home.path() / "blob-input";
    write_file(file, content);
    return git(repo, {"hash-object", "-w", file.string()});
  }
  std::string blob(const std::string& content) { return blob(content, world_.repo); }

  // Two versions of a file of `lines` lines, one line in three changed; `salt` keeps each pair apart.
  std::pair<std::string, std::string> two_versions(const std::string& salt, int lines = 300) {
    std::string old_text;
    std::string new_text;
    for (int n = 0; n < lines; ++n) {
      old_text += salt + " line " + std::to_string(n) + "\n";
      new_text += salt + (n % 3 == 0 ? " changed " : " line ") + std::to_string(n) + "\n";
    }
    return {blob(old_text), blob(new_text)};
  }

  // The pair's hunks read window after window of at most `budget` bytes, from the first line on.
  std::string paged(const std::pair<std::string, std::string>& ids, std::uint64_t budget) {
    // The next window starts at the number of newlines read so far, which is right only while
    // windows end at line ends. A failure comes back as text instead of an assertion, so the
    // helper can run on reader threads and the comparison there shows the error.
    std::string joined;
    std::uint64_t line = 0;
    for (bool done = false; !done;) {
      auto window = hunks_part(world_.repo, std::nullopt, ids.first, ids.second, line, budget);
      if (!window) return "error: " + window.error().text();
      line += static_cast<std::uint64_t>(std::ranges::count(window->text, '\n'));
      joined += window->text;
      done = window->reached_end;
    }
    return joined;
  }

  qv_testing::GitWorld world_;
};

// Puts a git in front of PATH for its lifetime that writes its arguments to a
// log, and that, when its arguments name the held blob, waits before it runs
// until it is released (or half a minute has passed).
class WatchedGit {
 public:
  explicit WatchedGit(const fs::path& folder) : folder_(folder / "watched-git") {
    const char* path = std::getenv("PATH");
    // Must be saved before PATH changes: real_git() searches this copy, so the script runs the
    // real git and not itself.
    saved_ = path ? path : "";
    fs::create_directories(folder_);
    // "$*" puts a run's arguments on one log line, which diffs_of reads. The spaces around the
    // arguments let the held id match only as a whole argument. The waiting marker exists just
    // while the loop runs, at most 3000 sleeps of 0.01 s, which is 30 s. The final exec hands over
    // to the real git, so the caller sees its output and exit status.
    write_file(folder_ / "git",
               "#!/bin/sh\n"
               "echo \"$*\" >> '" + log().string() + "'\n"
               "case \" $* \" in *\" $QV_HELD_BLOB \"*)\n"
               "  touch '" + (folder_ / "waiting").string() + "'\n"
               "  n=0; while [ -e '" + hold().string() + "' ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\n"
               "  rm -f '" + (folder_ / "waiting").string() + "';;\n"
               "esac\n"
               "exec '" + real_git().string() + "' \"$@\"\n");
    // The search through PATH passes over a file that is not executable and would reach the real
    // git directly.
    fs::permissions(folder_ / "git", fs::perms::owner_all);
    ::setenv("PATH", (folder_.string() + ":" + saved_).c_str(), 1);
  }
  // The environment belongs to the whole process, so a changed PATH would reach the tests that run
  // after this one.
  ~WatchedGit() {
    ::setenv("PATH", saved_.c_str(), 1);
    ::unsetenv("QV_HELD_BLOB");
  }
  // A copy's destructor would put PATH back while the first object is still in use.
  WatchedGit(const WatchedGit&) = delete;
  WatchedGit& operator=(const WatchedGit&) = delete;

  // The git diffs that compared `new_blob` with anything.
  long diffs_of(const std::string& new_blob) const {
    // Relies on the new blob being the last argument and on "diff" not being the first, since a
    // space must precede it. Storing a blob is logged too but does not count. Without a log yet,
    // nothing is read and the count is 0.
    std::ifstream in(log());
    long count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find(" diff ") != std::string::npos && line.ends_with(" " + new_blob)) ++count;
    }
    return count;
  }

  // git runs that name `blob` wait until `release` is called.
  void hold(const std::string& blob) {
    // The file comes first, so a git run that sees the held id also finds the file it has to wait
    // on. Call this before other threads start, because setenv must not run while they read the
    // environment.
    write_file(hold(), "");
    ::setenv("QV_HELD_BLOB", blob.c_str(), 1);
  }
  // Whether a held git run has started and is waiting still.
  bool waiting() const { return fs::exists(folder_ / "waiting"); }
  // The script polls for this file, so the held run goes on within about a hundredth of a second.
  void release() { fs::remove(hold()); }

 private:
  fs::path log() const { return folder_ / "log"; }
  fs::path hold() const { return folder_ / "hold"; }
  // Tries the saved PATH entry by entry: "/a:/b" gives /a/git, then /b/git. For the last entry
  // find returns npos, substr then takes the whole rest, and the empty rest ends the loop.
  fs::path real_git() const {
    std::string_view rest = saved_;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      fs::path candidate = fs::path(rest.substr(0, colon)) / "git";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return "/usr/bin/git";
  }

  fs::path folder_;
  std::string saved_;
};

TEST_F(FileVersions, AWholeTextIsRefusedWhenTooLargeBinaryOrMissing) {
  struct Case {
    std::string name;
    std::string blob;
    std::string expected;  // the text, or the error's
    bool fails;
  };
  const std::string limit(kWholeTextLimit, 'x');
  // The length 9 keeps the NUL inside the string (4 + 1 + 4 bytes); without it the string would
  // stop at "text". Bytes that are not UTF-8 are no reason to refuse: the lone e9 becomes the
  // replacement character. "HEAD" is turned down although git itself could resolve it.
  const std::vector<Case> cases = {
      {"exactly 2 MiB", blob(limit), limit, false},
      {"one byte more", blob(limit + "x"), "the file is too large to show whole (2048 KB)", true},
      {"a NUL byte", blob(std::string("text\0more", 9)), "it is a binary file", true},
      {"invalid UTF-8", blob("caf\xe9\n"), "caf\xef\xbf\xbd\n", false},
      {"not in the checkout", std::string(40, 'b'), std::string(kVersionMissing), true},
      {"not an id", "HEAD", "HEAD is not a git object id", true},
  };
  for (const Case& c : cases) {
    auto text = blob_text(world_.repo, std::nullopt, c.blob);
    // Must stop the test on a mismatch, because the next line reads either the error or the text,
    // and just one of them exists.
    ASSERT_EQ(text.has_value(), !c.fails) << c.name;
    EXPECT_EQ(c.fails ? text.error().text() : *text, c.expected) << c.name;
  }
}

TEST_F(FileVersions, ASubmodulePathNeverLeavesTheWorkspace) {
  // A real repository that does hold the outside blob, so following one of the paths below would
  // find it and fail the test.
  fs::path other = world_.home.path() / "other";
  fs::create_directories(other);
  git(other, {"init", "-q"});
  const std::string outside = blob("outside\n", other);
  const std::string inside = blob("inside\n");
  // Covers a relative way out, an absolute path, the root, a way out through a subfolder and a
  // folder that does not exist. All give the same error as a missing object, so the answer does
  // not tell what lies outside.
  for (const std::string& submodule : {std::string("../other"), other.string(), std::string("/"),
                                       std::string("sub/../../other"), std::string("not-a-folder")}) {
    auto found = blob_text(world_.repo, submodule, outside);
    ASSERT_FALSE(found) << submodule;
    EXPECT_EQ(found.error().text(), kVersionMissing) << submodule;
    EXPECT_EQ(blob_text(world_.repo, submodule, inside), "inside\n") << "the top repository is still asked";
  }
}

TEST_F(FileVersions, ABlobInsideASubmoduleIsFoundThere) {
  fs::path lib = world_.home.path() / "lib";
  fs::create_directories(lib);
  git(lib, {"init", "-q", "-b", "main"});
  write_file(lib / "lib.txt", "lib\n");
  git(lib, {"add", "-A"});
  git(lib, {"commit", "-q", "-m", "lib"});
  git(world_.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/lib"});
  const std::string id = git(world_.repo / "libs/lib", {"rev-parse", "HEAD:lib.txt"});
  // Slashes at either end are ignored: "/libs/lib/" means the folder in the workspace, not an
  // absolute path.
  for (const std::string& submodule : {std::string("libs/lib"), std::string("/libs/lib/")}) {
    EXPECT_EQ(blob_text(world_.repo, submodule, id), "lib\n") << submodule;
  }
  // A submodule keeps its objects in a store of its own, so without the submodule path the id is
  // unknown to the top repository.
  EXPECT_FALSE(blob_text(world_.repo, std::nullopt, id));
}

TEST_F(FileVersions, BytesAndChangedStretches) {
  const std::string ten = blob("0123456789");
  const std::string twelve = blob("0123456789ab");
  // An offset equal to the size is no error; it yields no bytes.
  auto at_end = blob_part(world_.repo, std::nullopt, ten, 10, 5, std::nullopt);
  ASSERT_TRUE(at_end) << at_end.error().text();
  EXPECT_EQ(at_end->first, 10u);
  EXPECT_TRUE(at_end->second.empty());
  // Asks for 100 bytes from offset 8 of 12 and gets the 4 that are left.
  auto middle = blob_part(world_.repo, std::nullopt, twelve, 8, 100, std::nullopt);
  ASSERT_TRUE(middle);
  EXPECT_EQ(std::string(middle->second.begin(), middle->second.end()), "89ab");

  // The first ten bytes agree, so the stretch runs from 10 up to, but not including, 12. Equal
  // blobs have no stretch, and neither has a search that starts at 12, behind the last change.
  EXPECT_EQ(blob_change(world_.repo, std::nullopt, ten, twelve, 0, std::nullopt).value(),
            (std::pair<std::uint64_t, std::uint64_t>{10, 12}));
  EXPECT_EQ(blob_change(world_.repo, std::nullopt, ten, ten, 0, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(blob_change(world_.repo, std::nullopt, ten, twelve, 12, std::nullopt).value(), std::nullopt);
  auto missing = blob_change(world_.repo, std::nullopt, ten, std::string(40, 'c'), 0, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kVersionMissing);
}

TEST_F(FileVersions, HunksAreServedInWindowsOfWholeLines) {
  std::string old_text;
  std::string new_text;
  for (int n = 0; n < 300; ++n) {
    old_text += "line " + std::to_string(n) + "\n";
    new_text += (n % 3 == 0 ? "changed " : "line ") + std::to_string(n) + "\n";
  }
  const std::string old_id = blob(old_text);
  const std::string new_id = blob(new_text);
  auto whole = hunks_part(world_.repo, std::nullopt, old_id, new_id, 0, kHunksWindowLimit);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_TRUE(whole->reached_end);
  EXPECT_TRUE(whole->text.starts_with("@@ ")) << "the file header lines are not part of the hunks";

  // Window after window gives the whole text back, also when read again from the start.
  for (int pass = 0; pass < 2; ++pass) {
    std::string joined;
    std::uint64_t line = 0;
    for (bool done = false; !done;) {
      auto window = hunks_part(world_.repo, std::nullopt, old_id, new_id, line, 500);
      ASSERT_TRUE(window);
      // Holds because the lines here are far shorter than 500 bytes; a window has at least one
      // line, even when that exceeds the budget, as the budget of 0 below shows.
      EXPECT_LE(window->text.size(), 500u);
      EXPECT_TRUE(window->text.empty() || window->text.back() == '\n');
      line += static_cast<std::uint64_t>(std::ranges::count(window->text, '\n'));
      joined += window->text;
      done = window->reached_end;
    }
    EXPECT_EQ(joined, whole->text) << "pass " << pass;
  }

  auto one = hunks_part(world_.repo, std::nullopt, old_id, new_id, 1, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::ranges::count(one->text, '\n'), 1) << "a budget of 0 still gives one line";
  // A start behind the last line must also report the end, or a loop that pages until reached_end
  // would never stop.
  auto past = hunks_part(world_.repo, std::nullopt, old_id, new_id, 100000, 500);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, (HunksWindow{"", true}));

  auto added = hunks_part(world_.repo, std::nullopt, std::nullopt, new_id, 1, kHunksWindowLimit);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(std::ranges::count(added->text, '+'), 300) << "every line of a new file is added";
}

TEST_F(FileVersions, ManyReadersOfTheHunksCacheEachGetTheirOwnPairWhole) {
  // Six pairs, more than the cache keeps, so entries leave while others read them.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> whole;
  // The expected texts are read by one thread before the readers start, each in a single large
  // window.
  for (int n = 0; n < 6; ++n) {
    pairs.push_back(two_versions("pair" + std::to_string(n), 90));
    whole.push_back(paged(pairs.back(), kHunksWindowLimit));
    ASSERT_TRUE(whole.back().starts_with("@@ ")) << whole.back();
  }
  constexpr int kReaders = 8;
  // Sized in full beforehand, and each reader writes to its own row, so the results need no lock.
  std::vector<std::vector<std::string>> read(kReaders, std::vector<std::string>(pairs.size()));
  {
    // The threads join when this block ends, so the comparison below sees finished results.
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
      readers.emplace_back([&, reader] {
        // Different budgets put the readers of one pair at different lines.
        const std::uint64_t budget = 300 + 97 * static_cast<std::uint64_t>(reader);
        for (std::size_t step = 0; step < pairs.size(); ++step) {
          // Odd readers take the pairs in order, even ones start at their own number: reader 4
          // reads 4, 5, 0, 1, 2, 3. So different pairs are asked for at the same time.
          const std::size_t at = reader % 2 ? step : (step + static_cast<std::size_t>(reader)) % pairs.size();
          read[reader][at] = paged(pairs[at], budget);
        }
      });
    }
  }
  for (int reader = 0; reader < kReaders; ++reader) {
    for (std::size_t at = 0; at < pairs.size(); ++at) {
      EXPECT_EQ(read[reader][at], whole[at]) << "reader " << reader << ", pair " << at;
    }
  }
}

TEST_F(FileVersions, TheHunksCacheKeepsTheFourPairsLastComputed) {
  WatchedGit watched(world_.home.path());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int n = 0; n < 5; ++n) pairs.push_back(two_versions("kept" + std::to_string(n)));
  struct Case {
    std::size_t pair;
    long diffs;  // of that pair so far, once it is answered
  };
  // A hit does not move an entry: the first pair still leaves first.
  const std::vector<Case> cases = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 1}, {4, 1},
                                   {1, 1}, {2, 1}, {3, 1}, {4, 1}, {0, 2}, {1, 2}};
  // Pairs 0 to 3 fill the cache and the second request for 0 is a hit. Pair 4 then pushes 0 out,
  // while 1 to 4 are still answered without a diff. Computing 0 again pushes out 1, so the last
  // step needs a second diff of 1.
  for (std::size_t step = 0; step < cases.size(); ++step) {
    const auto& [old_id, new_id] = pairs[cases[step].pair];
    auto window = hunks_part(world_.repo, std::nullopt, old_id, new_id, 0, kHunksWindowLimit);
    ASSERT_TRUE(window) << window.error().text();
    EXPECT_EQ(watched.diffs_of(new_id), cases[step].diffs) << "step " << step << ", pair " << cases[step].pair;
  }
}

TEST_F(FileVersions, ASlowDiffKeepsNoOtherHunksReaderWaiting) {
  const auto slow = two_versions("slow");
  const auto cached = two_versions("cached");
  const auto fresh = two_versions("fresh");
  const std::string slow_whole = paged(slow, kHunksWindowLimit);
  // Four more pairs push the slow one out; the cached one then comes back in.
  for (int n = 0; n < 4; ++n) paged(two_versions("filler" + std::to_string(n)), kHunksWindowLimit);
  // Computed last and before git is watched, so the read of this pair below can be answered from
  // the cache, whereas the fresh pair needs a git run of its own.
  const std::string cached_whole = paged(cached, kHunksWindowLimit);

  // Declared before the thread, so that at the end of the test the thread is joined before PATH is
  // put back.
  WatchedGit watched(world_.home.path());
  watched.hold(slow.second);
  std::atomic<bool> slow_done = false;
  std::string slow_read;
  std::jthread slow_reader([&] {
    slow_read = paged(slow, kHunksWindowLimit);
    slow_done = true;
  });
  while (!watched.waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  EXPECT_EQ(paged(cached, 400), cached_whole);
  EXPECT_EQ(paged(fresh, 400).substr(0, 3), "@@ ");
  // Readers stuck behind the slow pair would get through only once the script's half minute had
  // run out, and the marker would be gone by then.
  EXPECT_TRUE(watched.waiting()) << "the other readers were answered while git waited for the slow pair";
  EXPECT_FALSE(slow_done);
  watched.release();
  // slow_read is a plain string written by the thread, so it may be read only after the join.
  slow_reader.join();
  EXPECT_EQ(slow_read, slow_whole);
}

}  // namespace
}  // namespace qv_client_core::history::diff
