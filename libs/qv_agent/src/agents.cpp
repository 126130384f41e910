/*
 * Describes the built-in agents and tells whether each can start on this machine. `agents()`
 * probes once for npx, for a Codex sign-in and for a Gemini key, then builds one choice per agent
 * from the answers. `AgentSpec::named` turns an id into an npx command line. The ids in both
 * places must match, because an agent picked from the choices is started by its id. The PATH and
 * the keys are read through `login_env`.
 */
#include "qv_agent/agents.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "qv_agent/login_env.hpp"

namespace qv_agent::agents {
namespace {

constexpr std::string_view kNodeNote = "Needs Node.js: npx must be on the PATH.";
constexpr std::string_view kCodexNote = "Sign in first with `codex login`, or set OPENAI_API_KEY.";
constexpr std::string_view kGeminiNote =
    "Gemini CLI signs in with GEMINI_API_KEY or Vertex AI; Google no longer accepts a personal account from it.";

// `stat` follows symbolic links, so a link to a regular file counts as one. Execute permission is
// not part of the test.
bool regular_file(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Any kind of entry counts, folders included; when `stat` fails, the entry is taken as absent.
bool entry_exists(const std::filesystem::path& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0;
}

bool set_and_not_empty(std::string_view name) {
  auto value = login_env::var(name);
  return value && !value->empty();
}

// The application's own home folder, not the login shell's.
std::optional<std::filesystem::path> home_folder() {
  // The first variable that is not empty wins, so an empty HOME falls through to USERPROFILE.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::filesystem::path(value);
  }
  return std::nullopt;
}

bool codex_signed_in() {
  // Only the presence of the file is tested, not its contents. Without it, either key is enough.
  if (auto home = home_folder(); home && entry_exists(*home / ".codex" / "auth.json")) return true;
  return set_and_not_empty("OPENAI_API_KEY") || set_and_not_empty("CODEX_API_KEY");
}

bool gemini_has_key() {
  return set_and_not_empty("GEMINI_API_KEY") || set_and_not_empty("GOOGLE_API_KEY") ||
         set_and_not_empty("GOOGLE_GENAI_USE_VERTEXAI");
}

std::optional<std::string> note(bool node, std::optional<std::string_view> otherwise) {
  // Missing Node.js comes before any other note, since none of these agents can start without it.
  if (!node) return std::string(kNodeNote);
  if (otherwise) return std::string(*otherwise);
  return std::nullopt;
}

}  // namespace

AgentSpec AgentSpec::npx(std::vector<std::string> arguments, std::filesystem::path working_folder) {
  // `--yes` lets npx fetch a package without asking. It must precede the package name, because npx
  // hands later words to the package: {"p", "--acp"} becomes `npx --yes p --acp`.
  AgentSpec agent{.program = "npx", .args = {"--yes"}, .env = {}, .working_folder = std::move(working_folder)};
  agent.args.insert(agent.args.end(), std::make_move_iterator(arguments.begin()),
                   std::make_move_iterator(arguments.end()));
  return agent;
}

// Nothing means that the id is not built in. `AgentCatalog` relies on this to go on to its own
// list and to keep new ids apart from these.
std::optional<AgentSpec> AgentSpec::named(std::string_view name, std::filesystem::path working_folder) {
  if (name == "claude") {
    auto agent = npx({"@agentclientprotocol/claude-agent-acp@0.85.1"}, std::move(working_folder));
    agent.env.emplace_back("CLAUDE_CODE_DISABLE_BACKGROUND_TASKS", "1");
    return agent;
  }
  if (name == "codex") return npx({"@agentclientprotocol/codex-acp@1.13.1"}, std::move(working_folder));
  if (name == "gemini") return npx({"@google/gemini-cli@0.61.0", "--acp"}, std::move(working_folder));
  return std::nullopt;
}

AgentSpec AgentSpec::claude(std::filesystem::path working_folder) {
  // Dereferencing holds only as long as `named` knows "claude".
  return *named("claude", std::move(working_folder));
}

nlohmann::ordered_json to_json(const AgentChoice& choice) {
  nlohmann::ordered_json json;
  json["id"] = choice.id;
  json["name"] = choice.name;
  json["source"] = choice.source;
  json["available"] = choice.available;
  json["note"] = choice.note ? nlohmann::ordered_json(*choice.note) : nlohmann::ordered_json(nullptr);
  return json;
}

bool on_path(std::string_view program) {
  if (program.empty()) return false;
  std::string name(program);
  // A folder part means this path alone, relative to the current folder or not.
  if (name.find('/') != std::string::npos) return regular_file(name);
  auto path = login_env::var("PATH");
  if (!path) return false;
  std::string_view folders = *path;
  while (true) {
    auto colon = folders.find(':');
    // Without a further colon `substr` takes the rest, so the last entry needs no case of its own.
    // A PATH of "/a::/b" tries "/a/npx", "npx" and "/b/npx" in turn.
    std::string folder(folders.substr(0, colon));
    // An empty entry is the current folder, as for the system's own lookup.
    if (regular_file(folder.empty() ? name : folder + "/" + name)) return true;
    // This must come before the prefix is removed: `npos + 1` wraps to 0, and the loop would try
    // the last folder forever.
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

std::vector<AgentChoice> agents() {
  bool node = on_path("npx");
  bool signed_in = codex_signed_in();
  bool gemini_key = gemini_has_key();
  auto choice = [](std::string id, std::string name, bool available, std::optional<std::string> note) {
    return AgentChoice{.id = std::move(id),
                       .name = std::move(name),
                       .source = "built-in",
                       .available = available,
                       .note = std::move(note)};
  };
  // Codex counts as available only with a sign-in, while Gemini without a key stays available and
  // merely carries a note.
  return {
      choice("claude", "Claude", node, note(node, std::nullopt)),
      choice("codex", "Codex", node && signed_in,
             note(node, signed_in ? std::nullopt : std::optional(kCodexNote))),
      choice("gemini", "Gemini", node, note(node, gemini_key ? std::nullopt : std::optional(kGeminiNote))),
  };
}

}  // namespace qv_agent::agents
