/*
 * Builds the ordered steps of a stream and tells what became of the files in them. step_ranges
 * feeds the log through StepWalk, which pairs turn starts with turn ends and makes edit steps
 * where snapshots differ between turns; commit_ranges makes the same StepRange records from git
 * commits. compute_steps diffs such ranges in parallel and compares the steps with one another and
 * with the landed tree. The order of the ranges carries meaning, since a file's fate is looked up
 * in the steps after it.
 */
#include "qv_client_core/history/steps.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "qv_client_core/engine/authors.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_git/log.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::history {

using history::diff::DiffRange;
using qv_model::KnownKind;
using history::steps::StepRange;
using Json = nlohmann::ordered_json;

namespace {

// A file change logged without a turn. The first one since the last turn start lends an edit step
// its key, author and time.
struct HandEdit {
  std::string event;
  std::string by;
  std::uint64_t at_ms = 0;
};

// The turn that has started and not ended yet.
struct Open {
  qv_model::TurnStart start;
  std::string by;
  std::optional<std::string> prompt;
  std::optional<std::string> base;
  std::uint64_t at_ms = 0;
};

// One pass over a stream's events, in log order.
class StepWalk {
 public:
  StepWalk(std::string root, history::diff::Fork fork, std::set<std::string> reverted, Authors authors)
      : root_(std::move(root)), fork_(std::move(fork)), reverted_(std::move(reverted)), authors_(std::move(authors)) {}

  // Must see the events in log order, as the members carry state from one to the next. An event
  // whose body does not decode changes nothing.
  void take(const StreamLog& log, const Event& event) {
    const qv_model::Kind& kind = event.header().kind;
    const std::uint64_t at = event.header().hlc.wall_ms;
    const std::string& author = authors_.of(event.header());
    if (kind == KnownKind::turn_start) {
      if (auto body = qv_log::decoded<qv_model::TurnStart>(log, event)) turn_start(std::move(*body), author, at);
    } else if (kind == KnownKind::prompt) {
      auto body = qv_log::decoded<qv_model::Prompt>(log, event);
      // The first prompt of the open turn that was not nudged gives the step its text and author;
      // later ones do not overwrite it.
      if (body && open_ && !open_->prompt && body->turn_id == open_->start.turn_id && !body->nudged) {
        open_->prompt = std::move(body->text);
        open_->by = author;
      }
    } else if (kind == KnownKind::turn_end) {
      if (auto body = qv_log::decoded<qv_model::TurnEnd>(log, event)) turn_end(*body);
    } else if (kind == KnownKind::file_change) {
      auto body = qv_log::decoded<qv_model::FileChange>(log, event);
      if (body && !body->turn_id) pending_.push_back({event.id().to_hex(), author, at});
    } else if (kind == KnownKind::human_edit) {
      if (auto body = qv_log::decoded<qv_model::HumanEdit>(log, event)) edit_after_ = std::move(body->snapshot_after);
    } else if (kind == KnownKind::turn_reverted) {
      if (auto body = qv_log::decoded<qv_model::TurnReverted>(log, event)) turn_reverted(body->turn_id);
    } else if (kind == KnownKind::branch_head) {
      if (auto body = qv_log::decoded<qv_model::BranchHead>(log, event)) base_ = std::move(body->base);
    }
  }

  // Hand work after the last turn has no next start to close it, so the latest edit snapshot is
  // its end. No step is added while a turn is open or if no such snapshot was logged. The steps
  // are moved out, so the walk is spent afterwards.
  std::vector<StepRange> finish() && {
    if (!pending_.empty() && last_ && edit_after_ && !open_) {
      steps_.push_back(edit_step(pending_.front().event,
                                 DiffRange::rebased(root_, last_->first, *edit_after_, last_->second,
                                                    base_ ? base_ : last_->second),
                                 pending_.front().at_ms));
    }
    return std::move(steps_);
  }

 private:
  // Reads pending_, so turn_start has to call this before clearing it; with nothing pending, event
  // and by keep their defaults.
  StepRange edit_step(std::string id, DiffRange range, std::uint64_t at_ms) const {
    StepRange step{.key = "edit:" + id, .range = std::move(range), .kind = "edit", .at_ms = at_ms};
    if (!pending_.empty()) {
      step.event = pending_.front().event;
      step.by = pending_.front().by;
    }
    return step;
  }

  void turn_start(qv_model::TurnStart body, const std::string& author, std::uint64_t at) {
    std::optional<std::string> base = base_ ? base_ : body.head;
    if (first_) {
      first_ = false;
      // Commits between the base and the first turn's head become a step of their own: base a1 and
      // head c3 give a step from a1 to c3.
      if (base && body.head && *base != *body.head) {
        steps_.push_back({.key = "before", .range = DiffRange::between(root_, *base, *body.head), .kind = "edit",
                          .at_ms = at});
      }
    }
    // The files changed between two turns. If one ended at s2 and the next starts at s3, the step
    // runs from s2 to s3 even with no logged file change; the new snapshot then names the step.
    if (last_ && body.snapshot_before && last_->first != *body.snapshot_before) {
      std::string id = pending_.empty() ? *body.snapshot_before : pending_.front().event;
      std::uint64_t when = pending_.empty() ? at : pending_.front().at_ms;
      steps_.push_back(edit_step(
          std::move(id), DiffRange::rebased(root_, last_->first, *body.snapshot_before, last_->second, base), when));
    }
    // Work by hand between turns: an undo of an earlier turn no longer gives back its start.
    if (!pending_.empty() || edit_after_) chain_.clear();
    pending_.clear();
    edit_after_.reset();
    open_ = Open{.start = std::move(body), .by = author, .base = std::move(base), .at_ms = at};
  }

  void turn_end(const qv_model::TurnEnd& body) {
    // The open turn is given up before the ids are compared, so an end for another turn closes it
    // without a step.
    std::optional<Open> open = std::exchange(open_, std::nullopt);
    if (!open || open->start.turn_id != body.turn_id) return;
    if (!open->start.snapshot_before || !body.snapshot_after) return;
    // A branch_head event during the turn may have moved the base: b1 at the start and b2 now make
    // a range that replays from b1 to b2.
    std::optional<std::string> new_base = base_ ? base_ : open->base;
    StepRange step{.key = open->start.turn_id,
                   .by = open->by,
                   .range = DiffRange::rebased(root_, *open->start.snapshot_before, *body.snapshot_after, open->base,
                                               new_base),
                   .turn = open->start.turn_id,
                   .prompt = open->prompt,
                   .kind = "turn",
                   .at_ms = open->at_ms,
                   .undone = reverted_.contains(open->start.turn_id)};
    step.range.settle = history::diff::SettleTurn{fork_, open->start.head};
    steps_.push_back(std::move(step));
    last_ = std::pair{*body.snapshot_after, new_base};
    starts_.insert_or_assign(open->start.turn_id, std::pair{*open->start.snapshot_before, open->base});
    chain_.push_back(open->start.turn_id);
  }

  // An undo puts the turn's files back as its start found them: what follows is
  // measured from there, so the undo is not taken for work by hand.
  void turn_reverted(const std::string& turn) {
    // Undoing works backwards along the chain. With T1 from s1 to s2 and T2 from s2 to s3, an undo
    // of T2 sets last_ to s2, and one of T1 after it to s1. An undo of T1 while T2 stands is
    // ignored, since it does not bring back the state at T1's start.
    auto start = starts_.find(turn);
    if (start == starts_.end() || !last_ || chain_.empty() || chain_.back() != turn) return;
    last_ = start->second;
    chain_.pop_back();
  }

  std::string root_;
  history::diff::Fork fork_;
  std::set<std::string> reverted_;
  Authors authors_;
  std::vector<StepRange> steps_;
  std::vector<HandEdit> pending_;
  // Set by the latest branch_head event; until there is one, the head of a turn start serves as
  // the base.
  std::optional<std::string> base_;
  // The snapshot the next step is measured from, with the base that held then.
  std::optional<std::pair<std::string, std::optional<std::string>>> last_;
  std::optional<std::string> edit_after_;
  // turn id -> the snapshot its start took and the base then, for an undo of it
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> starts_;
  // The finished turns, oldest first, that followed one another with no work by hand between them.
  std::vector<std::string> chain_;
  std::optional<Open> open_;
  bool first_ = true;
};

}  // namespace

namespace steps {

EngineResult<StepList> step_ranges(Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  auto root = history::diff::diff_root(engine, stream);
  if (!root) return std::unexpected(root.error());
  auto fork = history::diff::fork_of(engine, stream, *root);
  if (!fork) return std::unexpected(fork.error());
  auto reverted = review::reverted_turns(engine, stream);
  if (!reverted) return std::unexpected(reverted.error());
  const StreamLog& stream_log = **found;
  StepWalk walk(std::move(*root), std::move(*fork), std::move(*reverted), Authors(stream_log));
  for (const Event* event : stream_log.ordered()) {
    // An event whose payload the log does not hold is left out, as there is no body to read.
    if (stream_log.payload(event->header().payload_hash)) walk.take(stream_log, *event);
  }
  StepList list{.steps = std::move(walk).finish()};
  // Without a head the landed tree stays unset, and compute_steps then gives no "lands" or
  // "elsewhere".
  if (auto latest = engine::review::latest_head(stream_log)) list.landed_tree = std::move(latest->first.head_tree);
  return list;
}

EngineResult<std::optional<LandingSpan>> landing_span(Engine& engine, std::string_view stream) {
  auto root = history::diff::diff_root(engine, stream);
  if (!root) return std::unexpected(root.error());
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  auto latest = engine::review::latest_head(**found);
  if (!latest) return std::nullopt;
  return LandingSpan{.root = std::move(*root),
                      .base = std::move(latest->first.base),
                      .head = std::move(latest->first.head),
                      .head_tree = std::move(latest->first.head_tree)};
}

}  // namespace steps

}  // namespace qv_client_core::history

namespace qv_client_core::history::steps {

using qv_git::Repo;
using qv_git::Result;

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The blob the landed tree holds for a path, looked up inside the submodule it lies in; none when it cannot be found.
std::optional<std::string> landed_blob(const Repo& repo, const std::vector<std::string>& submodules,
                                       const std::string& tree, const std::string& path) {
  const std::string* inside = nullptr;
  for (const std::string& submodule : submodules) {
    // The slash keeps "lib" from claiming "library/x", and the longest match wins when one
    // submodule path lies within another.
    if (path.starts_with(submodule + "/") && (!inside || submodule.size() > inside->size())) inside = &submodule;
  }
  if (!inside) {
    auto blob = repo.resolve(tree + ":" + path);
    if (!blob || !*blob) return std::nullopt;
    return (*blob)->text();
  }
  // In the outer tree a submodule's path names a commit, so "vendor/z/a.c" takes two hops: the
  // commit at "vendor/z", then "a.c" within it, with the + 1 cutting the slash.
  auto commit = repo.resolve(tree + ":" + *inside);
  if (!commit || !*commit) return std::nullopt;
  auto sub = Repo::open(repo.root() / *inside);
  if (!sub) return std::nullopt;
  auto blob = sub->resolve((*commit)->text() + ":" + path.substr(inside->size() + 1));
  if (!blob || !*blob) return std::nullopt;
  return (*blob)->text();
}

}  // namespace

Json to_json(const StepView& view) {
  Json out;
  out["key"] = view.range.key;
  out["kind"] = view.range.kind;
  out["turn"] = text_or_null(view.range.turn);
  out["event"] = text_or_null(view.range.event);
  out["atMs"] = view.range.at_ms;
  out["by"] = view.range.by;
  out["prompt"] = text_or_null(view.range.prompt);
  out["undone"] = view.range.undone;
  out["diff"] = history::diff::to_json(view.diff);
  Json fates = Json::array();
  for (const FileFate& fate : view.fates) {
    Json entry;
    entry["path"] = fate.path;
    entry["state"] = fate.state;
    entry["later"] = text_or_null(fate.later);
    fates.push_back(std::move(entry));
  }
  out["fates"] = std::move(fates);
  return out;
}

Json to_json(const std::vector<StepView>& views) {
  Json list = Json::array();
  for (const StepView& view : views) list.push_back(to_json(view));
  return list;
}

// Commits are listed newest first, so the cap keeps the newest, and the reversal makes the oldest
// the first step. The callback stores a commit before it checks the cap: at a cap of 3 the third
// is kept and ends the listing.
Result<std::vector<StepRange>> commit_ranges(const LandingSpan& span) {
  auto repo = Repo::open(span.root);
  if (!repo) return std::unexpected(repo.error());
  std::vector<std::pair<qv_git::ops::CommitInfo, std::string>> commits;
  auto listed = repo->log_each(span.base + ".." + span.head, {}, [&](qv_git::ops::CommitInfo commit, std::string message) {
    commits.emplace_back(std::move(commit), std::move(message));
    return commits.size() < kMostCommitSteps;
  });
  if (!listed) return std::unexpected(listed.error());
  std::ranges::reverse(commits);
  // The ^ names the first parent, so a merge shows what it brought into its branch. Results line
  // up with commits by index.
  auto parents = qv_git::parallel::par_map_on(kStepWorkers, commits, [&](const auto& commit) {
    return repo->resolve(commit.first.sha + "^");
  });
  std::vector<StepRange> ranges;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (!parents[i]) return std::unexpected(parents[i].error());
    // A root commit has no parent to diff against and makes no step.
    if (!*parents[i]) continue;
    auto& [commit, message] = commits[i];
    // A negative commit time would wrap to a huge unsigned value, so it becomes 0.
    ranges.push_back({.key = commit.sha,
                      .by = commit.author,
                      .range = history::diff::DiffRange::between(span.root, (*parents[i])->text(), commit.sha),
                      .prompt = std::move(message),
                      .kind = "commit",
                      .at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(commit.time_ms, 0))});
  }
  return ranges;
}

Result<std::vector<StepView>> compute_steps(const std::vector<StepRange>& ranges,
                                            const std::optional<std::string>& landed_tree) {
  auto diffs = qv_git::parallel::par_map_on(kStepWorkers, ranges, [](const StepRange& range) -> Result<history::diff::DiffView> {
    // An undone step stays in the list with an empty diff, which spares the work and leaves it
    // without fates.
    if (range.undone) return history::diff::DiffView{};
    return history::diff::compute(range.range);
  });
  std::vector<StepView> views;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!diffs[i]) return std::unexpected(diffs[i].error());
    // Hand work that came to nothing is dropped; a turn with no changed files stays.
    if (ranges[i].kind == "edit" && diffs[i]->files.empty()) continue;
    views.push_back({.range = ranges[i], .diff = std::move(*diffs[i]), .fates = {}});
  }
  if (ranges.empty()) return views;
  // One repository serves the whole list, so the ranges must share a root.
  auto repo = Repo::open(ranges.front().range.root);
  if (!repo) return std::unexpected(repo.error());
  const std::vector<std::string> submodules = history::diff::submodule_paths(repo->root());

  for (std::size_t i = 0; i < views.size(); ++i) {
    if (views[i].range.undone) continue;
    for (const history::diff::FileDiffView& file : views[i].diff.files) {
      if (file.pointer) continue;
      std::optional<FileFate> fate;
      // The nearest later step that touches the path wins, and a rename away from it counts as a
      // touch. If steps 1, 2 and 4 change a file, step 1 points to step 2 and step 2 to step 4.
      for (std::size_t j = i + 1; j < views.size() && !fate; ++j) {
        if (views[j].range.undone) continue;
        bool touched = std::ranges::any_of(views[j].diff.files, [&](const history::diff::FileDiffView& other) {
          return other.path == file.path || other.old_path == file.path;
        });
        if (touched) fate = FileFate{.path = file.path, .state = "later", .later = views[j].range.key};
      }
      if (!fate && landed_tree) {
        auto landed = landed_blob(*repo, submodules, *landed_tree, file.path);
        // A deleted file has no new blob, so it lands when no blob is found in the tree either;
        // otherwise the two blobs must be equal.
        bool lands = landed ? file.new_blob == landed : !file.new_blob;
        fate = FileFate{.path = file.path, .state = lands ? "lands" : "elsewhere", .later = std::nullopt};
      }
      if (fate) views[i].fates.push_back(std::move(*fate));
    }
  }
  return views;
}

}  // namespace qv_client_core::history::steps
