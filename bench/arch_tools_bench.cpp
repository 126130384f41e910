// The agents' architecture tools, answered by the tool server of the program
// over a stream in a checkout of Go 1.19's "src" (its packages the modules),
// with warm caches: the first call of each reads and keeps the readings, the
// timed rounds ask again.
// - find: `architecture_find` of a type's name, beside `git grep -n -w` of the
//   same name over the same tree;
// - change: `architecture` of the stream's branch (two commits, a new file
//   in strings that imports bufio, which imports strings back), beside
//   `git diff --stat` of the same range.
// Each prints the git processes one more call starts: a range between two
// commits, read once, is answered from memory.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "git_trace.hpp"
#include "measure.hpp"
#include "quiet_sink.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/watch.hpp"

namespace {

namespace fs = std::filesystem;
using qv_bench::git;
using qv_bench::must;

constexpr double kFindTarget = 0.5;
constexpr double kChangeTarget = 1.5;
constexpr int kRounds = 9;
constexpr std::uint64_t kNow = 1'700'000'000'000;
const fs::path kGo = "/usr/share/go-1.19/src";
constexpr const char* kName = "Builder";

// Go's tree on main, and the branch "topic" two commits ahead of it, checked out.
void go_checkout(const fs::path& root) {
  must(fs::is_directory(kGo), "Go's sources are missing: run scripts/setup");
  fs::create_directories(root);
  fs::copy(kGo, root, fs::copy_options::recursive | fs::copy_options::skip_symlinks);
  qv_bench::init_repo(root);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "Go 1.19"});
  git(root, {"switch", "-q", "-c", "topic"});
  std::ofstream(root / "strings/lines.go") << "package strings\n\nimport \"bufio\"\n\n"
                                              "// LineLimit is as long as a line the scanner takes.\n"
                                              "const LineLimit = bufio.MaxScanTokenSize\n";
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "strings knows the scanner's line limit"});
  std::ofstream(root / "strings/builder.go", std::ios::app) << "\n// Lines is how many lines fit.\n"
                                                               "func (b *Builder) Lines() int { return b.Len() / LineLimit }\n";
  git(root, {"commit", "-q", "-am", "Builder counts lines"});
  git(root, {"repack", "-adq"});
}

struct Program {
  std::shared_ptr<qv_model::Locked<qv_client_core::Engine>> engine;
  std::shared_ptr<qv_client_core::mcp::ToolServer> server;
  std::string stream;
};

// The stream that follows "topic", its head recorded by a pass of the branch watcher.
Program program_over(const fs::path& folder, const fs::path& root) {
  qv_client_core::Engine engine = qv_bench::open_engine(folder / "quorvell.sqlite3");
  must(engine.open_workspace(root.string(), kNow).has_value(), "open workspace");
  auto made = engine.create_stream("Line limit", root.string(), kNow);
  must(made.has_value(), "create stream");
  must(qv_client_core::track::bind_branch(engine, made->id, "topic", "main", kNow).has_value(), "bind branch");
  Program program{.engine = qv_bench::shared(std::move(engine)), .server = nullptr, .stream = made->id};
  qv_client_core::track::Watcher watcher{program.engine, std::make_shared<qv_bench::QuietSink>(), {}, {}};
  watcher.pass();
  auto started = qv_client_core::mcp::ToolServer::start(program.engine);
  must(started.has_value(), "tool server");
  program.server = *started;
  return program;
}

// The tool's answer, which must be one.
nlohmann::json answer(Program& program, const std::string& tool, const nlohmann::json& args) {
  auto outcome = program.server->call(program.stream, tool, args);
  must(outcome.ok, tool + ": " + outcome.text);
  return nlohmann::json::parse(outcome.text);
}

}  // namespace

int main() {
  const fs::path folder = qv_bench::temp_folder();
  const fs::path home = folder / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  const fs::path root = folder / "go";
  go_checkout(root);
  must(qv_client_core::architecture::keep_readings_in(folder / "readings.sqlite").has_value(), "readings store");
  Program program = program_over(folder, root);

  const nlohmann::json find_args = {{"name", kName}};
  std::size_t found = answer(program, "architecture_find", find_args).dump().size();
  const std::string find_what = std::string("ArchToolFind: architecture_find of \"") + kName +
                                "\" over Go 1.19's src, warm caches, " + std::to_string(kRounds) + " rounds";
  qv_bench::compare(find_what.c_str(), [&] { found = answer(program, "architecture_find", find_args).dump().size(); },
                    {{"git grep -n -w:", [&] { git(root, {"grep", "-n", "-w", kName}); }}}, kFindTarget,
                    kRounds);
  std::printf("  answer: %zu bytes\n", found);
  qv_bench::print_trace("one more call", qv_bench::traced(folder / "find.trace", [&] {
                          answer(program, "architecture_find", find_args);
                        }));

  const nlohmann::json change_args = {{"scope", "branch"}};
  std::size_t modules = answer(program, "architecture", change_args).value("modules", nlohmann::json::array()).size();
  const std::string change_what = "ArchToolChange: architecture of a two-commit branch over Go 1.19's src, warm caches, " +
                                  std::to_string(kRounds) + " rounds";
  qv_bench::compare(
      change_what.c_str(),
      [&] { modules = answer(program, "architecture", change_args).value("modules", nlohmann::json::array()).size(); },
      {{"git diff --stat:", [&] { git(root, {"diff", "--stat", "main", "topic"}); }}}, kChangeTarget, kRounds);
  std::printf("  modules touched: %zu\n", modules);
  qv_bench::print_trace("one more call", qv_bench::traced(folder / "change.trace", [&] {
                          answer(program, "architecture", change_args);
                        }));

  program.server.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
