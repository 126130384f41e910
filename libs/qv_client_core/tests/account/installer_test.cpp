// Installers fetched from the stand-in team server's downloads: the name
// checked before anything is asked, the signature read and matched against
// the file and the offer, the bytes checked while they stream in, and nothing
// of a failed download left behind.

#include "qv_client_core/account/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../packs/publisher.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/account/signature.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/team_server.hpp"
#include "shared_engine_fixture.hpp"

namespace qv_client_core::account {
namespace {

namespace fs = std::filesystem;
using qv_testing::TeamServer;
using testing::Publisher;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison instead of an exception. Binary mode keeps the bytes exactly as they were written.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own server and publisher key. Tests put files straight into the server's
// downloads folder with offer(), run the client with fetch(), then look at the result, the folder
// saved into and the server's request log.
class Installers : public testing::SharedEngineFixture {
 protected:
  void SetUp() override {
    SharedEngineFixture::SetUp();
    // The two extra slashes are deliberate: a later test compares the exact paths the server saw,
    // and these would differ if the slashes were joined into the requests.
    auto in = sign_in(shared(), server_.url() + "//", "ada", server_.options().admin.password);
    ASSERT_TRUE(in) << in.error().text();
    fs::create_directories(offered_);
  }
  // One installer on offer, its signature file beside it unless none is given.
  void offer(const std::string& name, const std::string& content, const std::optional<std::string>& signature,
             const std::string& version = "0.2.0") {
    std::ofstream(offered_ / name, std::ios::binary) << content;
    // Without a signature nothing is written, but a signature file left by an earlier call under
    // the same name stays. A test that offers one name repeatedly has to remove it first.
    if (signature) std::ofstream(offered_ / (name + ".minisig"), std::ios::binary) << *signature;
    nlohmann::json files = nlohmann::json::array({{{"name", name}, {"platform", "linux"}}});
    nlohmann::json manifest = {{"files", files}};
    // An empty version leaves the key out of the manifest altogether, rather than offering an
    // empty string as the version.
    if (!version.empty()) manifest["version"] = version;
    std::ofstream(offered_ / "offer.json") << manifest.dump();
  }
  // The key decides the mode: with one, the signature is fetched and checked; with nullopt, only
  // the file itself is downloaded.
  engine::sync::SyncResult<SavedInstaller> fetch(const std::string& name, const std::optional<std::string>& key) {
    return download_installer(*shared(), name, saved_, key);
  }
  // Lists the requests logged since the mark in the order they arrived, so comparing the list
  // checks their order as well as their number.
  std::vector<std::string> paths_asked(std::uint64_t mark) {
    std::vector<std::string> paths;
    for (const auto& entry : server_.log(mark)) paths.push_back(entry.path);
    return paths;
  }

  TeamServer server_;
  Publisher publisher_;
  // Initialised from server_, so it must stay declared after it.
  const fs::path offered_ = server_.data() / "downloads";
  // Not created by SetUp, so a test can tell from its absence that a refused download never
  // touched the disk.
  const fs::path saved_ = folder_.path() / "Downloads";
};

TEST_F(Installers, ANameThatIsNoPlainFileNameIsRefusedBeforeAnythingIsAsked) {
  const auto mark = server_.log_mark();
  // One name for each rule: empty, a forward slash, a backslash, a leading dot, a control
  // character.
  for (const std::string name : {"", "a/b.deb", "a\\b.deb", ".hidden", "q\t.deb"}) {
    auto saved = fetch(name, publisher_.key());
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().text(), "the team server refused: " + name + " is not an installer's name");
  }
  EXPECT_TRUE(server_.log(mark).empty());
  EXPECT_FALSE(fs::exists(saved_));
  ASSERT_TRUE(sign_out(shared(), "me"));
  // The name is valid here, so the call gets past the name check and fails on the missing sign-in
  // instead.
  EXPECT_EQ(fetch("q.deb", std::nullopt).error().text(), "the team server is not set up");
}

TEST_F(Installers, ACheckedInstallerIsSavedWithItsSignedVersionAndAnAppImageReadyToRun) {
  const std::string content(300'000, 'q');  // many pieces
  const std::string name = "Quorvell-0.2.0.AppImage";
  // The trusted comment is a tab-separated list of fields. The version field is what comes back as
  // signed_version, and the file field must equal the name asked for.
  offer(name, content, publisher_.signature_file(content, "timestamp:1\tfile:" + name + "\tversion:0.2.0"));
  const auto mark = server_.log_mark();
  auto saved = fetch(name, publisher_.key());
  ASSERT_TRUE(saved) << saved.error().text();
  // Comparing the dumped text of an ordered object pins the order of the keys as well as their
  // values.
  EXPECT_EQ(saved->to_json().dump(),
            nlohmann::ordered_json({{"path", (saved_ / name).string()}, {"checked", true}, {"signedVersion", "0.2.0"}})
                .dump());
  EXPECT_EQ(read(saved_ / name), content);
  EXPECT_EQ(fs::status(saved_ / name).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(saved_ / (name + ".part")));
  // The offer comes first, then the signature, and the large file last. The signature is stored as
  // .minisig in the server's folder but asked for as .sig.
  EXPECT_EQ(paths_asked(mark), (std::vector<std::string>{"/v1/downloads", "/downloads/" + name + ".sig", "/downloads/" + name}))
      << "one trailing slash too many in the address is not sent";

  // Unchecked: nothing but the file is asked, and nothing made executable.
  const auto unchecked_mark = server_.log_mark();
  // The earlier copy is executable, so it is removed to make sure the permissions checked below
  // belong to the new download.
  fs::remove(saved_ / name);
  auto unchecked = fetch(name, std::nullopt);
  ASSERT_TRUE(unchecked) << unchecked.error().text();
  EXPECT_FALSE(unchecked->checked);
  EXPECT_FALSE(unchecked->signed_version);
  EXPECT_EQ(fs::status(saved_ / name).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(paths_asked(unchecked_mark), std::vector<std::string>{"/downloads/" + name});
}

// Guards against the Publisher helper and the checking code agreeing on a format that the real
// tool does not write. It needs the minisign program to be installed.
TEST_F(Installers, ASignatureMadeByMinisignItselfChecks) {
  const fs::path keys = folder_.path() / "keys";
  fs::create_directories(keys);
  auto run = [&](std::vector<std::string> args) {
    auto ran = qv_git::process::run(qv_git::process::Command{.program = "minisign", .args = std::move(args)});
    // When the program never started there is no result to read, so the message falls back to a
    // fixed text instead of its error output.
    ASSERT_TRUE(ran && ran->status.success()) << (ran ? std::string(ran->err.begin(), ran->err.end()) : "minisign did not start");
  };
  // -W makes a key without a password, so neither this call nor the signing below stops to prompt
  // for one.
  run({"-G", "-W", "-p", (keys / "key.pub").string(), "-s", (keys / "key.sec").string()});
  const std::string name = "quorvell_0.2.0_amd64.deb";
  std::ofstream(keys / name) << "the installer's bytes";
  // minisign writes its signature beside the input as the name plus .minisig, which the next line
  // reads back.
  run({"-S", "-s", (keys / "key.sec").string(), "-m", (keys / name).string(), "-t", "file:" + name + "\tversion:0.2.0"});
  offer(name, read(keys / name), read(keys / (name + ".minisig")));
  // The key is passed as base64 of the whole public key file, its comment line included.
  auto saved = fetch(name, testing::base64_of(read(keys / "key.pub")));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->signed_version, "0.2.0");
}

TEST_F(Installers, SignaturesThatDoNotFitTheFileOrTheOfferAreRefused) {
  const std::string name = "q.deb";
  const std::string bytes = "the installer";
  Publisher other;
  const std::string sig_of = name + ": " + name + ".sig is not a signature";
  // The publisher's signature with its trusted comment changed afterwards.
  const auto edited = [&](const std::string& comment, const std::string& to) {
    // Only the comment's text is swapped; the signature lines stay as they were, so they no longer
    // cover what the comment says. The comment must occur in the file, or replace throws.
    std::string file = publisher_.signature_file(bytes, comment);
    return file.replace(file.find(comment), comment.size(), to);
  };
  struct Case {
    const char* what;
    std::optional<std::string> signature;  // the .sig's decoded text; none: no .sig at all
    std::string offered_version;
    std::string error;  // after "the team server refused: "
  };
  // The expected errors also pin the order of the checks. A comment edited from q.deb to other.deb
  // reports another publisher's key, not "the signature is for other.deb", so the comment's fields
  // count only once its own signature holds. Names are compared exactly: "file: q.deb" keeps its
  // blank, which gives two spaces in the message.
  const std::vector<Case> cases = {
      {"no signature", std::nullopt, "0.2.0",
       name + " on the team server has no signature from this app's publisher; ask the team's admin to put the "
              "installers there together with their .sig files"},
      {"for another file", publisher_.signature_file(bytes, "file:other.deb\tversion:0.2.0"), "0.2.0",
       name + ": the signature is for other.deb"},
      {"naming no file", publisher_.signature_file(bytes, "version:0.2.0"), "0.2.0",
       name + ": the signature is for another file"},
      {"a blank after the colon", publisher_.signature_file(bytes, "file: q.deb"), "0.2.0",
       name + ": the signature is for  q.deb"},
      {"the name in capitals", publisher_.signature_file(bytes, "file:Q.deb"), "0.2.0",
       name + ": the signature is for Q.deb"},
      {"another version", publisher_.signature_file(bytes, "file:q.deb\tversion:0.1.0"), "0.2.0",
       name + ": it is version 0.1.0, while the team server offers 0.2.0"},
      {"another key", other.signature_file(bytes, "file:q.deb"), "0.2.0", name + ": signed with another publisher's key"},
      {"not pre-hashed", publisher_.signature_file(bytes, "file:q.deb", false), "0.2.0",
       name + ": signed with another publisher's key"},
      {"a comment edited to name this file", edited("file:other.deb\tversion:0.2.0", "file:q.deb\tversion:0.2.0"),
       "0.2.0", name + ": signed with another publisher's key"},
      {"a comment edited to name another file", edited("file:q.deb\tversion:0.2.0", "file:other.deb\tversion:0.2.0"),
       "0.2.0", name + ": signed with another publisher's key"},
      {"a comment edited to another version", edited("file:q.deb\tversion:0.2.0", "file:q.deb\tversion:0.1.0"),
       "0.2.0", name + ": signed with another publisher's key"},
      {"not a signature file", "hello", "0.2.0", sig_of},
      {"changed after signing", publisher_.signature_file("other bytes", "file:q.deb\tversion:0.2.0"), "0.2.0",
       name + " does not match its signature: it was changed after it was signed, or the download broke"},
  };
  std::ofstream(saved_.parent_path() / "keep") << "";
  fs::create_directories(saved_);
  // An earlier download under the same name must survive every refusal, so the new file may
  // replace it only after all checks have passed.
  std::ofstream(saved_ / name) << "the older file";
  for (const Case& c : cases) {
    // Clears the previous case's signature, since offer() would leave it in place for the case
    // that has none. Removing a file that does not exist is no error, which covers the first
    // round.
    fs::remove(offered_ / (name + ".minisig"));
    offer(name, bytes, c.signature, c.offered_version);
    auto saved = fetch(name, publisher_.key());
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().text(), "the team server refused: " + c.error) << c.what;
    EXPECT_EQ(read(saved_ / name), "the older file") << c.what;
    EXPECT_FALSE(fs::exists(saved_ / (name + ".part"))) << c.what;
  }
  // No version on either side compares nothing.
  offer(name, bytes, publisher_.signature_file(bytes, "file:q.deb\tversion:0.1.0"), "");
  // The signature says 0.1.0, which was refused above against an offer of 0.2.0. With no offered
  // version it passes, and the older file is now replaced.
  EXPECT_TRUE(fetch(name, publisher_.key())) << "an offer without a version";
  EXPECT_EQ(read(saved_ / name), bytes);
}

TEST_F(Installers, TheSharedDecoderTakesWrappedBase64OfTextOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  // Whitespace around the text is trimmed, while a line break within it is refused. Empty input
  // gives no value rather than an empty string.
  const std::vector<Case> cases = {
      {"  aGVsbG8=\n", "hello"},
      {"aGVs\nbG8=", std::nullopt},  // a line break inside is no base64
      {"aGVsbG8", std::nullopt},      // padding is required
      {"/w==", std::nullopt},         // the byte 0xff is no UTF-8
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_text(c.text), c.decoded) << c.text;
}

TEST_F(Installers, AFailedDownloadLeavesNothingBehind) {
  const std::string name = "q.deb";
  // Offered up front because the first case starts by deleting this file.
  offer(name, std::string(100'000, 'x'), std::nullopt);
  struct Case {
    const char* what;
    // Runs just before its own fetch, and the cases share one folder and server, so their order
    // matters: each starts from what the one before left.
    std::function<void()> arrange;
    std::string starts;  // the error's beginning
  };
  const std::vector<Case> cases = {
      {"a file not on offer", [&] { fs::remove(offered_ / name); }, "the team server refused: q.deb: 404 Not Found"},
      {"cut off in its middle",
       [&] {
         // Puts back the file that the first case removed.
         offer(name, std::string(100'000, 'x'), std::nullopt);
         // The answer is filled up to 100,000 bytes but the connection ends after 50,000. It is
         // set for four requests, so asking again would meet the same cut.
         server_.script(TeamServer::Scripted{.method = "GET", .path = "/downloads/q.deb", .body = "part",
                                             .content_type = "application/octet-stream", .fill_size = 100'000,
                                             .cut_after = 50'000, .times = 4});
       },
       "cannot reach the team server: "},
      {"a link planted under the partial file's name",
       [&] {
         fs::create_directories(saved_);
         // The target does not exist, so writing through the link would create it, which the last
         // check looks for. create_symlink throws if the name is taken, so this also fails when
         // the cut-off download leaves its partial file.
         fs::create_symlink(folder_.path() / "elsewhere", saved_ / (name + ".part"));
       },
       "the team server refused: saving q.deb: "},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto saved = fetch(name, std::nullopt);
    ASSERT_FALSE(saved) << c.what;
    // Only the beginning is compared, since the rest of the message is not fixed by the test.
    EXPECT_TRUE(saved.error().text().starts_with(c.starts)) << c.what << ": " << saved.error().text();
    EXPECT_FALSE(fs::exists(saved_ / name)) << c.what;
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "elsewhere")) << "the planted link is not followed";
}

}  // namespace
}  // namespace qv_client_core::account
