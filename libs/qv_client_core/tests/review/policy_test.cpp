// Reading and checking a project's review policy file.

#include "qv_client_core/review/policy.hpp"

#include <gtest/gtest.h>

namespace qv_client_core::review {
namespace {

// Folds success and failure into one string, so that a table can compare both in one column. The
// marker "(parsed)" stands for success, and a text that is wrongly accepted then shows up as a
// plain mismatch with the expected message.
std::string parse_error(std::string_view text) {
  auto policy = Policy::parse(text);
  if (policy) return "(parsed)";
  return policy.error().text();
}

// Unknown tables and keys are skipped by the parser, not refused. Both `[reviews]` and `aprovals`
// ask for 3, yet the count stays at 1. Policy::report is what makes such a slip visible.
TEST(PolicyParse, AbsentEmptyAndUnknownOnlyTextsGiveTheDefaultPolicy) {
  const std::optional<std::string_view> texts[] = {
      std::nullopt,
      "",
      "[reviews]\napprovals = 3\n",
      "[review]\naprovals = 3\n",
      "# only a comment\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.value_or("(none)"));
    auto policy = Policy::parse(text);
    ASSERT_TRUE(policy) << policy.error().text();
    // Comparing with a default Policy would still hold if a default changed, so the lines below
    // pin the actual values as well.
    EXPECT_EQ(*policy, Policy{});
    EXPECT_EQ(policy->review.approvals, 1u);
    EXPECT_TRUE(policy->review.resolved_comments);
    EXPECT_TRUE(policy->check.empty());
    // Absent tables stay absent here. That matters because an empty `[queue]` table is enough to
    // turn the merge queue on, and an empty `[land]` is an error.
    EXPECT_FALSE(policy->queue);
    EXPECT_FALSE(policy->land);
  }
}

// Texts are kept to the letter, with no trimming: " lint" keeps its leading blank, `after` refers
// to it with the same blank, and the instructions keep the blanks on both sides. The empty skill
// of the first check stays a present, empty value, which is enough to satisfy the rule that a
// check needs a skill or instructions.
TEST(PolicyParse, ReadsEveryTableAsWritten) {
  auto policy = Policy::parse(R"(
[review]
approvals = 0
resolved_comments = false

[[check]]
name = " lint"
skill = ""

[[check]]
name = "tests"
instructions = "  run the tests  "
run = "approved"
required = false
fix = true
after = " lint"
poll = "make check"

[[check]]
name = "shape"
architecture = ["cycle", "crap"]

[architecture]
[[architecture.layers]]
name = "app"
modules = ["apps/*"]
[[architecture.layers]]
name = "core"
modules = ["libs/core", "model"]

[crap]
reports = ["lcov.info"]
command = "make coverage"
threshold = 10
sigma = 1.5
)");
  ASSERT_TRUE(policy) << policy.error().text();
  EXPECT_EQ(policy->review, (ReviewRules{.approvals = 0, .resolved_comments = false}));
  // Fields left out here take the defaults of CheckRule, so the comparison also shows that keys
  // missing from the text are filled with those defaults. The first check gives no `run`,
  // `required` or `fix`; the three expectations after the comparison pin what it gets.
  const std::vector<CheckRule> checks = {
      {.name = " lint", .skill = ""},
      {.name = "tests",
       .instructions = "  run the tests  ",
       .run = "approved",
       .required = false,
       .fix = true,
       .after = " lint",
       .poll = "make check"},
      {.name = "shape", .architecture = std::vector<std::string>{"cycle", "crap"}},
  };
  EXPECT_EQ(policy->check, checks);
  EXPECT_EQ(policy->check[0].run, review_run());
  EXPECT_TRUE(policy->check[0].required);
  EXPECT_FALSE(policy->check[0].fix);
  const std::vector<Layer> layers = {{"app", {"apps/*"}}, {"core", {"libs/core", "model"}}};
  EXPECT_EQ(policy->architecture.layers, layers);
  // The threshold is written as the integer 10 and read as 10.0, so whole numbers are accepted for
  // this floating-point setting.
  EXPECT_EQ(policy->crap, (CrapRules{.reports = {"lcov.info"}, .command = "make coverage", .threshold = 10.0,
                                     .sigma = 1.5}));
  // A limit that is not given stays unset, even with a threshold and a sigma beside it.
  EXPECT_FALSE(policy->crap.limit);
}

// The accepted side of the limits whose refused side is in the two tests below. 4294967295 is the
// largest 32-bit unsigned count and reads; 4294967296 is refused there.
TEST(PolicyParse, AcceptsTheEdgesOfEachRule) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Names are compared exactly. "lint" and "lint " are therefore two different checks, and "
  // landing" does not collide with the reserved "landing". Presence counts rather than content: an
  // empty skill, an empty instructions text and an empty architecture list each give the check
  // something to do.
  const Case cases[] = {
      {"no approvals needed", "[review]\napprovals = 0"},
      {"the largest count", "[review]\napprovals = 4294967295"},
      {"a name and that name with a blank after it are two checks",
       "[[check]]\nname = \"lint\"\nskill = \"a\"\n[[check]]\nname = \"lint \"\nskill = \"a\""},
      {"an empty skill is a skill", "[[check]]\nname = \"lint\"\nskill = \"\""},
      {"an empty instructions text is instructions", "[[check]]\nname = \"lint\"\ninstructions = \"\""},
      {"an empty architecture list judges every finding", "[[check]]\nname = \"shape\"\narchitecture = []"},
      {"after names an earlier check",
       "[[check]]\nname = \"a\"\nskill = \"s\"\n[[check]]\nname = \"b\"\nskill = \"s\"\nafter = \"a\""},
      {"a built-in name with a leading blank", "[[check]]\nname = \" landing\"\nskill = \"s\""},
      {"land with only instructions", "[land]\ninstructions = \"merge it\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error(c.text), "(parsed)");
  }
}

// These texts fail while values are being read, before the policy's own rules are looked at. A
// number outside the range is an "invalid value", a value of the wrong kind an "invalid type".
TEST(PolicyParse, ReadingErrorsAreTheReadersOwnOneLineMessage) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;  // empty: the TOML reader's message, whatever its words
  };
  // The count 4294967296 is 2 to the power of 32. It has to be refused and not cut down to 32
  // bits, because that would give 0, which means that no approval is needed.
  const Case cases[] = {
      {"negative approvals", "[review]\napprovals = -1", "invalid value: integer `-1`, expected u32"},
      {"too many approvals", "[review]\napprovals = 4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional approvals", "[review]\napprovals = 1.5", "invalid type: floating point `1.5`, expected u32"},
      {"approvals as text", "[review]\napprovals = \"2\"", "invalid type: string \"2\", expected u32"},
      {"review as a number", "review = 5", "invalid type: integer `5`, expected a table"},
      {"check as a single table", "[check]\nname = \"lint\"", "invalid type: map, expected a sequence"},
      {"a check without a name", "[[check]]\nskill = \"s\"", "missing field `name`"},
      {"a layer without a name", "[[architecture.layers]]\nmodules = [\"a\"]", "missing field `name`"},
      {"a flag as text", "[[check]]\nname = \"a\"\nskill = \"s\"\nfix = \"yes\"",
       "invalid type: string \"yes\", expected a boolean"},
      {"architecture kinds as one text", "[[check]]\nname = \"a\"\narchitecture = \"cycle\"",
       "invalid type: string \"cycle\", expected a sequence"},
      {"a module that is no text", "[[architecture.layers]]\nname = \"a\"\nmodules = [1]",
       "invalid type: integer `1`, expected a string"},
      {"a limit given as text", "[crap]\nlimit = \"30\"", "invalid type: string \"30\", expected f64"},
      {"not TOML", "[review\napprovals = 1", ""},
      {"a key given twice", "[review]\napprovals = 1\napprovals = 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = parse_error(c.text);
    // These three checks hold for every case, and they are all that is asked of the last two. The
    // text must fail, with a message that has no line break and does not contain the word "line",
    // so a position in the text is left out of it.
    EXPECT_NE(error, "(parsed)");
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find("line"), std::string::npos) << error;
    // The wording for malformed TOML and for a repeated key belongs to the TOML library, so it is
    // not pinned here.
    if (*c.expected != '\0') {
      EXPECT_EQ(error, c.expected);
    }
  }
}

// The finding kinds as the error message lists them. The order and the commas are part of the
// expected text, so a kind that is added, renamed or moved has to change here too.
constexpr const char* kAllKinds =
    "cycle, cycle-through-code, crap, unstable-dependency, concrete-dependency, reaches-inside, "
    "wider-than-used, against-layers, separate-part, unused-dependency, changes-together";

// Pins the order of the rules as well as their messages, since one message is given even when
// several rules fail. The checks come first, in the order they are listed, then the queue prefix,
// then `[land]`, then the layers, and the reserved check names last. A check named "landing"
// beside a layer x without modules therefore reports the layer.
TEST(PolicyParse, ValidationGivesTheFirstFailingRuleOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A valid check, so that a case which puts it in front fails because of what follows. Twice in a
  // row it makes the duplicate name.
  const std::string lint = "[[check]]\nname = \"lint\"\nskill = \"s\"\n";
  // Cases with two faults show which one is reported. In "each check is tested whole before the
  // next", check a has no skill and its `after` names the unknown x, while the second check has a
  // blank name. The answer is a's missing skill: that rule comes before `after`, and the whole of
  // the first check comes before the second. A poll alone does not count as a skill, and `after`
  // must match an earlier name exactly, so "Lint" does not find "lint".
  const Case cases[] = {
      {"a blank check name", "[[check]]\nname = \"  \"\nskill = \"s\"", "every [[check]] needs a name"},
      {"two checks of one name", lint + lint, "two checks are named lint"},
      {"run is case-sensitive", "[[check]]\nname = \"lint\"\nskill = \"s\"\nrun = \"Review\"",
       "check lint: run is review, approved, manual or queue, not Review"},
      {"land is for the built-in check only", "[[check]]\nname = \"lint\"\nskill = \"s\"\nrun = \"land\"",
       "check lint: run is review, approved, manual or queue, not land"},
      {"only a poll", "[[check]]\nname = \"lint\"\npoll = \"make lint\"", "check lint needs a skill or instructions"},
      {"an unknown finding kind", "[[check]]\nname = \"shape\"\narchitecture = [\"cycle\", \"layering\"]",
       std::string("check shape: architecture names findings of ") + kAllKinds + ", not layering"},
      {"an architecture check in the queue", "[[check]]\nname = \"shape\"\narchitecture = [\"cycle\"]\nrun = \"queue\"",
       "check shape: an architecture check runs on the stream's own heads, not in the queue"},
      {"after names itself", "[[check]]\nname = \"lint\"\nskill = \"s\"\nafter = \"lint\"",
       "check lint: after must name a check listed before it, not lint"},
      {"after names a later check",
       "[[check]]\nname = \"a\"\nskill = \"s\"\nafter = \"b\"\n[[check]]\nname = \"b\"\nskill = \"s\"",
       "check a: after must name a check listed before it, not b"},
      {"after differs in case", lint + "[[check]]\nname = \"b\"\nskill = \"s\"\nafter = \"Lint\"",
       "check b: after must name a check listed before it, not Lint"},
      {"each check is tested whole before the next",
       "[[check]]\nname = \"a\"\nafter = \"x\"\n[[check]]\nname = \" \"\nskill = \"s\"",
       "check a needs a skill or instructions"},
      {"a bad run comes before a blank queue prefix",
       "[queue]\nbranch_prefix = \" \"\n[[check]]\nname = \"lint\"\nskill = \"s\"\nrun = \"Review\"",
       "check lint: run is review, approved, manual or queue, not Review"},
      {"a blank queue prefix", "[queue]\nbranch_prefix = \" \"", "[queue] branch_prefix cannot be empty"},
      {"an empty queue prefix", "[queue]\nbranch_prefix = \"\"", "[queue] branch_prefix cannot be empty"},
      {"land with neither skill nor instructions", "[land]", "[land] needs a skill or instructions"},
      {"land beside a queue table", "[land]\nskill = \"ship\"\n[queue]",
       "[land] and the merge queue are two ways to land; keep one"},
      {"land beside a queue check", "[land]\nskill = \"ship\"\n[[check]]\nname = \"q\"\nskill = \"s\"\nrun = \"queue\"",
       "[land] and the merge queue are two ways to land; keep one"},
      {"the queue prefix is looked at before land",
       "[land]\n[queue]\nbranch_prefix = \"\"", "[queue] branch_prefix cannot be empty"},
      {"a blank layer name", "[[architecture.layers]]\nname = \"\"\nmodules = [\"a\"]",
       "every [[architecture.layers]] needs a name"},
      {"two layers of one name",
       "[[architecture.layers]]\nname = \"core\"\nmodules = [\"a\"]\n[[architecture.layers]]\nname = \"core\"\nmodules = [\"b\"]",
       "two layers are named core"},
      {"a layer without modules", "[[architecture.layers]]\nname = \"core\"", "layer core names no modules"},
      {"layers come after land", "[land]\n[[architecture.layers]]\nname = \"core\"",
       "[land] needs a skill or instructions"},
      {"a check named landing", "[[check]]\nname = \"landing\"\nskill = \"s\"",
       "landing is a name Quorvell reports under; name the check otherwise"},
      {"a check named conflicts", "[[check]]\nname = \"conflicts\"\ninstructions = \"i\"",
       "conflicts is a name Quorvell reports under; name the check otherwise"},
      {"reserved names come after layers", "[[check]]\nname = \"landing\"\nskill = \"s\"\n[[architecture.layers]]\nname = \"x\"",
       "layer x names no modules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error(c.text), c.expected);
  }
}

// The two lookups treat an absent table differently: without `[land]` there is no landing rule,
// while queue_rules still answers with default rules.
TEST(PolicyLookups, LandRuleAndQueueRules) {
  auto plain = Policy::parse("");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->land_rule());
  // The default prefix comes back even though this policy has no queue, so a prefix alone does not
  // tell that the queue is in use. uses_queue answers that.
  EXPECT_EQ(plain->queue_rules().branch_prefix, "quorvell/queue/");
  EXPECT_FALSE(plain->uses_queue());

  auto landed = Policy::parse("[land]\nskill = \"ship\"");
  ASSERT_TRUE(landed) << landed.error().text();
  // The `[land]` table is turned into a check rule with the reserved name "landing". Its run value
  // "land" is refused for a project's own checks, so the two cannot be mixed up.
  EXPECT_EQ(landed->land_rule(), (CheckRule{.name = "landing", .skill = "ship", .run = "land", .required = false}));

  struct Case {
    const char* text;
    bool uses_queue;
    const char* prefix;
  };
  // The queue is in use with a `[queue]` table, even an empty one, or with a single check that
  // runs in it. The last case has no `[queue]` table and falls back to the default prefix.
  const Case cases[] = {
      {"[queue]", true, "quorvell/queue/"},
      {"[queue]\nbranch_prefix = \"mq/\"", true, "mq/"},
      {"[[check]]\nname = \"q\"\nskill = \"s\"\nrun = \"queue\"", true, "quorvell/queue/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto policy = Policy::parse(c.text);
    ASSERT_TRUE(policy) << policy.error().text();
    EXPECT_EQ(policy->uses_queue(), c.uses_queue);
    EXPECT_EQ(policy->queue_rules().branch_prefix, c.prefix);
  }
}

// The sentences follow a fixed order: review rules, checks in the order they are written, layers,
// and the way of landing last. Without checks or layers, as in the default policy, there are no
// sentences for them.
TEST(PolicyReport, TellsTheRulesOfAValidPolicy) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> rules;
  };
  // The large case covers the wording of the checks. The name "lint " keeps its blank, which gives
  // "check lint : ". An empty architecture list reads "any finding", where a filled one lists its
  // kinds. The check e2e sets `fix`, yet its sentence does not mention pushing fixes as lint's
  // does. The text of the instructions is not quoted; the sentence just says that there are some.
  const Case cases[] = {
      {"the default policy", "", {"1 approval, every comment resolved", "Quorvell lands it itself, as a fast-forward"}},
      {"approvals without resolved comments", "[review]\napprovals = 2\nresolved_comments = false",
       {"2 approvals", "Quorvell lands it itself, as a fast-forward"}},
      {"checks, layers and the queue",
       "[review]\napprovals = 0\n"
       "[[check]]\nname = \"lint \"\ninstructions = \"i\"\nfix = true\n"
       "[[check]]\nname = \"tidy\"\nskill = \"tidy\"\nrun = \"approved\"\nrequired = false\n"
       "[[check]]\nname = \"docs\"\nskill = \"docs\"\ninstructions = \"i\"\nrun = \"manual\"\n"
       "[[check]]\nname = \"shape\"\narchitecture = []\n"
       "[[check]]\nname = \"deps\"\narchitecture = [\"cycle\", \"crap\"]\n"
       "[[check]]\nname = \"e2e\"\nskill = \"e2e\"\nrun = \"queue\"\nfix = true\n"
       "[[architecture.layers]]\nname = \"app\"\nmodules = [\"a\"]\n"
       "[[architecture.layers]]\nname = \"core\"\nmodules = [\"c\"]\n",
       {"0 approvals, every comment resolved",
        "check lint : runs on every new commit once the stream is up for review, follows its instructions, may push "
        "fixes",
        "check tidy: runs once reviewers approve, follows the tidy skill, does not block landing",
        "check docs: runs when someone presses Run now, follows the docs skill, with instructions",
        "check shape: runs on every new commit once the stream is up for review, Quorvell judges the architecture, "
        "failing on new any finding",
        "check deps: runs on every new commit once the stream is up for review, Quorvell judges the architecture, "
        "failing on new cycle, crap",
        "check e2e: runs on the stream's candidate in the merge queue, follows the e2e skill",
        "layers, top to bottom: app, core",
        "lands through the merge queue, candidates on quorvell/queue/<branch>"}},
      {"a queue prefix of its own", "[queue]\nbranch_prefix = \"mq/\"",
       {"1 approval, every comment resolved", "lands through the merge queue, candidates on mq/<branch>"}},
      {"the agent lands by instructions", "[land]\ninstructions = \"merge it\"",
       {"1 approval, every comment resolved", "the stream's agent lands it: follows its instructions"}},
      {"the agent lands by a skill", "[land]\nskill = \"ship\"",
       {"1 approval, every comment resolved", "the stream's agent lands it: follows the ship skill"}},
      {"the agent lands by both", "[land]\nskill = \"ship\"\ninstructions = \"i\"",
       {"1 approval, every comment resolved", "the stream's agent lands it: follows the ship skill, with instructions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PolicyReport report = Policy::report(c.text);
    // A valid text must also come without an error and without unknown keys, so a misspelled key
    // in a case cannot pass unnoticed.
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_EQ(report.unknown_keys, std::vector<std::string>{});
    EXPECT_EQ(report.rules, c.rules);
  }
}

// Unknown keys are gathered apart from the validation, so a policy that parses well can still list
// some, and one that fails can list them beside its error.
TEST(PolicyReport, ListsTheKeysThePolicyIgnores) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> unknown;
    std::optional<std::string> error;
  };
  // The order of the list is not the order of the text. Beta comes before zeta because capitals
  // sort first in byte order, and layers come before checks even where the check is written first.
  // Positions count from 1: the second check has no name and appears as 2, and the layer whose
  // name is the number 5 appears as 1. An unknown table is named alone, so the keys under
  // `[reveiw]` do not appear.
  const Case cases[] = {
      {"a misspelled table is named alone, its keys unwalked", "[reveiw]\napprovals = 2\nzzz = 1", {"reveiw"}, {}},
      {"keys in ascending byte order within each table, tables in a fixed order",
       "zeta = 1\nBeta = 2\n[review]\napproval = 1\n[queue]\nprefix = \"a\"\n[land]\nskill = \"s\"\nhow = 1\n"
       "[architecture]\nlevels = 1\n",
       {"Beta", "zeta", "[review].approval", "[queue].prefix", "[land].how", "[architecture].levels"},
       "[land] and the merge queue are two ways to land; keep one"},
      {"a check by its name, a layer by its name",
       "[[check]]\nname = \"build\"\nskill = \"s\"\nskil = \"t\"\n"
       "[[architecture.layers]]\nname = \"core\"\nmodules = [\"c\"]\nmodule = \"d\"\n",
       {"[[architecture.layers]] core.module", "[[check]] build.skil"}, {}},
      {"an entry without a text name by its position",
       "[[check]]\nname = \"a\"\nskill = \"s\"\n[[check]]\nskil = \"t\"\n"
       "[[architecture.layers]]\nname = 5\nextra = 1\n",
       {"[[architecture.layers]] 1.extra", "[[check]] 2.skil"}, "missing field `name`"},
      {"the crap table is not walked", "[crap]\nreports = []\nthreshhold = 3\n", {}, {}},
      {"values that are no tables are left to the reading", "review = 1\ncheck = [1]\n", {},
       "invalid type: integer `1`, expected a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PolicyReport report = Policy::report(c.text);
    EXPECT_EQ(report.unknown_keys, c.unknown);
    EXPECT_EQ(report.error, c.error);
    // An error empties the rules, while the unknown keys stay. The case with both `[land]` and
    // `[queue]` keeps its six keys beside the error.
    if (c.error) {
      EXPECT_TRUE(report.rules.empty());
    }
  }
}

// Without readable TOML there are no tables to walk, so `bogus` is not listed as an unknown key.
TEST(PolicyReport, TextThatIsNoTomlHasOnlyTheReadersError) {
  const PolicyReport report = Policy::report("[review\nbogus = 1");
  ASSERT_TRUE(report.error);
  // Compared with what parse says for the same text, because the words are the TOML library's own.
  // The two entry points have to agree.
  EXPECT_EQ(report.error, Policy::parse("[review\nbogus = 1").error().text());
  EXPECT_TRUE(report.unknown_keys.empty());
  EXPECT_TRUE(report.rules.empty());
}

}  // namespace
}  // namespace qv_client_core::review
