#include "qv_client_core/architecture/code.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/resolve/resolve.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/hints.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

namespace parallel = qv_git::parallel;

constexpr std::size_t kBatchFiles = 400;
// What the texts and syntax trees of the batches being read may take together,
// so that a reading stays well under a gibibyte however hostile the checkout:
// each batch counts its texts and the parse budget of its largest file, since
// its files are parsed one after the other.
constexpr std::uint64_t kInFlightBudget = 640ull << 20;
constexpr std::uint64_t kBatchBytesCeiling = 32ull << 20;
constexpr std::uint64_t kFactsBudget = 1ull << 30;
constexpr std::size_t kCodesKept = 4;
constexpr std::uint64_t kCodesBudget = 1ull << 30;

// One reading at a time in the process. A failed reading releases it with its
// stack, so the next one simply takes it.
std::mutex reading;

qv_model::Locked<std::unique_ptr<Kept<SharedFacts>>>& kept_facts_cache() {
  static auto* cache = emptied_with_kept(new qv_model::Locked<std::unique_ptr<Kept<SharedFacts>>>("facts"));
  kept_used();
  return *cache;
}

// A kept code graph, by the tree and the include hints it was read with.
struct Code {
  std::string tree;
  std::vector<std::string> hints;
  SharedCode graph;
  std::uint64_t weight = 0;
};

qv_model::Locked<std::vector<Code>>& codes() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::vector<Code>>("code"));
  kept_used();
  return *kept;
}

SharedCode kept_code(std::string_view tree, const std::vector<std::string>& hints) {
  auto kept = codes().lock();
  for (const Code& code : *kept) {
    if (code.tree == tree && code.hints == hints) return code.graph;
  }
  return nullptr;
}

// The oldest go first: beyond four graphs, and while two or more weigh more than the budget together.
void keep_code(Code code) {
  auto kept = codes().lock();
  kept->push_back(std::move(code));
  auto weight = [&] {
    std::uint64_t sum = 0;
    for (const Code& each : *kept) sum += each.weight;
    return sum;
  };
  while (kept->size() > kCodesKept || (kept->size() >= 2 && weight() > kCodesBudget)) kept->erase(kept->begin());
}

struct File {
  std::string path;  // project path
  qv_git::Oid blob;
  std::uint64_t size = 0;
  bool present = true;  // the repository has the blob
};

struct Batch {
  const qv_git::Repo* repo;
  std::vector<File> files;
  std::uint64_t bytes = 0;
  std::uint64_t cost = 0;  // its texts and the largest parse among them
};

struct ReadFile {
  std::string path;
  qv_git::Oid blob;
  SharedFacts facts;
  bool keep;  // stored too: a blob the repository lacks is read again once it has it
};

// Lets batches in while what they may take together stays within the budget;
// one larger than the budget goes in alone.
class Gate {
 public:
  explicit Gate(std::uint64_t budget) : budget_(budget) {}

  void enter(std::uint64_t cost) {
    std::unique_lock lock(lock_);
    left_.wait(lock, [&] { return held_ == 0 || held_ + cost <= budget_; });
    held_ += cost;
  }

  void leave(std::uint64_t cost) {
    {
      std::lock_guard lock(lock_);
      held_ -= cost;
    }
    left_.notify_all();
  }

 private:
  const std::uint64_t budget_;
  std::mutex lock_;
  std::condition_variable left_;
  std::uint64_t held_ = 0;
};

std::unique_lock<std::mutex> take_reading() {
  std::unique_lock lock(reading, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  if (parallel::is_gentle()) {
    lock.lock();
    return lock;
  }
  auto hurry = parallel::hurry();
  lock.lock();
  return lock;
}

std::vector<Batch> batches_of(const qv_git::Repo& repo, std::vector<File> files, std::uint64_t budget) {
  std::ranges::stable_sort(files, std::greater{}, &File::size);
  std::vector<Batch> batches;
  for (std::size_t at = 0; at < files.size();) {
    Batch batch{.repo = &repo};
    do {
      batch.bytes += files[at].size;
      batch.files.push_back(std::move(files[at]));
      ++at;
    } while (at < files.size() && batch.files.size() < kBatchFiles && batch.bytes < budget);
    // Sorted largest first, so the first file is the largest parse.
    batch.cost = batch.bytes + qv_arch::code::parse_budget(batch.files.front().size);
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace

std::uint64_t batch_budget(std::uint64_t bytes, std::optional<std::size_t> processors) {
  const std::uint64_t share = bytes / (8 * static_cast<std::uint64_t>(processors.value_or(4)));
  return std::clamp<std::uint64_t>(share, 65'536, kBatchBytesCeiling);
}

namespace {

// The facts of the tree's source files, with whether every part of the tree
// was read; the caller holds the reading.
qv_git::Result<FactsMap> read_facts(const qv_git::Repo& repo, std::string_view tree, const qv_arch::graph::Graph& graph,
                                    bool& complete) {
  auto split = parts(repo, tree);
  if (!split) return std::unexpected(split.error());
  complete = split->complete;

  FactsMap facts;
  std::vector<std::vector<File>> to_read(split->list.size());
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < split->list.size(); ++at) {
    const auto& part = split->list[at];
    for (const auto& file : part.files) {
      auto path = part.prefix + file.path;
      if (!qv_arch::code::is_source(path) || !graph.module_of(path)) continue;
      ++total;
      to_read[at].push_back(File{.path = std::move(path), .blob = file.blob});
    }
  }

  auto take_known = [&](auto&& known) {
    for (auto& list : to_read) {
      std::erase_if(list, [&](const File& file) {
        auto found = known(file);
        if (!found) return false;
        facts.insert_or_assign(file.path, std::move(found));
        return true;
      });
    }
  };
  {
    auto cache = kept_facts_cache().lock();
    if (*cache) take_known([&](const File& file) { return (*cache)->find(file.blob.text()).value_or(nullptr); });
  }
  std::vector<qv_git::Oid> wanted;
  for (const auto& list : to_read) {
    for (const auto& file : list) wanted.push_back(file.blob);
  }
  if (!wanted.empty()) {
    auto stored = architecture::kept_facts(wanted);
    if (!stored.empty()) {
      auto cache = kept_facts_cache().lock();
      if (!*cache) *cache = std::make_unique<Kept<SharedFacts>>(kFactsBudget);
      take_known([&](const File& file) -> SharedFacts {
        auto found = stored.find(file.blob);
        if (found == stored.end()) return nullptr;
        (*cache)->insert(file.blob.text(), found->second, found->second->weight());
        return found->second;
      });
    }
  }
  std::atomic<std::uint64_t> done = facts.size();
  report("sources", done, total, "");

  std::uint64_t bytes = 0;
  for (std::size_t at = 0; at < to_read.size(); ++at) {
    auto& list = to_read[at];
    if (list.empty()) continue;
    std::vector<qv_git::Oid> ids;
    for (const auto& file : list) ids.push_back(file.blob);
    auto sizes = split->list[at].repo.blob_sizes(ids);
    if (!sizes) return std::unexpected(sizes.error());
    for (auto& file : list) {
      auto size = sizes->find(file.blob);
      file.present = size != sizes->end();
      file.size = file.present ? size->second : 0;
      bytes += file.size;
    }
  }
  const auto budget = batch_budget(bytes, parallel::detail::available_parallelism());
  std::vector<Batch> batches;
  for (std::size_t at = 0; at < to_read.size(); ++at) {
    std::ranges::move(batches_of(split->list[at].repo, std::move(to_read[at]), budget), std::back_inserter(batches));
  }
  std::ranges::stable_sort(batches, std::greater{}, &Batch::cost);

  Gate gate(kInFlightBudget);
  auto results = parallel::par_map_on(
      std::numeric_limits<std::size_t>::max(), batches,
      [&](const Batch& batch) -> qv_git::Result<std::vector<ReadFile>> {
        gate.enter(batch.cost);
        struct Leave {
          Gate& gate;
          std::uint64_t cost;
          ~Leave() { gate.leave(cost); }
        } leave{gate, batch.cost};
        std::vector<qv_git::Oid> ids;
        for (const auto& file : batch.files) ids.push_back(file.blob);
        auto texts = batch.repo->blob_texts(ids, kTextLimit);
        if (!texts) return std::unexpected(texts.error());
        std::vector<ReadFile> read;
        for (const auto& file : batch.files) {
          if (parallel::giving_way()) break;
          auto text = texts->find(file.blob);
          std::expected<qv_arch::code::Facts, std::string> facts = qv_arch::code::Facts{};
          if (text != texts->end()) {
            facts = qv_arch::code::read_within_budgets(file.path, text->second);
          } else if (file.present && file.size > kTextLimit) {
            facts = std::unexpected(qv_arch::code::unreadable_size(file.size).value_or(""));
          }
          if (!facts) skip(file.path, facts.error());
          auto one = std::make_shared<qv_arch::code::Facts>(std::move(facts).value_or(qv_arch::code::Facts{}));
          // Only a blob over the size limit keeps its empty facts: its size never changes.
          const bool keep = text != texts->end() || (file.present && file.size > kTextLimit);
          read.push_back(ReadFile{.path = file.path, .blob = file.blob, .facts = std::move(one), .keep = keep});
        }
        const auto now = done.fetch_add(batch.files.size()) + batch.files.size();
        report("sources", now, total, place_of(batch.files.front().path));
        return read;
      });

  std::vector<std::pair<qv_git::Oid, SharedFacts>> to_store;
  {
    auto cache = kept_facts_cache().lock();
    if (!*cache) *cache = std::make_unique<Kept<SharedFacts>>(kFactsBudget);
    for (auto& result : results) {
      if (!result) return std::unexpected(result.error());
      for (auto& file : *result) {
        if (file.keep) {
          (*cache)->insert(file.blob.text(), file.facts, file.facts->weight());
          to_store.emplace_back(file.blob, file.facts);
        }
        facts.insert_or_assign(std::move(file.path), std::move(file.facts));
      }
    }
  }
  architecture::keep_facts(to_store);
  if (parallel::giving_way()) return std::unexpected(qv_git::GitError::message(std::string(kGaveWay)));
  return facts;
}

}  // namespace

qv_git::Result<FactsMap> facts_at(const qv_git::Repo& repo, std::string_view tree, const qv_arch::graph::Graph& graph) {
  auto held = take_reading();
  bool complete = true;
  return read_facts(repo, tree, graph, complete);
}

qv_git::Result<SharedCode> code_at(const qv_git::Repo& repo, std::string_view tree, const qv_arch::graph::Graph& graph) {
  auto hints = include_hints(repo.root());
  if (auto kept = kept_code(tree, hints)) return kept;
  auto held = take_reading();
  // The reading waited for may have been of this tree.
  if (auto kept = kept_code(tree, hints)) return kept;
  bool complete = true;
  auto facts = read_facts(repo, tree, graph, complete);
  if (!facts) return std::unexpected(facts.error());
  std::uint64_t weight = 0;
  for (const auto& [path, one] : *facts) weight += one->weight();
  // The linking workers report out of order; the board is told only what moves forward.
  std::mutex told;
  std::uint64_t furthest = 0;
  auto watcher = [&](std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(told);
    if (done <= furthest) return;
    furthest = done;
    report("names", done, total, "");
  };
  auto graph_of_code = std::make_shared<const qv_arch::code::resolve::CodeGraph>(
      qv_arch::code::resolve::resolve_watched(graph, *facts, qv_arch::code::resolve::Hints{hints}, watcher));
  if (complete) {
    keep_code(Code{.tree = std::string(tree), .hints = std::move(hints), .graph = graph_of_code, .weight = weight / 2});
  }
  return graph_of_code;
}

}  // namespace qv_client_core::architecture
