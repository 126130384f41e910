// The tools offered to every agent session, as "tools/list" answers them.
// The descriptions are all an agent learns of a tool, so they are kept here
// as one text, the same for every session.
#include "qv_client_core/mcp/catalogue.hpp"

namespace qv_client_core::mcp {

namespace {

// The raw literal hands its text to the JSON parser untouched, so the \" in the lesson description
// of mark_detour is JSON's escape and not C++'s. Only )json" ends it. The compiler does not check
// the JSON: a missing comma shows up when catalogue() first parses the text. The schemas tell an
// agent what to send but enforce nothing here, so handlers read the arguments again: merge_queue
// lists show, join and leave both here and in engine_tools.cpp, and a new action has to be added
// in both places. The same goes for renamed tools and arguments, which the handlers look up by
// literal name.
constexpr std::string_view kCatalogue = R"json([
  {
    "name": "stream_info",
    "description": "This Quorvell stream: id, title, the branch it follows and its target, the checkout, the commits linked to it, and teammates' requests still waiting.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "list_streams",
    "description": "The project's streams, with their branches and whether they landed.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "read_stream",
    "description": "The history of a stream of this project: prompts, answers, tool calls, comments and notes, one line each, latest last.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "stream": {
          "description": "A stream id; this stream when left out.",
          "type": "string"
        },
        "limit": {
          "description": "How many events (default 60).",
          "type": "integer"
        },
        "around": {
          "description": "An event id, such as one search_streams found: the events around it instead of the latest.",
          "type": "string"
        }
      }
    }
  },
  {
    "name": "search_streams",
    "description": "Finds what was said, decided and summarized in the project's streams, newest first: prompts, answers, comments, notes, summaries, commits and check verdicts, for earlier decisions and related work.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "query": {
          "description": "Words that must all be there; a word also finds longer ones it begins.",
          "type": "string"
        },
        "branch": {
          "description": "Only the streams of this branch, its steps included.",
          "type": "string"
        },
        "limit": {
          "description": "How many hits (default 20, at most 50).",
          "type": "integer"
        }
      },
      "required": [
        "query"
      ]
    }
  },
  {
    "name": "branch_streams",
    "description": "The steps of a branch's work, such as its plan, build and review, each a stream: which is active, and what each was about.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "stream": {
          "description": "A stream id; this stream when left out.",
          "type": "string"
        }
      }
    }
  },
  {
    "name": "why",
    "description": "Why code reads as it does: the commits that last changed the lines, the streams that made them, and in each the prompt and answer of the turn behind the commit and what the stream was about.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "description": "The file, from the checkout's top.",
          "type": "string"
        },
        "line": {
          "type": "integer"
        },
        "end_line": {
          "description": "The last line of a range; at most 200 lines.",
          "type": "integer"
        }
      },
      "required": [
        "path",
        "line"
      ]
    }
  },
  {
    "name": "architecture",
    "description": "What the changes do to the project's architecture, in a few hundred lines however large the project: the modules (apps and libraries, from every ecosystem's build files) they touch and what they do to each one's types, its coupling, instability and abstractness where those moved; the dependencies between modules they add or remove; every finding they make or end, with where and how to fix it; and the findings there before, counted. Findings: a cycle between modules, a dependency on a less stable module, a concrete type used where an interface would do, reaching inside another module, a new public type nothing outside uses, a part of a module that could stand apart, modules that change together in git's history though neither depends on the other. And CRAP: the functions the changes add or touch, the highest score first, from the coverage reports the project's tests write (or how to set CRAP up); and the hotspots, the files that change most often and are most complex, where a change is likeliest to go wrong. Check it before asking for review, and fix what it finds; for what is there, use architecture_map.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "scope": {
          "description": "Which changes, as the review shows them: what lands (branch, the default), all changes since the branch forked (stream, with what is not committed), one turn, or what changed since your last review.",
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "turn": {
          "description": "The turn's id, from stream_info, for the turn scope.",
          "type": "string"
        },
        "module": {
          "description": "A module's name or id: the types and files the changes add, remove or change in it, their members, and the uses between them they add or remove.",
          "type": "string"
        },
        "findings": {
          "description": "Only the findings, every one, a page at a time (offset, limit), of one kind with kind.",
          "enum": [
            "all"
          ],
          "type": "string"
        },
        "at": {
          "description": "With findings: all, only those of this module or of the modules under this folder.",
          "type": "string"
        },
        "kind": {
          "description": "With findings: all, only those of this kind: cycle, cycle-through-code, unstable-dependency, concrete-dependency, reaches-inside, wider-than-used, separate-part, against-layers, unused-dependency, changes-together.",
          "type": "string"
        },
        "offset": {
          "description": "Where a list that stopped goes on.",
          "type": "integer"
        },
        "limit": {
          "description": "How many of a module's types and uses to list, 150 by default; of the modules touched, the most changed first, 30.",
          "type": "integer"
        },
        "change": {
          "description": "In a module, only the types and uses the changes add, remove or change.",
          "enum": [
            "added",
            "removed",
            "changed"
          ],
          "type": "string"
        },
        "tests": {
          "description": "In a module, also its tests' types, left out by default.",
          "type": "boolean"
        }
      }
    }
  },
  {
    "name": "architecture_map",
    "description": "The project's architecture as it is, a place at a time, as the review's diagram draws it: what the place holds one level down (folders and modules; in a module its folders and files; in a file its types), each with its layer (0 at the bottom: every dependency points down, so what is higher depends on more), the dependencies between them with how many each stands for, and what the place uses and what uses it beyond it, named, with how many. For a module: its kind, coupling, instability, abstractness and its abstract types, every module it depends on and that depends on it with how many uses of types each makes, and its findings. For learning a project, and planning a change: where something belongs, which interfaces there are, and what a change reaches.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "at": {
          "description": "The place: empty for the project's top; a folder from the top (a repository); a module's name or id; or a module's name or id, /, and a folder or file of its own (harbour/charts, or where two modules have the name, cargo:apps/harbour/charts). Each place's answer gives the at of what it holds.",
          "type": "string"
        },
        "end": {
          "description": "The project after the changes (the default) or before them.",
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "scope": {
          "description": "Whose ends: as for architecture; branch by default.",
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "turn": {
          "type": "string"
        },
        "tests": {
          "description": "Also tests and examples, left out by default (each answer counts those it left out).",
          "type": "boolean"
        },
        "view": {
          "description": "modules: for a folder (a repository), every module under it in one table, with its coupling, abstractness and distance from the main sequence; types: for a module, its types the most used by other modules first.",
          "enum": [
            "modules",
            "types"
          ],
          "type": "string"
        },
        "sort": {
          "description": "With view: modules, the farthest from the main sequence first.",
          "enum": [
            "distance"
          ],
          "type": "string"
        },
        "zone": {
          "description": "With view: modules, only those in that zone of the main sequence.",
          "enum": [
            "pain",
            "uselessness"
          ],
          "type": "string"
        },
        "offset": {
          "description": "Where the list between what the place holds, or the module table, goes on.",
          "type": "integer"
        },
        "limit": {
          "description": "How many of that list, 60 by default; of the module table 40.",
          "type": "integer"
        },
        "only": {
          "description": "For a module, only its facts and what it depends on and what depends on it.",
          "enum": [
            "dependencies"
          ],
          "type": "string"
        }
      }
    }
  },
  {
    "name": "architecture_type",
    "description": "A type (class, struct, interface, trait, enum): its module, file and line, whether it is abstract and who may use it, its members (those abstract, for a subclass to give, and those other modules call), what it extends and implements, what extends or implements it (with transitive, every subtype at any depth, in any module), what it uses and what uses it (other modules' users first), each with where the code says it, the modules that use it, its findings, and whether the changes added or changed it. What a change to it reaches, and what to implement.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "type": {
          "description": "The type's name, qualified name or id (from architecture_map or architecture_find).",
          "type": "string"
        },
        "module": {
          "description": "The module it is in, where several types have the name.",
          "type": "string"
        },
        "transitive": {
          "description": "Also what reaches it at any depth: what extends it and what depends on it, counted by module.",
          "type": "boolean"
        },
        "depth": {
          "description": "With transitive, how deep at most (1: what uses it).",
          "type": "integer"
        },
        "members": {
          "description": "false leaves its members out.",
          "type": "boolean"
        },
        "brief": {
          "description": "Counts for the long lists (uses, users, subtypes, and with transitive each module's), not each of them.",
          "type": "boolean"
        },
        "tests": {
          "description": "With transitive, tests' code counted too.",
          "type": "boolean"
        },
        "end": {
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "scope": {
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "turn": {
          "type": "string"
        }
      },
      "required": [
        "type"
      ]
    }
  },
  {
    "name": "architecture_would",
    "description": "Before writing it: what making one module depend on another would do. Whether it is there already (declared, or used by the code), whether it would close a cycle (and by which way), whether the other is less stable or in a layer above, or a test; and what to do instead where it is not fine.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "from": {
          "description": "The module that would depend: a name or id.",
          "type": "string"
        },
        "to": {
          "description": "The module it would depend on.",
          "type": "string"
        },
        "end": {
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "scope": {
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "turn": {
          "type": "string"
        }
      },
      "required": [
        "from",
        "to"
      ]
    }
  },
  {
    "name": "architecture_find",
    "description": "Where a name is: the modules, folders, files and types whose names have it, the exact ones first, each with the at or type to give architecture_map or architecture_type.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "name": {
          "description": "A name, or part of one, in any case.",
          "type": "string"
        },
        "kind": {
          "description": "Only modules, folders, files or types, or types of one kind: module, folder, file, type, class, interface, ...",
          "type": "string"
        },
        "module": {
          "description": "Only the files and types of this module.",
          "type": "string"
        },
        "end": {
          "enum": [
            "after",
            "before"
          ],
          "type": "string"
        },
        "scope": {
          "enum": [
            "branch",
            "stream",
            "turn",
            "since_review"
          ],
          "type": "string"
        },
        "turn": {
          "type": "string"
        }
      },
      "required": [
        "name"
      ]
    }
  },
  {
    "name": "post_questions",
    "description": "Asks the author questions without stopping your work, for what is outside your bounds or only they can decide: a choice the request leaves open, a permission, a fact you cannot find. Returns at once with the questions' ids; go on with everything that does not need the answers. The author answers on the stream's Questions card, and the answers come together as a message. Do not stop to wait for them, and do not guess what only the author can say. They stay on the card while you or what you left working (subagents, workflows, background commands) work on, also across turns: do not post them again. Only when all of that is done, end your final answer with the questions still unanswered, listed; Quorvell moves them into it and the author replies there. Only the agent the author talks to posts: a subagent or workflow worker does not call this, it ends its result with the questions it would ask, and the agent that started it posts them.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "questions": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "question": {
                "description": "What to ask, in one sentence the author can answer without reading your work.",
                "type": "string"
              },
              "choices": {
                "description": "The answers you would take, when there are a few: the author picks one or writes another.",
                "type": "array",
                "items": {
                  "type": "string"
                }
              },
              "context": {
                "description": "One line on why you ask: what you found, or what waits on the answer.",
                "type": "string"
              }
            },
            "required": [
              "question"
            ]
          },
          "minItems": 1,
          "maxItems": 10
        }
      },
      "required": [
        "questions"
      ]
    }
  },
  {
    "name": "review_status",
    "description": "Where this stream's review stands: the branch head under review, reviewers' verdicts, open comments, the policy's checks and their verdicts, and which gates still block landing.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "review_comments",
    "description": "The open review comment threads of this stream in Quorvell, with their ids, lines and replies; their being open holds landing when the policy asks for resolved comments. resolve marks threads resolved: only when the author asked you to resolve them, and only those the branch now answers; say in your reply what answers each.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "resolve": {
          "description": "Ids of open threads to mark resolved first.",
          "type": "array",
          "items": {
            "type": "string"
          }
        }
      }
    }
  },
  {
    "name": "report_check",
    "description": "Records the verdict of a policy check on the stream's current branch head, or for a queue check on its queue candidate. Pending ends the turn's work on the check; Quorvell starts a new turn to look again after recheck_after_minutes.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "check": {
          "description": "The check's name, as the policy names it.",
          "type": "string"
        },
        "verdict": {
          "enum": [
            "pass",
            "fail",
            "pending"
          ],
          "type": "string"
        },
        "summary": {
          "description": "One or two sentences: what ran and what it showed.",
          "type": "string"
        },
        "url": {
          "description": "A link to the build or its log, when there is one.",
          "type": "string"
        },
        "recheck_after_minutes": {
          "description": "For pending: when to look again.",
          "type": "integer"
        },
        "needs_author": {
          "description": "For pending: what it waits for is the author's to do. Quorvell tells them, and looks again as soon as they act.",
          "type": "boolean"
        }
      },
      "required": [
        "check",
        "verdict",
        "summary"
      ]
    }
  },
  {
    "name": "merge_queue",
    "description": "The merge queue of this stream's target: show it, join it (the stream must be ready), or leave it. Only when the author asks to queue or unqueue the stream.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "action": {
          "enum": [
            "show",
            "join",
            "leave"
          ],
          "type": "string"
        }
      },
      "required": [
        "action"
      ]
    }
  },
  {
    "name": "work_in_checkout",
    "description": "Gives a stream that has no project yet its checkout: a git checkout on this computer, such as one just cloned or created at the author's request. The stream becomes that project's and follows the checkout's branch. Only when the author asked for the work to go there.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {
          "description": "The checkout's full path.",
          "type": "string"
        }
      },
      "required": [
        "path"
      ]
    }
  },
  {
    "name": "land",
    "description": "How this stream lands, when the author asks to land it: the steps of the project's landing skill to follow now, or that Quorvell lands it itself (then do not merge or push the target yourself).",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "mark_detour",
    "description": "Folds turns of this stream that went down a wrong path into one line with the lesson, once a later turn found what works: the transcript, the review and later sessions show the lesson instead of the attempts, and the turns stay a click away.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "lesson": {
          "description": "One line: what was wrong on that path and what worked instead, such as \"The build needs the toolchain's env script sourced first; plain cmake found the wrong compiler.\"",
          "type": "string"
        },
        "turns_back": {
          "description": "How many of the latest finished turns to fold (default 1). The turn under way is never folded.",
          "type": "integer"
        },
        "turn_ids": {
          "description": "The turns to fold, one after another, from stream_info's recent_turns; instead of turns_back.",
          "type": "array",
          "items": {
            "type": "string"
          }
        }
      },
      "required": [
        "lesson"
      ]
    }
  },
  {
    "name": "check_policy",
    "description": "Checks a review policy the way Quorvell reads it: whether it is valid, which keys it does not know (misspellings are ignored), a line for each rule, and whether each skill it names is found. Call it on every policy you write.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "text": {
          "description": "The policy's full text, as written to its file.",
          "type": "string"
        }
      },
      "required": [
        "text"
      ]
    }
  },
  {
    "name": "personal_policy",
    "description": "Where the author keeps this project's review policy and skills for themselves, on this computer, before sharing them in the repository: the folder, what is in it, and whether the target branch has a policy of its own, which then counts instead.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "guide",
    "description": "Quorvell's instructions: how to write commit messages here (commit-message), how Quorvell works for answering questions about it (quorvell-help), and how to write the review policy .quorvell/policy.toml (quorvell-policy).",
    "inputSchema": {
      "type": "object",
      "properties": {
        "topic": {
          "enum": [
            "commit-message",
            "quorvell-help",
            "quorvell-policy"
          ],
          "type": "string"
        }
      },
      "required": [
        "topic"
      ]
    }
  }
])json";

}  // namespace

// Parses the text on the first call and answers later calls from the parsed value. The result is a
// JSON array with one object for each tool, in the order of the text. Within an object
// nlohmann::json sorts the keys by name, so a tool written out again has description, then
// inputSchema, then name, whatever order they are written in above.
nlohmann::json catalogue() {
  // A function-local static is initialized once even when several threads make the first call
  // together. Malformed text makes parse throw out of catalogue(), and since the static then stays
  // uninitialized, the next call parses again and throws again. Parsing here rather than in a
  // namespace-scope variable puts that exception in the caller's hands instead of ending the
  // program before main.
  static const nlohmann::json kTools = nlohmann::json::parse(kCatalogue);
  // Returning by value makes a deep copy, so a caller can add to or change its list without
  // touching the one other sessions get. The copy covers the whole catalogue, so a caller that
  // needs it repeatedly does better to keep its own.
  return kTools;
}

}  // namespace qv_client_core::mcp
