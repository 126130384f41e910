// The Git page's change records: every kind read from its object and array
// forms, the reader's exact messages, and the reply's JSON.

#include "qv_client_core/track/git_change.hpp"

#include <gtest/gtest.h>

namespace qv_client_core::track::workspace {
namespace {

using Json = nlohmann::ordered_json;
namespace c = change;

const std::string kA(40, 'a');
const std::string kB(40, 'b');

struct Reads {
  std::string text;
  GitChange change;
};

TEST(GitChangeRecords, EveryKindReadsFromItsObjectAndItsArray) {
  const std::string a = "\"" + kA + "\"";
  const std::vector<Reads> cases = {
      {R"({"kind":"revert","commit":)" + a + "}", {c::Revert{kA}}},
      {R"({"kind":"cherry-pick","commits":[)" + a + ",\"" + kB + "\"]}", {c::CherryPick{{kA, kB}}}},
      {R"({"kind":"merge","branch":"feature"})", {c::Merge{"feature"}}},
      {R"({"kind":"rebase","onto":"origin/main"})", {c::Rebase{"origin/main"}}},
      {R"({"kind":"drop","commit":)" + a + "}", {c::Drop{kA}}},
      {R"({"message":"new\n\nbody","kind":"reword","commit":)" + a + "}", {c::Reword{kA, "new\n\nbody"}}},
      {R"({"kind":"fold","commit":)" + a + "}", {c::Fold{kA}}},
      {R"({"kind":"copy-to-branch","commit":)" + a + R"(,"branch":"side","from":"main"})",
       {c::CopyToBranch{kA, "side", "main"}}},
      {R"({"kind":"copy-to-branch","commit":)" + a + R"(,"branch":"side","from":null})",
       {c::CopyToBranch{kA, "side", std::nullopt}}},
      {R"({"kind":"copy-to-branch","commit":)" + a + R"(,"branch":"side"})", {c::CopyToBranch{kA, "side", std::nullopt}}},
      {R"({"kind":"discard","root":"/w/lib","paths":["a b","-x"]})", {c::Discard{"/w/lib", {"a b", "-x"}}}},
      {R"({"kind":"stash","paths":["a"]})", {c::Stash{std::vector<std::string>{"a"}}}},
      {R"({"kind":"stash","paths":null})", {c::Stash{std::nullopt}}},
      {R"({"kind":"stash"})", {c::Stash{std::nullopt}}},
      {R"({"kind":"unstash","id":)" + a + R"(,"keep":true})", {c::Unstash{kA, true}}},
      {R"({"kind":"drop-stash","id":)" + a + "}", {c::DropStash{kA}}},
      {R"({"kind":"take-side","path":"x.txt","mine":false})", {c::TakeSide{"x.txt", false}}},
      {R"({"kind":"skip"})", {c::Skip{}}},
      {R"({"kind":"skip","commit":5,"paths":"any"})", {c::Skip{}}},
      {R"({"kind":"finish-conflicts"})", {c::FinishConflicts{}}},
      {R"({"kind":"finish-conflicts","other":[1]})", {c::FinishConflicts{}}},
      {R"({"kind":"undo","done":{"head":")" + kB + R"(","was":)" + a + R"(,"keepsFiles":true}})",
       {c::Undo{GitUndo{.head = kB, .was = kA, .keeps_files = true}}}},
      {R"({"kind":"undo","done":{}})", {c::Undo{GitUndo{}}}},
      // A reply sent back whole: "conflicts" and "made" are no fields of the undo.
      {R"({"kind":"undo","done":{"head":)" + a + R"(,"was":)" + a +
           R"(,"keepsFiles":false,"conflicts":["x"],"restore":null,"root":null,"made":null}})",
       {c::Undo{GitUndo{.head = kA, .was = kA}}}},
      {R"({"kind":"undo","done":{"restore":")" + kB + R"(","root":"/w/lib","keepsFiles":false}})",
       {c::Undo{GitUndo{.restore = kB, .root = "/w/lib"}}}},
      {R"({"kind":"merge","branch":"feature","ignored":{"deep":[1,2]}})", {c::Merge{"feature"}}},
      // The array forms: the tag, then every field in order.
      {R"(["revert",)" + a + "]", {c::Revert{kA}}},
      {R"(["cherry-pick",[)" + a + "]]", {c::CherryPick{{kA}}}},
      {R"(["reword",)" + a + R"(,"m"])", {c::Reword{kA, "m"}}},
      {R"(["copy-to-branch",)" + a + R"(,"side",null])", {c::CopyToBranch{kA, "side", std::nullopt}}},
      {R"(["stash",null])", {c::Stash{std::nullopt}}},
      {R"(["unstash",)" + a + ",false]", {c::Unstash{kA, false}}},
      {R"(["take-side","p",true])", {c::TakeSide{"p", true}}},
      {R"(["skip"])", {c::Skip{}}},
      {R"(["finish-conflicts"])", {c::FinishConflicts{}}},
      {R"(["undo",[null,null,false,")" + kB + R"(",null]])", {c::Undo{GitUndo{.restore = kB}}}},
  };
  for (const auto& [text, expected] : cases) {
    auto read = GitChange::from_text(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
    auto from_value = GitChange::from_json(Json::parse(text));
    ASSERT_TRUE(from_value) << text;
    EXPECT_EQ(*from_value, expected) << text;
  }
  EXPECT_EQ(GitChange{c::FinishConflicts{}}.name(), "finish-conflicts");
  EXPECT_EQ(GitChange{c::CopyToBranch{}}.name(), "copy-to-branch");
}

const std::string kSixteen =
    "expected one of `revert`, `cherry-pick`, `merge`, `rebase`, `drop`, `reword`, `fold`, `copy-to-branch`, "
    "`discard`, `stash`, `unstash`, `drop-stash`, `take-side`, `skip`, `finish-conflicts`, `undo`";

TEST(GitChangeRecords, WhatDoesNotReadIsNamedInTheReadersWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"commit":"x"})", "missing field `kind`"},
      {R"({"kind":"Revert","commit":"x"})", "unknown variant `Revert`, " + kSixteen},
      {R"({"kind":"cherry_pick","commits":[]})", "unknown variant `cherry_pick`, " + kSixteen},
      {R"({"kind":""})", "unknown variant ``, " + kSixteen},
      {R"(["Undo",{}])", "unknown variant `Undo`, " + kSixteen},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"("revert")", "invalid type: string \"revert\", expected internally tagged enum GitChange"},
      {"null", "invalid type: null, expected internally tagged enum GitChange"},
      {"[]", "invalid length 0, expected internally tagged enum GitChange"},
      {R"({"kind":"revert"})", "missing field `commit`"},
      {R"({"kind":"revert","commit":null})", "invalid type: null, expected a string"},
      {R"({"kind":"copy-to-branch","commit":"x"})", "missing field `branch`"},
      {R"({"kind":"unstash","id":"x"})", "missing field `keep`"},
      {R"({"kind":"take-side","path":"x"})", "missing field `mine`"},
      {R"({"kind":"take-side","path":"x","mine":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"reword","commit":"x","message":"m","commit":"y"})", "duplicate field `commit`"},
      {R"({"kind":"merge","kind":"merge","branch":"b"})", "duplicate field `kind`"},
      {R"({"kind":"cherry-pick","commits":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"cherry-pick","commits":["x",7]})", "invalid type: integer `7`, expected a string"},
      {R"({"kind":"discard","root":"/w","paths":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"stash","paths":{}})", "invalid type: map, expected a sequence"},
      // Type errors in the object's order come before missing fields.
      {R"({"message":5,"kind":"reword"})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"undo"})", "missing field `done`"},
      {R"({"kind":"undo","done":null})", "invalid type: null, expected struct GitUndo"},
      {R"({"kind":"undo","done":"x"})", "invalid type: string \"x\", expected struct GitUndo"},
      {R"({"kind":"undo","done":{"keepsFiles":null}})", "invalid type: null, expected a boolean"},
      {R"({"kind":"undo","done":{"head":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"undo","done":{"was":"a","was":"b"}})", "duplicate field `was`"},
      // The array forms count their elements.
      {R"(["copy-to-branch","x","side"])", "invalid length 2, expected struct variant GitChange::CopyToBranch with 3 elements"},
      {R"(["reword","x"])", "invalid length 1, expected struct variant GitChange::Reword with 2 elements"},
      {R"(["revert"])", "invalid length 0, expected struct variant GitChange::Revert with 1 element"},
      {R"(["take-side"])", "invalid length 0, expected struct variant GitChange::TakeSide with 2 elements"},
      {R"(["stash"])", "invalid length 0, expected struct variant GitChange::Stash with 1 element"},
      {R"(["revert","x","y"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["reword","x","m","z"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["skip",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier"},
      {R"(["undo",[null,null]])", "invalid length 2, expected struct GitUndo with 5 elements"},
      {R"(["undo",[null,null,false,null,null,null]])", "invalid length 6, expected 5 elements in sequence"},
  };
  for (const auto& [text, message] : cases) {
    auto read = GitChange::from_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(GitChangeRecords, TheReplyWritesItsSevenKeysInOrderWithNullsAndReadsBackAsItsUndo) {
  GitDone done{.head = kB, .was = kA, .conflicts = {"a.txt", "b c.txt"}};
  EXPECT_EQ(to_json(done).dump(),
            R"({"head":")" + kB + R"(","was":")" + kA +
                R"(","keepsFiles":false,"conflicts":["a.txt","b c.txt"],"restore":null,"root":null,"made":null})");
  EXPECT_EQ(to_json(GitDone{}).dump(),
            R"({"head":null,"was":null,"keepsFiles":false,"conflicts":[],"restore":null,"root":null,"made":null})");
  GitDone discard{.head = kA, .was = kA, .restore = kB, .root = "/w/lib"};
  auto undo = GitUndo::from_json(to_json(discard));
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(*undo, (GitUndo{.head = kA, .was = kA, .keeps_files = false, .restore = kB, .root = "/w/lib"}));
}

}  // namespace
}  // namespace qv_client_core::track::workspace
