// The account dialog's Desktop app and Other editors tabs in the real window.
// The author signs in through the dialog as the stand-in's first admin; the
// stand-in offers installers that the test signed with the build folder's
// secret key. The build for the tests carries the public half and saves the
// Linux installer checked and ready to run; one changed after signing is
// refused and leaves nothing behind; the ordinary build saves it unchecked and
// not executable. The Other editors tab copies exactly what it shows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_windows.hpp"
#include "app_config.hpp"
#include "app_semver.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The version the stand-in offers: the next after this program's.
std::string next_version() {
  auto running = semver::parse_semantic_version(config::version_text);
  if (!running) throw std::runtime_error(running.error().text());
  return std::to_string(running->major) + "." + std::to_string(running->minor + 1) + ".0";
}
const std::string kOffered = next_version();
const std::string kLinux = "quorvell-" + kOffered + "-x86_64.AppImage";
const std::string kWindows = "quorvell-" + kOffered + "-setup.exe";
constexpr const char* kDialog = ".dialog.account";
// The Linux row comes first, whatever the list's order.
constexpr const char* kLinuxRow = ".dialog.account ul.installers li:nth-child(1)";

std::string output_of(const qv_git::process::Command& command) {
  auto ran = qv_git::process::run(command);
  if (!ran) throw std::runtime_error(command.program + " did not run");
  std::string out(ran->out.begin(), ran->out.end());
  if (!ran->status.success()) {
    throw std::runtime_error(command.program + " failed: " + std::string(ran->err.begin(), ran->err.end()));
  }
  return out;
}

bool executable(const fs::path& file) {
  return (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class AccountDesktopApp : public testing::AccountWindows {
 protected:
  // The author's computer, its downloads folder named the way the desktop
  // names it (and there, empty), running `program`.
  testing::Computer& add_author(const std::string& program) {
    testing::ComputerSetup setup = testing::ada_setup();
    setup.program = program;
    computers_.push_back(std::make_unique<testing::Computer>(setup, bin_, origin_));
    testing::Computer& computer = *computers_.back();
    qv_testing::write_file(computer.home() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    fs::create_directories(computer.home() / "Downloads");
    computer.start();
    // Typed into only once the page stands: it focuses the checkout's path
    // field when its first frame is drawn, which a loaded machine draws seconds late.
    for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
      if (computer.session().script("return document.activeElement?.placeholder ?? null;") == "Path to a git checkout") break;
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the page never took its first focus");
    }
    return computer;
  }

  // What the stand-in offers: the next version for Linux and Windows, each signed with
  // the build folder's secret key as the publisher signs a release.
  void offer_release() {
    const fs::path folder = offered();
    qv_testing::write_file(folder / "offer.json",
                           nlohmann::json{{"version", kOffered},
                                          {"files", {{{"name", kLinux}, {"platform", "Linux"}},
                                                     {{"name", kWindows}, {"platform", "Windows"}}}}}
                               .dump());
    for (const std::string& name : {kLinux, kWindows}) {
      qv_testing::write_file(folder / name, installer_bytes(name));
      output_of({.program = qv_testing::build::minisign,
                 .args = {"-S", "-s", qv_testing::build::test_release_secret, "-m", (folder / name).string(), "-t",
                          "file:" + name + "\tversion:" + kOffered}});
    }
  }

  static std::string installer_bytes(const std::string& name) {
    std::string bytes = "#!/bin/sh\necho " + name + "\nexit 0\n";
    for (int i = 0; bytes.size() < 300'000; ++i) bytes += static_cast<char>((i * 2654435761u) >> 24);
    return bytes;
  }

  fs::path offered() const { return server_.data() / "downloads"; }

  // The dialog's Desktop app tab, opened from the sidebar's note of the update.
  void open_update(testing::Computer& computer) {
    testing::Page page = computer.page();
    computer.session().click(page.find("button.update-note", "Update available: " + kOffered, "has", 30s));
    page.find(kDialog, "Version " + kOffered + " is on your team server; this app is " + std::string(config::version_text) + ".",
              "has");
    page.find(kLinuxRow, kLinux, "has");
  }

  // The author signed in to the stand-in that offers the release, the Desktop app tab open.
  testing::Computer& signed_in_with_an_update(const std::string& program) {
    offer_release();
    testing::Computer& computer = add_author(program);
    sign_in_ada(computer);
    open_update(computer);
    return computer;
  }
};

TEST_F(AccountDesktopApp, TheTestKeyBuildSavesTheSignedInstallerAndRefusesOneChangedAfterSigning) {
  testing::Computer& computer = signed_in_with_an_update(qv_testing::build::test_key_program);
  testing::Page page = computer.page();

  const fs::path downloads = computer.home() / "Downloads";
  const fs::path saved = downloads / kLinux;
  computer.session().click(page.button("Download", kLinuxRow));
  page.find(kLinuxRow, "✓ Version " + kOffered + ", signed by the publisher of this app.", "has", 30s);
  page.find(kLinuxRow, "Run " + saved.string() + " instead of the AppImage you use now; it is ready to run.", "has");
  EXPECT_EQ(qv_testing::read_file(saved), installer_bytes(kLinux));
  EXPECT_TRUE(executable(saved));
  EXPECT_EQ(names_in(downloads), std::set<std::string>{kLinux});
  page.save_screenshot("account-desktop-app.png");

  // The stand-in's copy changed after it was signed, the signature kept: the
  // download is refused, and the file the first download saved stays as it was.
  std::string changed = installer_bytes(kLinux);
  changed[changed.size() / 2] ^= 0x01;
  qv_testing::write_file(offered() / kLinux, changed);
  computer.session().click(page.button("Downloaded", kLinuxRow));
  page.find(".dialog.account .notice.error",
            kLinux + " does not match its signature: it was changed after it was signed, or the download broke",
            "has", 30s);
  EXPECT_EQ(qv_testing::read_file(saved), installer_bytes(kLinux));
  EXPECT_TRUE(executable(saved));
  EXPECT_EQ(names_in(downloads), std::set<std::string>{kLinux}) << "a partial file left behind";
}

TEST_F(AccountDesktopApp, TheOrdinaryBuildSavesTheInstallerUncheckedAndNotReadyToRun) {
  testing::Computer& computer = signed_in_with_an_update(qv_testing::build::program);
  testing::Page page = computer.page();

  const fs::path saved = computer.home() / "Downloads" / kLinux;
  computer.session().click(page.button("Download", kLinuxRow));
  page.find(kLinuxRow, "This build of Quorvell has no release key, so it did not check who made the installer.", "has",
            30s);
  // Not made executable, so not said to be ready to run.
  page.find(kLinuxRow,
            "Run " + saved.string() + " instead of the AppImage you use now, once you made it executable (chmod +x " +
                saved.string() + ").",
            "has");
  EXPECT_EQ(qv_testing::read_file(saved), installer_bytes(kLinux));
  EXPECT_FALSE(executable(saved));
  EXPECT_EQ(names_in(computer.home() / "Downloads"), std::set<std::string>{kLinux});
}

// The program's own text on the clipboard of its display, read by another program.
std::optional<std::string> clipboard_text(const testing::Computer& computer) {
  auto program = computer.program();
  if (!program) throw std::runtime_error("the program is not running");
  qv_git::process::Command reader{.program = qv_testing::build::clipboard_owner, .args = {"--print"}};
  reader.set_env("DISPLAY", testing::environment_of(*program).at("DISPLAY"));
  auto ran = qv_git::process::run(reader);
  if (!ran || !ran->status.success()) return std::nullopt;
  return std::string(ran->out.begin(), ran->out.end());
}

// Until the clipboard holds `text`: the page's copy lands a moment after the click.
void expect_clipboard(const testing::Computer& computer, const std::string& text) {
  std::optional<std::string> held;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    held = clipboard_text(computer);
    if (held == text) return;
  }
  ADD_FAILURE() << "the clipboard holds " << (held ? "\"" + *held + "\"" : "no text") << ", not \"" << text << "\"";
}

TEST_F(AccountDesktopApp, TheBuiltProgramOffersTheRelayBuiltBesideIt) {
  testing::Computer& computer = add_author(qv_testing::build::program);
  testing::Page page = computer.page();
  computer.session().click(page.find("footer button.status-button", "Sign in to the team", "has"));
  computer.session().click(page.find(".dialog.account details.other-editors summary", "Using the agent in another editor?", "has"));
  page.find(".dialog.account details.other-editors .relay-path code", fs::canonical(qv_testing::build::relay).string(), "has");
}

TEST_F(AccountDesktopApp, OtherEditorsCopyExactlyTheRelayPathAndTheSettingsShown) {
  // The program finds its relay beside itself: a folder of the test's own
  // holds the program, linked, and a relay program.
  const fs::path app = fs::canonical(shared_.path()) / "app";
  fs::create_directories(app);
  std::error_code linked;
  fs::create_hard_link(qv_testing::build::program, app / "quorvell", linked);
  if (linked) fs::copy_file(qv_testing::build::program, app / "quorvell");
  const fs::path relay = app / "quorvell-acp";
  qv_testing::write_file(relay, "#!/bin/sh\nexit 0\n");
  fs::permissions(relay, fs::perms::owner_all);

  testing::Computer& computer = add_author((app / "quorvell").string());
  testing::Page page = computer.page();
  // Signed out, the dialog offers the same help below its form.
  computer.session().click(page.find("footer button.status-button", "Sign in to the team", "has"));
  computer.session().click(page.find(".dialog.account details.other-editors summary", "Using the agent in another editor?", "has"));
  page.find(".dialog.account details.other-editors .relay-path code", relay.string(), "has");
  computer.session().click(page.button("Cancel", ".dialog.account form.sign-in"));
  sign_in_ada(computer);

  computer.session().click(page.find("footer button.status-button", "ada · online", "has"));
  computer.session().click(page.button("Other editors", ".dialog.account .tabs"));
  const std::string shown_path =
      computer.session().script("return document.querySelector('.dialog.account .relay-path code').textContent;");
  EXPECT_EQ(shown_path, relay.string());
  computer.session().click(page.button("Copy path", ".dialog.account .relay-path"));
  page.find(".dialog.account .relay-path button", "Copied", "name");
  expect_clipboard(computer, relay.string());

  for (const char* editor : {"VodEvirur IDEs", "Zed", "VS Code", "Neovim"}) {
    SCOPED_TRACE(editor);
    computer.session().click(page.button(editor, ".dialog.account .editors .tabs"));
    page.find(".dialog.account .editors .tabs button[aria-current=true]", editor, "has");
    const std::string snippet =
        computer.session().script("return document.querySelector('.dialog.account .snippet pre').textContent;");
    EXPECT_NE(snippet.find(relay.string()), std::string::npos) << snippet;
    computer.session().click(page.button("Copy", ".dialog.account .snippet"));
    page.find(".dialog.account .snippet button", "Copied", "name");
    expect_clipboard(computer, snippet);
  }
}

}  // namespace
}  // namespace quorvell
