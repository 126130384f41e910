#pragma once
// Just enough of a WebDriver client to drive the program's real window
// through WebKitWebDriver on the loopback interface.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/process.hpp"
#include "qv_testing/port_claim.hpp"

namespace quorvell::testing {

using qv_testing::PortClaim;

// The start of a script that runs the program's commands as the page does:
// `call(command, args)` answers the command's value, or throws its error.
inline constexpr const char* kCallCommand = R"(
  const handler = window.webkit.messageHandlers.quorvell;
  const call = async (command, args) => {
    const reply = JSON.parse(await handler.postMessage(JSON.stringify({command, args})));
    if ("error" in reply) throw new Error(command + ": " + reply.error);
    return reply.ok;
  };
)";

struct HttpAnswer {
  int status = 0;
  nlohmann::json body;
};

// One request, its whole answer read until the server closes.
inline std::optional<HttpAnswer> http(int port, const std::string& method, const std::string& path,
                                      const std::optional<nlohmann::json>& body = std::nullopt) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<uint16_t>(port)), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content = body ? body->dump() : "";
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (body) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
  request += "\r\n" + content;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos || answer.size() < 12) return std::nullopt;
  std::string head = answer.substr(0, head_end), rest = answer.substr(head_end + 4);
  if (head.find("chunked") != std::string::npos) {
    std::string joined;
    for (std::size_t at = 0;;) {
      std::size_t line = rest.find("\r\n", at);
      if (line == std::string::npos) break;
      std::size_t size = std::stoul(rest.substr(at, line - at), nullptr, 16);
      if (size == 0) break;
      joined += rest.substr(line + 2, size);
      at = line + 2 + size + 2;
    }
    rest = joined;
  }
  return HttpAnswer{std::stoi(answer.substr(9, 3)), nlohmann::json::parse(rest, nullptr, false)};
}

// Waits until something answers on the port.
inline bool wait_for_port(int port, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(static_cast<uint16_t>(port)), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// GTK's settings for a program under test, in its configuration folder. A
// blinking caret has WebKit draw and composite the whole page on Xvfb's
// software GL twice a second, which keeps most of a core busy for as long as
// a field has the focus: the caret holds still, as a user may set it to. The
// page's endless pulses and spinners do the same while a turn runs; without
// GTK's animations the page is asked for reduced motion and they hold still too.
inline void write_gtk_settings(const std::filesystem::path& config) {
  std::filesystem::create_directories(config / "gtk-3.0");
  std::ofstream(config / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-cursor-blink = false\ngtk-enable-animations = false\n";
}

// The program's folders under a throw-away home, and its scripted agent.
inline void use_folders(const std::filesystem::path& home, const std::filesystem::path& data) {
  ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  write_gtk_settings(home / "config");
  ::setenv("QUORVELL_DATA_DIR", data.c_str(), 1);
  ::setenv("QUORVELL_AGENT", "fake", 1);
  // The publisher's site is not asked from a test; the release check's own tests name a version file.
  ::setenv("QUORVELL_UPDATE_CHECK", "off", 1);
}

// The ports of one window: the driver's, and the program's inspector, which
// the driver connects to.
struct WindowPorts {
  PortClaim driver = PortClaim::take();
  PortClaim inspector = PortClaim::take();
};

// `/bin/sh` words that start the program on the inspector port and then the
// driver, told to connect to it. A driver that starts the program itself
// picks that port by binding port 0 and closing it again, and any server
// starting meanwhile can take it. The program is left as the driver's child,
// so that the two are one group and the driver's children are the program.
inline std::vector<std::string> program_and_driver(const std::string& program, const WindowPorts& ports) {
  return {"-c",
          "WEBKIT_INSPECTOR_SERVER=127.0.0.1:$2 GTK_OVERLAY_SCROLLING=1 \"$0\" --automation & "
          "exec WebKitWebDriver --port=\"$1\" --target=127.0.0.1:\"$2\"",
          program, std::to_string(ports.driver.port()), std::to_string(ports.inspector.port())};
}

// Waits until the driver and the program both listen.
inline bool window_listens(const WindowPorts& ports, std::chrono::seconds limit) {
  return wait_for_port(ports.driver.port(), limit) && wait_for_port(ports.inspector.port(), limit);
}

// The program and its driver, in a process group of their own so that they
// end together; none when either never listens.
inline std::optional<qv_git::process::Child> start_window(const std::string& program, const WindowPorts& ports) {
  qv_git::process::Command command{.program = "/bin/sh", .args = program_and_driver(program, ports),
                                   .new_process_group = true, .stdout_ = qv_git::process::Stdio::inherit,
                                   .stderr_ = qv_git::process::Stdio::inherit};
  auto driver = qv_git::process::spawn(command);
  if (!driver) return std::nullopt;
  if (!window_listens(ports, std::chrono::seconds(60))) {
    ::kill(-driver->pid(), SIGTERM);
    driver->wait();
    return std::nullopt;
  }
  return std::move(*driver);
}

// The processes whose parent is `parent`, read from /proc.
inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ")".
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent && state != "Z") children.push_back(std::stoi(entry.path().filename()));
  }
  return children;
}

// Asks the driver for a session in the window of the program it connects
// to: the session's id, or the driver's answer.
inline std::expected<std::string, std::string> open_session(int port) {
  auto created = http(port, "POST", "/session", nlohmann::json{{"capabilities", {{"alwaysMatch", nlohmann::json::object()}}}});
  if (!created) return std::unexpected("no answer");
  if (created->status != 200) return std::unexpected(created->body.dump());
  return created->body["value"]["sessionId"].get<std::string>();
}

// Ends the session, then asks the program to end as closing its window
// does, and waits up to `limit` until it has.
inline void end_program(int port, const std::string& session, pid_t driver, std::chrono::seconds limit) {
  http(port, "DELETE", "/session/" + session);
  for (pid_t child : children_of(driver)) ::kill(child, SIGTERM);
  for (auto until = std::chrono::steady_clock::now() + limit;
       !children_of(driver).empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A session's commands, each failing with the driver's own answer.
class Session {
 public:
  Session(int port, std::string id) : port_(port), id_(std::move(id)) {}

  const std::string& id() const { return id_; }

  nlohmann::json command(const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body = std::nullopt) const {
    auto answer = http(port_, method, "/session/" + id_ + path, body);
    if (!answer) throw std::runtime_error("no answer from the driver for " + path);
    if (answer->status != 200) throw std::runtime_error(path + ": " + answer->body.dump());
    return answer->body["value"];
  }

  nlohmann::json script(const std::string& body, nlohmann::json args = nlohmann::json::array()) const {
    return command("POST", "/execute/sync", nlohmann::json{{"script", body}, {"args", std::move(args)}});
  }

  // The element a script answers, as the driver's reference; none for null.
  std::optional<std::string> element_of(const std::string& body, nlohmann::json args) const {
    nlohmann::json found = script(body, std::move(args));
    if (!found.is_object() || found.empty()) return std::nullopt;
    return found.begin().value().get<std::string>();
  }

  // Asks the script again until it answers an element.
  std::string wait_for_element(const std::string& what, const std::string& body, nlohmann::json args,
                               std::chrono::milliseconds limit) const {
    for (auto until = std::chrono::steady_clock::now() + limit;;) {
      try {
        if (auto found = element_of(body, args)) return *found;
      } catch (const std::runtime_error& error) {
        // The page drew the element anew between the script's answer and the
        // driver naming it: the one found is gone, so the page is asked again.
        if (std::string_view(error.what()).find("stale element reference") == std::string_view::npos) throw;
      }
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("never appeared: " + what);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The driver clicks where the element is when it asks, and the events reach
  // whatever lies there a moment later: on a loaded machine the page may have
  // moved meanwhile. So the element is first held still and uncovered for a
  // while, and the click is checked to have reached it.
  void click(const std::string& element) const {
    const nlohmann::json target = nlohmann::json::array({nlohmann::json{{kElementKey, element}}});
    for (int tries = 0;; ++tries) {
      command("POST", "/execute/async", nlohmann::json{{"script", kSettle}, {"args", target}});
      command("POST", "/element/" + element + "/click", nlohmann::json::object());
      const nlohmann::json heard = script(kHeard);
      if (heard.is_null()) return;
      // Pressed on it but let go elsewhere, or landed on plain text as the page
      // moved: nothing took the click, so it is given again.
      if ((heard["pressed"].get<bool>() || heard.value("inert", false)) && tries < 3) continue;
      throw std::runtime_error("the click on " + heard["meant"].get<std::string>() + " reached " +
                               heard["reached"].get<std::string>() + " instead");
    }
  }
  void type(const std::string& element, const std::string& text) const {
    command("POST", "/element/" + element + "/value", nlohmann::json{{"text", text}});
  }
  // The pointer moved onto the element's middle, as a user's hover is.
  void hover(const std::string& element) const {
    const nlohmann::json move = {{"type", "pointerMove"},
                                 {"duration", 0},
                                 {"origin", nlohmann::json{{kElementKey, element}}},
                                 {"x", 0},
                                 {"y", 0}};
    const nlohmann::json pointer = {{"type", "pointer"},
                                    {"id", "mouse"},
                                    {"parameters", {{"pointerType", "mouse"}}},
                                    {"actions", nlohmann::json::array({move})}};
    command("POST", "/actions", nlohmann::json{{"actions", nlohmann::json::array({pointer})}});
  }

 private:
  static constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

  // Scrolls the element into view when something else holds its middle, then
  // answers once its place has held and its middle is its own for 150 ms, or
  // after 3 s whatever it does. Marks it as the one the next click means.
  static constexpr const char* kSettle = R"(
    const [el, done] = arguments;
    if (!window.__qvClicks) {
      window.__qvClicks = {meant: null, heard: []};
      for (const type of ["mousedown", "click"]) {
        document.addEventListener(type, (event) => window.__qvClicks.meant && window.__qvClicks.heard.push({type, target: event.target}), true);
      }
    }
    window.__qvClicks.meant = null;
    const place = () => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {at: [r.left, r.top, r.width, r.height].join(), clear: !!hit && el.contains(hit)};
    };
    if (!place().clear) el.scrollIntoView({block: "nearest", inline: "nearest"});
    const start = performance.now();
    let held = place(), since = start;
    const look = () => {
      const now = place();
      if (now.at !== held.at || !now.clear) since = performance.now();
      held = now;
      const ready = el.isConnected && now.clear && performance.now() - since >= 150;
      if (ready || !el.isConnected || performance.now() - start > 3000) {
        window.__qvClicks = {meant: el, heard: []};
        return done(null);
      }
      setTimeout(look, 25);
    };
    setTimeout(look, 25);
  )";

  // Null when the click reached the element it meant, or was not heard at all
  // (a control the window handles itself); else where it went instead.
  static constexpr const char* kHeard = R"(
    // The element is not handed in again: the click may have taken it off the page.
    const clicks = window.__qvClicks;
    const el = clicks?.meant;
    if (!el) return null;
    const say = (node) => node ? (node.tagName.toLowerCase() + (node.className ? "." + String(node.className).split(" ").join(".") : "") + " \"" + (node.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 60) + "\"") : "nothing";
    const down = clicks.heard.find((e) => e.type === "mousedown");
    const click = clicks.heard.find((e) => e.type === "click");
    window.__qvClicks.meant = null;
    const wrong = (e) => e && !el.contains(e.target);
    if (!wrong(down) && !wrong(click)) return null;
    const reached = (wrong(down) ? down : click).target;
    // Text with no control under it takes a click without doing anything.
    const inert = !reached?.closest?.("button, a, input, select, textarea, summary, label, [role], [tabindex], [contenteditable]");
    return {meant: say(el), reached: say(reached), pressed: !wrong(down), inert};
  )";

  int port_;
  std::string id_;
};

}  // namespace quorvell::testing
