#pragma once
// The relay program's side of the bridge: reading the desktop program's
// bridge file, asking it questions, and delivering observations to it or,
// once it cannot be reached, to the spool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_model/channel.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/http.hpp"
#include "qv_sync/setting.hpp"

namespace qv_client_core::relay {

// The most a bridge file can hold; the file the desktop program writes is a
// hundred bytes or so.
inline constexpr std::size_t kBridgeFileLimit = 4096;

// Why no bridge was read: `too_large` for a file past `kBridgeFileLimit`,
// which is refused before any of it is read.
struct BridgeUnread {
  bool too_large = false;
};

// The bridge in `data_folder`, or why there is none.
std::expected<Bridge, BridgeUnread> try_read_bridge(const std::filesystem::path& data_folder);

// The bridge in `data_folder`, or none when the file is missing, unreadable or
// not a bridge. Only a regular file of this user that no one else may write is
// read, and only a url on http://127.0.0.1:<port>/relay… counts: a planted
// file must not send the token or the observations anywhere else.
std::optional<Bridge> read_bridge(const std::filesystem::path& data_folder);

// How the desktop program's bridge has been answering this relay, shared by
// its questions and its posts: once a request there runs out of time nothing
// more is sent to it for a pause, after which one request is tried again; each
// time that one runs out of time too the pause doubles, and an answer ends
// it. A desktop program that hangs so costs the editor one wait, not one per
// prompt. A bridge file that names another address is a program of its own.
class Silence {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstPause{5'000};
  static constexpr std::chrono::milliseconds kLongestPause{300'000};

  explicit Silence(std::chrono::milliseconds first_pause = kFirstPause,
                   std::function<Clock::time_point()> now = [] { return Clock::now(); });

  Clock::time_point now() const { return now_(); }
  // Whether a request may go to `url` now.
  bool may_send(const std::string& url);
  // What a request to `url`, sent at `sent`, found: an answer of any status,
  // or none in time.
  void answered(const std::string& url);
  void timed_out(const std::string& url, Clock::time_point sent);

 private:
  struct State {
    std::optional<std::string> url;  // the bridge that fell silent
    Clock::time_point since;         // when it was last found silent
    Clock::time_point until;         // the end of its pause
    std::chrono::milliseconds pause{};
  };
  const std::chrono::milliseconds first_;
  const std::function<Clock::time_point()> now_;
  qv_model::Locked<State> state_{"silence lock"};
};

// What the observer asks of the desktop program.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::optional<SessionAddOns> session(const SessionAsk& ask) = 0;
  virtual std::optional<PromptAddOns> prompt(const PromptAsk& ask) = 0;
};

// Asks through the bridge read once at its making; any failure is no answer,
// and so is a bridge fallen silent, which is not asked.
class BridgeHost final : public Host {
 public:
  static constexpr std::chrono::milliseconds kLimit{10'000};

  explicit BridgeHost(const std::filesystem::path& data_folder, std::chrono::milliseconds limit = kLimit,
                      std::shared_ptr<Silence> silence = std::make_shared<Silence>());

  std::optional<SessionAddOns> session(const SessionAsk& ask) override;
  std::optional<PromptAddOns> prompt(const PromptAsk& ask) override;

 private:
  std::optional<std::string> ask(std::string_view route, const nlohmann::ordered_json& question);

  std::optional<Bridge> bridge_;
  qv_sync::http::Agent client_;
  std::shared_ptr<Silence> silence_;
};

// Hands each observation to the desktop program: posted to the bridge, or
// appended to the spool when the post fails, and, while lines of its own may
// still wait in the spool, spooled behind them so that the desktop program
// takes them in order, and while the bridge is silent it spools at once.
// Once the spool has been taken it posts again, to the
// bridge as the file names it then (a desktop program that came back has a
// new one), and first says again who it is and which sessions it has, which a
// new desktop program has never heard, and the turns under way; a spool taken
// by a new one starts the same way. Each observation is counted, so that one
// taken twice is known. From its prompt to its end a turn's file in the data
// folder's turns folder is locked, so that a desktop program that starts
// meanwhile knows the turn still runs.
class Delivery {
 public:
  // As long as a question waits: the desktop program takes a post in at once,
  // and one it has not answered by then is spooled, to be known again by its count.
  static constexpr std::chrono::milliseconds kLimit = BridgeHost::kLimit;
  // The longest spool line: past it the longest texts of an observation are
  // cut, and say so, until it fits.
  static constexpr std::size_t kLineLimit = std::size_t(32) << 20;

  explicit Delivery(std::filesystem::path data_folder, std::chrono::milliseconds limit = kLimit,
                    qv_sync::Notice notice = qv_sync::to_standard_error,
                    std::shared_ptr<Silence> silence = std::make_shared<Silence>());
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  void deliver(Observation observation);
  // Whether the last observation went to the spool.
  bool failed() const { return failed_; }

 private:
  void hand_on(const Observation& observation);
  bool post(const Observation& observation);
  bool posted_with_introduction(const Observation& observation);
  void spool(const Observation& observation);
  bool append(const std::string& line);
  bool spool_waits();
  void remember(const Observation& observation);
  std::vector<Observation> introduction(const Observation& next) const;
  void hold(const std::string& turn);
  void let_go(const std::string& turn);

  std::filesystem::path folder_;
  std::optional<Bridge> bridge_;
  qv_sync::http::Agent client_;
  qv_sync::Notice notice_;
  std::shared_ptr<Silence> silence_;
  bool failed_ = false;
  bool spooled_ = false;  // lines of ours went to the spool since it was last seen taken
  bool warned_ = false;
  std::uint64_t count_ = 0;
  std::optional<Observation> hello_;
  std::map<std::string, Observation> sessions_;
  std::map<std::string, Observation> prompts_;  // by session, the prompt of its turn under way
  std::map<std::string, int> held_;             // by turn, the locked file that says it runs
};

// The spool line of `observation`: compact, the carried update's members in
// name order, at most `limit` bytes with its line break.
std::string spool_line(const Observation& observation, std::size_t limit = Delivery::kLineLimit);

// What the relay's threads hand to its delivery thread: an observation, or
// none for the end of the relay.
using Outgoing = std::optional<Observation>;

// Whether `next` is the piece of the agent's text that goes on `run`: an update
// of the same session of the same kind of chunk, the same in all but its text,
// which is then added to `run`'s while the text stays within `most` bytes. The
// desktop program records what the two would have made: it joins a block's
// pieces itself.
inline constexpr std::size_t kJoinedTextMost = 64 << 10;
bool join_piece(Observation& run, const Observation& next, std::size_t most = kJoinedTextMost);

// The delivery thread's body: each observation, in the order it was sent, to
// one `Delivery` on `data_folder`, until the end marker comes or every sender
// is gone. Pieces of the agent's text that wait behind a post go on as one
// (`join_piece`); one that nothing waits behind goes at once. Without a data
// folder it returns at once, and what is sent after is dropped.
void deliver(qv_model::Receiver<Outgoing> observations, const std::optional<std::filesystem::path>& data_folder,
             std::chrono::milliseconds limit = Delivery::kLimit,
             std::shared_ptr<Silence> silence = std::make_shared<Silence>());

}  // namespace qv_client_core::relay
