#include "commands.hpp"

#include <exception>
#include <future>
#include <optional>
#include <stdexcept>

#include "app_state.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/threads.hpp"

namespace quorvell::commands {
namespace {

// The page sends an object; an empty text means it sent none.
std::expected<Json, std::string> parse_arguments(std::string_view command, std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    return std::unexpected(fmt::format("invalid args for command `{}`: {}", command, error.what()));
  }
}

// Invalid UTF-8 in an answer is replaced rather than failing the call.
std::string answer_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Reply run_command(const Command& command, std::string_view name, std::string_view arguments, const Supplied& supplied) {
  auto parsed = parse_arguments(name, arguments);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Answer answer = command.run(name, *parsed, arguments, supplied);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_binary()) {
    const auto& bytes = answer->get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return answer_text(*answer);
}

std::string internal_error(std::string_view name, std::string_view what) {
  return fmt::format("internal error in {}: {}", name, what);
}

// What a body's fault answers: for blocking work the text its pool has always
// given, for the rest the command's name and the fault.
std::string fault_text(const Command& command, std::string_view name, const std::optional<std::string>& what) {
  if (command.runs != Runs::pool && command.runs != Runs::reading) return internal_error(name, what.value_or("unknown failure"));
  return what ? "task panicked with message " + qv_model::strict_json::quoted(*what) : std::string("task panicked");
}

// A fault inside a body fails that one call and the program goes on: a task
// that threw would otherwise never answer, and a command run at once would
// take the window's main loop down with it. The crash log still hears of it,
// as of any thread's failure.
Reply run_guarded(const Command& command, std::string_view name, std::string_view arguments, const Supplied& supplied) {
  try {
    return run_command(command, name, arguments, supplied);
  } catch (const std::exception& fault) {
    qv_model::threads::report_failure(fault.what());
    return std::unexpected(fault_text(command, name, fault.what()));
  } catch (...) {
    qv_model::threads::report_failure("unknown failure");
    return std::unexpected(fault_text(command, name, std::nullopt));
  }
}

}  // namespace

std::string describe(const Json& value) { return qv_model::strict_json::describe(value); }

std::string_view CommandError::name(Kind kind) {
  switch (kind) {
    case Kind::Shown: return "";
    case Kind::NotAWorktree: return "not_a_worktree";
    case Kind::ChangedOnDisk: return "changed_on_disk";
  }
  return "";
}

namespace detail {

std::string missing_key(std::string_view command, std::string_view key) {
  return bad_value(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string bad_value(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string state_not_ready(std::string_view command) {
  return fmt::format("the application state is not ready yet for command `{}`", command);
}

const Json* find_key(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto found = arguments.find(key);
  if (found == arguments.end()) return nullptr;
  return &*found;
}

std::expected<Json, std::string> strict_member(std::string_view text, std::string_view key, const Json& found) {
  auto member = qv_model::strict_json::parse_member(text, key);
  if (!member) return std::unexpected(std::move(member.error()));
  if (!*member) return found;
  return std::move(**member);
}

}  // namespace detail

void CommandTable::check_keys(std::string_view name, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (key.empty()) throw std::logic_error(fmt::format("command {} lists fewer keys than it reads", name));
  }
}

void CommandTable::insert(std::string_view name, Command command) {
  if (!commands_.emplace(std::string(name), std::move(command)).second) {
    throw std::logic_error(fmt::format("command {} is registered twice", name));
  }
}

const Command* CommandTable::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

Dispatcher::Dispatcher(App app, CommandTable table, std::shared_ptr<Executor> executor,
                       std::shared_ptr<const command_authority::CommandAuthority> authority)
    : core_(std::make_shared<const Core>(Core{std::move(app), std::move(table)})),
      executor_(std::move(executor)),
      authority_(std::move(authority)) {}

void Dispatcher::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_lock_);
  state_ = std::move(state);
}

bool Dispatcher::knows(std::string_view name) const { return core_->table.find(name) != nullptr; }

bool Dispatcher::answers_bytes(std::string_view name) const {
  const Command* command = core_->table.find(name);
  return command && command->answers == Answers::bytes;
}

std::vector<std::string> Dispatcher::names() const { return core_->table.names(); }

void Dispatcher::dispatch(Call call, ReplyHandle reply) const {
  auto admitted = command_authority::admit(
      *authority_, {.name = call.name, .window = call.window, .webview = call.webview, .origin = call.origin});
  if (!admitted) return reply(std::unexpected(std::move(admitted.error())));
  // The shell's own commands are served by the shell's handlers, not here.
  const Command* command = admitted->shell ? nullptr : core_->table.find(call.name);
  if (!command) return reply(std::unexpected(command_authority::not_found_text(call.name)));

  Supplied supplied{.app = &core_->app};
  {
    std::lock_guard lock(state_lock_);
    supplied.state = state_;
  }
  if (command->runs == Runs::at_once) return reply(run_guarded(*command, call.name, call.arguments, supplied));

  const std::string name = call.name;
  try {
    // The job keeps the table alive, so a dispatcher may go before its last job.
    executor_->spawn(command->runs, [core = core_, command, call = std::move(call), supplied = std::move(supplied), reply]() {
      reply(run_guarded(*command, call.name, call.arguments, supplied));
    });
  } catch (const std::exception& fault) {
    // No worker could be started for it: the job was dropped unrun.
    reply(std::unexpected(internal_error(name, fault.what())));
  }
}

Reply Dispatcher::call(const Call& call) const {
  auto answered = std::make_shared<std::promise<Reply>>();
  auto answer = answered->get_future();
  dispatch(call, [answered](Reply reply) { answered->set_value(std::move(reply)); });
  return answer.get();
}

}  // namespace quorvell::commands
