#include "../../src/driver/object_reader.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "driver/object_fixture.hpp"
#include "qv_git/tree.hpp"

namespace qv_git::testing {
namespace {

using driver::Object;
using driver::ObjectInfo;
using driver::ObjectName;

// What git's command line says of `name`: its id, type, size and bytes, or none.
std::optional<Object> git_says(const fs::path& folder, const std::string& name) {
  auto id = git_bytes(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", name});
  if (!id || !git_bytes(folder, {"cat-file", "-e", name})) return std::nullopt;
  std::string type = trimmed_text(*git_bytes(folder, {"cat-file", "-t", name}));
  std::string size = trimmed_text(*git_bytes(folder, {"cat-file", "-s", name}));
  auto bytes = git_bytes(folder, {"cat-file", type, name});
  if (!bytes) return std::nullopt;
  return Object{.info = ObjectInfo{.id = *Oid::parse(trimmed_text(*id)), .type = type, .size = std::stoull(size)},
                .bytes = std::move(*bytes)};
}

class ObjectReaderTest : public ObjectFixture, public ::testing::WithParamInterface<qv_testing::GitKind> {};

TEST_P(ObjectReaderTest, ReadsWhatGitsCommandLineReads) {
  const fs::path at = make_kind(GetParam());
  std::vector<std::string> asked = odd_object_names(at);
  std::vector<ObjectName> names;
  for (const auto& name : asked) names.push_back(*ObjectName::parse(name));
  names.push_back(*ObjectName::at(*Oid::parse(git(at, {"rev-parse", "HEAD"})), "folder/with space.txt"));
  asked.push_back(names.back().text());
  names.push_back(*ObjectName::at(*Oid::parse(git(at, {"rev-parse", "HEAD"})), "no such file"));
  asked.push_back(names.back().text());

  Repo repo = open(at);
  auto read = driver::contents(repo, names);
  auto told = driver::info(repo, names);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(told) << told.error().text();
  ASSERT_EQ(read->size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    auto expected = git_says(at, asked[i]);
    EXPECT_EQ((*read)[i], expected);
    EXPECT_EQ((*told)[i], expected ? std::optional<ObjectInfo>(expected->info) : std::nullopt);
  }
  EXPECT_TRUE((*read)[0].has_value()) << "the fixture's first name is an object";
}

TEST_P(ObjectReaderTest, ReadsTreesEntryByEntryAsGitListsThem) {
  const fs::path at = make_kind(GetParam());
  Repo repo = open(at);
  std::string tree = git(at, {"rev-parse", "HEAD^{tree}"});
  auto read = driver::contents(repo, {*ObjectName::parse(tree)});
  ASSERT_TRUE(read && (*read)[0]);
  auto entries = driver::parse_tree((*read)[0]->bytes, tree.size() / 2);
  ASSERT_TRUE(entries) << entries.error().text();
  std::string listed;
  for (const auto& entry : *entries) {
    std::string type = entry.mode == 040000 ? "tree" : entry.mode == 0160000 ? "commit" : "blob";
    listed += fmt::format("{:06o} {} {}\t{}", entry.mode, type, entry.id.text(), entry.name) + '\0';
  }
  EXPECT_EQ(listed, git(at, {"ls-tree", "-z", tree}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ObjectReaderTest, ::testing::ValuesIn(qv_testing::git_kinds()),
                         qv_testing::git_kind_name);

class ObjectReaderFailure : public ObjectFixture {};

TEST_F(ObjectReaderFailure, RefusesNamesThatWouldSplitOrEndTheRequest) {
  struct Case {
    std::string name;
  };
  const std::vector<Case> cases = {
      {"HEAD\ninfo HEAD"}, {"HEAD\rx"}, {"HEAD main"}, {"HEAD\tmain"}, {std::string("HEAD\0x", 6)},
      {"-h"},               {""},        {"--batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ObjectName::parse(c.name));
  }
  Oid id = *Oid::parse(std::string(40, 'a'));
  for (std::string path : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(ObjectName::at(id, path));
  }
  EXPECT_TRUE(ObjectName::at(id, "a b/-c"));
}

TEST_F(ObjectReaderFailure, AKilledReaderGivesGitsAnswerFromAFreshOne) {
  const fs::path at = make_plain();
  // Large enough that the kill lands while the answer is still coming.
  std::string big(8 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  write_file(at / "big.bin", big);
  std::string id = git(at, {"hash-object", "-w", "big.bin"});
  Repo repo = open(at);
  auto name = *ObjectName::parse(id);
  ASSERT_TRUE(driver::info(repo, {name}));
  auto pid = driver::reader_pid(repo);
  ASSERT_TRUE(pid);
  // Stopped, the reader cannot answer before it is killed.
  ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
  std::optional<Result<std::vector<std::optional<Object>>>> read;
  std::thread reading([&] { read = driver::contents(repo, {name}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  reading.join();
  ASSERT_TRUE(*read) << (*read).error().text();
  ASSERT_TRUE((**read)[0]);
  EXPECT_EQ(std::string((**read)[0]->bytes.begin(), (**read)[0]->bytes.end()), big);
  // The next read has a reader of its own again.
  ASSERT_TRUE(driver::info(repo, {name}));
  EXPECT_NE(driver::reader_pid(repo), pid);
}

// The bytes written to the process `pid`'s standard input that it has not read yet.
int unread_input(int pid) {
  int pipe = ::open(fmt::format("/proc/{}/fd/0", pid).c_str(), O_RDONLY | O_NONBLOCK);
  if (pipe < 0) return 0;
  int waiting = 0;
  if (::ioctl(pipe, FIONREAD, &waiting) != 0) waiting = 0;
  ::close(pipe);
  return waiting;
}

// Whether the process `pid` has stopped: a stop signal is taken only once the
// process runs, and a reader not stopped yet may still read the next request.
bool stopped(int pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(stat, line);
  auto after_name = line.rfind(')');
  return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] == 'T';
}

// With a reader to spare, another thread's read goes to it; with none, to a
// git of its own: either way it never waits behind the stuck one.
TEST_F(ObjectReaderFailure, AReadGoesOnBesideAnotherThreadsStuckReaderThatThenDies) {
  const fs::path at = make_plain();
  write_file(at / "b.txt", "bravo\n");
  const Oid a = *Oid::parse(git(at, {"hash-object", "-w", "--", "b.txt"}));
  const Oid missing = *Oid::parse(std::string(40, 'e'));
  const tree::TextMap expected = {{a, "bravo\n"}};
  struct MachinesCount {
    ~MachinesCount() { driver::set_readers_per_repository(0); }
  } restored;
  for (std::size_t readers : {1u, 2u}) {
    SCOPED_TRACE(fmt::format("{} readers a repository", readers));
    driver::close_readers();
    driver::set_readers_per_repository(readers);
    Repo repo = open(at);
    ASSERT_EQ(repo.blob_texts({a, missing}, 100), expected);
    const auto listed = repo.tree_entries("HEAD");
    ASSERT_TRUE(listed) << listed.error().text();
    auto pid = driver::reader_pid(repo);
    ASSERT_TRUE(pid);
    // Stopped, the reader holds the first thread's exchange until it is killed.
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    while (!stopped(*pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto first = std::async(std::launch::async, [&] { return repo.blob_texts({a, missing}, 100); });
    while (unread_input(*pid) == 0) {
      ASSERT_NE(first.wait_for(std::chrono::milliseconds(10)), std::future_status::ready);
    }
    // Another thread's reads are answered meanwhile.
    EXPECT_EQ(repo.blob_texts({a, missing}, 100), expected);
    EXPECT_EQ(repo.blob_sizes({a, missing}), (tree::SizeMap{{a, 6}}));
    auto listing = repo.tree_entries("HEAD");
    ASSERT_TRUE(listing) << listing.error().text();
    EXPECT_EQ(*listing, *listed);
    auto told = driver::info(repo, {ObjectName::of(a)});
    ASSERT_TRUE(told && told->size() == 1 && (*told)[0]);
    EXPECT_EQ((*told)[0]->size, 6u);
    EXPECT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // The one it held gives git's answer all the same.
    EXPECT_EQ(first.get(), expected);
  }
}

// A quiet limit short enough for a test, for the test's life.
struct Patience {
  Patience() { driver::set_quiet_limit(std::chrono::milliseconds(300)); }
  ~Patience() { driver::set_quiet_limit(std::chrono::seconds(20)); }
};

TEST_F(ObjectReaderFailure, AReaderThatNeverAnswersIsEndedAndGitAnswersInstead) {
  const fs::path at = make_plain();
  const auto told = git_says(at, "HEAD");
  ASSERT_TRUE(told);
  // A git whose batch reader takes every request and never answers while its
  // input stays open, as a long-lived reader's does; a one-shot's input ends,
  // and then the real git answers it.
  const fs::path asked = dir_.path() / "asked";
  StandInGit stand_in(dir_.path() / "stand-in", fmt::format("case \" $* \" in\n"
                                                            "  *\" --batch-command \"*)\n"
                                                            "    echo $$ >> '{0}'\n"
                                                            "    cat > '{0}.'$$\n"
                                                            "    exec \"$git\" \"$@\" < '{0}.'$$ ;;\n"
                                                            "esac\n"
                                                            "exec \"$git\" \"$@\"\n",
                                                            asked.string()));
  Patience patience;
  auto started = [&] {
    std::vector<int> pids;
    std::ifstream in(asked);
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  };

  Repo repo = open(at);
  const auto name = *ObjectName::parse("HEAD");
  std::vector<std::future<Result<std::vector<std::optional<ObjectInfo>>>>> reads;
  for (int reader = 0; reader < 2; ++reader) {
    reads.push_back(std::async(std::launch::async, [&] { return driver::info(repo, {name}); }));
  }
  for (auto& read : reads) {
    if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Frees the waiting reads, so that the test ends.
      for (int pid : started()) ::kill(pid, SIGKILL);
      ADD_FAILURE() << "a read still waits for the silent reader";
    }
  }
  for (auto& read : reads) {
    auto answer = read.get();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, std::vector<std::optional<ObjectInfo>>{told->info});
  }
  // The silent reader among them was ended and waited for, as were the one-shots.
  const std::vector<int> pids = started();
  EXPECT_GE(pids.size(), 2u);
  for (int pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
}

// The ids, one a line, in `file`; none when it is missing.
std::set<int> pids_in(const fs::path& file) {
  std::set<int> pids;
  std::ifstream in(file);
  for (int pid; in >> pid;) pids.insert(pid);
  return pids;
}

TEST_F(ObjectReaderFailure, AReaderThatAnswersOnceAndThenHangsCostsOneWaitNotOneEachRead) {
  const fs::path at = make_plain();
  const auto told = git_says(at, "HEAD");
  ASSERT_TRUE(told);
  // A git whose batch reader answers its first request and then takes the
  // rest without a word while its input stays open; a one-shot's input ends
  // after its one request, so it ends too. Each notes when it falls silent,
  // and when its input ended: one killed for its silence never gets there.
  const fs::path first = dir_.path() / "first";
  const fs::path silent = dir_.path() / "silent", ended = dir_.path() / "ended";
  StandInGit stand_in(dir_.path() / "stand-in", fmt::format("case \" $* \" in\n"
                                                            "  *\" --batch-command \"*)\n"
                                                            "    : > '{0}'.$$\n"
                                                            "    while IFS= read -r line; do\n"
                                                            "      printf '%s\\n' \"$line\" >> '{0}'.$$\n"
                                                            "      [ \"$line\" = flush ] && break\n"
                                                            "    done\n"
                                                            "    \"$git\" \"$@\" < '{0}'.$$\n"
                                                            "    echo $$ >> '{1}'\n"
                                                            "    cat > /dev/null\n"
                                                            "    echo $$ >> '{2}'\n"
                                                            "    exit 0 ;;\n"
                                                            "esac\n"
                                                            "exec \"$git\" \"$@\"\n",
                                                            first.string(), silent.string(), ended.string()));
  Patience patience;

  Repo repo = open(at);
  const auto name = *ObjectName::parse("HEAD");
  for (int read = 0; read < 6; ++read) {
    SCOPED_TRACE(read);
    auto answer = driver::info(repo, {name});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, std::vector<std::optional<ObjectInfo>>{told->info});
  }
  std::set<int> killed = pids_in(silent);
  for (int pid : pids_in(ended)) killed.erase(pid);
  EXPECT_EQ(killed.size(), 1u) << "one reader waited for; the reads after it went to one-shot gits";
  EXPECT_FALSE(driver::reader_pid(repo)) << "no reader started while the pause lasts";
}

TEST_F(ObjectReaderFailure, ARepositoryGoneFromUnderItsReaderGivesGitsError) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& root);
  };
  const std::vector<Case> cases = {
      {"deleted", [](const fs::path& root) { fs::remove_all(root); }},
      {".git replaced by a file",
       [](const fs::path& root) {
         fs::remove_all(root / ".git");
         write_file(root / ".git", "gitdir: /nowhere/at/all\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = make_plain();
    Repo repo = open(at);
    auto name = *ObjectName::parse(git(at, {"rev-parse", "HEAD"}));
    ASSERT_TRUE(driver::info(repo, {name}));
    auto pid = driver::reader_pid(repo);
    ASSERT_TRUE(pid);
    c.change(at);
    auto read = driver::info(repo, {name});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), GitError::Kind::Failed) << read.error().text();
    EXPECT_FALSE(driver::reader_pid(repo));
    // Ended and waited for: no process of that id is left.
    EXPECT_NE(::kill(*pid, 0), 0);
    fs::remove_all(at);
  }
}

TEST_F(ObjectReaderFailure, SixteenThreadsReadWhatOneThreadReads) {
  const fs::path at = make_plain();
  Repo repo = open(at);
  std::vector<ObjectName> names;
  for (const auto& name : odd_object_names(at)) names.push_back(*ObjectName::parse(name));
  auto alone = driver::contents(repo, names);
  ASSERT_TRUE(alone);
  constexpr int kThreads = 16;
  constexpr int kReads = 1000 / kThreads + 1;
  std::vector<int> differing(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kReads; ++i) {
        // Each asks one object, so that the exchanges of the threads interleave.
        std::size_t which = static_cast<std::size_t>(t + i) % names.size();
        auto read = driver::contents(repo, {names[which]});
        if (!read || (*read)[0] != (*alone)[which]) ++differing[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differing, std::vector<int>(kThreads, 0));
  EXPECT_EQ(driver::open_readers() >= 1, true);
}

TEST_F(ObjectReaderFailure, AReaderHoldsNoDescriptorOfTheProgram) {
  const fs::path at = make_plain();
  // Left open across an exec, as a descriptor some other part of the program holds might be.
  const fs::path held = dir_.path() / "held-open";
  int fd = ::open(held.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  Repo repo = open(at);
  ASSERT_TRUE(driver::info(repo, {*ObjectName::parse("HEAD")}));
  auto pid = driver::reader_pid(repo);
  ASSERT_TRUE(pid);
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", *pid))) {
    std::error_code error;
    fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    int number = std::stoi(entry.path().filename().string());
    // Its own three streams, and what git itself opens in the repository.
    bool own = number <= 2 || target.string().starts_with(at.string());
    if (!own) outside.push_back(entry.path().filename().string() + " -> " + target.string());
  }
  ::close(fd);
  EXPECT_EQ(outside, std::vector<std::string>());
}

TEST_F(ObjectReaderFailure, KeepsAFewReadersWhateverTheRepositoriesOpened) {
  driver::close_readers();
  std::vector<int> pids;
  for (int i = 0; i < 70; ++i) {
    fs::path at = dir_.path() / fmt::format("many-{}", i);
    repo_with(at, {{"a.txt", "a\n"}});
    Repo repo = open(at);
    ASSERT_TRUE(driver::info(repo, {*ObjectName::parse("HEAD")}));
    pids.push_back(*driver::reader_pid(repo));
  }
  EXPECT_LE(driver::open_readers(), 64u);
  // The first ones were ended, and waited for.
  EXPECT_NE(::kill(pids.front(), 0), 0);
}

}  // namespace
}  // namespace qv_git::testing
