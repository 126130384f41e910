/*
 * Runs the whole path of a language pack against a local HTTP server: reading the index of offers,
 * fetching an archive and its signature, checking both, unpacking, and listing what is installed.
 * A Publisher with a fresh key pair signs the archives, so a test can break one link of that chain
 * at a time and compare the exact error. The fixture holds the server, the publisher and the packs
 * folder, and publish() must run before install_offer() for the files to be there. A refused pack
 * must leave the packs folder as it was.
 */
#include "qv_client_core/packs/packs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "packs/publisher.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::packs {
namespace {

namespace fs = std::filesystem;
using testing::PackFile;
using testing::Publisher;
using testing::tar_gz;
using qv_testing::read_file;

// Everything under the packs folder, as "path" or "path/" for folders, sorted.
std::vector<std::string> tree(const fs::path& folder) {
  // A folder that does not exist sets `missing` and gives an empty list. The sort is needed
  // because directory iteration has no defined order.
  std::vector<std::string> out;
  std::error_code missing;
  for (auto it = fs::recursive_directory_iterator(folder, missing); !missing && it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Tests call this again for a path already served and rely on the later answer replacing the
// earlier one.
void serve(qv_testing::HttpServer& server, const std::string& path, std::string body, int status = 200) {
  server.set(path, {status, std::move(body)});
}

// The values go between quotes unescaped, so they must hold no quote or backslash.
std::string manifest_of(const std::string& language, const std::string& version, const std::string& grammar) {
  return "language = \"" + language + "\"\nversion = \"" + version + "\"\ngrammar = \"" + grammar + "\"\n";
}

class PacksTest : public ::testing::Test {
 protected:
  fs::path packs() const { return folder; }

  // Serves the pack under its offer's file name with a signature of the publisher's.
  PackOffer publish(const PackOffer& offer, const std::string& pack, const Publisher& signer) {
    serve(server, "/packs/" + offer.file, pack);
    // The trusted comment is a list of name:value fields parted by tabs. Its file and version must
    // agree with the offer, since the signature covers this comment as well as the archive.
    serve(server, "/packs/" + offer.file + ".sig", signer.sign(pack, "timestamp:1\tfile:" + offer.file + "\tversion:" + offer.version));
    return offer;
  }

  // An empty optional stands for a build without a publisher's key, which is refused with a
  // different error than a key that is set but unusable.
  engine::sync::SyncResult<PackView> install_offer(const PackOffer& offer, std::optional<std::string> key) {
    return install(server.url("/packs/"), offer, packs(), key);
  }

  // The cases of a table serve through these.
 public:
  // Public because the table's functions reach these through a PacksTest reference, which a
  // derived test's lambda could not do with protected members. `home` must stay above `folder`,
  // whose initial value is built from it.
  qv_testing::TempDir home;
  fs::path folder = home.path() / "packs";
  qv_testing::HttpServer server;
  Publisher publisher;
};

TEST_F(PacksTest, APackWithAGoodSignatureInstallsAndReplacesTheOneBefore) {
  PackOffer first{"Go", "1.0", "go-1.0.tar.gz", 10};
  publish(first, tar_gz({{"pack.toml", manifest_of("Go", "1.0", "grammar.wasm")}, {"grammar.wasm", "one"}, {"old.txt", "old"}}), publisher);
  auto view = install_offer(first, publisher.key());
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(*view, (PackView{"Go", "1.0", "grammar.wasm"}));
  EXPECT_EQ(view->to_json().dump(), R"({"language":"Go","version":"1.0","grammar":"grammar.wasm"})");
  EXPECT_EQ(read_file(packs() / "go" / "grammar.wasm"), "one");

  PackOffer second{"Go", "1.1", "go-1.1.tar.gz", 10};
  // Leaves out old.txt and moves the grammar into a subfolder, so the listing below can tell a
  // full replacement from files merged over the old pack.
  publish(second, tar_gz({{"pack.toml", manifest_of("Go", "1.1", "lib/grammar.wasm")}, {"lib/grammar.wasm", "two"}}), publisher);
  ASSERT_TRUE(install_offer(second, publisher.key()));
  EXPECT_EQ(tree(packs()), (std::vector<std::string>{"go/", "go/lib/", "go/lib/grammar.wasm", "go/pack.toml"}));
  EXPECT_EQ(installed(packs()), (std::vector<PackView>{{"Go", "1.1", "lib/grammar.wasm"}}));
  // One install asks for the signature once.
  EXPECT_EQ(server.hits("/packs/go-1.1.tar.gz.sig"), 1);
}

TEST_F(PacksTest, APackThatDoesNotHoldInstallsNothingAndSaysWhy) {
  const PackOffer offer{"Go", "2.0", "go.tar.gz", 10};
  const std::string good = tar_gz({{"pack.toml", manifest_of("Go", "2.0", "grammar.wasm")}, {"grammar.wasm", "g"}});
  // Has a key pair of its own, so its signatures are well formed but belong to another key than
  // the one the install is given.
  Publisher stranger;
  // `serve` puts a case's files on the server, `error` is the full text expected, and `key` picks
  // what the install is given; cases that leave it out use the publisher's real key.
  struct Case {
    std::string name;
    std::function<void(PacksTest&)> serve;
    std::string error;
    enum { publishers, none, broken, empty, blank } key = publishers;
  };
  // The returned function copies the archive and the comment, because it runs later in the loop,
  // when the temporary strings passed in here are gone.
  const auto sign_as = [&](const std::string& pack, const std::string& comment) {
    return [=](PacksTest& test) {
      serve(test.server, "/packs/go.tar.gz", pack);
      serve(test.server, "/packs/go.tar.gz.sig", test.publisher.sign(pack, comment));
    };
  };
  const auto signed_pack = [&](const std::string& pack) { return sign_as(pack, "timestamp:1\tfile:go.tar.gz\tversion:2.0"); };
  // Some errors need a second look. "another version" has no timestamp in its comment and still
  // reaches the version check. The two cases with a grammar outside the pack report "Go 2.0", the
  // very version offered: language and version agree there, and the grammar's path is what fails.
  // Seen from a folder beside go/, the path ../go/grammar.wasm leads to the grammar already
  // installed, so finding a file there must not be enough.
  const std::vector<Case> cases = {
      {"changed after signing",
       [&](PacksTest& test) {
         signed_pack(good)(test);
         // Replaces only the archive; the signature served a line earlier still covers the good
         // one.
         serve(test.server, "/packs/go.tar.gz", tar_gz({{"pack.toml", manifest_of("Go", "2.0", "grammar.wasm")}, {"grammar.wasm", "evil"}}));
       },
       "the team server refused: go.tar.gz: its contents are not what the publisher signed"},
      {"another publisher",
       [&](PacksTest& test) {
         // The archive is the good one and its comment is right, so the signing key is the only
         // difference left.
         serve(test.server, "/packs/go.tar.gz", good);
         serve(test.server, "/packs/go.tar.gz.sig", stranger.sign(good, "timestamp:1\tfile:go.tar.gz\tversion:2.0"));
       },
       "the team server refused: go.tar.gz: signed with another publisher's key"},
      {"another file", sign_as(good, "timestamp:1\tfile:rust.tar.gz\tversion:2.0"),
       "the team server refused: go.tar.gz: the signature is for rust.tar.gz"},
      {"no file named", sign_as(good, "timestamp:1"), "the team server refused: go.tar.gz: the signature is for another file"},
      {"another version", sign_as(good, "file:go.tar.gz\tversion:1.9"),
       "the team server refused: go.tar.gz: it is version 1.9, while the index offers 2.0"},
      {"signature not base64", [&](PacksTest& test) { signed_pack(good)(test); serve(test.server, "/packs/go.tar.gz.sig", "not a signature!"); },
       "the team server refused: go.tar.gz: go.tar.gz.sig is not a signature"},
      {"signature not text", [&](PacksTest& test) { signed_pack(good)(test); serve(test.server, "/packs/go.tar.gz.sig", "\xff\xfe"); },
       "the team server refused: go.tar.gz.sig is not a signature"},
      {"signature empty", [&](PacksTest& test) { signed_pack(good)(test); serve(test.server, "/packs/go.tar.gz.sig", ""); },
       "the team server refused: go.tar.gz: go.tar.gz.sig is not a signature"},
      {"signature blank", [&](PacksTest& test) { signed_pack(good)(test); serve(test.server, "/packs/go.tar.gz.sig", " \r\n\t"); },
       "the team server refused: go.tar.gz: go.tar.gz.sig is not a signature"},
      {"no signature", [&](PacksTest& test) { serve(test.server, "/packs/go.tar.gz", good); },
       "the team server refused: its signature: 404 Not Found"},
      {"no pack", [&](PacksTest& test) { serve(test.server, "/packs/go.tar.gz.sig", test.publisher.sign(good, "file:go.tar.gz")); },
       "the team server refused: go.tar.gz: 404 Not Found"},
      {"no key", signed_pack(good), "the team server refused: this build of the app has no publisher's key to check a language pack with",
       Case::none},
      {"key not a key", signed_pack(good), "the team server refused: go.tar.gz: this app's release key is not a signing key", Case::broken},
      {"key empty", signed_pack(good), "the team server refused: go.tar.gz: this app's release key is not a signing key", Case::empty},
      {"key blank", signed_pack(good), "the team server refused: go.tar.gz: this app's release key is not a signing key", Case::blank},
      {"not a tar.gz", signed_pack("plain bytes"), "the team server refused: go.tar.gz: Unrecognized archive format"},
      {"no manifest", signed_pack(tar_gz({{"grammar.wasm", "g"}})),
       "the team server refused: go.tar.gz: no pack.toml: No such file or directory"},
      {"manifest unreadable", signed_pack(tar_gz({{"pack.toml", "language = \"Go\"\n"}})),
       "the team server refused: go.tar.gz: pack.toml: missing field `version`"},
      {"another version inside", signed_pack(tar_gz({{"pack.toml", manifest_of("Go", "9.9", "grammar.wasm")}, {"grammar.wasm", "g"}})),
       "the team server refused: go.tar.gz: it says it is Go 9.9"},
      {"grammar outside", signed_pack(tar_gz({{"pack.toml", manifest_of("Go", "2.0", "../go/grammar.wasm")}})),
       "the team server refused: go.tar.gz: it says it is Go 2.0"},
      {"grammar absolute", signed_pack(tar_gz({{"pack.toml", manifest_of("Go", "2.0", "/etc/hostname")}})),
       "the team server refused: go.tar.gz: it says it is Go 2.0"},
      {"grammar missing", signed_pack(tar_gz({{"pack.toml", manifest_of("Go", "2.0", "grammar.wasm")}})),
       "the team server refused: go.tar.gz: it has no grammar.wasm"},
      {"entry climbs out", signed_pack(tar_gz({{"pack.toml", manifest_of("Go", "2.0", "g")}, {"../../escaped", "x"}})),
       "the team server refused: go.tar.gz: the archive holds ../../escaped, which would land outside its folder"},
      {"link points out", signed_pack(tar_gz({{"pack.toml", manifest_of("Go", "2.0", "g")}, {"g", "", "/etc/hostname"}})),
       "the team server refused: go.tar.gz: the archive holds g -> /etc/hostname, which would land outside its folder"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    qv_testing::TempDir fresh;
    // Points packs() at a new folder for each case, so nothing one case leaves on disk can reach
    // the next.
    folder = fresh.path() / "packs";
    // Version 1.0 goes in first, so that the checks at the end have an installed pack whose
    // survival they can prove.
    publish(PackOffer{"Go", "1.0", "old.tar.gz", 1},
            tar_gz({{"pack.toml", manifest_of("Go", "1.0", "grammar.wasm")}, {"grammar.wasm", "kept"}}), publisher);
    ASSERT_TRUE(install_offer({"Go", "1.0", "old.tar.gz", 1}, publisher.key()));
    // Clears what the case before left on the server. This has to come before the case's own
    // serve(), or cases such as "no pack" and "no signature" would find old files.
    serve(server, "/packs/go.tar.gz", "", 404);
    serve(server, "/packs/go.tar.gz.sig", "", 404);
    each.serve(*this);

    std::optional<std::string> key = publisher.key();
    if (each.key == Case::none) key.reset();
    // Valid base64 with the two lines of a key file, but the second line is far too short:
    // Publisher::key() encodes 42 bytes there, 2 for the algorithm, 8 for the key id and 32 for
    // the key.
    if (each.key == Case::broken) key = testing::base64_of("untrusted comment: x\nAAAA\n");
    // An empty key is still a key that is set, so it gets the error for a bad key and not the one
    // for a missing key.
    if (each.key == Case::empty) key = "";
    if (each.key == Case::blank) key = " \n ";
    auto result = install_offer(offer, key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), each.error);
    // An exact listing, so it would also show half-unpacked files or a working folder left behind
    // under packs.
    EXPECT_EQ(tree(packs()), (std::vector<std::string>{"go/", "go/grammar.wasm", "go/pack.toml"}));
    EXPECT_EQ(read_file(packs() / "go" / "grammar.wasm"), "kept");
    // Where ../../escaped would land if it were unpacked into a folder directly under packs.
    EXPECT_FALSE(fs::exists(fresh.path() / "escaped"));
  }
}

TEST_F(PacksTest, TheOffersComeFromTheIndex) {
  // No index has been served yet, and that gives an empty list and not an error, unlike the 500
  // further down.
  EXPECT_EQ(offered(server.url("/packs")), std::vector<PackOffer>{}) << "nothing is published yet";

  // An entry may be an object or an array of its values in field order: language, version, file,
  // size. Unknown keys such as `note` are passed over.
  serve(server, "/packs/index.json", R"({"packs":[{"language":"Go","version":"1.0","file":"go.tar.gz","size":2048},
                                               ["C#","0.1","cs.tar.gz",5]],"note":"ignored"})");
  // Extra slashes at the end of the address are dropped, so this still asks for /packs/index.json.
  auto offers = offered(server.url("/packs///"));
  ASSERT_TRUE(offers) << offers.error().text();
  EXPECT_EQ(*offers, (std::vector<PackOffer>{{"Go", "1.0", "go.tar.gz", 2048}, {"C#", "0.1", "cs.tar.gz", 5}}));
  EXPECT_EQ(offers->front().to_json().dump(), R"({"language":"Go","version":"1.0","file":"go.tar.gz","size":2048})");

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // One bad entry fails the whole index: a missing `size` or a number as `version` gives an error
  // and no partial list.
  for (const auto& each : std::vector<Case>{
           {"", 500, "the team server refused: the index: 500 Internal Server Error"},
           {R"({"offers":[]})", 200, "the team server refused: the language packs' index: missing field `packs`"},
           {R"({"packs":[{"language":"Go","version":"1.0","file":"go.tar.gz"}]})", 200,
            "the team server refused: the language packs' index: missing field `size`"},
           {R"({"packs":[{"language":"Go","version":1,"file":"go.tar.gz","size":1}]})", 200,
            "the team server refused: the language packs' index: invalid type: integer `1`, expected a string"},
       }) {
    serve(server, "/packs/index.json", each.body, each.status);
    auto result = offered(server.url("/packs"));
    ASSERT_FALSE(result) << each.body;
    EXPECT_EQ(result.error().text(), each.error);
  }

  auto unreachable = offered("http://127.0.0.1:1/packs");
  ASSERT_FALSE(unreachable);
  // Only the start is compared, since the rest is the network error's own wording, which differs
  // between systems.
  EXPECT_TRUE(unreachable.error().text().starts_with("cannot reach the team server: http://127.0.0.1:1/packs/index.json: "))
      << unreachable.error().text();
}

TEST(PackSlug, KeepsTheRunsOfLettersAndDigits) {
  struct Case {
    std::string language, slug;
  };
  // Runs are lowercased and joined by one hyphen, however much lies between them: F, and, Visual,
  // Basic and 6 become f-and-visual-basic-6. Only ASCII counts, so the two bytes of É are dropped.
  // C, C# and C++ all give c, and a name without letters or digits gives an empty slug.
  for (const auto& each : std::vector<Case>{{"TypeScript", "typescript"},
                                            {"Objective C", "objective-c"},
                                            {"C", "c"},
                                            {"C#", "c"},
                                            {"C++", "c"},
                                            {"  F# and  Visual Basic 6", "f-and-visual-basic-6"},
                                            {"\xc3\x89lan", "lan"},
                                            {"++", ""}}) {
    EXPECT_EQ(slug(each.language), each.slug) << each.language;
  }
}

TEST_F(PacksTest, AnOfferWhoseLanguageGivesNoFolderTouchesNothing) {
  PackOffer offer{"++", "1.0", "plus.tar.gz", 1};
  // The pack is complete and signed by the right key, so the language's name is the only reason
  // left to refuse it.
  publish(offer, tar_gz({{"pack.toml", manifest_of("++", "1.0", "g")}, {"g", "g"}}), publisher);
  auto result = install_offer(offer, publisher.key());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the team server refused: plus.tar.gz: its language \"++\" gives no folder name");
  // Not even the packs folder itself is created.
  EXPECT_FALSE(fs::exists(packs()));
}

TEST_F(PacksTest, InstalledListsTheReadablePacksByLanguage) {
  // The packs folder does not exist yet, which counts as no packs.
  EXPECT_TRUE(installed(packs()).empty());
  // The loop's `folder` hides the fixture's member of that name, while packs() still returns the
  // member. The third manifest is not valid TOML and must be skipped without spoiling the list.
  for (auto [folder, text] : {std::pair{"rust", manifest_of("Rust", "1", "r")}, {"c", manifest_of("C++", "2", "c")},
                              {"broken", std::string("language = ")}}) {
    fs::create_directories(packs() / folder);
    std::ofstream(packs() / folder / "pack.toml") << text;
  }
  fs::create_directories(packs() / "empty");
  // A manifest lying directly in the packs folder belongs to no pack and is not listed; nor is the
  // folder "empty", which has no manifest.
  std::ofstream(packs() / "pack.toml") << manifest_of("Loose", "1", "x");
  EXPECT_EQ(installed(packs()), (std::vector<PackView>{{"C++", "2", "c"}, {"Rust", "1", "r"}}));
}

}  // namespace
}  // namespace qv_client_core::packs
