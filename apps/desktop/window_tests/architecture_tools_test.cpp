// The agent's architecture tools in the real program: the scripted agent's
// turns make the planted change to the harbour workspace, whose layers the
// policy names, the author commits each step, and then the agent asks the
// tool server what the branch does to the architecture. Its answer shows in
// the transcript as one line of JSON; refusals show as the tool's own texts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harbour_stream.hpp"
#include "qv_testing/harbour_workspace.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;
namespace harbour = qv_testing::harbour_workspace;

class ArchitectureTools : public HarbourStream {
 protected:
  void make_corpus() override { harbour::history(world_.repo, "main", 200); }
};

TEST_F(ArchitectureTools, TheAgentReadsWhatItsBranchDoesAndIsToldWhatItGaveWrong) {
  find("nav.stream-lists", "", "any");
  open_checkout_and_start(kTitle);
  int step = 0;
  for (const auto& files : harbour::steps()) make_step(files, "Step " + std::to_string(++step));
  wait_for_commits(stream_id());

  const json report = answer("tool architecture {\"scope\":\"branch\"}", "architecture");

  std::vector<std::string> layers;
  for (const auto& layer : report["layers"]) layers.push_back(layer["name"]);
  EXPECT_EQ(layers, (std::vector<std::string>{"apps", "domain", "infra"}));
  ASSERT_TRUE(report["hotspots"].is_array());
  EXPECT_FALSE(report["hotspots"].empty());
  EXPECT_LE(report["hotspots"].size(), 10u);
  // A policy that names no coverage report: the agent is told how to set CRAP up.
  EXPECT_TRUE(report["crap"].contains("setup")) << report["crap"].dump();
  bool added = false;
  for (const auto& dependency : report["dependencies"]) {
    added = added || (dependency["from"] == "harbour" && dependency["to"] == "cli" && dependency["change"] == "added" &&
                      dependency["cycle"] == true);
  }
  EXPECT_TRUE(added) << report["dependencies"].dump();
  std::vector<std::string> made;
  for (const auto& finding : report["betweenModules"]["madeOrEnded"]) {
    made.push_back(finding["status"].get<std::string>() + ": " + finding["message"].get<std::string>());
  }
  EXPECT_EQ(made, (std::vector<std::string>{"new: cli and harbour depend on each other",
                                            "new: harbour (domain) depends on cli (apps), a layer above it"}));
  ASSERT_TRUE(report["modules"].is_array() && !report["modules"].empty()) << report["modules"].dump();
  for (const auto& module : report["modules"]) {
    EXPECT_TRUE(module["coupling"].contains("before") && module["coupling"].contains("after")) << module.dump();
  }

  // The inside of a crate, and the look tools over the same change.
  const json inside = answer("tool architecture {\"module\":\"harbour\"}", "architecture");
  EXPECT_FALSE(inside.contains("layers")) << "the inside report alone";
  bool dock = false;
  for (const auto& node : inside["nodes"]) dock = dock || node["id"] == "type:domain/harbour/src/lib.rs#Dock";
  EXPECT_TRUE(dock) << inside["nodes"].dump();
  EXPECT_EQ(answer("tool architecture_map {\"at\":\"\"}", "architecture_map")["place"], "the project's top");
  EXPECT_EQ(answer("tool architecture_map {\"at\":\"harbour\"}", "architecture_map")["module"], "harbour");
  EXPECT_EQ(answer("tool architecture_map {\"at\":\"harbour/src/lib.rs\"}", "architecture_map")["path"],
            "domain/harbour/src/lib.rs");
  EXPECT_EQ(answer("tool architecture_type {\"type\":\"Dock\"}", "architecture_type")["id"],
            "type:domain/harbour/src/lib.rs#Dock");
  const json found = answer("tool architecture_find {\"name\":\"doc\"}", "architecture_find");
  ASSERT_FALSE(found["found"].empty()) << found.dump();
  EXPECT_EQ(found["found"][0]["type"], "type:domain/harbour/src/lib.rs#Dock");
  const json would = answer("tool architecture_would {\"from\":\"store\",\"to\":\"cli\"}", "architecture_would");
  EXPECT_EQ(would["ok"], false);
  ASSERT_FALSE(would["problems"].empty()) << would.dump();
  EXPECT_EQ(would["problems"][0], "it would close a cycle: cli reaches store back");

  // Refusals come back as the tools' own texts; where a text goes on with
  // what the workspace holds, its start.
  struct Case {
    std::string prompt;
    std::string said;
    std::string ends = "";  // and how a text that goes on ends
  };
  const std::string find_modules = "; architecture_find finds modules, folders, files and types by name";
  const Case refusals[] = {
      {"tool architecture {\"scope\":\"Branch\"}",
       "architecture failed: no scope Branch; there are branch, stream, turn and since_review"},
      {"tool architecture {\"scope\":\"turn\"}", "architecture failed: give the turn's id, from stream_info"},
      {"tool architecture_map {\"end\":\"After\"}", "architecture_map failed: no end After; there are after and before"},
      {"tool architecture_would {}", "architecture_would failed: give from: the module that would depend"},
      {"tool architecture_would {\"from\":\"harbour\"}",
       "architecture_would failed: give to: the module it would depend on"},
      {"tool architecture_would {\"from\":\"harbour\",\"to\":\"cargo:domain/harbour\"}",
       "architecture_would failed: a module depends on itself already"},
      {"tool architecture_would {\"from\":\"harb\",\"to\":\"cli\"}",
       "architecture_would failed: no module harb; did you mean: harbour (cargo:domain/harbour)"},
      {"tool architecture_would {\"from\":\"nowhere\",\"to\":\"cli\"}",
       "architecture_would failed: no module nowhere" + find_modules},
      {"tool architecture_find {\"name\":\"   \"}", "architecture_find failed: give a name, or part of one"},
      {"tool architecture_type {}", "architecture_type failed: give the type's name or id"},
      {"tool architecture_type {\"type\":\"Nowhere\"}",
       "architecture_type failed: no type Nowhere; architecture_find finds types by part of their name"},
      {"tool architecture_map {\"at\":\"harbour/src/nothing.rs\"}",
       "architecture_map failed: harbour has no folder or file src/nothing.rs; ",
       "architecture_map at=harbour shows what it holds"},
  };
  for (const Case& c : refusals) {
    const std::string said = tool_turn(c.prompt, c.said);
    if (c.ends.empty()) {
      EXPECT_EQ(said, c.said) << c.prompt;
    } else {
      EXPECT_TRUE(said.ends_with(c.ends)) << c.prompt << ": " << said;
    }
  }

  // Arguments of another JSON type read as their fallbacks: a number as
  // "scope" reads the branch, as "end" the after end, and as "module" gives
  // the change report.
  EXPECT_EQ(answer("tool architecture {\"scope\":7}", "architecture")["dependencies"], report["dependencies"]);
  EXPECT_EQ(answer("tool architecture_map {\"at\":\"\",\"end\":7}", "architecture_map")["place"], "the project's top");
  EXPECT_TRUE(answer("tool architecture {\"module\":7}", "architecture").contains("layers"));
}

}  // namespace
}  // namespace quorvell
