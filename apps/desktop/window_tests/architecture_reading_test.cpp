// The read-ahead of a stream's code facts in the real window under Xvfb: the
// window asks for it by itself once a stream with a commit is selected, the
// page's polling sees the reading's progress, the readings store keeps the
// facts of every source blob of both ends, a restart reads none of them from
// git again, a store of other readers starts afresh but keeps its measured
// rows, and a store that cannot be opened keeps nothing and says nothing.
// The test only runs git in the checkout and works the window; the store is
// read with the sqlite3 program once the program has stopped.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "architecture_window.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;
using testing::children_of;

using ArchitectureReading = ArchitectureWindow;

// A map of no lines and no functions, as coverage measured elsewhere.
constexpr const char* kCoverage = "a2656c696e6573a06966756e6374696f6e73a0";

TEST_F(ArchitectureReading, ReadsBothEndsAheadOnceAndKeepsTheirFactsAcrossRestarts) {
  find("nav.stream-lists", "", "any");
  poll_progress();
  // Each blob batch and tree listing of the reading waits until the page has
  // asked for the progress meanwhile, so what the page hears does not hang on
  // how fast the reading runs.
  hold_readings(true);
  const std::size_t start = logged();
  const Ends ends = work_on_a_stream("Read the code");
  wait_for_reading(ends, start);
  hold_readings(false);

  const auto after = sources_of(ends.after);
  const auto before = sources_of(ends.before);
  std::set<std::string> expected;
  for (const auto* end : {&after, &before}) {
    for (const auto& [path, blob] : *end) expected.insert(blob);
  }
  ASSERT_GT(after.size(), 100u);
  ASSERT_TRUE(after.contains("agent/noted.py"));

  // Steps "build files" and "sources" of the after end, then of the before
  // end; `done` within `total`, never falling while the step stays, and reaching it;
  // `overall` never going back; and nothing read at the end.
  const json marks = progress_marks();
  EXPECT_TRUE(marks["failed"].is_null()) << marks["failed"];
  const auto heard = heard_of(marks);
  ASSERT_FALSE(heard.empty());
  EXPECT_FALSE(heard.back().has_value()) << "the last answer was not null";
  // Until an end reports, the board shows what it had when the end was set:
  // nothing for the first, the finished "names" of the after end for the second.
  auto carried = [&](const Heard& one) {
    if (one.end == "after") return one.step.empty() && one.done == 0 && one.total == 0;
    return one.step == "names" && one.done == one.total;
  };
  // Each end's steps come in this order.
  const std::map<std::string, int> order{{"build files", 0}, {"sources", 1}, {"names", 2}, {"findings", 3}};
  std::optional<Heard> last, own;
  std::map<std::string, int> reports;
  bool reached = false;
  for (const auto& one : heard) {
    if (!one) continue;
    if (last) {
      EXPECT_GE(one->overall, last->overall) << "overall went back";
      EXPECT_FALSE(last->end == "before" && one->end == "after") << "the after end came back after the before end";
    }
    last = one;
    reached = reached || (one->total > 0 && one->done == one->total);
    if (!reports.contains(one->end) && carried(*one)) continue;
    ++reports[one->end];
    EXPECT_LE(one->done, one->total);
    ASSERT_TRUE(order.contains(one->step)) << one->step;
    if (own && own->end == one->end) {
      EXPECT_GE(order.at(one->step), order.at(own->step)) << one->step << " after " << own->step;
    }
    const std::size_t sources = one->end == "after" ? after.size() : before.size();
    if (one->step == "build files") {
      EXPECT_GT(one->total, 0u);
    }
    if (one->step == "sources") {
      EXPECT_EQ(one->total, sources);
    }
    // The files that take part in linking are sources, less those whose module is of another language.
    if (one->step == "names") {
      EXPECT_GT(one->total, 0u);
      EXPECT_LE(one->total, sources);
    }
    if (own && own->end == one->end && own->step == one->step) {
      EXPECT_GE(one->done, own->done) << "done fell";
      EXPECT_EQ(one->total, own->total) << "the total changed within a step";
    }
    own = one;
  }
  EXPECT_GT(reports["after"], 0) << marks.dump();
  EXPECT_GT(reports["before"], 0) << marks.dump();
  EXPECT_TRUE(reached) << marks.dump();
  std::cout << "The page heard " << heard.size() << " answers of " << marks["asked"] << " asked; "
            << reports["after"] << " reports of the after end, " << reports["before"] << " of the before end\n";

  // The reading asked git for every source blob's text, and for nothing vendored.
  std::string asked = texts_asked(start);
  for (const std::string& blob : expected) EXPECT_NE(asked.find(blob), std::string::npos) << blob << " never read";
  int left_out = 0;
  for (const auto& [path, blob] : files_of(ends.after)) {
    if (!path.starts_with("vendor/") && !path.starts_with("web/node_modules/")) continue;
    ++left_out;
    EXPECT_EQ(asked.find(blob), std::string::npos) << path << " was read";
  }
  EXPECT_GT(left_out, 0);

  stop_program();
  ASSERT_TRUE(children_of(driver_->pid()).empty()) << "the program is still running";
  const auto tag = query("SELECT version FROM readers");
  ASSERT_EQ(tag.size(), 1u);
  EXPECT_FALSE(tag.front().empty());
  EXPECT_EQ(stored_blobs(), expected);
  const auto rows = query("SELECT blob, hex(facts) FROM readings ORDER BY blob");
  check_rows();
  // The readers fill every kind of record, not the function measures alone.
  const auto filled = fields_filled();
  for (const char* field : {"types", "additions", "imports", "uses", "reached", "bindings", "calls", "arities",
                            "through", "values", "test_files", "loose_names", "functions"}) {
    EXPECT_TRUE(filled.contains(field)) << "no stored row has " << field;
  }

  // Started again, the same stream selected again: the facts come from the
  // store alone. Python and Go files are read again, but only as build files:
  // the module graph, which lives in memory, takes their packages' imports from them.
  std::set<std::string> stored_only;
  for (const auto* end : {&after, &before}) {
    for (const auto& [path, blob] : *end) {
      if (!path.ends_with(".py") && !path.ends_with(".go")) stored_only.insert(blob);
    }
  }
  const std::size_t restarted = logged();
  start_program();
  poll_progress();
  show("Read the code");
  wait_for_reading(ends, restarted);
  for (const GitRun& run : program_runs(restarted)) {
    if (!run.has("cat-file")) continue;
    std::string named = input_of(run);
    for (const std::string& arg : run.args) named += " " + arg;
    for (const std::string& blob : stored_only) {
      EXPECT_EQ(named.find(blob), std::string::npos) << "git read " << blob << " again";
    }
  }
  stop_program();
  EXPECT_EQ(query("SELECT blob, hex(facts) FROM readings ORDER BY blob"), rows) << "the restart stored rows anew";
  EXPECT_EQ(query("SELECT version FROM readers"), tag);

  // A store left by other readers (the tag of the build whose readers gave
  // only the function measures), with coverage measured meanwhile.
  const std::string measured = *expected.begin();
  query("UPDATE readers SET version = 'functions-only-1'");
  query("INSERT INTO measured (blob, path, at, coverage) VALUES ('" + measured + "', 'python/lib/x.py', 1700000000000, x'" +
        kCoverage + "')");
  const std::size_t reset = logged();
  start_program();
  poll_progress();
  show("Read the code");
  wait_for_reading(ends, reset);
  // Its facts were gone: every source blob was read from git again.
  asked = texts_asked(reset);
  for (const std::string& blob : expected) EXPECT_NE(asked.find(blob), std::string::npos) << blob << " not read again";
  stop_program();
  EXPECT_EQ(query("SELECT version FROM readers"), tag);
  EXPECT_EQ(query("SELECT blob, path, at, lower(hex(coverage)) FROM measured"),
            std::vector<std::string>{measured + "|python/lib/x.py|1700000000000|" + kCoverage});
  EXPECT_EQ(stored_blobs(), expected);
}

// However many readings of the checkout wait, the window's git answers do not
// wait behind them: the readings have a pool of their own.
TEST_F(ArchitectureReading, ReadingsThatWaitLeaveTheWindowsGitAnswersTheirWorkers) {
  find("nav.stream-lists", "", "any");
  const json opened = page().call("open_workspace", {{"path", world_.repo.string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  hold_readings(true);
  // More readings than the window has workers for all its blocking work, asked
  // without waiting for their answers.
  constexpr int kReadings = 48;
  session_->script(R"(
    const [workspace, count] = arguments;
    const marks = (window.__qvReadings = {answered: 0});
    const handler = window.webkit.messageHandlers.quorvell;
    for (let i = 0; i < count; ++i) {
      handler.postMessage(JSON.stringify({command: "checkout_architecture", args: {workspace}}))
        .then(() => { marks.answered++; }, () => { marks.answered++; });
    }
  )", json::array({world_.repo.string(), kReadings}));
  auto answered = [&] { return session_->script("return window.__qvReadings.answered;").get<int>(); };
  // The first reading's git waits for the test; the others wait for it.
  for (auto until = std::chrono::steady_clock::now() + kRead; fs::is_empty(gitlog() / "held");) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no reading began";
    std::this_thread::sleep_for(50ms);
  }

  const json status = page().call("workspace_status", {{"workspace", world_.repo.string()}});
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["branch"], "main");
  EXPECT_EQ(answered(), 0) << "the readings were held while the status was asked";

  hold_readings(false);
  for (auto until = std::chrono::steady_clock::now() + kRead; answered() < kReadings;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the readings never all answered";
    for (const auto& entry : fs::directory_iterator(gitlog() / "held")) {
      write_file(gitlog() / "go" / entry.path().filename(), "");
    }
    std::this_thread::sleep_for(50ms);
  }
}

class ArchitectureStoreInTheWay : public ArchitectureWindow {
 protected:
  void before_start() override {
    ArchitectureWindow::before_start();
    fs::create_directories(store_file());
  }
};

TEST_F(ArchitectureStoreInTheWay, ReadsKeepsNothingAndReportsNothing) {
  find("nav.stream-lists", "", "any");
  poll_progress();
  const std::size_t start = logged();
  const Ends ends = work_on_a_stream("Read without a store");
  wait_for_reading(ends, start);

  const std::string asked = texts_asked(start);
  for (const auto& [path, blob] : sources_of(ends.after)) EXPECT_NE(asked.find(blob), std::string::npos) << path;
  EXPECT_EQ(count("[role=alert]"), 0) << "the window reported a problem";
  ASSERT_FALSE(children_of(driver_->pid()).empty()) << "the program is gone";

  stop_program();
  EXPECT_TRUE(fs::is_directory(store_file()));
  EXPECT_TRUE(fs::is_empty(store_file()));
  EXPECT_FALSE(fs::exists(data_ / "crash.log"));
}

}  // namespace
}  // namespace quorvell
