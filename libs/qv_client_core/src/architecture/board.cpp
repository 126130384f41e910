/*
 * Keeps one process-wide progress record for architecture readings, behind a single lock, and
 * hands out copies for polling and for JSON. A watch fixes the kind of reading, and each report
 * then maps its step's own count into that step's slice of the whole bar. Overlapping watches
 * share the record, and the last one to end clears it.
 */
#include "qv_client_core/architecture/board.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qv_client_core::architecture {

namespace {

struct Board {
  std::optional<ReadProgress> progress;
  ReadKind kind = ReadKind::Plain;
  bool two_ends = false;
  std::uint64_t watchers = 0;
};

// Reports come from parallel workers and the window polls meanwhile; a holder
// that failed leaves nothing half written here that matters, so it is not fatal.
std::mutex board_lock;
Board board;

struct Window {
  double start;
  double share;
};

// The slices of one kind must join up in reading order. For code with two ends, "after" fills 0 to
// 0.64, "before" 0.64 to 0.94, and the findings the rest.
Window window_of(const Board& b, std::string_view end, std::string_view step) {
  if (b.kind == ReadKind::Modules) {
    if (!b.two_ends) return {0, 1};
    return end == "before" ? Window{0.5, 0.5} : Window{0, 0.5};
  }
  if (step == "findings") return {0.94, 0.06};
  if (b.kind == ReadKind::Code && b.two_ends) {
    if (end == "before") {
      if (step == "build files") return {0.64, 0.02};
      if (step == "sources") return {0.66, 0.14};
      return {0.80, 0.14};
    }
    if (step == "build files") return {0, 0.04};
    if (step == "sources") return {0.04, 0.46};
    return {0.5, 0.14};
  }
  if (step == "build files") return {0, 0.06};
  if (step == "sources") return {0.06, 0.64};
  return {0.70, 0.24};
}

}  // namespace

Watching start_watching(ReadKind kind, bool two_ends) {
  std::lock_guard lock(board_lock);
  // A nested watch cannot change a kind already set, except that a Plain one gives way to the
  // first specific kind.
  if (board.watchers == 0 || board.kind == ReadKind::Plain) {
    board.kind = kind;
    if (kind != ReadKind::Plain) board.two_ends = two_ends;
  }
  ++board.watchers;
  return Watching();
}

Watching::~Watching() {
  std::lock_guard lock(board_lock);
  if (board.watchers > 0) --board.watchers;
  if (board.watchers == 0) board = Board{};
}

void Watching::at(std::string_view end) {
  std::lock_guard lock(board_lock);
  if (!board.progress) board.progress.emplace();
  board.progress->end = end;
}

void report(std::string_view step, std::uint64_t done, std::uint64_t total, std::string_view place) {
  std::lock_guard lock(board_lock);
  ReadProgress next = board.progress.value_or(ReadProgress{});
  const Window w = window_of(board, next.end, step);
  // An empty step counts as finished, which also avoids dividing by zero. For two-ended code, 50
  // of 200 sources at "after" gives 0.04 + 0.46 * 0.25 = 0.155.
  const double own = total == 0 ? 1.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  const double overall = w.start + w.share * own;
  // The bar never moves back while the record lives, even when parallel reports arrive out of
  // order.
  if (!std::isnan(overall)) next.overall = std::max(next.overall, overall);
  // An empty place keeps the last one within the same step but clears it when the step changes, so
  // this must run before the step is overwritten.
  if (!place.empty() || next.step != step) next.place = place;
  next.step = step;
  next.done = done;
  next.total = total;
  board.progress = std::move(next);
}

void skip(std::string_view path, std::string_view why) {
  std::lock_guard lock(board_lock);
  if (!board.progress) board.progress.emplace();
  ++board.progress->skipped_total;
  auto& skipped = board.progress->skipped;
  // The list stops growing at its limit, while the total above still counts every skip.
  if (skipped.size() < kShownSkipped) skipped.push_back(fmt::format("{}: {}", path, why));
}

std::optional<ReadProgress> reading_progress() {
  std::lock_guard lock(board_lock);
  return board.progress;
}

std::string progress_json(const std::optional<ReadProgress>& progress) {
  if (!progress) return "null";
  nlohmann::ordered_json answer;
  answer["step"] = progress->step;
  answer["end"] = progress->end;
  answer["done"] = progress->done;
  answer["total"] = progress->total;
  answer["overall"] = std::isfinite(progress->overall) ? nlohmann::ordered_json(progress->overall) : nullptr;
  answer["place"] = progress->place;
  answer["skipped"] = progress->skipped;
  answer["skipped_total"] = progress->skipped_total;
  // Paths need not be valid UTF-8; replacing bad bytes keeps dump from throwing.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Gives at most the first three folders: "a/b/c/d/e.cpp" becomes "a/b/c", "a/b/x.cpp" becomes
// "a/b", and a bare file name gives an empty string.
std::string place_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view folder = path.substr(0, slash);
  std::size_t end = 0;
  for (int pieces = 0; pieces < 3; ++pieces) {
    end = folder.find('/', pieces == 0 ? 0 : end + 1);
    if (end == std::string_view::npos) return std::string(folder);
  }
  return std::string(folder.substr(0, end));
}

}  // namespace qv_client_core::architecture
