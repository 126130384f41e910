// A damaged store in the real program: damage it can start with is named once
// in the window's error bar and left as it is; a store that cannot open, or
// a data folder of another user's, is said in a dialog over no window, whose
// button opens the data folder with the desktop's opener, and the program then
// ends with its error status and changes nothing of the store.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "failure_dialog.hpp"
#include "program_window.hpp"
#include "stopped_store.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/file_modes.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The store's file and its journal's companions, as they are in the folder.
std::set<std::string> store_files(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("quorvell.sqlite3")) names.insert(name);
  }
  return names;
}

void run_sql(const fs::path& store, const std::string& sql) {
  auto connection = qv_store::open_file(store);
  ASSERT_TRUE(connection) << connection.error().text();
  auto done = connection->execute_batch(sql);
  ASSERT_TRUE(done) << done.error().text();
}

// A store with one stream and a prompt recorded on this computer; the stream's id.
std::string store_with_a_prompt(const fs::path& store) {
  qv_client_core::Engine engine(qv_testing::open_store(store), "me", std::nullopt, {});
  auto made = engine.new_stream("Damaged", std::nullopt, std::nullopt, std::nullopt, 1000);
  if (!made) throw std::runtime_error(made.error().text());
  qv_model::Prompt prompt{.turn_id = "t1", .text = "the user's own words"};
  if (auto recorded = engine.record(made->id, prompt, qv_model::TxnId::new_(), 2000); !recorded) {
    throw std::runtime_error(recorded.error().text());
  }
  return made->id;
}

// The event's row as it stands, and whether a payload row holds its payload;
// what the write-ahead log a stopped program left holds counts too.
std::string event_row(const fs::path& store, const qv_model::Hash32& event) {
  auto connection = qv_store::Connection::open("file://" + store.string() + "?mode=ro", qv_store::sqlite::kReadOnlyFlags,
                                               qv_store::sqlite::kBusyTimeout);
  if (!connection) return "(error) " + connection.error().text();
  auto row = connection->prepare("SELECT hex(header) || (SELECT count(*) FROM payloads WHERE hash = payload_hash) FROM events "
                                 "WHERE id = x'" + event.to_hex() + "'");
  if (!row || !row->step().value_or(false)) return "(none)";
  return std::string(row->column_text(0));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The program's window over a data folder that each case prepares itself.
class DamagedStore : public testing::ProgramWindow {
 protected:
  void SetUp() override {
    data_ = world_.home.path() / "data";
    testing::use_folders(world_.home.path(), data_);
  }

  static constexpr const char* kErrorBar = "main > .error[role=\"alert\"]";
  qv_model::Hash32 prompt_;  // the id of the prompt whose payload is gone
};

TEST_F(DamagedStore, DamageItCanStartWithIsNamedOnceAndLeftAsItIs) {
  struct Case {
    std::string name;
    // Damages the store in the data folder, made by the program or not; what the error bar is to say.
    std::function<std::string(const fs::path& data)> damage;
    // What must hold of the data folder once the program has ended.
    std::function<void(const fs::path& data)> left;
  };
  std::string damaged;  // the prompt's row once damaged
  const Case cases[] = {
      {"a prompt's payload row deleted",
       [&](const fs::path& data) {
         // The user's prompt and the agent's answer, recorded by the program itself.
         open_window();
         open_checkout_and_start("Damaged");
         ask("the user's own words", 1);
         stop_program();
         const auto log = testing::stopped_log(data, "Damaged");
         const auto prompts = log.ordered_of(qv_model::KnownKind::prompt);
         if (prompts.size() != 1) throw std::runtime_error("the program recorded no prompt");
         prompt_ = prompts.front()->id();
         const fs::path store = data / "quorvell.sqlite3";
         run_sql(store, "DELETE FROM payloads WHERE hash = x'" + prompts.front()->header().payload_hash.to_hex() + "'");
         damaged = event_row(store, prompt_);
         return "stream " + log.stream().to_string() +
                " is missing the content of 1 event recorded on this computer (prompt); it is shown without it";
       },
       [&](const fs::path& data) {
         EXPECT_EQ(event_row(data / "quorvell.sqlite3", prompt_), damaged) << "the prompt stays as it was, without its payload";
       }},
      {"a store of no bytes",
       [](const fs::path& data) {
         std::ofstream(data / "quorvell.sqlite3");
         return "the store was empty: " + (data / "quorvell.sqlite3").string() + " held nothing and is kept as " +
                (data / "quorvell.sqlite3.empty").string() + "; Quorvell starts with no streams";
       },
       [](const fs::path& data) {
         ASSERT_TRUE(fs::exists(data / "quorvell.sqlite3.empty"));
         EXPECT_EQ(fs::file_size(data / "quorvell.sqlite3.empty"), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    const std::string problem = c.damage(data_);
    ASSERT_NO_FATAL_FAILURE(open_window());
    const std::string bar = find(kErrorBar, problem, "has");
    const std::string shown = session_->command("GET", "/element/" + bar + "/text").get<std::string>();
    EXPECT_EQ(occurrences(shown, problem), 1u) << shown;
    stop_program();
    c.left(data_);
  }
}

// Runs the program on a store that does not open, with the dialog answered
// by the button named `button`. The program under automation clicks it once
// the dialog is on the display.
class StoreThatCannotOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.path() / "data";
    testing::use_folders(home_.path(), data_);
    // The desktop's opener, standing in: it writes what it was asked to open, all at once.
    fs::create_directories(bin_);
    // It lets go of the program's output at once: the test reads that to its end.
    std::ofstream(bin_ / "xdg-open")
        << "#!/bin/sh\nexec >/dev/null 2>&1\nprintf '%s\\n' \"$@\" > \"$0.args.new\" && mv \"$0.args.new\" \"$0.args\"\n";
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }

  qv_git::process::Output run_program(const std::string& button) {
    qv_testing::write_file(answers_, button + "\n");
    qv_git::process::Command command{.program = qv_testing::build::program, .args = {"--automation"}};
    command.set_env("PATH", bin_.string() + ":" + ::getenv("PATH"));
    command.set_env("QUORVELL_DIALOG_ANSWERS", answers_.string());
    // No login shell is read, which would hold the program's output open after it ends.
    command.set_env("QUORVELL_LOGIN_SHELL", "off");
    command.new_process_group = true;
    auto child = qv_git::process::spawn(command);
    if (!child) throw std::runtime_error("the program did not start");
    // One that opened its window instead never ends by itself: it is ended,
    // and the case fails on its status rather than waiting for ever.
    std::promise<void> ended;
    std::jthread guard([&child, ended = ended.get_future()] {
      if (ended.wait_for(120s) == std::future_status::timeout) ::kill(-child->pid(), SIGTERM);
    });
    auto done = qv_git::process::complete(*child);
    ended.set_value();
    if (!done) throw std::runtime_error("the program's output was not read");
    return std::move(*done);
  }

  // What the stand-in opener was asked to open; waits for it to have written,
  // as it runs on after the program has ended.
  std::string opened() {
    const fs::path args = bin_ / "xdg-open.args";
    for (auto until = std::chrono::steady_clock::now() + 30s; !fs::exists(args) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    return bytes_of(args);
  }

  qv_testing::TempDir home_;
  fs::path data_;
  fs::path bin_ = home_.path() / "bin";
  fs::path answers_ = home_.path() / "dialog-answers";
};

TEST_F(StoreThatCannotOpen, SaysWhyInADialogWhoseButtonOpensTheDataFolderAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& store)> damage;
    std::string reason;  // after "Quorvell failed to start: "; "{store}" stands for the store's path
    std::string button;
    bool opens;
  };
  const Case cases[] = {
      {"cut in half", [](const fs::path& store) { fs::resize_file(store, fs::file_size(store) / 2); },
       "cannot open {store}: database: database disk image is malformed", "Open the data folder", true},
      {"zeroed",
       [](const fs::path& store) {
         const std::string zeros(fs::file_size(store), '\0');
         std::ofstream(store, std::ios::binary) << zeros;
       },
       "cannot open {store}: database: file is not a database", "Close", false},
      {"replaced by another program's database",
       [](const fs::path& store) {
         fs::remove(store);
         run_sql(store, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');");
       },
       "cannot open {store}: the file is another program's database", "Open the data folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::remove(bin_ / "xdg-open.args");
    const fs::path store = data_ / "quorvell.sqlite3";
    store_with_a_prompt(store);
    c.damage(store);
    const std::string bytes = bytes_of(store);
    const std::set<std::string> files = store_files(data_);
    std::string reason = "Quorvell failed to start: " + c.reason;
    reason.replace(reason.find("{store}"), 7, store.string());

    auto done = run_program(c.button);
    EXPECT_EQ(done.status.code, 101) << std::string(done.err.begin(), done.err.end());
    const std::string said(done.err.begin(), done.err.end());
    EXPECT_NE(said.find(reason), std::string::npos) << said;
    EXPECT_NE(bytes_of(data_ / "crash.log").find(reason), std::string::npos);
    EXPECT_EQ(qv_testing::mode_of(data_ / "crash.log"), 0600u) << "it may quote what the user wrote";
    if (c.opens) {
      EXPECT_EQ(opened(), data_.string() + "\n");
    } else {
      EXPECT_FALSE(fs::exists(bin_ / "xdg-open.args")) << "closing the dialog opens nothing";
    }
    EXPECT_TRUE(bytes_of(store) == bytes) << "the store changed";
    EXPECT_EQ(store_files(data_), files);
  }
}

// A data folder another user owns, as one they made in /tmp for all to
// write: they could read every prompt kept there, or plant a store. The
// program says why in its dialog and ends, and makes, changes and keeps
// nothing there, not even its crash log.
TEST_F(StoreThatCannotOpen, ADataFolderOfAnotherUsersIsRefusedAndNothingIsWrittenThere) {
  if (!qv_testing::can_give_away()) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms(01777));
  ASSERT_TRUE(qv_testing::give_to_another_user(data_));
  auto done = run_program("Close");
  const std::string said(done.err.begin(), done.err.end());
  EXPECT_EQ(done.status.code, 101) << said;
  EXPECT_NE(said.find("Quorvell failed to start: the data folder " + data_.string() +
                      " belongs to another user (uid 65534), who could read and change what Quorvell keeps there; "
                      "Quorvell keeps its data only in a folder of its user's own"),
            std::string::npos)
      << said;
  EXPECT_TRUE(fs::is_empty(data_)) << "nothing made there";
  EXPECT_EQ(qv_testing::mode_of(data_), 01777u) << "nor changed";
}

// What the message dialog on the screen says: its heading and the text below it.
struct Shown {
  std::string heading;
  std::string text;
};

TEST_F(StoreThatCannotOpen, TheDialogSaysWhyAndWhereTheDataFolderAndTheStoreAre) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  qv_testing::write_file(answers_, std::string(failure_dialog::kClose) + "\n");
  const fs::path store = data_ / "quorvell.sqlite3";
  const std::string reason = "cannot open " + store.string() + ": database: file is not a database";
  // Read from the dialog itself once it shows, before its answer, which waits
  // for it to be mapped, closes it.
  Shown shown;
  guint reading = g_idle_add(+[](gpointer into) -> gboolean {
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* each = windows; each && !found; each = each->next) {
      if (!GTK_IS_MESSAGE_DIALOG(each->data) || !gtk_widget_get_visible(GTK_WIDGET(each->data))) continue;
      gchar* heading = nullptr;
      gchar* text = nullptr;
      g_object_get(each->data, "text", &heading, "secondary-text", &text, nullptr);
      *static_cast<Shown*>(into) = {heading ? heading : "", text ? text : ""};
      g_free(heading);
      g_free(text);
      found = true;
    }
    g_list_free(windows);
    return found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, &shown);
  failure_dialog::show(reason, data_, store, answers_);
  if (shown.heading.empty()) g_source_remove(reading);
  EXPECT_EQ(shown.heading, "Quorvell failed to start");
  EXPECT_EQ(shown.text, reason + "\n\nData folder: " + data_.string() + "\nStore: " + store.string() +
                            "\n\nThe store is left as it is.");
  EXPECT_FALSE(fs::exists(bin_ / "xdg-open.args")) << "closing the dialog opens nothing";
}

}  // namespace
}  // namespace quorvell
