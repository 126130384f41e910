#include <gtest/gtest.h>

#include "engine/log_builder.hpp"
#include "engine/view_checks.hpp"
#include "qv_client_core/engine/view.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model::payload;
using namespace testing;

const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kOtherSha = "fedcba9876543210fedcba9876543210fedcba98";

Content queue(const std::string& action, const std::string& target) {
  return {KnownKind::queue, text_map({{"action", action}, {"target", target}, {"head", kSha}})};
}

TEST(HistoryView, HistoryReviewAndLandingKinds) {
  struct Case {
    const char* name;
    Content content;
    Rendered expected;
  };
  const std::vector<Case> cases = {
      {"detour folding one turn",
       content(Detour{.detour_id = "d1", .op = "fold", .turns = {"t1"}, .lesson = "use the cache", .by = "ana"}),
       {.text = "Folded a turn as a detour", .detail = "use the cache",
        .data = data(R"({"by":"ana","detourId":"d1","op":"fold","turns":["t1"]})")}},
      {"detour folding three turns",
       content(Detour{.detour_id = "d1", .op = "fold", .turns = {"t1", "t2", "t3"}, .lesson = "l", .by = "ana"}),
       {.text = "Folded 3 turns as a detour", .detail = "l",
        .data = data(R"({"by":"ana","detourId":"d1","op":"fold","turns":["t1","t2","t3"]})")}},
      {"detour folding no turns", content(Detour{.detour_id = "d1", .op = "fold", .lesson = "l", .by = "ana"}),
       {.text = "Folded 0 turns as a detour", .detail = "l",
        .data = data(R"({"by":"ana","detourId":"d1","op":"fold","turns":[]})")}},
      {"detour unfolded", content(Detour{.detour_id = "d1", .op = "unfold", .turns = {"t1"}, .lesson = "", .by = "bo"}),
       {.text = "Unfolded a detour", .detail = "",
        .data = data(R"({"by":"bo","detourId":"d1","op":"unfold","turns":["t1"]})")}},
      {"turn reverted",
       content(TurnReverted{.turn_id = kTurn, .restored = {"a.rs", "b.rs"}, .kept = {"c.rs"}}),
       {.text = "Turn undone", .detail = "restored: a.rs, b.rs \u00b7 kept (changed since): c.rs", .turn = kTurn}},
      {"turn reverted, only kept", content(TurnReverted{.turn_id = kTurn, .kept = {"c.rs", "d.rs"}}),
       {.text = "Turn undone", .detail = "kept (changed since): c.rs, d.rs", .turn = kTurn}},
      {"turn reverted, nothing", content(TurnReverted{.turn_id = kTurn}), {.text = "Turn undone", .turn = kTurn}},
      {"rewrite by squash",
       content(Rewrite{.old = {kSha, "abc", kOtherSha}, .new_ = "1111111111222222", .subject = "All", .cause = "squash"}),
       {.text = "Squashed 3 commits into 1111111111 All", .detail = "0123456789, abc, fedcba9876",
        .data = data(R"({"cause":"squash","new":"1111111111222222","old":[
                         "0123456789abcdef0123456789abcdef01234567","abc",
                         "fedcba9876543210fedcba9876543210fedcba98"],"subject":"All"})")}},
      {"rewrite by rebase, short new id",
       content(Rewrite{.old = {kSha}, .new_ = "abc1234", .subject = "Fix", .cause = "rebase"}),
       {.text = "Rebased into abc1234 Fix", .detail = "0123456789",
        .data = data(R"({"cause":"rebase","new":"abc1234","old":["0123456789abcdef0123456789abcdef01234567"],
                         "subject":"Fix"})")}},
      {"rewrite by amend, no old ids", content(Rewrite{.new_ = kSha, .subject = "Fix", .cause = "amend"}),
       {.text = "Amended into 0123456789 Fix", .detail = "",
        .data = data(R"({"cause":"amend","new":"0123456789abcdef0123456789abcdef01234567","old":[],
                         "subject":"Fix"})")}},
      {"rewrite found", content(Rewrite{.old = {"a"}, .new_ = "b", .subject = "S", .cause = "found"}),
       {.text = "Squashed 1 commit into b S", .detail = "a",
        .data = data(R"({"cause":"found","new":"b","old":["a"],"subject":"S"})")}},
      {"commit in a submodule",
       content(CommitObserved{.sha = kSha, .subject = "Bump", .branch = "fix", .relation = "created",
                           .submodule = "vendor/lib"}),
       {.text = "Committed 0123456789 Bump in vendor/lib", .detail = "fix",
        .data = data(R"({"relation":"created","sha":"0123456789abcdef0123456789abcdef01234567",
                         "subject":"Bump","submodule":"vendor/lib"})")}},
      {"commit", content(CommitObserved{.sha = kSha, .subject = "Bump", .relation = "inherited"}),
       {.text = "Committed 0123456789 Bump",
        .data = data(R"({"relation":"inherited","sha":"0123456789abcdef0123456789abcdef01234567",
                         "subject":"Bump","submodule":null})")}},
      {"head moved",
       content(HeadMoved{.from = kOtherSha, .to = kSha, .branch = "main", .commits = {"0123456 Two", "89abcde One"}}),
       {.text = "Repository moved to main at 0123456789", .detail = "0123456 Two\n89abcde One"}},
      {"head moved, detached and nowhere", content(HeadMoved{}), {.text = "Repository moved to detached HEAD at "}},
      {"land intent on",
       content(LandIntent{.state = "on", .target = "main", .switch_after = true, .reason = "asked"}),
       {.text = "Lands on main by itself once ready", .detail = "asked",
        .data = data(R"({"queue":false,"sha":null,"state":"on","switchAfter":true,"target":"main"})")}},
      {"land intent on, through the queue", content(LandIntent{.state = "on", .target = "main", .queue = true}),
       {.text = "Joins the queue for main by itself once ready",
        .data = data(R"({"queue":true,"sha":null,"state":"on","switchAfter":false,"target":"main"})")}},
      {"land intent landed", content(LandIntent{.state = "landed", .target = "main", .sha = kSha}),
       {.text = "Landed on main by itself",
        .data = data(R"({"queue":false,"sha":"0123456789abcdef0123456789abcdef01234567","state":"landed",
                         "switchAfter":false,"target":"main"})")}},
      {"land intent stuck", content(LandIntent{.state = "stuck", .target = "main", .reason = "checks failed"}),
       {.text = "Landing waits", .detail = "checks failed",
        .data = data(R"({"queue":false,"sha":null,"state":"stuck","switchAfter":false,"target":"main"})")}},
      {"land intent resumed", content(LandIntent{.state = "resumed", .target = "main"}),
       {.text = "Landing goes on",
        .data = data(R"({"queue":false,"sha":null,"state":"resumed","switchAfter":false,"target":"main"})")}},
      {"land intent off", content(LandIntent{.state = "off", .target = "main"}),
       {.text = "No longer lands by itself",
        .data = data(R"({"queue":false,"sha":null,"state":"off","switchAfter":false,"target":"main"})")}},
      {"branch head",
       content(BranchHead{.branch = "fix", .target = "main", .head = kSha, .base = kOtherSha, .head_tree = "t1",
                       .base_tree = "t0", .fingerprint = "fp"}),
       {.text = "fix is at 0123456789", .detail = "main",
        .data = data(R"({"base":"fedcba9876543210fedcba9876543210fedcba98",
                         "fingerprint":"fp","head":"0123456789abcdef0123456789abcdef01234567"})")}},
      {"review approved",
       content(Review{.review_id = "r1", .verdict = "approve", .fingerprint = "fp", .head = kSha, .note = "nice"}),
       {.text = "Approved", .detail = "nice",
        .data = data(R"({"fingerprint":"fp","head":"0123456789abcdef0123456789abcdef01234567","verdict":"approve"})")}},
      {"review asking for changes",
       content(Review{.review_id = "r1", .verdict = "request_changes", .fingerprint = "fp", .head = "h"}),
       {.text = "Requested changes", .data = data(R"({"fingerprint":"fp","head":"h","verdict":"request_changes"})")}},
      {"review revoked", content(Review{.review_id = "r1", .verdict = "revoke", .fingerprint = "fp", .head = "h"}),
       {.text = "Withdrew their review", .data = data(R"({"fingerprint":"fp","head":"h","verdict":"revoke"})")}},
      {"check result",
       content(GateResult{.gate = "tests", .head = "h", .verdict = "fail", .summary = "2 failed", .url = "https://ci/1",
                       .recheck_ms = 60000, .turn_id = kTurn}),
       {.text = "Check tests: fail", .detail = "2 failed", .turn = kTurn,
        .data = data(R"({"check":"tests","head":"h","needsAuthor":false,"recheckMs":60000,"url":"https://ci/1",
                         "verdict":"fail"})")}},
      {"check waiting for its author",
       content(GateResult{.gate = "review", .head = "h", .verdict = "pass", .summary = "", .needs_author = true}),
       {.text = "Check review: waits for its author", .detail = "",
        .data = data(R"({"check":"review","head":"h","needsAuthor":true,"recheckMs":null,"url":null,
                         "verdict":"pass"})")}},
      {"queue entered", queue("enqueued", "origin/main"),
       {.text = "Queued to land on main",
        .data = data(R"({"action":"enqueued","after":null,"base":null,"branch":null,"by":null,"candidate":null,
                         "head":"0123456789abcdef0123456789abcdef01234567","target":"origin/main"})")}},
      {"queue candidate, every field",
       {KnownKind::queue,
        text_map({{"action", "candidate"}, {"target", "origin/release/2.0"}, {"head", "h"}, {"candidate", "c"},
                  {"base", "b"}, {"after", "a"}, {"branch", "fix"}, {"reason", "its turn"}, {"by", "server"}})},
       {.text = "Candidate built for release/2.0", .detail = "its turn",
        .data = data(R"({"action":"candidate","after":"a","base":"b","branch":"fix","by":"server",
                         "candidate":"c","head":"h","target":"origin/release/2.0"})")}},
      {"queue left", {KnownKind::queue, text_map({{"action", "left"}, {"target", "main"}, {"head", "h"},
                                                  {"reason", std::nullopt}})},
       {.text = "Left the queue",
        .data = data(R"({"action":"left","after":null,"base":null,"branch":null,"by":null,"candidate":null,
                         "head":"h","target":"main"})")}},
      {"landed", {KnownKind::landed, text_map({{"target", "main"}, {"sha", kSha}})},
       {.text = "Landed on main",
        .data = data(R"({"sha":"0123456789abcdef0123456789abcdef01234567","target":"main"})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder log;
    expect_rendered(view(log.log(), log.record(c.content)), c.expected);
  }
}

TEST(HistoryView, QueueTexts) {
  struct Case {
    const char* action;
    const char* target;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"enqueued", "origin/main", "Queued to land on main"},
      {"enqueued", "origin/team/main", "Queued to land on team/main"},
      {"enqueued", "main", "Queued to land on main"},
      {"candidate", "main", "Candidate built for main"},
      {"green", "origin/main", "The queue checks passed"},
      {"left", "origin/main", "Left the queue"},
      {"conflicted", "origin/main", "conflicted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.target);
    LogBuilder log;
    EventView shown = view(log.log(), log.record(queue(c.action, c.target)));
    EXPECT_EQ(shown.text, c.text);
    EXPECT_EQ(shown.data->at("target"), c.target);
  }
}

TEST(HistoryView, ShortFormsCountCharacters) {
  struct Case {
    std::string id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "fix is at "},
      {"abc", "fix is at abc"},
      {"0123456789", "fix is at 0123456789"},
      {"0123456789a", "fix is at 0123456789"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "fix is at \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"123456789\u20acxyz", "fix is at 123456789\u20ac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    LogBuilder log;
    Event event = log.record(BranchHead{.branch = "fix", .target = "main", .head = c.id, .base = "b", .fingerprint = "f"});
    EXPECT_EQ(view(log.log(), event).text, c.text);
  }
}

TEST(HistoryView, QueueAndLandedThatAreNotTheirRecords) {
  struct Case {
    const char* name;
    Content content;
  };
  const std::vector<Case> cases = {
      {"queue without a head", {KnownKind::queue, text_map({{"action", "left"}, {"target", "main"}})}},
      {"landed without a sha", {KnownKind::landed, text_map({{"target", "main"}})}},
      {"landed with a null sha", {KnownKind::landed, text_map({{"target", "main"}, {"sha", std::nullopt}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder log;
    expect_rendered(view(log.log(), log.record(c.content)), {});
  }
}

}  // namespace
}  // namespace qv_client_core
