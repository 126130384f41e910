#pragma once
// The page's named commands: the table from name to body, and the dispatcher
// through which every call of the page reaches its body.
//
// A call arrives as the command's name, the page's argument object as JSON
// text, and where the page comes from. The dispatcher tests it against the
// command authority, finds the name (matched whole, byte for byte), decodes
// the arguments in the order the body declares them and runs the body: at
// once on the calling thread, or as a task or blocking job of the executor it
// was given. The answer is the body's result as JSON text, or an error whose
// text the page shows as it is. A body that throws fails its own call and no
// other: "internal error in " the command ": " the fault, or for blocking work
// "task panicked with message " and the fault quoted.
//
// A body is a free function that takes what the window shell supplies ("app",
// "state") first and then the page's arguments, each decoded into its
// parameter's type (see command_args.hpp), and returns `Answer`:
//
//   Answer rename_stream(AppState& state, std::string stream, std::string title);
//   table.add("rename_stream", Runs::task, {"stream", "title"}, &rename_stream);
//
// The bodies live in commands/, one file per command group, each adding its
// commands to the table. A body calls one engine or hub operation and answers
// its result or the error's text (with its kind where the page tells that
// error apart); engine calls hold the engine lock only for the call, and JSON
// is written after it is let go.

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "command_args.hpp"
#include "command_authority.hpp"

namespace quorvell {

// The application state the set-up hook hands over at its end: the data
// folder, the engine behind its mutex, the agent hub and the window sink
// (app_state.hpp).
struct AppState;

namespace notices_bus {
class NoticeBus;
}

namespace commands {

// Why a call failed: the text the page shows as it is, and for the failures
// the page must tell apart from the rest, their kind beside it, so that the
// page reads the kind and never the words. Any other error text converts into
// one that has no kind.
class CommandError {
 public:
  enum class Kind {
    Shown,          // only shown
    NotAWorktree,   // the folder opened is no git checkout, yet a stream can start in it
    ChangedOnDisk,  // a file saved from the editor changed since the editor read it
  };
  // The kinds the page is sent, by the names it reads.
  static constexpr std::array kKinds{Kind::NotAWorktree, Kind::ChangedOnDisk};
  static std::string_view name(Kind kind);

  CommandError(std::string text) : text_(std::move(text)) {}
  CommandError(const char* text) : text_(text) {}
  CommandError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  Kind kind_ = Kind::Shown;
  std::string text_;
};

// A body's result: the value the page's call resolves to (null for nothing),
// or the error its call fails with.
using Answer = std::expected<Json, CommandError>;
// What the page receives: the answer as JSON text, or the error. A command
// that answers bytes has them here as they are.
using Reply = std::expected<std::string, CommandError>;
using ReplyHandle = std::function<void(Reply)>;

// How a command runs.
enum class Runs {
  at_once,  // on the thread that delivers the call, before `dispatch` returns
  task,     // as a task; holds the engine lock only for short sections
  pool,     // on the blocking pool: git, files, the network, agent processes
  // Blocking work that may take long: an architecture tree or a coverage
  // report read. It waits in a pool of its own, so that however many of
  // them wait, git commands and the window's other answers do not.
  reading,
};

// What a command's answer is: JSON, or raw bytes that its body returns as a
// JSON binary value and the page receives as bytes, never as JSON text.
enum class Answers { json, bytes };

// The window shell's application handle, for the commands that take "app".
struct App {
  std::string version;  // the package version of the application context
  // Starts the application afresh in place of this process; returns only when it cannot.
  std::function<std::string()> restart;
  // The desktop notices of the process; none where no notice is shown (tools, tests).
  std::shared_ptr<notices_bus::NoticeBus> notices;
};

// One call of the page.
struct Call {
  std::string name;
  std::string arguments = "{}";  // the page's argument object as JSON text
  command_authority::CallOrigin origin;
  std::string window = "main";   // label of the window that holds the calling page
  std::string webview = "main";  // label of the calling web view
};

// What a body may take besides the page's arguments.
struct Supplied {
  const App* app = nullptr;
  std::shared_ptr<AppState> state;  // none until the set-up hook has handed it over
};

// Where task and pool work runs. The window shell gives its own; a job must
// run exactly once, on any thread.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void spawn(Runs runs, std::function<void()> job) = 0;
};

// Runs every job at once on the calling thread: for tests and tools.
class InlineExecutor final : public Executor {
 public:
  void spawn(Runs, std::function<void()> job) override { job(); }
};

namespace detail {

// One body parameter: a value supplied by the shell, or one page argument.
template <class P>
struct Param {
  static constexpr bool from_page = true;
  using Value = std::remove_cvref_t<P>;
};
template <>
struct Param<AppState&> {
  static constexpr bool from_page = false;
};
template <>
struct Param<const App&> {
  static constexpr bool from_page = false;
};

template <class... Params>
inline constexpr std::size_t kPageParams = (std::size_t{0} + ... + (Param<Params>::from_page ? 1 : 0));

// Holds one decoded parameter until the body is called.
template <class P>
struct Held {
  std::optional<typename Param<P>::Value> value;
  typename Param<P>::Value&& get() { return std::move(*value); }
};
template <>
struct Held<AppState&> {
  std::shared_ptr<AppState> state;
  AppState& get() { return *state; }
};
template <>
struct Held<const App&> {
  const App* app = nullptr;
  const App& get() { return *app; }
};

// Everything one decoding step needs.
struct Decoding {
  std::string_view command;
  const Json& arguments;
  std::string_view text;  // the arguments as the page sent them
  const Supplied& supplied;
  std::span<const std::string_view> keys;
  std::size_t next_key = 0;
  std::string failure;
};

std::string missing_key(std::string_view command, std::string_view key);
std::string bad_value(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_ready(std::string_view command);
const Json* find_key(const Json& arguments, std::string_view key);
// The member `key` of the call's text read again strictly, else `found`.
std::expected<Json, std::string> strict_member(std::string_view text, std::string_view key, const Json& found);

template <class P>
bool decode(Held<P>& held, Decoding& decoding) {
  if constexpr (std::is_same_v<P, AppState&>) {
    if (!decoding.supplied.state) {
      decoding.failure = state_not_ready(decoding.command);
      return false;
    }
    held.state = decoding.supplied.state;
    return true;
  } else if constexpr (std::is_same_v<P, const App&>) {
    held.app = decoding.supplied.app;
    return true;
  } else {
    using Value = typename Param<P>::Value;
    std::string_view key = decoding.keys[decoding.next_key++];
    const Json* found = find_key(decoding.arguments, key);
    if (!found) {
      if constexpr (kOptionalArg<Value>) {
        held.value.emplace();
        return true;
      } else {
        decoding.failure = missing_key(decoding.command, key);
        return false;
      }
    }
    auto read = [&]() -> std::expected<Value, std::string> {
      if constexpr (ReadsStrictly<Value>) {
        auto strict = strict_member(decoding.text, key, *found);
        if (!strict) return std::unexpected(std::move(strict.error()));
        return Value::from_json(*strict);
      } else {
        return read_arg<Value>(*found);
      }
    }();
    if (!read) {
      decoding.failure = bad_value(decoding.command, key, read.error());
      return false;
    }
    held.value.emplace(std::move(*read));
    return true;
  }
}

}  // namespace detail

// The argument keys of a body, in its parameter order: one per page parameter.
template <class... Params>
using Keys = std::array<std::string_view, detail::kPageParams<Params...>>;

// One key of the page's argument object that a command reads.
struct Key {
  std::string_view name;
  bool required = true;  // a call without it fails; an optional value may be left out
};

namespace detail {

// The keys with whether each is required, the parameters the shell supplies left out.
template <class... Params>
std::vector<Key> keys_of(const Keys<Params...>& names) {
  std::vector<Key> keys;
  std::size_t at = 0;
  (
      [&] {
        if constexpr (Param<Params>::from_page) {
          keys.push_back({names[at++], !kOptionalArg<typename Param<Params>::Value>});
        }
      }(),
      ...);
  return keys;
}

}  // namespace detail

// A command ready to run: decodes its arguments from the object and calls its body.
// `text` is the arguments as the page sent them, for the records read strictly.
using Runner = std::function<Answer(std::string_view command, const Json& arguments, std::string_view text,
                                    const Supplied& supplied)>;

struct Command {
  Runs runs = Runs::at_once;
  Runner run;
  Answers answers = Answers::json;
  std::vector<Key> keys;  // in the order the body reads them
};

// The fixed map from command name to its way of running and its body.
class CommandTable {
 public:
  // Registers a body under `name` with the keys its page parameters are read
  // from. A name given twice is a fault of the program.
  template <class... Params>
  void add(std::string_view name, Runs runs, Keys<Params...> keys, Answer (*body)(Params...),
           Answers answers = Answers::json) {
    check_keys(name, keys);
    insert(name,
           Command{runs,
                   [keys, body](std::string_view command, const Json& arguments, std::string_view text,
                                const Supplied& supplied) -> Answer {
                     std::tuple<detail::Held<Params>...> held;
                     detail::Decoding decoding{command, arguments, text, supplied, keys};
                     // Left to right, stopping at the first failure.
                     bool decoded =
                         std::apply([&](auto&... each) { return (detail::decode(each, decoding) && ...); }, held);
                     if (!decoded) return std::unexpected(std::move(decoding.failure));
                     return std::apply([&](auto&... each) { return body(each.get()...); }, held);
                   },
                   answers, detail::keys_of<Params...>(keys)});
  }

  const Command* find(std::string_view name) const;
  // The names present, in byte order.
  std::vector<std::string> names() const;

 private:
  void insert(std::string_view name, Command command);
  static void check_keys(std::string_view name, std::span<const std::string_view> keys);
  std::map<std::string, Command, std::less<>> commands_;
};

// The program's commands: every one whose body is built, added by its group (commands/table.cpp).
CommandTable command_table();

class Dispatcher {
 public:
  explicit Dispatcher(
      App app, CommandTable table = command_table(),
      std::shared_ptr<Executor> executor = std::make_shared<InlineExecutor>(),
      std::shared_ptr<const command_authority::CommandAuthority> authority =
          std::make_shared<const command_authority::CommandAuthority>(command_authority::command_authority()));

  // Hands over the application state; commands that take "state" fail until then.
  void set_state(std::shared_ptr<AppState> state);

  // Whether `name` is one of the application's commands here.
  bool knows(std::string_view name) const;
  // Whether the command answers raw bytes instead of JSON text.
  bool answers_bytes(std::string_view name) const;
  std::vector<std::string> names() const;

  // Answers `call` through `reply`, exactly once: at once for a refused or
  // unknown call and for commands that run at once, else from the executor.
  void dispatch(Call call, ReplyHandle reply) const;

  // The same, waiting for the answer on the calling thread. With an executor
  // that runs elsewhere this blocks until the job has answered.
  Reply call(const Call& call) const;

 private:
  // What a job needs, kept alive by the job itself. The executor stays out of
  // it: an executor that holds queued jobs would otherwise keep itself alive.
  struct Core {
    App app;
    CommandTable table;
  };
  std::shared_ptr<const Core> core_;
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<const command_authority::CommandAuthority> authority_;
  mutable std::mutex state_lock_;
  std::shared_ptr<AppState> state_;
};

}  // namespace commands
}  // namespace quorvell
