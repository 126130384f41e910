// The author's own policy folder: where it is for each project name, whether
// it counts for a stream, what the window is shown of it, the plugin
// manifest and the folder's removal.

#include "qv_client_core/review/personal.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/engine_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using review::personal::PersonalPolicyView;

// The first eight digits after "git:" end up in the folder's name, and the rest do not.
constexpr const char* kProject = "git:5f1e2d3c00000000";

// The fixture points the engine at a root inside the test's own folder. The root is not created
// here, so a test without a write runs with no folder at all.
class PersonalFolder : public EngineFixture {
 protected:
  void SetUp() override {
    // The base has to come first, because the next lines use its folder and its engine.
    EngineFixture::SetUp();
    root_ = folder_.path() / "projects";
    engine().set_personal_root(root_);
  }
  std::string stream_in(const std::string& project) {
    auto made = engine().new_stream("s", std::nullopt, project, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
  void name_project(const std::string& project, const std::string& name) {
    // A failed ASSERT in a helper leaves only the helper, so the calling test goes on and fails
    // again at its own checks.
    ASSERT_TRUE(engine().store().upsert_workspace(project, name, std::nullopt, "/work/" + name, 10));
  }
  void head(const std::string& stream, std::optional<std::string> policy, bool personal) {
    // Only the policy and the personal flag vary, so a different answer in a test can come from
    // nothing else in the head.
    qv_model::BranchHead head{.branch = "feature", .target = "main", .head = "c0ffee", .base = "base",
                              .head_tree = "t1", .base_tree = "t0", .fingerprint = "fp", .policy = std::move(policy),
                              .personal_policy = personal};
    ASSERT_TRUE(engine().record(stream, head, qv_model::TxnId::new_(), 2000));
  }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Binary mode writes the bytes as given, which the test with a byte that is not UTF-8 relies
    // on.
    std::ofstream(file, std::ios::binary) << text;
  }
  // No workspace is stored under kProject in the tests that use this path, so "project" takes the
  // place of the name.
  fs::path own() const { return root_ / "project-5f1e2d3c"; }

  fs::path root_;
};

TEST_F(PersonalFolder, IsNamedAfterTheProjectAndItsRootCommit) {
  struct Case {
    std::string name;
    std::string folder;
  };
  // Letters, digits, ".", "_" and "-" stay, anything else becomes one "-", and leading dots are
  // dropped. "My Project (2)" turns into "My-Project--2-", and joining "-5f1e2d3c" gives the
  // double dash near the end. From "..." nothing is left, so the folder starts with the joining
  // dash.
  const Case cases[] = {
      {"My Project (2)", "My-Project--2--5f1e2d3c"},
      {"caf\xC3\xA9", "caf--5f1e2d3c"},  // a two-byte letter is one "-"
      {".dotfiles", "dotfiles-5f1e2d3c"},
      {"...", "-5f1e2d3c"},
      {"a.b_c-D", "a.b_c-D-5f1e2d3c"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter makes each project id different while the eight digits used for the folder stay
    // the same.
    std::string project = "git:5f1e2d3c" + std::to_string(n++);
    name_project(project, c.name);
    EXPECT_EQ(review::personal::personal_dir(engine(), project), root_ / c.folder) << c.name;
  }
  EXPECT_EQ(review::personal::personal_dir(engine(), kProject), own()) << "a project the store does not list";
}

TEST_F(PersonalFolder, OnlyProjectsKnownByTheirRootCommitHaveOne) {
  // The first has seven digits, one too few. The last has seven digits and a two-byte letter, so
  // it is long enough in bytes, but the eighth byte is no digit.
  for (const std::string project : {"git:5f1e2d3", "path:/work/p", "git", "git:5f1e2d3\xC3\xA9"}) {
    EXPECT_EQ(review::personal::personal_dir(engine(), project), std::nullopt) << project;
    std::string stream = stream_in(project);
    // Calling value() shows that the lookup succeeded and found none: a project without a folder
    // is not an error. Removal likewise succeeds with nothing to do.
    EXPECT_EQ(review::personal::personal_policy(engine(), stream).value(), std::nullopt) << project;
    EXPECT_TRUE(review::personal::remove_personal_policy(engine(), stream)) << project;
  }
  // A stream can also have no project at all, and is then answered in the same way.
  std::string loose = engine().new_stream("loose", std::nullopt, std::nullopt, std::nullopt, 1000)->id;
  EXPECT_EQ(review::personal::personal_policy(engine(), loose).value(), std::nullopt);

  start();  // a new engine, its root not set yet
  EXPECT_EQ(review::personal::personal_dir(engine(), kProject), std::nullopt);
}

TEST_F(PersonalFolder, CountsByTheLatestBranchHeadElseByThePolicyFile) {
  std::string stream = stream_in(kProject);
  // With neither a head nor a policy file, nothing makes the folder count.
  EXPECT_EQ(review::personal::personal_in_use(engine(), stream), std::nullopt);
  write(own() / "policy.toml", "[[check]]\nname = \"x\"\n");
  EXPECT_EQ(review::personal::personal_in_use(engine(), stream), own()) << "counts as soon as the file is there";
  EXPECT_EQ(review::personal::personal_policy_text(engine(), kProject), "[[check]]\nname = \"x\"\n");

  struct Case {
    std::optional<std::string> policy;
    bool personal;
    bool in_use;
    bool ignored;
  };
  // The heads are recorded one after another and the latest decides. A policy without the personal
  // flag is the branch's own, so the folder is ignored. Without any policy the folder is not in
  // use, yet not ignored either.
  const Case cases[] = {
      {"x = 1", false, false, true},
      {std::nullopt, false, false, false},  // the target has no policy of its own either
      {"x = 1", true, true, false},
  };
  for (const Case& c : cases) {
    head(stream, c.policy, c.personal);
    EXPECT_EQ(review::personal::personal_in_use(engine(), stream).has_value(), c.in_use) << c.policy.value_or("none");
    auto view = review::personal::personal_policy(engine(), stream);
    // There are two layers: the call may fail, and a successful call may still hold no view.
    ASSERT_TRUE(view && *view);
    EXPECT_TRUE((*view)->exists);
    EXPECT_EQ((*view)->ignored, c.ignored) << c.policy.value_or("none");
  }
  fs::remove(own() / "policy.toml");
  EXPECT_EQ(review::personal::personal_in_use(engine(), stream), own()) << "a head with the personal flag still counts it";
  // The last head carries the personal flag, so a missing file does not make the folder ignored.
  EXPECT_FALSE((**review::personal::personal_policy(engine(), stream)).ignored);
  EXPECT_EQ(review::personal::personal_policy_text(engine(), kProject), std::nullopt);
  // The byte FF never occurs in UTF-8, so the file is there but its text cannot be handed on.
  write(own() / "policy.toml", "bad \xFF bytes");
  EXPECT_EQ(review::personal::personal_policy_text(engine(), kProject), std::nullopt);
  // The file has to go first, since a folder cannot be created where a file of that name exists.
  fs::remove(own() / "policy.toml");
  fs::create_directories(own() / "policy.toml");
  EXPECT_EQ(review::personal::personal_policy_text(engine(), kProject), std::nullopt) << "a folder of that name";
}

TEST_F(PersonalFolder, TheViewListsTheSkillsThatHoldASkillFile) {
  std::string stream = stream_in(kProject);
  write(own() / "skills" / "lint" / "SKILL.md", "lint");
  write(own() / "skills" / "Zeta" / "SKILL.md", "z");
  write(own() / "skills" / "alpha" / "SKILL.md", "a");
  write(own() / "skills" / "notes.txt", "n");
  fs::create_directories(own() / "skills" / "wip");
  auto view = review::personal::personal_policy(engine(), stream);
  ASSERT_TRUE(view && *view);
  // The names are in byte order, so the capital in "Zeta" sorts before "alpha". The plain file
  // notes.txt and the folder wip, which has no SKILL.md, are left out. The view's exists stands
  // for the policy file, so it is false although the folder is there.
  EXPECT_EQ(**view, (PersonalPolicyView{.folder = own().string(), .exists = false, .skills = {"Zeta", "alpha", "lint"}}));
  // The text is compared whole, which fixes the order of the keys as well as their values.
  EXPECT_EQ((*view)->to_json().dump(),
            R"({"folder":")" + own().string() + R"(","exists":false,"skills":["Zeta","alpha","lint"],"ignored":false})");
  EXPECT_EQ(review::personal::personal_policy(engine(), "nobody").error().text(), "unknown stream nobody");
}

TEST_F(PersonalFolder, SkillNamesAreLettersDigitsAndAFewMarks) {
  // A leading dot is refused, which also rules out "..", and so are a slash, a space and letters
  // outside ASCII. The empty name is refused too.
  for (const char* name : {"", ".hidden", "a/b", "my skill", "\xC3\x9F", ".."}) {
    EXPECT_FALSE(review::personal::is_skill_name(name)) << name;
  }
  for (const char* name : {"a.b", "-x", "run_tests-2", "Lint"}) EXPECT_TRUE(review::personal::is_skill_name(name)) << name;

  std::string stream = stream_in(kProject);
  // Even an empty policy file makes the folder count for a stream without a head, so the skills
  // can be looked up.
  write(own() / "policy.toml", "");
  write(own() / "skills" / "lint" / "SKILL.md", "lint");
  EXPECT_EQ(review::personal::personal_skill_file(engine(), stream, "lint"), own() / "skills" / "lint" / "SKILL.md");
  EXPECT_EQ(review::personal::personal_skill_file(engine(), stream, "gone"), std::nullopt);
  // Joined to the skills folder, this path would lead to the existing lint skill. The result is
  // none because of the rule for names, not because a file is missing.
  EXPECT_EQ(review::personal::personal_skill_file(engine(), stream, "../skills/lint"), std::nullopt);
}

TEST_F(PersonalFolder, ThePluginIsTheFolderWithItsManifestOnceItHasSkills) {
  std::string stream = stream_in(kProject);
  write(own() / "policy.toml", "");
  EXPECT_EQ(review::personal::personal_plugin(engine(), stream), std::nullopt);
  EXPECT_FALSE(fs::exists(own() / ".claude-plugin")) << "no skills, no manifest";

  write(own() / "skills" / "lint" / "SKILL.md", "lint");
  // A manifest with other content is put in place first, to show that it gets overwritten and not
  // kept.
  write(own() / ".claude-plugin" / "plugin.json", "old");
  EXPECT_EQ(review::personal::personal_plugin(engine(), stream), own());
  std::ifstream file(own() / ".claude-plugin" / "plugin.json", std::ios::binary);
  std::stringstream manifest;
  manifest << file.rdbuf();
  EXPECT_EQ(manifest.str(), review::personal::kPluginManifest);
  // The exact size and the round trip below pin the layout: two-space indents, keys in their
  // written order and one newline at the end.
  EXPECT_EQ(manifest.str().size(), 165u);
  EXPECT_EQ(nlohmann::ordered_json::parse(manifest.str()).dump(2) + "\n", manifest.str());
}

TEST_F(PersonalFolder, RemovalTakesTheWholeFolderAndAGoneOneIsFine) {
  std::string stream = stream_in(kProject);
  write(own() / "policy.toml", "");
  write(own() / "skills" / "lint" / "SKILL.md", "lint");
  EXPECT_TRUE(review::personal::remove_personal_policy(engine(), stream));
  EXPECT_FALSE(fs::exists(own()));
  EXPECT_TRUE(review::personal::remove_personal_policy(engine(), stream));

  // The folder's name is the workspace name plus the first eight digits of the project id
  // "git:1234567800".
  write(root_ / "locked-12345678" / "policy.toml", "");
  name_project("git:1234567800", "locked");
  std::string locked = stream_in("git:1234567800");
  // Deleting an entry needs write permission on the folder that holds it, so taking it from the
  // root makes the removal fail.
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  auto refused = review::personal::remove_personal_policy(engine(), locked);
  // The permissions come back before any assertion, since a failed ASSERT would leave the test
  // with the root still locked.
  fs::permissions(root_, fs::perms::owner_all);
  if (::geteuid() != 0) {  // root removes it anyway
    ASSERT_FALSE(refused);
    // Only the start of the message is compared, as the reason after the colon comes from the
    // system and can vary.
    EXPECT_TRUE(refused.error().text().starts_with("cannot remove " + (root_ / "locked-12345678").string() + ": "))
        << refused.error().text();
  }
}

TEST_F(PersonalFolder, AStreamDrivenElsewhereHasNoneAndCannotRemoveIt) {
  qv_model::StreamMeta meta;
  meta.title = "theirs";
  // The stream names the very project whose folder is filled below, so the project cannot be why
  // it has none.
  meta.project = kProject;
  std::string theirs = teammate_stream(meta);
  // Setting the root here makes sure that the empty answers below come from who drives the stream
  // and not from an unset root.
  engine().set_personal_root(root_);
  write(own() / "policy.toml", "");
  EXPECT_EQ(review::personal::personal_policy(engine(), theirs).value(), std::nullopt);
  EXPECT_EQ(review::personal::personal_in_use(engine(), theirs), std::nullopt);
  // Reading answers with none, but removal is an error, and the file must still be there
  // afterwards.
  EXPECT_EQ(review::personal::remove_personal_policy(engine(), theirs).error().text(),
            "this stream is driven from its author's machine; follow along, comment and chat here");
  EXPECT_TRUE(fs::exists(own() / "policy.toml"));
}

}  // namespace
}  // namespace qv_client_core::testing
