// The code facts of every source file of a commit, read as the read-ahead
// reads them (gently, in a fresh process), beside the floor of the same work
// in the same rounds:
// - cold: an empty readings store, so every source blob is read from git,
//   parsed and measured, and then stored;
// - warm: the store the cold reading filled, so nothing is read from git;
// - floor: `git cat-file --batch` of the same blobs and a bare parse of each
//   text with the same tree-sitter grammar and a cursor walk over every node,
//   on as many threads as the gentle reading uses.
// Each side runs as a fresh process (this program again, with a mode), each at
// the read-ahead's lowered priority, so that start-up and the machine's other
// work weigh alike on all three.
//
// The corpora whole, their source files only, in one commit of a packed
// repository: python3.11's standard library, the crates under
// /usr/share/cargo/registry, /usr/include/linux, /usr/include/c++/12/bits, Go
// 1.19's "src", every module of OpenJDK 17's src.zip, rxjs's and three's "src"
// and our own small files (about 280 MB; five rounds take some two minutes).
//
// Then, per language, the cold reading of one corpus against the same floor:
// a tree of that corpus's files of the language alone (Rust: the crates,
// JavaScript: three's "src", TypeScript: rxjs's "src", Python: the standard
// library), written from the blobs already stored, so that each figure is one
// reader's work and no other (five rounds each, some 40 seconds in all).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tree_sitter/api.h>

#include "corpora.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_client_core/architecture/code.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_git/parallel.hpp"
#include "qv_git/process.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace fs = std::filesystem;
using qv_bench::child;
using qv_bench::kCorpora;
using qv_bench::make_corpora;
using qv_bench::remove_store;
using qv_bench::git;
using qv_bench::git_command;
using qv_bench::median;
using qv_bench::must;

namespace {

namespace parallel = qv_git::parallel;

constexpr int kRounds = 5;
constexpr double kColdTarget = 1.6;
constexpr double kWarmTarget = 0.25;
constexpr double kLanguageColdTarget = 2.5;

// A language's corpus: the files under `folder` (of the whole commit) whose
// grammar is one of `grammars`.
struct LanguageCase {
  const char* name;
  const char* corpus;
  std::string folder;
  std::vector<qv_arch::code::Grammar> grammars;
};

std::vector<LanguageCase> language_cases() {
  using qv_arch::code::Grammar;
  return {
      {"Rust", "the crates", "crates/", {Grammar::rust}},
      {"JavaScript", "three's src", "three/src/", {Grammar::javascript}},
      {"TypeScript", "rxjs's src", "rxjs/src/", {Grammar::typescript, Grammar::tsx}},
      {"Python", "python3.11's standard library", "python/", {Grammar::python}},
  };
}

struct Blob {
  std::string path;
  qv_git::Oid id;
  std::uint64_t size = 0;
};

std::vector<Blob> source_blobs(const qv_git::Repo& repo, const std::string& tree) {
  auto listed = repo.tree_entries(tree);
  must(listed.has_value(), "tree");
  std::vector<Blob> blobs;
  std::vector<qv_git::Oid> ids;
  for (const auto& file : listed->first) {
    if (!qv_arch::code::is_source(file.path)) continue;
    blobs.push_back(Blob{.path = file.path, .id = file.blob});
    ids.push_back(file.blob);
  }
  auto sizes = repo.blob_sizes(ids);
  must(sizes.has_value(), "blob sizes");
  for (auto& blob : blobs) blob.size = sizes->at(blob.id);
  return blobs;
}

qv_arch::code::Grammar grammar_of(std::string_view path) {
  using qv_arch::code::Grammar;
  // The rows of the language table, in its order.
  constexpr Grammar rows[]{Grammar::rust,   Grammar::c,    Grammar::cpp,    Grammar::javascript, Grammar::typescript,
                           Grammar::python, Grammar::java, Grammar::kotlin, Grammar::csharp,     Grammar::go};
  auto row = rows[*qv_arch::code::code_index(path)];
  return row == Grammar::typescript && path.ends_with(".tsx") ? Grammar::tsx : row;
}

// Every node, named or not, visited once with a cursor.
std::uint64_t walk(TSNode root) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::uint64_t nodes = 1;
  for (;;) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ++nodes;
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return nodes;
      }
    }
    ++nodes;
  }
}

// "<oid> blob <size>\n<bytes>\n" per id, as `git cat-file --batch` writes it.
std::vector<std::string_view> batch_texts(std::string_view out) {
  std::vector<std::string_view> texts;
  while (!out.empty()) {
    auto line_end = out.find('\n');
    must(line_end != std::string_view::npos, "cat-file header");
    auto header = out.substr(0, line_end);
    auto size = std::strtoull(std::string(header.substr(header.rfind(' ') + 1)).c_str(), nullptr, 10);
    texts.push_back(out.substr(line_end + 1, size));
    out.remove_prefix(line_end + 1 + size + 1);
  }
  return texts;
}

int floor_run(const fs::path& root, const std::vector<Blob>& blobs) {
  const std::size_t threads = parallel::workers_for(parallel::detail::available_parallelism(), true,
                                                    std::numeric_limits<std::size_t>::max(), blobs.size());
  // The largest first onto the least loaded thread, so that all end together.
  std::vector<std::vector<const Blob*>> shares(threads);
  std::vector<std::uint64_t> loads(threads);
  std::vector<const Blob*> by_size;
  for (const auto& blob : blobs) by_size.push_back(&blob);
  std::ranges::stable_sort(by_size, std::greater{}, &Blob::size);
  for (const Blob* blob : by_size) {
    auto least = std::ranges::min_element(loads) - loads.begin();
    shares[least].push_back(blob);
    loads[least] += blob->size;
  }
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (const auto& share : shares) {
    workers.emplace_back([&] {
      std::string input;
      for (const Blob* blob : share) input += blob->id.text() + "\n";
      qv_git::process::Command command = git_command(root, {"cat-file", "--batch", "--buffer"});
      command.stdin_ = qv_git::process::Stdio::pipe;
      auto ran = qv_git::process::run(
          command, qv_git::process::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
      if (!ran || !ran->status.success()) {
        failed = true;
        return;
      }
      auto texts = batch_texts({reinterpret_cast<const char*>(ran->out.data()), ran->out.size()});
      TSParser* parser = ts_parser_new();
      std::uint64_t mine = 0;
      for (std::size_t at = 0; at < texts.size(); ++at) {
        ts_parser_set_language(parser, qv_arch::code::language(grammar_of(share[at]->path)));
        TSTree* tree = ts_parser_parse_string_encoding(parser, nullptr, texts[at].data(),
                                                       static_cast<std::uint32_t>(texts[at].size()), TSInputEncodingUTF8);
        if (tree) mine += walk(ts_tree_root_node(tree));
        ts_tree_delete(tree);
      }
      ts_parser_delete(parser);
      nodes += mine;
    });
  }
  for (auto& worker : workers) worker.join();
  must(!failed, "git cat-file --batch");
  std::printf("%zu %llu\n", threads, static_cast<unsigned long long>(nodes.load()));
  return 0;
}

int reading_run(const fs::path& root, const std::string& tree, const fs::path& store) {
  auto opened = qv_client_core::architecture::keep_readings_in(store);
  must(opened.has_value(), "readings store");
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  // One module at the top owns every file: the facts alone are timed, not the module graph.
  const auto everything = qv_arch::graph::Graph::new_(
      {qv_arch::graph::Module{.id = "folders:.", .name = "all", .dir = "", .build_file = ""}}, {});
  auto facts = parallel::gently([&] { return qv_client_core::architecture::facts_at(*repo, tree, everything); });
  must(facts.has_value(), "code_at");
  std::printf("%zu\n", facts->size());
  return 0;
}


std::string load_now() {
  double load[3]{};
  ::getloadavg(load, 3);
  return std::to_string(load[0]).substr(0, 5);
}

// Whether the run's filter, if any, is part of the figure's name.
bool wanted(const std::vector<std::string>& args, std::string_view figure) {
  for (const auto& arg : args) {
    if (arg.starts_with("--benchmark_filter=") && figure.find(std::string_view(arg).substr(19)) == std::string::npos)
      return false;
  }
  return true;
}

// The cold reading of a tree's source files into an emptied store, and the
// floor of the same blobs, each in a fresh process.
struct ColdAndFloor {
  fs::path root;
  std::string tree;
  fs::path store;
  std::string expected;  // the number of source files
  std::string threads;   // what the last floor printed

  void cold() const {
    remove_store(store);
    must(child({"read", root.string(), tree, store.string()}) == expected, "the cold reading has every file");
  }
  void floor() { threads = child({"floor", root.string(), tree}); }

  // Medians of `kRounds` rounds of the cold reading, `warm` (when given) and
  // the floor, after one untimed run of each, which warms the page cache alike.
  struct Figures {
    double cold_ms, cold_cpu, floor_ms, floor_cpu, over_floor, cpu_over_floor, warm_ms, over_cold;
  };
  Figures rounds(const std::function<void()>& warm) {
    std::vector<double> cold_ms, cold_cpu, floor_ms, floor_cpu, over_floor, cpu_over_floor, warm_ms, over_cold;
    cold();
    if (warm) warm();
    floor();
    for (int round = 0; round < kRounds; ++round) {
      auto c = qv_bench::timed([&] { cold(); });
      auto w = warm ? qv_bench::timed(warm) : qv_bench::Timing{};
      auto f = qv_bench::timed([&] { floor(); });
      cold_ms.push_back(c.wall_ms);
      cold_cpu.push_back(c.cpu_ms);
      floor_ms.push_back(f.wall_ms);
      floor_cpu.push_back(f.cpu_ms);
      over_floor.push_back(c.wall_ms / f.wall_ms);
      cpu_over_floor.push_back(c.cpu_ms / f.cpu_ms);
      warm_ms.push_back(w.wall_ms);
      over_cold.push_back(w.wall_ms / c.wall_ms);
    }
    return {median(cold_ms),    median(cold_cpu),       median(floor_ms), median(floor_cpu),
            median(over_floor), median(cpu_over_floor), median(warm_ms),  median(over_cold)};
  }
};

// A tree of the commit's files under the case's folder in the case's grammars,
// written from the blobs the repository already holds.
std::string language_tree(const fs::path& root, const std::vector<Blob>& blobs, const LanguageCase& language) {
  std::string listing;
  for (const auto& blob : blobs) {
    const bool in_grammars = std::ranges::find(language.grammars, grammar_of(blob.path)) != language.grammars.end();
    if (!blob.path.starts_with(language.folder) || !in_grammars) continue;
    listing += "100644 " + blob.id.text() + "\t" + blob.path + '\0';
  }
  must(!listing.empty(), std::string("files of ") + language.name + " under " + language.folder);
  const std::vector<std::pair<std::string, std::string>> index{
      {"GIT_INDEX_FILE", (root.parent_path() / (std::string("index-") + language.name)).string()}};
  git(root, {"update-index", "-z", "--add", "--index-info"}, index, listing);
  auto tree = git(root, {"write-tree"}, index);
  fs::remove(index.front().second);
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "floor") {
    parallel::give_way();
    auto repo = qv_git::Repo::open(args[1]);
    must(repo.has_value(), "open");
    return floor_run(args[1], source_blobs(*repo, args[2]));
  }
  if (args.size() == 4 && args[0] == "read") return reading_run(args[1], args[2], args[3]);
  const bool whole_wanted = wanted(args, "ArchCode");
  std::vector<LanguageCase> languages;
  for (auto& language : language_cases()) {
    if (wanted(args, std::string("ArchCodeLanguage/") + language.name)) languages.push_back(std::move(language));
  }
  if (!whole_wanted && languages.empty()) return 0;

  const fs::path folder = qv_bench::temp_folder();
  const fs::path root = folder / "repo";
  fs::create_directories(root);
  auto set_up = qv_bench::time_ms([&] { make_corpora(root); });
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  const std::string tree = git(root, {"rev-parse", "HEAD^{tree}"});
  const auto blobs = source_blobs(*repo, tree);
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> by_language;
  std::uint64_t bytes = 0;
  for (const auto& blob : blobs) {
    auto& [files, size] = by_language[std::string(qv_arch::code::name(grammar_of(blob.path)))];
    ++files;
    size += blob.size;
    bytes += blob.size;
  }
  std::printf("corpora, whole (%s): %zu source files, %.1f MB, set up in %.0f ms\n", kCorpora, blobs.size(), bytes / 1e6,
              set_up);
  for (const auto& [language, figures] : by_language) {
    std::printf("  %-10s %5zu files %7.2f MB\n", language.c_str(), figures.first, figures.second / 1e6);
  }

  if (whole_wanted) {
    ColdAndFloor sides{
        .root = root, .tree = tree, .store = folder / "cold.sqlite", .expected = std::to_string(blobs.size())};
    const fs::path warm_store = folder / "warm.sqlite";
    auto warm = [&] {
      must(child({"read", root.string(), tree, warm_store.string()}) == sides.expected,
           "the warm reading has every file");
    };
    must(child({"read", root.string(), tree, warm_store.string()}) == sides.expected, "filling the warm store");

    const auto figures = sides.rounds(warm);
    std::printf("ArchCode: code facts of the corpora's commit, fresh processes, %d rounds, load %s\n", kRounds,
                load_now().c_str());
    std::printf("  %-44s %8.1f ms, cpu %8.1f ms\n", "floor (cat-file --batch, parse, walk):", figures.floor_ms,
                figures.floor_cpu);
    std::printf("    threads and nodes walked: %s; %.1f MB per second of cpu\n", sides.threads.c_str(),
                bytes / 1e3 / figures.floor_cpu);
    std::printf("  %-44s %8.1f ms, cpu %8.1f ms  ratio %.2f (target at most %.1f)\n", "cold reading, empty store:",
                figures.cold_ms, figures.cold_cpu, figures.over_floor, kColdTarget);
    std::printf("  %-44s %8.1f ms  ratio to cold %.2f (target at most %.2f)\n", "warm reading, every row stored:",
                figures.warm_ms, figures.over_cold, kWarmTarget);
    std::uintmax_t stored = 0;
    for (const char* ending : {"", "-wal"}) {
      std::error_code missing;
      auto size = fs::file_size(sides.store.string() + ending, missing);
      if (!missing) stored += size;
    }
    std::printf("  %-44s %8.1f MB\n", "store after the cold reading:", stored / 1e6);
  }

  for (const auto& language : languages) {
    const std::string language_root = language_tree(root, blobs, language);
    const auto files = source_blobs(*repo, language_root);
    std::uint64_t language_bytes = 0;
    for (const auto& blob : files) language_bytes += blob.size;
    ColdAndFloor sides{.root = root,
                       .tree = language_root,
                       .store = folder / (std::string("cold-") + language.name + ".sqlite"),
                       .expected = std::to_string(files.size())};
    const auto figures = sides.rounds({});
    std::printf("ArchCodeLanguage/%s: %s, %zu files, %.2f MB, fresh processes, %d rounds, load %s\n", language.name,
                language.corpus, files.size(), language_bytes / 1e6, kRounds, load_now().c_str());
    std::printf("  %-44s %8.1f ms, cpu %8.1f ms  threads and nodes walked: %s\n",
                "floor (cat-file --batch, parse, walk):", figures.floor_ms, figures.floor_cpu, sides.threads.c_str());
    std::printf("  %-44s %8.1f ms, cpu %8.1f ms  ratio %.2f, cpu %.2f (target at most %.1f: %s)\n",
                "cold reading, full reader, empty store:", figures.cold_ms, figures.cold_cpu, figures.over_floor,
                figures.cpu_over_floor, kLanguageColdTarget,
                figures.over_floor <= kLanguageColdTarget ? "met" : "MISSED");
  }

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
