// Renderers of the kinds that record a stream's history, its reviews and checks, and its landing.

#include <fmt/format.h>

#include "qv_client_core/engine/view.hpp"
#include "rendering.hpp"

namespace qv_client_core::engine::renderers {

using nlohmann::json;
using namespace qv_model::payload;
using rendering::decoded;
using rendering::join;
using rendering::kDot;
using rendering::nullable;
using rendering::short_form;

// Any op other than "fold" reads as an unfolding. For a fold the wording follows the number of
// turns: one gives "Folded a turn as a detour", three give "Folded 3 turns as a detour".
std::optional<Rendered> detour(const Payload& payload) {
  return decoded<Detour>(payload, [](Detour& detour) {
    std::string text = "Unfolded a detour";
    if (detour.op == "fold") {
      text = detour.turns.size() == 1 ? "Folded a turn as a detour"
                                      : fmt::format("Folded {} turns as a detour", detour.turns.size());
    }
    // The raw op goes along because the text shows an unknown op as an unfolding. The lesson is
    // left out here and moved into the detail below, so a reader of data alone does not get it.
    json data{{"detourId", detour.detour_id}, {"op", detour.op}, {"turns", detour.turns}, {"by", detour.by}};
    return Rendered{.text = std::move(text), .detail = std::move(detour.lesson), .data = std::move(data)};
  });
}

// Files that were put back and files left alone because they changed since are listed separately,
// and a list with no entries adds no part. Restored a.cpp and b.cpp with c.cpp kept gives
// "restored: a.cpp, b.cpp", then kDot, then "kept (changed since): c.cpp".
std::optional<Rendered> turn_reverted(const Payload& payload) {
  return decoded<TurnReverted>(payload, [](TurnReverted& reverted) {
    std::vector<std::string> parts;
    if (!reverted.restored.empty()) parts.push_back("restored: " + join(reverted.restored, ", "));
    if (!reverted.kept.empty()) parts.push_back("kept (changed since): " + join(reverted.kept, ", "));
    // With both lists empty the detail stays absent instead of becoming an empty string.
    return Rendered{
        .text = "Turn undone",
        .detail = parts.empty() ? std::nullopt : std::optional(join(parts, kDot)),
        .turn = std::move(reverted.turn_id),
    };
  });
}

// Only "rebase" and "amend" are matched by name; every other cause falls through to the squash
// wording.
std::optional<Rendered> rewrite(const Payload& payload) {
  return decoded<Rewrite>(payload, [](Rewrite& rewrite) {
    std::string into = short_form(rewrite.new_) + " " + rewrite.subject;
    std::string text;
    if (rewrite.cause == "rebase") {
      text = "Rebased into " + into;
    } else if (rewrite.cause == "amend") {
      text = "Amended into " + into;
    } else {
      // The plural follows the count: one old commit gives "Squashed 1 commit into", zero or three
      // give "commits".
      text = fmt::format("Squashed {} commit{} into {}", rewrite.old.size(), rewrite.old.size() == 1 ? "" : "s", into);
    }
    // The detail shows short ids for reading, while data keeps the full ones so that a client can
    // still look the commits up. The detail is set even when the list of old commits is empty.
    std::vector<std::string> old_short;
    for (const std::string& id : rewrite.old) old_short.push_back(short_form(id));
    json data{{"old", rewrite.old}, {"new", rewrite.new_}, {"subject", rewrite.subject}, {"cause", rewrite.cause}};
    return Rendered{.text = std::move(text), .detail = join(old_short, ", "), .data = std::move(data)};
  });
}

// The text says "Committed" for every relation; the relation itself travels only in data. The
// submodule is named only when the record has one.
std::optional<Rendered> commit_observed(const Payload& payload) {
  return decoded<CommitObserved>(payload, [](CommitObserved& commit) {
    std::string text = "Committed " + short_form(commit.sha) + " " + commit.subject;
    if (commit.submodule) text += " in " + *commit.submodule;
    // Built before the return moves the branch out. The submodule key is present whether or not
    // the commit has one.
    json data{{"sha", commit.sha},
              {"subject", commit.subject},
              {"relation", commit.relation},
              {"submodule", nullable(commit.submodule)}};
    return Rendered{.text = std::move(text), .detail = std::move(commit.branch), .data = std::move(data)};
  });
}

// A record without a branch is shown as "detached HEAD". The commits become the detail, one per
// line, and an empty list leaves the detail absent.
std::optional<Rendered> head_moved(const Payload& payload) {
  return decoded<HeadMoved>(payload, [](HeadMoved& moved) {
    std::string text = "Repository moved to " + moved.branch.value_or("detached HEAD") + " at ";
    if (moved.to) text += short_form(*moved.to);
    return Rendered{
        .text = std::move(text),
        .detail = moved.commits.empty() ? std::nullopt : std::optional(join(moved.commits, "\n")),
    };
  });
}

// The text depends on the state alone, except for "on", where the queue flag picks between joining
// a queue and landing directly. For target origin/main that is "Joins the queue for origin/main by
// itself once ready" or "Lands on origin/main by itself once ready".
std::optional<Rendered> land_intent(const Payload& payload) {
  return decoded<LandIntent>(payload, [](LandIntent& intent) {
    std::string text;
    if (intent.state == "on") {
      text = intent.queue ? "Joins the queue for " + intent.target + " by itself once ready"
                          : "Lands on " + intent.target + " by itself once ready";
    } else if (intent.state == "landed") {
      text = "Landed on " + intent.target + " by itself";
    } else if (intent.state == "stuck") {
      text = "Landing waits";
    } else if (intent.state == "resumed") {
      text = "Landing goes on";
    } else {
      // Reached by every state not matched above, so a new state needs its own branch or it will
      // read as switched off.
      text = "No longer lands by itself";
    }
    // Carries the exact state, since the fallback wording hides it, and the target, which several
    // of the texts do not mention. The reason is only in the detail.
    json data{{"state", intent.state},
              {"target", intent.target},
              {"queue", intent.queue},
              {"sha", nullable(intent.sha)},
              {"switchAfter", intent.switch_after}};
    return Rendered{.text = std::move(text), .detail = std::move(intent.reason), .data = std::move(data)};
  });
}

// The text shortens the head for reading; data holds it in full with its base and fingerprint. The
// branch name appears only in the text and the target only in the detail.
std::optional<Rendered> branch_head(const Payload& payload) {
  return decoded<BranchHead>(payload, [](BranchHead& head) {
    json data{{"head", head.head}, {"base", head.base}, {"fingerprint", head.fingerprint}};
    return Rendered{
        .text = head.branch + " is at " + short_form(head.head),
        .detail = std::move(head.target),
        .data = std::move(data),
    };
  });
}

// A verdict other than "approve" or "request_changes" reads as a withdrawal, so a new verdict must
// be added here to get its own words. The head and fingerprint use the same keys as in
// branch_head, which lets a client compare the two.
std::optional<Rendered> review(const Payload& payload) {
  return decoded<Review>(payload, [](Review& review) {
    std::string text = review.verdict == "approve"           ? "Approved"
                       : review.verdict == "request_changes" ? "Requested changes"
                                                             : "Withdrew their review";
    json data{{"verdict", review.verdict}, {"head", review.head}, {"fingerprint", review.fingerprint}};
    return Rendered{.text = std::move(text), .detail = std::move(review.note), .data = std::move(data)};
  });
}

// Waiting for the author takes precedence over the verdict in the text: gate "landing" with
// verdict "pending" reads "Check landing: waits for its author", and "Check landing: pending"
// without the flag. Data keeps both values, under the key "check" for the gate's name.
std::optional<Rendered> gate_result(const Payload& payload) {
  return decoded<GateResult>(payload, [](GateResult& gate) {
    std::string text = "Check " + gate.gate + ": " + (gate.needs_author ? "waits for its author" : gate.verdict);
    json data{{"check", gate.gate},
              {"verdict", gate.verdict},
              {"head", gate.head},
              {"url", nullable(gate.url)},
              {"recheckMs", nullable(gate.recheck_ms)},
              {"needsAuthor", gate.needs_author}};
    return Rendered{
        .text = std::move(text),
        .detail = std::move(gate.summary),
        .turn = std::move(gate.turn_id),
        .data = std::move(data),
    };
  });
}

std::optional<Rendered> queue(const Payload& payload) {
  return decoded<Queue>(payload, [](Queue& queue) {
    // The target names a remote's branch ("origin/main"); the branch alone reads better.
    std::size_t slash = queue.target.find('/');
    // Only the first slash cuts, so "origin/feature/x" becomes "feature/x" and a target without a
    // slash stays whole.
    std::string branch = slash == std::string::npos ? queue.target : queue.target.substr(slash + 1);
    // An action not listed here is shown as it was recorded, so a new one still gives some text.
    std::string text = queue.action == "left"       ? "Left the queue"
                       : queue.action == "green"    ? "The queue checks passed"
                       : queue.action == "enqueued" ? "Queued to land on " + branch
                       : queue.action == "candidate" ? "Candidate built for " + branch
                                                     : queue.action;
    // Holds the target uncut, remote included. The record's own branch field is a different value
    // from the local one derived above and is used only here.
    json data{{"action", queue.action},
              {"target", queue.target},
              {"head", queue.head},
              {"candidate", nullable(queue.candidate)},
              {"base", nullable(queue.base)},
              {"after", nullable(queue.after)},
              {"branch", nullable(queue.branch)},
              {"by", nullable(queue.by)}};
    return Rendered{.text = std::move(text), .detail = std::move(queue.reason), .data = std::move(data)};
  });
}

// The text names the target in full, remote included, unlike the queue's texts. The landed
// commit's sha is found only in data.
std::optional<Rendered> landed(const Payload& payload) {
  return decoded<Landed>(payload, [](Landed& landed) {
    return Rendered{
        .text = "Landed on " + landed.target,
        .data = json{{"target", landed.target}, {"sha", landed.sha}},
    };
  });
}

}  // namespace qv_client_core::engine::renderers
