// What a stream's change does to the architecture, in the real window under
// Xvfb: the scripted agent's turns make a crate depend on one that depends on
// it, make two crates' code use others they do not declare, and take away a
// crate's only use of a declared one; the author commits each step. The
// page's own architecture commands then answer the module view, the judged
// code, a crate's inside and files at both ends, and the checkout's head. The
// test only writes prompts, runs git in the checkout and calls the commands
// as the page does; what it expects is the crates' own story.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harbour_stream.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/harbour_workspace.hpp"
#include "qv_testing/npm_workspace.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;
namespace harbour = qv_testing::harbour_workspace;

std::string id_of(const std::string& folder) { return "cargo:" + folder; }

class ArchitectureChange : public HarbourStream {
 protected:
  void make_corpus() override {
    harbour::history(world_.repo, "main", 3000);
  }

  // The answer of a command that must succeed.
  json ok(const std::string& command, const json& args) {
    const json answer = call(command, args);
    if (!answer.contains("ok")) {
      ADD_FAILURE() << command << " " << args.dump() << ": " << answer.dump();
      return json();
    }
    return answer["ok"];
  }

  // The answer as the program wrote it, its keys in their order.
  nlohmann::ordered_json ordered(const std::string& command, const json& args) {
    static constexpr const char* kRaw = R"(
      const [command, args, done] = arguments;
      window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command, args}))
        .then((reply) => done(reply), (error) => done(JSON.stringify({error: String(error)})));
    )";
    const json reply =
        session_->command("POST", "/execute/async", json{{"script", kRaw}, {"args", json::array({command, args})}});
    auto parsed = nlohmann::ordered_json::parse(reply.get<std::string>());
    if (!parsed.contains("ok")) ADD_FAILURE() << command << ": " << parsed.dump();
    return parsed["ok"];
  }
};

const json* find_by(const json& list, const std::string& key, const std::string& value) {
  for (const auto& item : list) {
    if (item.contains(key) && item[key] == value) return &item;
  }
  return nullptr;
}

const json* edge(const json& view, const std::string& from, const std::string& to) {
  for (const auto& one : view["edges"]) {
    if (one["from"] == id_of(from) && one["to"] == id_of(to)) return &one;
  }
  return nullptr;
}

// "status: message" of the findings of one kind, in their order.
std::vector<std::string> said(const json& view, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& finding : view["findings"]) {
    if (finding["kind"] == kind) out.push_back(finding["status"].get<std::string>() + ": " + finding["message"].get<std::string>());
  }
  return out;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(ArchitectureChange, TheViewsOfTheChangeAndOfTheHeadSayWhatTheTurnsDid) {
  find("nav.stream-lists", "", "any");
  poll_progress();
  open_checkout_and_start(kTitle);
  int step = 0;
  std::size_t last_step = 0;
  for (const auto& files : harbour::steps()) {
    last_step = logged();
    make_step(files, "Step " + std::to_string(++step));
  }
  const std::string stream = stream_id();
  wait_for_commits(stream);
  const json branch = {{"stream", stream}, {"scope", "branch"}};

  // The window reads the branch ahead once its last commit is recorded; the
  // commands then find the trees' graphs, code and judgements kept.
  const std::string tree = git(world_.repo, {"rev-parse", "HEAD^{tree}"});
  wait_for_reading(std::vector<std::string>{tree}, last_step);
  const std::size_t read_ahead = logged();
  (void)ok("stream_architecture", branch);
  (void)ok("stream_architecture_code", branch);
  for (const GitRun& run : program_runs(read_ahead)) {
    std::string args;
    for (const auto& arg : run.args) args += " " + arg;
    EXPECT_FALSE(run.has("ls-tree") || run.has("--batch") || run.has("--batch-check")) << "read again:" << args;
    EXPECT_EQ(listed_tree(run), std::nullopt) << "listed again through a reader:" << args;
    EXPECT_EQ(blobs_asked(run), std::set<std::string>{}) << "read again through a reader:" << args;
  }

  // The module view of the branch, keys in the records' order.
  const auto written = ordered("stream_architecture", branch);
  const json view = json::parse(written.dump());
  EXPECT_EQ(keys_of(written), (std::vector<std::string>{"modules", "edges", "findings", "summary", "repositories"}));
  std::map<std::string, std::string> changes;
  for (const auto& module : view["modules"]) changes[module["name"]] = module["change"];
  EXPECT_EQ(changes, (std::map<std::string, std::string>{
                         {"beacon", "same"}, {"cli", "same"}, {"harbour", "changed"}, {"ledger", "changed"}, {"store", "changed"}}));
  const auto written_module = written["modules"][1];
  ASSERT_EQ(written_module["name"], "harbour");
  EXPECT_EQ(keys_of(written_module),
            (std::vector<std::string>{"id", "name", "kind", "ecosystem", "dir", "change", "level", "before", "after"}));
  const json* added = edge(view, "domain/harbour", "apps/cli");
  ASSERT_NE(added, nullptr) << view.dump();
  EXPECT_EQ((*added)["change"], "added");
  EXPECT_EQ((*added)["cycle"], true);
  EXPECT_EQ((*added)["at"]["path"], "domain/harbour/Cargo.toml");
  EXPECT_EQ((*edge(view, "apps/cli", "domain/harbour"))["cycle"], true);
  EXPECT_EQ(said(view, "cycle"), std::vector<std::string>{"new: cli and harbour depend on each other"});
  EXPECT_EQ(said(view, "against-layers"),
            std::vector<std::string>{"new: harbour (domain) depends on cli (apps), a layer above it"});
  // A module finding has no nodes; "at" and "fix" only where it has them.
  ASSERT_EQ(written["findings"].size(), 2u);
  EXPECT_EQ(keys_of(written["findings"][0]), (std::vector<std::string>{"kind", "status", "modules", "message"}));
  EXPECT_EQ(keys_of(written["findings"][1]),
            (std::vector<std::string>{"kind", "status", "modules", "message", "at", "fix"}));
  EXPECT_EQ(view["summary"]["after"]["cycles"], 1);
  EXPECT_EQ(view["summary"]["edgesAdded"], 1);
  EXPECT_EQ(view["summary"]["modulesChanged"], 3);
  EXPECT_EQ(view["summary"]["newFindings"], 2);
  EXPECT_EQ(view["repositories"], json::array());

  // The judged code of the branch.
  const auto written_code = ordered("stream_architecture_code", branch);
  const json code = json::parse(written_code.dump());
  EXPECT_EQ(keys_of(written_code), (std::vector<std::string>{"modules", "findings", "undeclared", "typesBefore", "typesAfter",
                                                     "newFindings", "hotspots"}));
  std::vector<std::string> undeclared;
  for (const auto& use : code["undeclared"]) {
    undeclared.push_back(use["from"].get<std::string>() + " > " + use["to"].get<std::string>() + " in " +
                         use["at"]["path"].get<std::string>());
  }
  EXPECT_EQ(undeclared, (std::vector<std::string>{"cargo:domain/ledger > cargo:infra/beacon in domain/ledger/src/lib.rs",
                                                  "cargo:infra/store > cargo:domain/ledger in infra/store/src/lib.rs"}));
  EXPECT_EQ(said(code, "unused-dependency"),
            (std::vector<std::string>{
                "new: harbour declares cli, and its code names nothing of it",
                "new: harbour declares store, and its code names nothing of it; it reaches store through cli anyway"}));
  EXPECT_EQ(said(code, "cycle-through-code"),
            std::vector<std::string>{"new: ledger, store depend on each other through code their build files do not "
                                     "declare: store uses ledger (1 use)"});
  EXPECT_EQ(code["typesBefore"], 4);
  EXPECT_EQ(code["typesAfter"], 4);
  EXPECT_EQ(code["newFindings"], 3);
  // The history's hot spots, the most changed and most complex file first,
  // and the two crates that change together though neither uses the other.
  ASSERT_FALSE(code["hotspots"].empty());
  EXPECT_LE(code["hotspots"].size(), 10u);
  EXPECT_EQ(code["hotspots"][0]["path"], "domain/ledger/src/lib.rs");
  const auto together = said(code, "changes-together");
  ASSERT_EQ(together.size(), 1u) << code.dump();
  EXPECT_TRUE(together[0].starts_with("kept: infra/beacon/src/lib.rs and infra/store/src/lib.rs changed together in "))
      << together[0];
  EXPECT_TRUE(together[0].ends_with(" commits, though beacon and store do not depend on each other")) << together[0];

  // The inside of the crate whose only use of store went.
  const json inside = ok("stream_architecture_inside", {{"stream", stream}, {"scope", "branch"}, {"module", id_of("domain/harbour")}});
  const json* dock = find_by(inside["modules"], "name", "Dock");
  ASSERT_NE(dock, nullptr) << inside.dump();
  EXPECT_EQ((*dock)["change"], "changed");
  const json* stack = find_by((*dock)["code"]["members"], "name", "stack");
  ASSERT_NE(stack, nullptr) << dock->dump();
  EXPECT_EQ((*stack)["change"], "removed");
  bool store_use_removed = false;
  for (const auto& use : inside["edges"]) store_use_removed = store_use_removed || (use["to"] == id_of("infra/store") && use["change"] == "removed");
  EXPECT_TRUE(store_use_removed) << inside["edges"].dump();

  // The author links notes four repositories deep: the view lists the three
  // it reads, and files are found down to three levels.
  harbour::nest(world_.repo, world_.home.path() / "nested");
  ++commits_;
  wait_for_commits(stream);
  EXPECT_EQ(ok("stream_architecture", branch)["repositories"],
            json::array({"extern/outer", "extern/outer/middle", "extern/outer/middle/inner"}));
  // Files at both ends, through the submodules down to three levels.
  auto file = [&](const std::string& path, bool before) {
    return ok("stream_architecture_file", {{"stream", stream}, {"scope", "branch"}, {"path", path}, {"before", before}});
  };
  EXPECT_EQ(file("domain/harbour/Cargo.toml", true), harbour::files().at("domain/harbour/Cargo.toml"));
  EXPECT_EQ(file("domain/harbour/Cargo.toml", false), harbour::steps()[0].at("domain/harbour/Cargo.toml"));
  EXPECT_EQ(file(harbour::kThreeDown, false), "notes of inner\n");
  EXPECT_EQ(file(harbour::kFourDown, false), nullptr);
  EXPECT_EQ(file("../Cargo.toml", false), nullptr);

  // The checkout's head is the branch's end: nothing changes there, and every finding stays.
  const json head = ok("checkout_architecture", {{"workspace", world_.repo.string()}});
  for (const auto& module : head["modules"]) EXPECT_EQ(module["change"], "same") << module.dump();
  for (const auto& one : head["edges"]) EXPECT_EQ(one["change"], "same") << one.dump();
  EXPECT_EQ(said(head, "cycle"), std::vector<std::string>{"kept: cli and harbour depend on each other"});
  const json head_code = ok("checkout_architecture_code", {{"workspace", world_.repo.string()}});
  ASSERT_FALSE(head_code["findings"].empty());
  for (const auto& finding : head_code["findings"]) EXPECT_EQ(finding["status"], "kept") << finding.dump();
  EXPECT_EQ(head_code["newFindings"], 0);
  EXPECT_EQ(ok("checkout_architecture_file", {{"workspace", world_.repo.string()}, {"path", harbour::kThreeDown}}),
            "notes of inner\n");

  // A later turn undoes the cycle: its own change resolves it.
  make_step(harbour::undo_cycle(), "Undo the cycle");
  wait_for_commits(stream);
  const std::string turn = session_->script(
      "const all = document.querySelectorAll('.entry[data-turn]'); return all[all.length - 1].dataset.turn;");
  const json undone = ok("stream_architecture", {{"stream", stream}, {"turn", turn}});
  EXPECT_EQ(said(undone, "cycle"), std::vector<std::string>{"resolved: cli and harbour no longer depend on each other"});
  EXPECT_EQ(said(undone, "against-layers"),
            std::vector<std::string>{"resolved: harbour (domain) depends on cli (apps), a layer above it"});
  EXPECT_EQ(undone["summary"]["newFindings"], 0);
  EXPECT_TRUE(said(ok("stream_architecture", branch), "cycle").empty());

  // An opened repository without commits, and a folder no project has.
  const fs::path fresh = world_.home.path() / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  ok("open_workspace", {{"path", fresh.string()}});
  const json empty = ok("checkout_architecture", {{"workspace", fresh.string()}});
  EXPECT_TRUE(empty["modules"].empty() && empty["edges"].empty() && empty["findings"].empty());
  EXPECT_EQ(ok("checkout_architecture_file", {{"workspace", fresh.string()}, {"path", "README.md"}}), nullptr);
  const fs::path plain = world_.home.path() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(call("checkout_architecture", {{"workspace", plain.string()}}),
            json({{"error", plain.string() + " is not a checkout of a project this program knows; open it first"}}));
  EXPECT_EQ(call("stream_architecture", {{"stream", "no-such-stream"}}),
            json({{"error", "unknown stream no-such-stream"}}));
}

// A large workspace read ahead gently, and a small checkout beside it.
class ArchitectureGivesWay : public ArchitectureChange {
 protected:
  void make_corpus() override {
    qv_testing::npm_workspace::make(world_.repo, qv_testing::build::corpora, qv_testing::npm_workspace::kPrivateRoot);
    write_file(world_.repo / "packages/stream/index.js", "export const one = 1;\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "An npm workspace of rxjs, three and packages of our own"});
    small_ = world_.home.path() / "harbour";
    fs::create_directories(small_);
    git(small_, {"init", "-q", "-b", "main"});
    write_file(small_ / "README.md", "harbour\n");
    git(small_, {"add", "-A"});
    git(small_, {"commit", "-q", "-m", "start"});
    harbour::history(small_, "main", 200);
  }

  // The progress the page heard last, none while nothing is read.
  std::optional<Heard> heard_last() {
    const json marks = progress_marks();
    if (marks.is_null() || marks["last"].is_null()) return std::nullopt;
    const auto reply = json::parse(marks["last"]["reply"].get<std::string>());
    if (!reply.contains("ok") || reply["ok"].is_null()) return std::nullopt;
    const auto& ok = reply["ok"];
    return Heard{ok["step"].get<std::string>(), ok["end"].get<std::string>(), ok["done"].get<std::uint64_t>(),
                 ok["total"].get<std::uint64_t>(), ok["overall"].get<double>()};
  }

  fs::path small_;
};

TEST_F(ArchitectureGivesWay, ACommandForAnotherCheckoutDoesNotWaitForTheTreeReadAhead) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  find("nav.stream-lists", "", "any");
  poll_progress();
  open_checkout_and_start(kTitle);
  // The other checkout is one the author opened too.
  ok("open_workspace", {{"path", small_.string()}});
  make_step({{"packages/stream/more.js", "export const two = 2;\n"}}, "More of the stream package");
  const auto committed = Clock::now();

  // The read-ahead reads the large after end's sources, gently.
  for (auto until = Clock::now() + 360s;;) {
    const auto last = heard_last();
    if (last && last->end == "after" && last->step == "sources" && last->done < last->total) break;
    if (Clock::now() >= until) throw std::runtime_error("the read-ahead never read the sources");
    std::this_thread::sleep_for(20ms);
  }
  const auto reading = Clock::now();
  const std::size_t heard_before = progress_marks()["seen"].size();

  // The stream list answers while the reading runs.
  auto asked = Clock::now();
  const json streams = call("list_streams");
  const auto listed = Clock::now() - asked;
  ASSERT_TRUE(streams.contains("ok")) << streams.dump();
  ASSERT_TRUE(heard_last().has_value()) << "the reading ended before the stream list answered";

  // A question about another checkout makes the read-ahead give way.
  asked = Clock::now();
  const json code = ok("checkout_architecture_code", {{"workspace", small_.string()}});
  const auto answered = Clock::now() - asked;
  EXPECT_EQ(code["typesAfter"], 4) << code.dump();
  // The large tree's names were never linked before the answer came: it did not wait for them.
  const json marks = progress_marks();
  const auto heard = heard_of(marks);
  for (std::size_t at = heard_before; at < heard.size(); ++at) {
    if (heard[at] && heard[at]->end == "after" && heard[at]->step == "names") {
      EXPECT_LT(heard[at]->done, heard[at]->total) << "the large after end was linked before the answer";
    }
  }

  // The read-ahead ends, and its stop is shown nowhere.
  for (auto until = Clock::now() + 360s; heard_last().has_value();) {
    if (Clock::now() >= until) throw std::runtime_error("the read-ahead never ended");
    std::this_thread::sleep_for(20ms);
  }
  const auto ended = Clock::now();
  EXPECT_EQ(count("[role=alert]"), 0);
  EXPECT_EQ(count("body", "reading ahead stopped"), 0);

  std::cout << "| what | seconds |\n|---|---|\n"
            << "| commit to the read-ahead reading sources | " << seconds(reading - committed) << " |\n"
            << "| list_streams while it reads | " << seconds(listed) << " |\n"
            << "| checkout_architecture_code of the small checkout while it reads | " << seconds(answered) << " |\n"
            << "| the answer to the read-ahead's end | " << seconds(ended - asked - answered) << " |\n";
}


// The same change as the author sees it: the diff viewer's Architecture and Code tabs.
using ArchitectureDiff = ArchitectureChange;

TEST_F(ArchitectureDiff, TheDiffViewerShowsTheChangesDependenciesFindingsAndCode) {
  find("nav.stream-lists", "", "any");
  open_checkout_and_start(kTitle);
  int step = 0;
  for (const auto& files : harbour::steps()) make_step(files, "Step " + std::to_string(++step));
  wait_for_commits(stream_id());
  // The diff's tabs follow the checkout's status: until the window has seen the
  // last commit leave the checkout clean, a "Not committed yet" tab may still go,
  // moving the Architecture tab from under the pointer.
  find(".checkout-picker .git-summary .clean", "", "any", kRead);
  const std::string shown_names = "return [...document.querySelectorAll('.arch-card')].map((el) => el.getAttribute('aria-label')).sort().join(',');";
  const std::string added_lines = "return [...document.querySelectorAll('.arch-svg path.arch-line.added')].map((el) => el.textContent).join('|');";

  until_fresh([&] { session_->click(button("All changes")); });
  find(".diff-panel .file-card", "", "any");
  // Hovering the tab reads the architecture: the Code tab, still shown, then
  // lists what the code does that the build files do not say, each at its place.
  session_->hover(find(".view-tabs button", "Architecture", "has"));
  find(".code-findings li", "ledger uses beacon without declaring it (1 use)", "has", kRead);
  find(".code-findings li", "domain/ledger/src/lib.rs:", "has");
  find(".code-findings li", "store uses ledger without declaring it (1 use)", "has");
  EXPECT_EQ(session_->script("return document.querySelector('.view-tabs button[aria-selected=true]').textContent;"), "Code");
  save_screenshot("arch-code.png");

  // "Diff": the dependency the change adds, in the cycle it closes.
  until_fresh([&] { session_->click(find(".view-tabs button", "Architecture", "has")); });
  find(".arch-view .arch-card", "", "any", kRead);
  EXPECT_EQ(session_->script(shown_names), "beacon,cli,harbour,ledger,store");
  find(".arch-ends button[aria-pressed=true]", "Diff", "has");
  find(".arch-counts", "+1 ", "has");
  const std::string added = session_->script(added_lines).get<std::string>();
  EXPECT_NE(added.find("harbour"), std::string::npos) << added;
  EXPECT_NE(added.find("cli"), std::string::npos) << added;
  EXPECT_GE(page().count(".arch-svg path.arch-line.added.cycle"), 1);
  save_screenshot("arch-diff.png");

  // "Next finding" walks the findings in their order, each with its message
  // and place: the module view's first, then the judged code's.
  const std::vector<std::pair<std::string, std::string>> walk{
      {"cli and harbour depend on each other", ""},
      {"harbour (domain) depends on cli (apps), a layer above it", "domain/harbour/Cargo.toml:7"},
      {"ledger, store depend on each other through code their build files do not declare: store uses ledger (1 use)", ""},
      {"harbour declares cli, and its code names nothing of it", "domain/harbour/Cargo.toml:7"},
      {"harbour declares store, and its code names nothing of it; it reaches store through cli anyway",
       "domain/harbour/Cargo.toml:9"},
      {"infra/beacon/src/lib.rs and infra/store/src/lib.rs changed together in ", "infra/beacon/src/lib.rs"},
  };
  find(".arch-findings h3", "Findings (" + std::to_string(walk.size()) + ")", "has");
  for (std::size_t at = 0; at < walk.size(); ++at) {
    until_fresh([&] { session_->click(button("Next finding")); });
    const auto& [message, place] = walk[at];
    find(".arch-current", std::to_string(at + 1) + " of " + std::to_string(walk.size()) + ": " + message, "has");
    if (!place.empty()) find(".arch-current code", place, "has");
    if (at == 0) { EXPECT_GE(page().count(".arch-card.marked"), 2); }
    if (at == 1) save_screenshot("arch-findings.png");
  }

  // "Before" draws the crates as they were, without the added dependency; "After" brings it back.
  until_fresh([&] { session_->click(find(".arch-ends button", "Before", "has")); });
  wait_for_count(".arch-svg path.arch-line.added", "", 0);
  find(".arch-ends button[aria-pressed=true]", "Before", "has");
  until_fresh([&] { session_->click(find(".arch-ends button", "After", "has")); });
  find(".arch-ends button[aria-pressed=true]", "After", "has");
  EXPECT_EQ(session_->script(shown_names), "beacon,cli,harbour,ledger,store");

  // "Layers" marks each layer; "Context" keeps the picked crate and those next to it.
  until_fresh([&] { session_->click(find(".arch-bar button", "Layers", "has")); });
  find(".arch-layer", "Layer 0", "has");
  // The driver clicks a card's shape: the group around it has no box of its own.
  until_fresh([&] { session_->click(find(".arch-card[aria-label=\"beacon\"] rect", "", "any")); });
  find(".arch-details h3", "beacon", "has");
  until_fresh([&] { session_->click(find(".arch-bar button", "Context", "has")); });
  find(".arch-bar button[aria-pressed=true]", "Context", "has");
  for (auto until = std::chrono::steady_clock::now() + 30s;
       session_->script(shown_names).get<std::string>().find("harbour") != std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "Context still shows " << session_->script(shown_names).dump();
    std::this_thread::sleep_for(100ms);
  }
  save_screenshot("arch-context.png");

  // While the architecture shows, the viewer's keys do nothing but Escape.
  const std::string before = session_->script("return document.querySelector('.diff-progress').textContent;");
  press("v");
  press("n");
  EXPECT_EQ(session_->script("return document.querySelector('.diff-progress').textContent;"), before);
  find(".arch-view .arch-card", "", "any");
  press("\xEE\x80\x8C");  // the WebDriver key Escape
  wait_for_count(".diff-panel", "", 0);

  // The tab chosen last is the one the viewer opens with again.
  until_fresh([&] { session_->click(button("All changes")); });
  find(".view-tabs button[aria-selected=true]", "Architecture", "has");
  find(".arch-view .arch-card", "", "any", kRead);
}

}  // namespace
}  // namespace quorvell
