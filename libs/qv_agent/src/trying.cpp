// Trying an agent and building its sign-in line: the agent starts for a
// moment in the temporary folder with a handler that serves nothing, tells
// of itself in its handshake, and is stopped again.

#include <algorithm>
#include <charconv>

#include "catalog_files.hpp"
#include "qv_agent/catalog_registry.hpp"
#include "qv_agent/sign_in.hpp"
#include "qv_model/utf8.hpp"
#include "qv_sync/setting.hpp"

namespace qv_agent::catalog {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

constexpr std::size_t kSaidLines = 12;

// Gives each request an immediate refusal, so an agent that asks for something during the
// handshake is not left waiting for an answer.
class Silent final : public ClientHandler {
 public:
  void on_update(const std::string&, acp::SessionUpdate) override {}
  std::expected<std::string, std::string> read_text_file(const acp::ReadTextFile&) override {
    return std::unexpected(std::string("not now"));
  }
  std::expected<void, std::string> write_text_file(const acp::WriteTextFile&) override {
    return std::unexpected(std::string("not now"));
  }
  acp::PermissionOutcome request_permission(const acp::PermissionRequest&) override {
    return {acp::PermissionOutcome::Cancelled{}};
  }
};

// The setting can shorten the limit but not raise it past kTryLimit. The whole text must be a
// positive number: "5" gives five seconds, while "5s", "0" or a number too big for unsigned gives
// kTryLimit.
std::chrono::seconds try_limit() {
  auto chosen = qv_sync::setting("TRY_LIMIT");
  if (!chosen) return kTryLimit;
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(chosen->data(), chosen->data() + chosen->size(), seconds);
  if (error != std::errc() || end != chosen->data() + chosen->size() || seconds == 0) return kTryLimit;
  return std::chrono::seconds(std::min<unsigned>(seconds, kTryLimit.count()));
}

// Splits the text into views and joins the last kSaidLines of them. With 15 lines, from is 3 and
// indexes 3 to 14 are kept. A closing line feed adds no empty line, since the loop ends once
// nothing follows it.
std::string last_lines(std::string_view said) {
  std::vector<std::string_view> lines;
  while (!said.empty()) {
    auto end = said.find('\n');
    lines.push_back(said.substr(0, end));
    if (end == std::string_view::npos) break;
    said.remove_prefix(end + 1);
  }
  std::size_t from = lines.size() > kSaidLines ? lines.size() - kSaidLines : 0;
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) text += '\n';
    text += lines[i];
  }
  return text;
}

fs::path temporary_folder() {
  std::error_code ignored;
  // With an error code given, a failure yields an empty path instead of an exception, which the
  // next line replaces.
  fs::path folder = fs::temp_directory_path(ignored);
  return folder.empty() ? fs::path("/tmp") : folder;
}

}  // namespace

// On success the agent is running and the caller owns its client. On failure the error kind picks
// the wording, so the user can tell a program that did not start from one that started and then
// ended or stayed silent.
std::expected<std::unique_ptr<client::AgentClient>, std::string> handshake(const AgentSpec& start_as) {
  const std::string program = qv_model::utf8::lossy(start_as.program);
  const auto limit = try_limit();
  auto started = client::AgentClient::spawn_within(start_as, std::make_shared<Silent>(), limit);
  if (started) return std::move(*started);
  const AgentError& error = started.error();
  switch (error.kind()) {
    case AgentError::Kind::Spawn: return std::unexpected(program + " does not start: " + error.detail());
    case AgentError::Kind::Exited:
    case AgentError::Kind::Closed: {
      // Detail counts as the agent's words just for Exited; Closed is treated as having said
      // nothing and gets the message with the time limit. The trimmed copy serves only to tell
      // whether there is anything to quote.
      std::string said(qv_model::utf8::trim(error.kind() == AgentError::Kind::Exited ? error.detail() : ""));
      if (said.empty()) {
        return std::unexpected(program + " ended, or did not answer as an ACP agent within " +
                               std::to_string(limit.count()) + " s");
      }
      return std::unexpected(program + " ended; it said:\n" + last_lines(error.detail()));
    }
    default: return std::unexpected(error.text());
  }
}

// Condenses what the agent told in its handshake. Either way of taking up an old session counts as
// resuming, and a sign-in method without a name is listed by its id.
TriedView tried_view(const client::AgentInfo& info) {
  TriedView view{.name = info.name,
                 .version = info.version,
                 .resumes = info.resume || info.load_session,
                 .images = info.image,
                 .tools = info.mcp_http};
  for (const auto& method : info.auth_methods) {
    view.sign_in.push_back(method.name.empty() ? method.id : method.name);
    if (method.terminal) view.terminal_sign_in = true;
  }
  return view;
}

// A definition given in own wins over id and is tried as it stands, without a catalog lookup. With
// neither, the call fails before anything is started.
CatalogResult<TriedView> AgentCatalog::try_agent(const std::optional<std::string>& id,
                                                 const std::optional<OwnAgent>& own) const {
  const fs::path folder = temporary_folder();
  AgentSpec start_as;
  if (own) {
    Command command{.program = std::string(qv_model::utf8::trim(own->program)), .args = own->args, .env = own->env};
    start_as = Launch{std::move(command)}.start_spec(std::nullopt, folder);
  } else if (id) {
    auto found = start_spec(*id, folder);
    if (!found) return std::unexpected(std::move(found.error()));
    // The lookup has two layers: the outer one holds an error, the inner one is empty when no
    // agent has this id.
    if (!*found) return std::unexpected(CatalogError::install("there is no agent " + *id));
    start_as = std::move(**found);
  } else {
    return std::unexpected(CatalogError::install("which agent?"));
  }
  auto started = handshake(start_as);
  if (!started) return std::unexpected(CatalogError::install(std::move(started.error())));
  // Read before the reset below, because the info is reached through the client.
  TriedView view = tried_view((*started)->info());
  started->reset();  // the agent's process ends with its client
  return view;
}

// Starts the agent briefly to learn its terminal sign-in, then builds one shell line: the
// variables of the launch, those of the sign-in, the program and its arguments. A variable A with
// the value "b c" and a program prog with the argument login give: A='b c' prog login
CatalogResult<std::string> AgentCatalog::sign_in_line(std::string_view id) const {
  auto agents = added();
  auto agent = std::find_if(agents.begin(), agents.end(), [&](const AddedAgent& a) { return a.id == id; });
  if (agent == agents.end()) return std::unexpected(CatalogError::install("there is no agent " + std::string(id)));
  // Checked before the agent is started; the folder is needed again below to build the command.
  auto folder = installed(*agent);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto start_as = start_spec(agent->id, temporary_folder());
  if (!start_as) return std::unexpected(std::move(start_as.error()));
  if (!*start_as) return std::unexpected(CatalogError::install("there is no agent " + std::string(id)));
  auto started = handshake(**start_as);
  if (!started) return std::unexpected(CatalogError::install(std::move(started.error())));
  std::optional<client::TerminalSignIn> terminal;
  for (const auto& method : (*started)->info().auth_methods) {
    if (method.terminal) {
      // The first method that offers a terminal wins. It is kept in a local because the client is
      // gone by the time the line is built.
      terminal = method.terminal;
      break;
    }
  }
  started->reset();
  if (!terminal) {
    return std::unexpected(CatalogError::install(
        agent->name + " has no sign-in to run in a terminal; see its own instructions for signing in"));
  }

  // Every word is quoted for the shell that runs the line: nothing from the
  // registry or the agent may read as shell syntax there.
  std::string line;
  // The value is quoted even when plain, but the name stays bare: a shell does not take a quoted
  // name for an assignment.
  auto variable = [&](const std::string& name, const std::string& value) {
    line += name + "=" + "'";
    for (char c : value) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "' ";
  };
  // Since names go in unquoted, only shell identifiers pass: A_1 does, 1A and A-B do not. For an
  // agent with a registry version, names that loader_variable matches are held back too. A refused
  // variable is left out without an error.
  auto allowed = [&](const std::string& name) {
    bool identifier = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789_") == std::string::npos &&
                      !(name[0] >= '0' && name[0] <= '9');
    return identifier && !(agent->registry_version && loader_variable(name));
  };
  for (const auto& [name, value] : agent->launch.env()) {
    if (allowed(name)) variable(name, value);
  }
  // These follow the launch's variables, and a shell assigns from left to right, so the sign-in's
  // value wins when both set the same name.
  for (const auto& [name, value] : terminal->env) {
    if (allowed(name)) variable(name, value);
  }
  auto command = agent->launch.command(*folder, terminal->args);
  line += sign_in::shell_word(qv_model::utf8::lossy(command.program));
  for (const auto& arg : command.args) line += " " + sign_in::shell_word(qv_model::utf8::lossy(arg));
  return line;
}

nlohmann::ordered_json to_json(const TriedView& view) {
  Ordered json;
  json["name"] = detail::optional_text(view.name);
  json["version"] = detail::optional_text(view.version);
  json["resumes"] = view.resumes;
  json["images"] = view.images;
  // Null stands for an agent that did not say, which differs from false.
  json["tools"] = view.tools ? Ordered(*view.tools) : Ordered(nullptr);
  json["signIn"] = view.sign_in;
  json["terminalSignIn"] = view.terminal_sign_in;
  return json;
}

}  // namespace qv_agent::catalog
