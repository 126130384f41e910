// The catalog's registry side over a real HTTP server of our own on
// 127.0.0.1: where the list comes from and how long it is kept, adding its
// agents, installing downloads from real archives, trying agents and their
// sign-in lines.

#include "qv_agent/catalog_registry.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "qv_model/strict_json.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace qv_agent::catalog {
namespace {

namespace fs = std::filesystem;
using qv_testing::HttpServer;

// One archive entry: a file with its content, or a link to `link`.
struct Entry {
  // Written to the archive as given, so tests can use paths such as ../evil or /tmp/evil that an
  // ordinary packing tool might alter.
  std::string path;
  std::string content;
  // Empty for a file. When it is set, the content is ignored.
  std::string link;
};

enum class Packing { tar_gz, tar_bz2, zip };

// Packs the entries in the given order with libarchive and returns the archive's bytes. Order
// matters to the tests with chained links, where a later link passes through earlier ones.
std::string archive_of(Packing packing, const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  if (packing == Packing::zip) {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
    packing == Packing::tar_gz ? archive_write_add_filter_gzip(writer) : archive_write_add_filter_bzip2(writer);
  }
  // libarchive writes into this fixed 1 MiB buffer and does not enlarge it, so test archives have
  // to stay smaller than that.
  std::string bytes(1 << 20, '\0');
  std::size_t used = 0;
  archive_write_open_memory(writer, bytes.data(), bytes.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // Files are packed without an execute bit, so a program that is executable after installing
      // got that from the catalog and not from the archive.
      archive_entry_set_perm(entry, 0644);
      // The size has to be known before the header is written, because a tar header comes ahead of
      // the data and states its length.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(writer, entry);
    if (e.link.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the archive's ending. Until then `used` is not
  // final, so the resize has to come after it.
  archive_write_close(writer);
  archive_write_free(writer);
  bytes.resize(used);
  return bytes;
}

std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
  // The digest as another program computes it, so the test does not share the code under test.
  std::ofstream(scratch, std::ios::binary) << bytes;
  // The temporary stream above is destroyed at its semicolon, so the file is closed and complete
  // before the other program reads it.
  auto run =
      qv_git::process::run(qv_git::process::Command{.program = "/usr/bin/sha256sum", .args = {scratch.string()}});
  // sha256sum prints 64 hex digits and then the file name. Shorter output or a failed run gives an
  // empty digest, which cannot match a download.
  if (!run || run->out.size() < 64) return {};
  return std::string(run->out.begin(), run->out.begin() + 64);
}

// The display name becomes "Agent " plus the id, and the expected error texts are built on that.
// `distribution` is inserted as raw JSON, and the other values are not escaped, so they must not
// hold quotes or backslashes.
std::string entry_json(const std::string& id, const std::string& version, const std::string& distribution) {
  return R"({"id":")" + id + R"(","name":"Agent )" + id + R"(","version":")" + version +
         R"(","distribution":)" + distribution + "}";
}
// `version` belongs to the list as a whole. Tests change it to see which copy of the list they
// were given.
std::string list_json(const std::vector<std::string>& entries, const std::string& version = "7") {
  std::string text = R"({"version":")" + version + R"(","agents":[)";
  // The comma goes in front of every entry but the first, so an empty vector gives a valid empty
  // array.
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
  return text + "]}";
}
// Offers a download for linux-x86_64 alone. Without a checksum the key is left out altogether,
// which is the case that adding refuses.
std::string binary_json(const std::string& url, const std::string& cmd, const std::optional<std::string>& sha) {
  return R"({"binary":{"linux-x86_64":{"archive":")" + url + R"(","cmd":")" + cmd + R"(")" +
         (sha ? R"(,"sha256":")" + *sha + R"(")" : std::string()) + "}}}";
}

class CatalogRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_.path() / "bin");
    // PATH holds just the empty temporary bin folder, so an npx or uvx installed on the computer
    // cannot change a result. The registry setting points at the test's own server until a test
    // replaces it.
    env_.set("PATH", (temp_.path() / "bin").string()).set("QUORVELL_ACP_REGISTRY", url()).set("DRIFTLANE_ACP_REGISTRY",
                                                                                               std::nullopt);
  }
  std::string url() const { return server_.url("/registry.json"); }
  // Not created during setup, so a test can check that an operation left the data folder
  // untouched.
  fs::path data() const { return temp_.path() / "data"; }
  // Replaces the earlier answer at the same path. The catalog may still go by its saved copy, so a
  // test that serves a second list also refreshes, moves the time on or removes the data folder.
  void serve_list(const std::string& text, int status = 200) { server_.set("/registry.json", {status, text}); }
  // A missing file reads as an empty string, so comparing with expected content fails instead of
  // throwing.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A download served at `path` and a registry list offering it as agent "dl".
  std::string serve_download(const std::string& path, const std::string& bytes, const std::string& cmd,
                             const std::optional<std::string>& sha, const std::string& version = "1") {
    server_.set(path, {200, bytes});
    // The list's address for the download is the same server and path that were just filled, so
    // hits on that path count the fetches.
    serve_list(list_json({entry_json("dl", version, binary_json(server_.url(path), cmd, sha))}));
    return server_.url(path);
  }
  std::string digest(const std::string& bytes) { return sha256_of(bytes, temp_.path() / "scratch"); }

  qv_testing::TempDir temp_;
  testing::ScopedEnv env_;
  HttpServer server_;
  // Members are initialised in the order they are declared, and data() uses temp_, so temp_ has to
  // stay above this line.
  AgentCatalog catalog_{data()};
};

TEST_F(CatalogRegistryTest, TheSettingChoosesTheServiceAFileOrTheListInTheProgram) {
  const fs::path good = temp_.path() / "list.json";
  std::ofstream(good) << list_json({entry_json("a", "1", "{}")}, "from-file");
  const fs::path bad = temp_.path() / "bad.json";
  std::ofstream(bad) << "{";
  struct Case {
    std::string setting;
    std::string source;
    std::string version;
    // The start of the message is enough, since what follows comes from the system or the JSON
    // reader.
    std::optional<std::string> problem_start;
  };
  const Case cases[] = {
      {"  off\t", "built-in", "1.0.0", std::nullopt},
      {"OFF", "built-in", "1.0.0", "OFF: No such file or directory"},
      {"HTTPS://example.test/x", "built-in", "1.0.0", "HTTPS://example.test/x: No such file"},
      {" " + good.string() + " ", "file", "from-file", std::nullopt},
      {bad.string(), "built-in", "1.0.0", bad.string() + ": the ACP registry's list does not read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The setting is read on each call, so one catalog object can serve all the rows.
    env_.set("QUORVELL_ACP_REGISTRY", c.setting);
    auto got = catalog_.registry_list(false, 1000);
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(got.list.version, c.version);
    // Nothing was fetched in these rows, so there is no fetch time, not even the 1000 passed in as
    // the present time.
    EXPECT_EQ(got.fetched_ms, std::nullopt);
    EXPECT_EQ(got.problem.has_value(), c.problem_start.has_value());
    if (got.problem && c.problem_start) EXPECT_TRUE(got.problem->starts_with(*c.problem_start)) << *got.problem;
  }
  EXPECT_FALSE(fs::exists(data())) << "neither a file nor off touches the data folder";
  // The server stands ready at its usual address, so zero hits proves that these settings replace
  // the service and do not merely come before it.
  EXPECT_EQ(server_.hits("/registry.json"), 0);
  EXPECT_EQ(built_in_registry().agents.size(), 45u);
}

TEST(BuiltInRegistry, HoldsTheListsAgentsAndStartsEveryPackageItNamesAtThatPackagesVersion) {
  // Compared in order with what the built-in list holds, so adding, removing or moving an agent
  // there needs the same change here.
  const std::vector<std::string> ids = {
      "agoragentic-acp", "amp-acp", "antigravity-acp", "auggie", "autohand", "bob", "claude-acp", "cline",
      "codebuddy-code", "codex-acp", "cortex-code", "corust-agent", "crow-cli", "cursor", "deepagents", "devin",
      "dimcode", "dirac", "factory-droid", "fast-agent", "gemini", "github-copilot-cli", "glm-acp-agent", "goose",
      "grok-build", "harn", "junie", "kilo", "kimchi", "kimi", "kimi-code", "kiro", "minimax-code", "minion-code",
      "mistral-vibe", "nova", "opencode", "opencode-v2", "pi-acp", "poolside", "qoder", "qwen-code", "sigit",
      "stakpak", "vtcode"};
  const registry::Registry copy = built_in_registry();
  EXPECT_EQ(copy.version, "1.0.0");
  std::vector<std::string> listed, by_npx, by_uvx;
  for (const auto& entry : copy.agents) {
    SCOPED_TRACE(entry.id);
    listed.push_back(entry.id);
    const auto& d = entry.distribution;
    EXPECT_TRUE(d.binary.empty()) << "archives and their checksums are known only to the online registry";
    // Goes over the npx and the uvx package as pointers, with null for one the entry does not
    // have, so the same checks apply to both.
    for (const auto* package : {d.npx ? &*d.npx : nullptr, d.uvx ? &*d.uvx : nullptr}) {
      if (!package) continue;
      // A package pinned at the entry's own version, as the registry lists it.
      EXPECT_TRUE(package->package.ends_with("@" + entry.version)) << package->package;
      // 0.0.0 is reserved for entries without a package. The check above would accept a package
      // pinned at @0.0.0, so this one is needed too.
      EXPECT_NE(entry.version, "0.0.0");
    }
    if (d.npx) by_npx.push_back(entry.id);
    if (d.uvx) by_uvx.push_back(entry.id);
    if (!d.npx && !d.uvx) EXPECT_EQ(entry.version, "0.0.0") << "an entry without a package claims no version";
  }
  EXPECT_EQ(listed, ids);
  EXPECT_EQ(by_npx, (std::vector<std::string>{"auggie", "claude-acp", "cline", "codex-acp", "factory-droid", "gemini",
                                              "github-copilot-cli", "kilo", "opencode", "pi-acp", "qoder", "qwen-code"}));
  EXPECT_EQ(by_uvx, (std::vector<std::string>{"crow-cli", "fast-agent"}));

}

TEST_F(CatalogRegistryTest, AFetchedListIsKeptForADayForItsOwnAddress) {
  serve_list(list_json({}, "v1"));
  constexpr std::uint64_t t0 = 5'000;
  auto first = catalog_.registry_list(false, t0);
  EXPECT_EQ(first.source, "live");
  EXPECT_EQ(first.fetched_ms, t0);
  // The whole saved file is compared: the address it came from, the time of the fetch and the
  // list. The first decides whom the copy serves, the second how long.
  EXPECT_EQ(read(data() / "acp-registry.json"),
            R"({"url":")" + url() + R"(","fetchedMs":5000,"registry":{"version":"v1","agents":[]}})");

  // From here the server and the saved copy differ, so the version in an answer shows which of
  // them was used.
  serve_list(list_json({}, "v2"));
  struct Step {
    std::uint64_t now;
    bool refresh;
    std::string source;
    std::string version;
  };
  // The steps build on each other. The forced refresh at t0 + 1 saves v2 with that time, so at t0
  // + kRegistryFreshMs the copy is one millisecond short of the limit and still serves. One
  // millisecond later its age equals the limit, and it is fetched again.
  const Step steps[] = {
      {t0 + kRegistryFreshMs - 1, false, "saved", "v1"},
      {t0 - 1000, false, "saved", "v1"},  // a fetch time in the future counts as fresh
      {t0 + 1, true, "live", "v2"},
      {t0 + kRegistryFreshMs, false, "saved", "v2"},
      {t0 + 1 + kRegistryFreshMs, false, "live", "v2"},
  };
  // Starts at one for the fetch made before the loop.
  int fetches = 1;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now);
    auto got = catalog_.registry_list(s.refresh, s.now);
    EXPECT_EQ(got.source, s.source);
    EXPECT_EQ(got.list.version, s.version);
    EXPECT_EQ(got.problem, std::nullopt);
    if (s.source == "live") ++fetches;
    // Checked after saved answers as well, to show that those caused no request.
    EXPECT_EQ(server_.hits("/registry.json"), fetches);
  }

  // Another address does not take this one's copy.
  server_.set("/other.json", {200, list_json({}, "other")});
  env_.set("QUORVELL_ACP_REGISTRY", server_.url("/other.json"));
  // The copy on disk was fetched later than t0 + 3, which counts as fresh, so the differing
  // address is the sole reason for a new fetch.
  EXPECT_EQ(catalog_.registry_list(false, t0 + 3).source, "live");
}

TEST_F(CatalogRegistryTest, ASavedCopyNestedPastTheReadersLimitIsNoCopy) {
  serve_list(list_json({}, "fetched"));
  fs::create_directories(data());
  // The saved record, its list and an unknown key nesting `depth` arrays: 2 + depth levels.
  auto saved = [&](std::size_t depth) {
    // Truncating replaces the record left by the call before. The lists differ in version: "saved"
    // on disk, "fetched" on the server.
    std::ofstream(data() / "acp-registry.json", std::ios::trunc)
        << R"({"url":")" + url() + R"(","fetchedMs":5000,"registry":{"version":"saved","agents":[],"x":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // The time asked about equals fetchedMs, so age cannot rule the copy out. Two levels plus
  // kDepthLimit - 2 arrays reach the limit exactly and still read; one more array makes the copy
  // count as missing, and the list is fetched.
  saved(qv_model::strict_json::kDepthLimit - 2);
  EXPECT_EQ(catalog_.registry_list(false, 5000).list.version, "saved");
  saved(qv_model::strict_json::kDepthLimit - 1);
  EXPECT_EQ(catalog_.registry_list(false, 5000).list.version, "fetched");
}

TEST_F(CatalogRegistryTest, AFailedFetchFallsBackToTheSavedCopyElseTheBuiltInOneAndSaysWhy) {
  struct Case {
    std::string what;
    // Runs after the loop has put the usual address back, so a row can replace the address as well
    // as the server's answer.
    std::function<void()> arrange;
    std::string problem_start;
  };
  // The failures come at different stages: an error status, a body one byte over the limit, a body
  // that arrives but is not a list, and a connection that cannot be made. The start of the message
  // tells them apart.
  const Case cases[] = {
      {"not found", [&] { serve_list("gone", 404); }, "the ACP registry answered 404 Not Found"},
      {"too large", [&] { serve_list(std::string(kRegistryBodyLimit + 1, ' ')); },
       "the ACP registry's list did not arrive: "},
      {"not a list", [&] { serve_list(R"({"version":1})"); }, "the ACP registry's list does not read: invalid type"},
      {"out of reach", [&] { env_.set("QUORVELL_ACP_REGISTRY", "http://127.0.0.1:1/registry.json"); },
       "the ACP registry is out of reach: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With no saved copy left, the built-in list is the one fallback remaining.
    fs::remove_all(data());
    env_.set("QUORVELL_ACP_REGISTRY", url());
    c.arrange();
    auto alone = catalog_.registry_list(false, 10);
    EXPECT_EQ(alone.source, "built-in");
    EXPECT_EQ(alone.list.agents.size(), 45u);
    ASSERT_TRUE(alone.problem.has_value());
    EXPECT_TRUE(alone.problem->starts_with(c.problem_start)) << *alone.problem;
  }

  // With an old copy of the same address, that copy serves, also when a refresh was asked.
  env_.set("QUORVELL_ACP_REGISTRY", url());
  serve_list(list_json({}, "old"));
  fs::remove_all(data());
  ASSERT_EQ(catalog_.registry_list(false, 10).source, "live");
  serve_list("down", 503);
  // The refresh is forced and the copy is also well past its time, yet an old list of the same
  // address is preferred to the built-in one.
  auto fallback = catalog_.registry_list(true, 10 + 2 * kRegistryFreshMs);
  EXPECT_EQ(fallback.source, "saved");
  EXPECT_EQ(fallback.list.version, "old");
  // The time stays that of the fetch that succeeded, so a failed attempt does not make the copy
  // look newer.
  EXPECT_EQ(fallback.fetched_ms, 10u);
  EXPECT_EQ(fallback.problem, "the ACP registry answered 503 Service Unavailable");
}

TEST_F(CatalogRegistryTest, TheViewTellsWhatEachAgentWouldRunAsHere) {
  // One entry for each outcome the view can show: an npx package that is also built in, a uvx
  // package, a download with a checksum, one without, and one for another platform.
  serve_list(list_json({
      entry_json("claude-acp", "1", R"({"npx":{"package":"@z/claude","args":["a b"]}})"),
      entry_json("uv", "2", R"({"uvx":{"package":"u@2"}})"),
      entry_json("dl", "3", binary_json("https://x.test/dl.zip", "./dl", "ab")),
      entry_json("unchecked", "4", binary_json("https://x.test/u.zip", "./u", std::nullopt)),
      entry_json("elsewhere", "5", R"({"binary":{"darwin-aarch64":{"archive":"a","cmd":"b"}}})"),
  }));
  // With uvx on the PATH the uv entry needs nothing, while npx is missing, so the claude-acp entry
  // reports "node".
  std::ofstream(temp_.path() / "bin" / "uvx") << "#!/bin/sh\n";
  fs::create_directories(data());
  // The added uv is at version 1 while the list offers 2, and the view shows both. The added dl
  // has no registryVersion, so sharing an id with a listed agent does not make it count as added
  // from the registry.
  std::ofstream(data() / "agents.json")
      << R"([{"id":"uv","name":"U","registryVersion":"1","launch":{"kind":"uvx","package":"u@1"}},)"
         R"({"id":"dl","name":"D","launch":{"kind":"command","program":"d"}}])";
  // Compared as text, so key order and explicit nulls are part of what is checked. The argument "a
  // b" is shown in quotes so that the command reads as one argument, and an entry that cannot run
  // here still appears, with a null command.
  EXPECT_EQ(to_json(catalog_.registry(false, 1)).dump(),
            R"({"version":"7","source":"live","fetchedMs":1,"problem":null,"agents":[)"
            R"({"id":"claude-acp","name":"Agent claude-acp","version":"1","description":"","authors":[],"license":null,)"
            R"("website":null,"repository":null,"icon":null,"builtIn":"claude","addedVersion":null,"runs":"npx",)"
            R"("checksum":false,"command":"npx --yes @z/claude \"a b\"","needs":"node"},)"
            R"({"id":"uv","name":"Agent uv","version":"2","description":"","authors":[],"license":null,)"
            R"("website":null,"repository":null,"icon":null,"builtIn":null,"addedVersion":"1","runs":"uvx",)"
            R"("checksum":false,"command":"uvx u@2","needs":null},)"
            R"({"id":"dl","name":"Agent dl","version":"3","description":"","authors":[],"license":null,)"
            R"("website":null,"repository":null,"icon":null,"builtIn":null,"addedVersion":null,"runs":"download",)"
            R"("checksum":true,"command":"https://x.test/dl.zip","needs":null},)"
            R"({"id":"unchecked","name":"Agent unchecked","version":"4","description":"","authors":[],"license":null,)"
            R"("website":null,"repository":null,"icon":null,"builtIn":null,"addedVersion":null,"runs":"download",)"
            R"("checksum":false,"command":"https://x.test/u.zip","needs":null},)"
            R"({"id":"elsewhere","name":"Agent elsewhere","version":"5","description":"","authors":[],"license":null,)"
            R"("website":null,"repository":null,"icon":null,"builtIn":null,"addedVersion":null,"runs":null,)"
            R"("checksum":false,"command":null,"needs":null}]})");
}

TEST_F(CatalogRegistryTest, AddingRefusesWhatCannotOrShouldNotRunAndChangesNothing) {
  serve_list(list_json({
      entry_json("elsewhere", "1", R"({"binary":{"darwin-aarch64":{"archive":"a","cmd":"b"}}})"),
      entry_json("preload", "1", R"({"npx":{"package":"p","env":{"LD_PRELOAD":"/tmp/x.so"}}})"),
      entry_json("unchecked", "1", binary_json(server_.url("/u.tgz"), "./u", std::nullopt)),
  }));
  struct Case {
    std::string id;
    std::string error;
  };
  // The built-in ids are refused although the served list does not hold them, so that check comes
  // before the lookup; otherwise they would get the answer that "nobody" gets. The remaining rows
  // are in the list and are refused for what they would run, set or download.
  const Case cases[] = {
      {"claude-acp", "claude-acp is built in; choose it in the Agent list"},
      {"codex-acp", "codex-acp is built in; choose it in the Agent list"},
      {"gemini", "gemini is built in; choose it in the Agent list"},
      {"nobody", "the ACP Registry has no agent nobody"},
      {"elsewhere", "Agent elsewhere has nothing that runs on this computer"},
      {"preload", "Agent preload would set LD_PRELOAD, which changes how programs load; it was not added"},
      {"unchecked", "the ACP Registry gives no checksum for Agent unchecked; it was not downloaded"},
  };
  for (const auto& c : cases) {
    auto added = catalog_.add(c.id, 1);
    ASSERT_FALSE(added.has_value()) << c.id;
    EXPECT_EQ(added.error().text(), c.error);
  }
  // The file of added agents is not even created by a refused add.
  EXPECT_FALSE(fs::exists(data() / "agents.json"));
  EXPECT_EQ(server_.hits("/u.tgz"), 0) << "nothing unchecked is fetched";
  EXPECT_EQ(loader_variable("LD_LIBRARY_PATH"), true);
  EXPECT_EQ(loader_variable("PATH"), false);

  // One written into the file by hand does not reach the agent either; an own agent's choice stands.
  ASSERT_TRUE(catalog_.save({AddedAgent{"np", "Np", "1", Launch{Npx{"np", {}, {{"LD_PRELOAD", "x"}, {"K", "v"}}}}},
                             AddedAgent{"mine", "Mine", std::nullopt,
                                        Launch{Command{"mine", {}, {{"LD_LIBRARY_PATH", "/opt"}}}}}})
                  .has_value());
  // save does not apply the checks that add does, so the variable got into the file. It is dropped
  // at start because this agent has a registry version; the harmless K passes through.
  EXPECT_EQ((*catalog_.start_spec("np", "/w"))->env, (std::vector<std::pair<std::string, std::string>>{{"K", "v"}}));
  // No registry version marks this as the user's own agent, whose loader variable is kept as
  // entered.
  EXPECT_EQ((*catalog_.start_spec("mine", "/w"))->env,
            (std::vector<std::pair<std::string, std::string>>{{"LD_LIBRARY_PATH", "/opt"}}));
}

TEST_F(CatalogRegistryTest, AddingReplacesAnAgentOfTheSameIdAtTheEndAndDropsItsOldFolder) {
  serve_list(list_json({entry_json("np", "2", R"({"npx":{"package":"np@2"}})")}));
  // The id is derived from the name: "First" becomes "own-first".
  ASSERT_TRUE(catalog_.add_own({.name = "First", .program = "first"}).has_value());
  // Writes the own agent "np" ahead of "own-first", so that replacing it at the end of the list
  // shows up as a change of order.
  ASSERT_TRUE(catalog_.save({AddedAgent{"np", "Mine", std::nullopt, Launch{Command{"mine", {}, {}}}},
                             catalog_.added()[0]})
                  .has_value());
  // Has to be worked out now, while the old agent is still the first one added; the add below
  // replaces it.
  const fs::path own_folder = catalog_.install_dir(catalog_.added()[0]);
  fs::create_directories(own_folder);

  auto added = catalog_.add("np", 1);
  ASSERT_TRUE(added.has_value()) << added.error().text();
  auto agents = catalog_.added();
  ASSERT_EQ(agents.size(), 2u);
  // The old "np" held this place. The new one goes to the end, so "own-first" moves up from index
  // 1 to 0.
  EXPECT_EQ(agents[0].id, "own-first");
  EXPECT_EQ(agents[1], (AddedAgent{"np", "Agent np", "2", Launch{Npx{"np@2", {}, {}}}}));
  EXPECT_FALSE(fs::exists(own_folder));
}

TEST_F(CatalogRegistryTest, ADownloadIsCheckedUnpackedAndMadeRunnableWhateverItComesIn) {
  // The script in bin/tool is also what the row without an archive serves directly, so the same
  // checks hold for both ways of packing.
  const std::vector<Entry> files{{"bin/tool", "#!/bin/sh\necho hi\n", ""}, {"README", "r", ""}};
  struct Case {
    std::string what;
    std::string path;
    std::string bytes;
    std::string cmd;
    bool upper_digest;
  };
  // The ending of the path picks the way to unpack, in any letter case and without the query:
  // "/a.TAR.GZ?token=x" is a gzip tar, while "/tool?token=x.zip" is the program itself and is
  // stored under the name in cmd. Leading "./" parts, one or several, do not change where the
  // program is looked for.
  const Case cases[] = {
      {"tar.gz", "/a.tar.gz", archive_of(Packing::tar_gz, files), "./bin/tool", false},
      {"zip", "/a.zip", archive_of(Packing::zip, files), "./bin/tool", true},
      {"tar.bz2", "/a.TBZ2", archive_of(Packing::tar_bz2, files), "././bin/tool", false},
      {"the program itself", "/tool?token=x.zip", "#!/bin/sh\necho hi\n", "./bin/tool", false},
      {"gzip tar by its ending before the query", "/a.TAR.GZ?token=x", archive_of(Packing::tar_gz, files),
       "bin/tool", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row asks at time 1, so a list saved by the row before would count as fresh and offer
    // that row's download.
    fs::remove_all(data());
    std::string sha = digest(c.bytes);
    // The digest in the list may be in upper case; the comparison ignores letter case.
    if (c.upper_digest) std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
    serve_download(c.path, c.bytes, c.cmd, sha);
    auto added = catalog_.add("dl", 1);
    ASSERT_TRUE(added.has_value()) << added.error().text();
    const fs::path folder = catalog_.install_dir(*added);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "bin/tool").c_str(), &info), 0);
    // Looks for the bits of 0755 and ignores others, such as group write. The archives pack the
    // file as 0644, so the execute bits were added while installing.
    EXPECT_EQ(info.st_mode & 0755, 0755u);
    EXPECT_FALSE(fs::exists(folder / ".download"));
    // The staging folder is named after the version, "1" here, and must be gone once the install
    // folder is in place.
    EXPECT_FALSE(fs::exists(folder.parent_path() / "1.part"));
    EXPECT_EQ(catalog_.readiness(*added), (Readiness{true, std::nullopt}));
  }
}

TEST_F(CatalogRegistryTest, ADownloadThatIsNotWhatWasListedInstallsNothing) {
  const std::string good = archive_of(Packing::tar_gz, {{"tool", "x", ""}});
  struct Case {
    std::string what;
    std::string bytes;
    std::string cmd;
    std::optional<std::string> sha;  // the bytes' own digest when none
    std::string error;
  };
  // Where no checksum is given, the row gets past that check and fails at a later one. In the
  // chain, s1 is d and d/s2 is "..", so s1/s2 is the install folder itself and one more ".."
  // leaves it, although by its text s1/s2/.. looks like s1. Likewise x is the folder itself, so
  // x/.. is its parent. Links have to be followed, not just compared as text.
  const Case cases[] = {
      {"another checksum", good, "./tool", std::string(64, 'a'),
       "the download of Agent dl is not the file the ACP Registry lists (its checksum differs); nothing was installed"},
      {"a shorter checksum", good, "./tool", digest(good).substr(0, 63),
       "the download of Agent dl is not the file the ACP Registry lists (its checksum differs); nothing was installed"},
      {"no such program", good, "./missing", std::nullopt, "the download of Agent dl has no ./missing"},
      {"a program outside its folder", good, "../tool", std::nullopt, "the download of Agent dl has no ../tool"},
      {"a damaged archive", good.substr(0, good.size() / 2), "./tool", std::nullopt, "unpacking Agent dl: "},
      {"an entry climbing out", archive_of(Packing::tar_gz, {{"../evil", "x", ""}, {"tool", "x", ""}}), "./tool",
       std::nullopt, "unpacking Agent dl: the archive holds ../evil, which would land outside its folder"},
      {"an absolute entry", archive_of(Packing::tar_gz, {{"/tmp/evil", "x", ""}}), "./tool", std::nullopt,
       "unpacking Agent dl: the archive holds /tmp/evil, which would land outside its folder"},
      {"a link out", archive_of(Packing::tar_gz, {{"out", "", "../../.."}, {"tool", "x", ""}}), "./tool",
       std::nullopt, "unpacking Agent dl: the archive holds out -> ../../.., which would land outside its folder"},
      {"an absolute link", archive_of(Packing::tar_gz, {{"etc", "", "/etc"}}), "./tool", std::nullopt,
       "unpacking Agent dl: the archive holds etc -> /etc, which would land outside its folder"},
      // Each of these links looks inside on its own; followed as the file system does, the last one leaves.
      {"a chain of links",
       archive_of(Packing::tar_gz, {{"d/f", "x", ""}, {"d/s2", "", ".."}, {"s1", "", "d"}, {"s3", "", "s1/s2/.."},
                                    {"tool", "x", ""}}),
       "./tool", std::nullopt, "unpacking Agent dl: the archive holds s3 -> s1/s2/.., which would land outside its folder"},
      {"a link through a link to the folder itself",
       archive_of(Packing::tar_gz, {{"x", "", "."}, {"e", "", "x/.."}, {"tool", "x", ""}}), "./tool", std::nullopt,
       "unpacking Agent dl: the archive holds e -> x/.., which would land outside its folder"},
      // Making the program runnable never follows a link, not even one that stays inside.
      {"a program reached through a link", archive_of(Packing::tar_gz, {{"real/tool", "x", ""}, {"bin", "", "real"}}),
       "./bin/tool", std::nullopt, "the download of Agent dl has no ./bin/tool"},
      {"a program that is a link", archive_of(Packing::tar_gz, {{"real", "x", ""}, {"tool", "", "real"}}), "./tool",
       std::nullopt, "the download of Agent dl has no ./tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data());
    // Falls back to the digest of these very bytes, damaged ones included, so that unpacking or
    // the program check is what fails and not the checksum.
    serve_download("/a.tgz", c.bytes, c.cmd, c.sha.value_or(digest(c.bytes)));
    auto added = catalog_.add("dl", 1);
    ASSERT_FALSE(added.has_value());
    // The start is compared because the text after "unpacking Agent dl: " for a damaged archive
    // comes from the unpacking library.
    EXPECT_TRUE(added.error().text().starts_with(c.error)) << added.error().text();
    EXPECT_FALSE(fs::exists(data() / "agents.json"));
    // A failure has to leave no trace at any stage: neither the final folder, nor the staging
    // folder, nor the parent made to hold them.
    EXPECT_FALSE(fs::exists(data() / "agents" / "dl" / "1")) << "no install folder";
    EXPECT_FALSE(fs::exists(data() / "agents" / "dl" / "1.part")) << "no staging folder";
    EXPECT_FALSE(fs::exists(data() / "agents" / "dl")) << "no empty folder of the agent";
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "evil"));

  serve_list(list_json({entry_json("dl", "1", binary_json(server_.url("/gone.tgz"), "./tool", "ab"))}));
  // The last row saved its list at time 1, so a time two periods on makes the catalog fetch the
  // new list. The server has nothing at /gone.tgz, and the download fails before its checksum
  // matters.
  auto missing = catalog_.add("dl", 2 * kRegistryFreshMs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "downloading Agent dl: " + server_.url("/gone.tgz") + " answered 404 Not Found");
}

TEST_F(CatalogRegistryTest, AnInstalledAgentIsFetchedAgainWhenItsProgramIsGoneAndAnUpdateDropsTheOldVersion) {
  const std::string v1 = archive_of(Packing::tar_gz, {{"tool", "one", ""}, {"stale", "x", ""}});
  serve_download("/v1.tgz", v1, "./tool", digest(v1), "1");
  auto first = catalog_.add("dl", 1);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const fs::path folder = catalog_.install_dir(*first);

  fs::remove(folder / "tool");
  // A missing program is still ready, with a note, because the catalog can fetch it again by
  // itself.
  EXPECT_EQ(catalog_.readiness(*first), (Readiness{true, "Downloads again when it next starts."}));
  // Starting repairs the install: the archive is downloaded a second time, which the hit count
  // below confirms, and the program is back in the same folder.
  auto start_as = catalog_.start_spec("dl", "/work");
  ASSERT_TRUE(start_as.has_value()) << start_as.error().text();
  EXPECT_EQ((*start_as)->program, (folder / "tool").string());
  EXPECT_EQ(read(folder / "tool"), "one");
  EXPECT_EQ(server_.hits("/v1.tgz"), 2);

  const std::string v2 = archive_of(Packing::tar_gz, {{"tool", "two", ""}});
  serve_download("/v2.tgz", v2, "./tool", digest(v2), "2");
  // Asked at a later time so that the list naming version 1 has expired and version 2 is seen.
  auto second = catalog_.add("dl", 2 * kRegistryFreshMs);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  // Install folders differ by version, so the old one has to be removed explicitly; its extra file
  // "stale" goes with it.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read(catalog_.install_dir(*second) / "tool"), "two");
  EXPECT_EQ(catalog_.added().size(), 1u);
}

// ---- Trying and signing in ---------------------------------------------------------

class CatalogTryTest : public CatalogRegistryTest {
 protected:
  // The spaces around the path are deliberate: the agent still starts, and the expected messages
  // show the path without them. What the stub does is steered through its environment.
  OwnAgent stub(Environment env) { return {.name = "Stub", .program = " " + std::string(qv_testing::build::stub_agent) + " ", .env = std::move(env)}; }
};

TEST_F(CatalogTryTest, ATriedAgentTellsItsNameVersionAndSignInMethods) {
  auto fake = catalog_.try_agent(std::nullopt, OwnAgent{.name = "F", .program = qv_testing::build::fake_agent});
  ASSERT_TRUE(fake.has_value()) << fake.error().text();
  EXPECT_EQ(to_json(*fake).dump(),
            R"({"name":"fake-acp-agent","version":"1.0.0","resumes":true,"images":true,"tools":null,)"
            R"("signIn":[],"terminalSignIn":false})");

  // The id names no agent, which on its own would be an error, so a given own agent takes
  // precedence over it.
  auto stubbed = catalog_.try_agent("ignored", stub({{"STUB_INIT", R"({"protocolVersion":1,
      "agentCapabilities":{"loadSession":true},
      "authMethods":[{"id":"key","name":"API key"},{"id":"t","type":"terminal","args":["login"]}]})"}}));
  ASSERT_TRUE(stubbed.has_value()) << stubbed.error().text();
  // The answer holds no name or version, so both stay empty. A sign-in method without a name is
  // listed by its id, "t", and its terminal type is what sets terminal_sign_in.
  EXPECT_EQ(*stubbed, (TriedView{.name = std::nullopt,
                                 .version = std::nullopt,
                                 .resumes = true,
                                 .images = false,
                                 .tools = std::nullopt,
                                 .sign_in = {"API key", "t"},
                                 .terminal_sign_in = true}));
}

TEST_F(CatalogTryTest, AnAgentThatDoesNotStartOrAnswerIsToldApart) {
  // One second instead of the usual wait, which the silent row has to sit out in full; the number
  // also appears in its message.
  env_.set("QUORVELL_TRY_LIMIT", "1");
  const std::string program = qv_testing::build::stub_agent;
  struct Case {
    std::string what;
    std::optional<std::string> id;
    std::optional<OwnAgent> own;
    std::string error;
  };
  std::string said;
  // The agent writes 20 lines and the message keeps the last 12 of them, numbers 9 to 20.
  for (int i = 9; i <= 20; ++i) said += "\nstderr line " + std::to_string(i);
  // The rows follow the stages of a try: no agent chosen, an id not found, a program that does not
  // start, one that starts but stays silent, and one that writes to stderr and ends. The last two
  // differ in that text from the agent, when there is some, replaces the remark about not
  // answering.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, "which agent?"},
      {"an unknown id", "nobody", std::nullopt, "there is no agent nobody"},
      {"no such program", std::nullopt, OwnAgent{.name = "X", .program = "/nowhere/agent"},
       "/nowhere/agent does not start: No such file or directory (os error 2)"},
      {"silent", std::nullopt, stub({{"STUB_INIT_HANG", "1"}}),
       program + " ended, or did not answer as an ACP agent within 1 s"},
      {"talks and ends", std::nullopt, stub({{"STUB_STDERR", "20"}, {"STUB_EXIT_ON", "initialize"}}),
       program + " ended; it said:" + said},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tried = catalog_.try_agent(c.id, c.own);
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error().text(), c.error);
  }
}

TEST_F(CatalogTryTest, TheSignInLineQuotesEveryValueForTheShell) {
  // Holds the awkward cases on purpose: single quotes in an argument and in a value, and a
  // variable name with a space, which a shell could not assign.
  const std::string init = R"({"protocolVersion":1,"authMethods":[{"id":"k","name":"Key"},
      {"id":"t","type":"terminal","args":["login","it's"],"env":{"TOKEN":"it's","BAD NAME":"x"}}]})";
  ASSERT_TRUE(catalog_.save({AddedAgent{"s", "Stub", std::nullopt,
                                        Launch{Command{qv_testing::build::stub_agent, {"--own"}, {{"STUB_INIT", init}}}}},
                             AddedAgent{"plain", "Plain", std::nullopt, Launch{Command{qv_testing::build::stub_agent, {}, {}}}}})
                  .has_value());
  auto line = catalog_.sign_in_line("s");
  ASSERT_TRUE(line.has_value()) << line.error().text();
  std::string quoted_init;
  // A single quote cannot stand inside single quotes, so it is written as close, escaped quote,
  // reopen: it's becomes 'it'\''s'.
  for (char c : init) quoted_init += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // The agent's own variables come first and the method's follow. BAD NAME is left out, and the
  // method's arguments replace the agent's own, so --own does not appear.
  EXPECT_EQ(*line, "STUB_INIT='" + quoted_init + "' TOKEN='it'\\''s' " + std::string(qv_testing::build::stub_agent) +
                       " login 'it'\\''s'");

  // This agent sets no STUB_INIT and offers no terminal method, so the error names the agent and
  // points to its own instructions.
  EXPECT_EQ(catalog_.sign_in_line("plain").error().text(),
            "Plain has no sign-in to run in a terminal; see its own instructions for signing in");
  EXPECT_EQ(catalog_.sign_in_line("nobody").error().text(), "there is no agent nobody");
}

}  // namespace
}  // namespace qv_agent::catalog
