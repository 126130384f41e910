// The architecture commands over the npm workspace of the tests (rxjs, three
// and packages of our own), in one repository:
// - checkout code: `checkout_architecture_code` at the head, in a fresh
//   process with the readings store filled (the module graph, the code graph
//   from the stored facts, the judgement and its JSON text, as the command
//   answers it), beside dependency-cruiser validating the same packages with
//   its no-circular rule;
// - warm code: `stream_architecture_code` asked again with warm caches, beside
//   `git diff --stat` of the same two commits. The command settles the
//   stream's range and answers with `architecture::code(range)`'s JSON; the
//   figure is that service call and its JSON text on a two-commit range after
//   one warm-up call, which is the same work the command does once its range
//   is read.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpora.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_arch/code/judge/judge.hpp"
#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/npm_workspace.hpp"

namespace fs = std::filesystem;
using qv_bench::child;
using qv_bench::git;
using qv_bench::must;

namespace {

namespace architecture = qv_client_core::architecture;

constexpr double kCheckoutTarget = 0.5;
constexpr double kWarmTarget = 1.0;
constexpr int kCheckoutRounds = 5;
constexpr int kWarmRounds = 9;

const fs::path kCorpora = fs::path(QV_SOURCE_DIR) / "testing/corpora";

// The command's answer: the judged code's JSON text, parsed as the window's answer is.
std::size_t answered(const qv_git::Result<architecture::CodeView>& code) {
  must(code.has_value(), "the judged code");
  const auto answer = nlohmann::ordered_json::parse(qv_arch::code::judge::to_text(*code));
  return answer.at("findings").size();
}

int checkout_run(const std::string& root, const std::string& store) {
  must(qv_client_core::architecture::keep_readings_in(store).has_value(), "readings store");
  std::printf("%zu\n", answered(architecture::code_at_head(root)));
  return 0;
}

// The workspace in one commit, and a second commit in which scene-kit's code
// uses one more of scene-core's names.
void workspace_repository(const fs::path& root) {
  must(fs::is_directory(kCorpora / "node_modules/rxjs"), "the corpora are missing: run scripts/setup");
  fs::create_directories(root);
  qv_bench::init_repo(root);
  qv_testing::npm_workspace::make(root, kCorpora, qv_testing::npm_workspace::kPrivateRoot);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "workspace"});
  std::ofstream(root / "packages/scene-kit/index.js", std::ios::app)
      << "\nexport function sceneOf(node) {\n  return node.scene instanceof Scene ? node.scene : null;\n}\n";
  git(root, {"commit", "-q", "-am", "scene-kit asks for the scene"});
  git(root, {"repack", "-adq"});
}

void run_depcruise(const fs::path& root, const fs::path& config) {
  qv_git::process::Command command{.program = "node"};
  command.args = {(kCorpora / "node_modules/.bin/depcruise").string(), "--config", config.string(), "--output-type",
                  "err", "packages"};
  command.cwd = root.string();
  auto ran = qv_git::process::run(command);
  // It exits with the count of errors: the workspace's one cycle.
  must(ran && ran->out.size() > 0, "dependency-cruiser");
}

void checkout_code(const fs::path& folder, const fs::path& root) {
  const fs::path store = folder / "checkout.sqlite";
  const fs::path config = folder / "no-circular.json";
  std::ofstream(config) << R"({"forbidden": [{"name": "no-circular", "severity": "error", "from": {},)"
                           R"( "to": {"circular": true}}],)"
                           R"( "options": {"doNotFollow": {"path": "node_modules"}, "tsPreCompilationDeps": true}})";
  qv_bench::remove_store(store);
  child({"checkout", root.string(), store.string()});  // fills the store
  std::string shown;
  const std::string what = "ArchCheckoutCode: checkout_architecture_code of the npm workspace (rxjs, three and five "
                           "packages of our own), fresh process, readings store filled, " +
                           std::to_string(kCheckoutRounds) + " rounds";
  qv_bench::compare(what.c_str(), [&] { shown = child({"checkout", root.string(), store.string()}); },
                    {{"dependency-cruiser, no-circular:", [&] { run_depcruise(root, config); }}}, kCheckoutTarget,
                    kCheckoutRounds);
  std::printf("  findings: %s\n", shown.c_str());
}

void warm_code(const fs::path& folder, const fs::path& root) {
  must(qv_client_core::architecture::keep_readings_in(folder / "warm.sqlite").has_value(), "readings store");
  const std::string from = git(root, {"rev-parse", "HEAD~1"});
  const std::string to = git(root, {"rev-parse", "HEAD"});
  const auto range = qv_client_core::history::diff::DiffRange::between(root.string(), from, to);
  std::size_t findings = answered(architecture::code(range));  // the warm-up: read, judged and kept
  const std::string what = "ArchStreamCodeWarm: stream_architecture_code of a two-commit range of the npm workspace "
                           "asked again, warm caches, " +
                           std::to_string(kWarmRounds) + " rounds";
  qv_bench::compare(what.c_str(), [&] { findings = answered(architecture::code(range)); },
                    {{"git diff --stat:", [&] { git(root, {"diff", "--stat", from, to}); }}}, kWarmTarget,
                    kWarmRounds);
  std::printf("  findings: %zu\n", findings);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "checkout") return checkout_run(args[1], args[2]);
  const fs::path folder = qv_bench::temp_folder();
  const fs::path root = folder / "workspace";
  workspace_repository(root);
  checkout_code(folder, root);
  warm_code(folder, root);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
