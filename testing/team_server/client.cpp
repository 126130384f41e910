/*
 * Runs the team server as a child process for tests and talks to it over plain HTTP on the
 * loopback address. The constructor makes a secret and launches the program, which counts as up
 * once it has printed its port line; stop and start end it and relaunch it with the same secret.
 * All traffic goes through request, one connection per call: sign_up and sign_in use it directly,
 * while control adds the secret and turns any status but 200 into an exception. To check what the
 * server received, take log_mark, act, then call wait_for_request with that mark.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qv_testing/team_server.hpp"

namespace qv_testing {

namespace {

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium's length includes a closing zero byte, which is no part of the text.
  text.pop_back();
  return text;
}

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // may have.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

nlohmann::json TeamServer::Answer::json() const { return nlohmann::json::parse(body); }

const char* TeamServer::program() { return QV_TEAM_SERVER; }

TeamServer::TeamServer() : TeamServer(Options{}) {}

TeamServer::TeamServer(Options options) : options_(std::move(options)) {
  std::random_device random;
  // The secret must exist before launch, which passes it on the command line. It is made once, so
  // it outlives a stop and start.
  for (int i = 0; i < 32; ++i) secret_.push_back("0123456789abcdef"[random() % 16]);
  launch();
}

TeamServer::~TeamServer() {
  if (process_) stop();
}

std::string TeamServer::url() const { return "http://127.0.0.1:" + std::to_string(port_.port()); }

void TeamServer::launch() {
  qv_git::process::Command command{.program = program()};
  command.arg("--data").arg(data().string()).arg("--port").arg(std::to_string(port_.port()));
  command.arg("--control-secret").arg(secret_);
  command.arg("--admin-email").arg(options_.admin.email).arg("--admin-handle").arg(options_.admin.handle);
  command.arg("--admin-name").arg(options_.admin.name).arg("--admin-password").arg(options_.admin.password);
  command.arg("--invite").arg(options_.invite);
  command.arg("--queue-lease-ms").arg(std::to_string(options_.queue_lease.count()));
  if (options_.keep_bodies) command.arg("--keep-bodies");
  command.arg("--watch-stdin");
  command.stdin_ = qv_git::process::Stdio::pipe;
  command.new_process_group = true;
  command.stderr_ = qv_git::process::Stdio::inherit;
  auto child = qv_git::process::spawn(command);
  if (!child) throw std::runtime_error("cannot start the team server: " + child.error().message());
  // Blocks until the child has printed a whole line or closed its output. Reading one byte at a
  // time takes nothing beyond the newline. A child that dies early leaves a line without "port "
  // and ends in the error below, where it is killed and waited for so that no zombie remains.
  std::string line;
  char c = 0;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  if (!line.starts_with("port ")) {
    ::kill(child->pid(), SIGKILL);
    child->wait();
    throw std::runtime_error("the team server did not start: " + line);
  }
  // Set only after a good start, so after a failed one start() still sees no process and may try
  // again.
  process_.emplace(std::move(*child));
}

void TeamServer::stop() {
  if (!process_) return;
  ::kill(process_->pid(), SIGTERM);
  // Returns once the child has ended, so a start() that follows does not run beside the old
  // process.
  process_->wait();
  process_.reset();
}

void TeamServer::start() {
  if (!process_) launch();
}

// "Connection: close" lets the reply be read until the connection ends, without working out its
// length. No connection at all throws, whereas a missing or broken-off head gives an Answer with
// status 0, so a test can look at it.
TeamServer::Answer TeamServer::request(const std::string& method, const std::string& target, const std::string& body,
                                       const std::vector<std::pair<std::string, std::string>>& headers) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_.port()));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to the team server");
  }
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // POST and PUT carry a Content-Length even when the body is empty, so the server sees a stated
  // length of 0.
  if (!body.empty() || method == "POST" || method == "PUT") {
    text += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL turns a closed connection into an error return where SIGPIPE would kill the
    // test. The loop then just stops, as the server may have answered before it had read
    // everything.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  Answer answer;
  // An interim answer ("100 Continue") comes before the real one.
  while (reply.starts_with("HTTP/1.1 1") && reply.find("\r\n\r\n") != std::string::npos)
    reply.erase(0, reply.find("\r\n\r\n") + 4);
  auto end = reply.find("\r\n\r\n");
  if (reply.size() < 12 || end == std::string::npos) return answer;  // status 0: no answer
  // In "HTTP/1.1 200 OK" the code stands at positions 9 to 11, which is why a reply under 12 bytes
  // was turned away above.
  answer.status = std::stoi(reply.substr(9, 3));
  std::istringstream head(reply.substr(0, end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    answer.headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  answer.body = reply.substr(end + 4);
  return answer;
}

nlohmann::json TeamServer::control(const std::string& method, const std::string& target, const nlohmann::json& body) {
  // A null body is sent as no body at all, since dump() would write the word "null".
  auto answer = request(method, target, body.is_null() ? "" : body.dump(), {{"X-Control-Secret", secret_}});
  if (answer.status != 200) throw std::runtime_error("control " + target + " failed: " + answer.body);
  return answer.json();
}

void TeamServer::revoke(const std::string& handle) { control("POST", "/control/revoke", {{"handle", handle}}); }

void TeamServer::script(const Scripted& answer) {
  nlohmann::json body = {{"method", answer.method}, {"path", answer.path},         {"status", answer.status},
                         {"bodyBase64", base64(answer.body)},                      {"contentType", answer.content_type},
                         {"close", answer.close}, {"delayMs", answer.delay.count()}, {"times", answer.times}};
  if (answer.query) body["query"] = *answer.query;
  // A filled body is described, not sent, so a huge answer needs just a short request; answer.body
  // then becomes its prefix. Prefix and fill byte travel as JSON strings, which dump() refuses
  // when they are not valid UTF-8, whereas bodyBase64 can carry any bytes.
  if (answer.fill_size) {
    body.erase("bodyBase64");
    body["fill"] = {{"prefix", answer.body}, {"byte", std::string(1, answer.fill_byte)}, {"size", *answer.fill_size}};
  }
  if (answer.cut_after) body["cutAfter"] = *answer.cut_after;
  body["headers"] = nlohmann::json::object();
  for (auto& [name, value] : answer.headers) body["headers"][name] = value;
  control("POST", "/control/script", body);
}

void TeamServer::hold(std::chrono::milliseconds how_long, const std::string& prefix) {
  control("POST", "/control/hold", {{"ms", how_long.count()}, {"prefix", prefix}});
}

void TeamServer::drop_live() { control("POST", "/control/live", {{"drop", true}}); }

void TeamServer::refuse_live(unsigned count) { control("POST", "/control/live", {{"refuseNext", count}}); }

void TeamServer::send_live(const nlohmann::json& frame) { control("POST", "/control/live", {{"send", frame}}); }

std::vector<TeamServer::Logged> TeamServer::log(std::uint64_t since) {
  std::vector<Logged> out;
  auto answer = control("GET", "/control/log?since=" + std::to_string(since));
  for (auto& entry : answer["entries"]) {
    Logged logged{entry["seq"], entry["atMs"], entry["method"], entry["path"], entry["token"],
                  std::nullopt, std::nullopt, entry["status"]};
    // Account and device may be null in the log, and then stay unset.
    if (entry["account"].is_string()) logged.account = entry["account"];
    if (entry["device"].is_string()) logged.device = entry["device"];
    out.push_back(std::move(logged));
  }
  return out;
}

// Asks from the largest 64-bit number, as only `next` is wanted and not the entries.
std::uint64_t TeamServer::log_mark() {
  return control("GET", "/control/log?since=18446744073709551615")["next"];
}

// Fetches the log anew each round, so a request that came after the mark but before this call is
// found too. The deadline is tested after a look at the log, so even a limit of 0 gets one look.
TeamServer::Logged TeamServer::wait_for_request(std::uint64_t mark, const std::function<bool(const Logged&)>& match,
                                                std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (auto& logged : log(mark))
      if (match(logged)) return logged;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the team server got no such request");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a poll, not a wait for time to pass
  }
}

nlohmann::json TeamServer::stream(const std::string& id) { return control("GET", "/control/streams/" + id); }

// Goes by the control route and sends no password, unlike sign_up.
nlohmann::json TeamServer::add_person(const Person& person) {
  return control("POST", "/control/person",
                 {{"email", person.email}, {"handle", person.handle}, {"name", person.name}});
}

nlohmann::json TeamServer::seal(const std::string& handle, const std::string& stream, const std::string& kind,
                                const nlohmann::json& record) {
  return control("POST", "/control/seal", {{"handle", handle}, {"stream", stream}, {"kind", kind}, {"record", record}});
}

nlohmann::json TeamServer::accounts() { return control("GET", "/control/accounts")["accounts"]; }

std::string TeamServer::account_id(const std::string& handle) {
  auto all = accounts();
  for (auto& account : all)
    if (account["handle"] == handle) return account["id"];
  throw std::runtime_error("no account " + handle);
}

std::string TeamServer::token_of(const std::string& handle) {
  auto all = accounts();
  // Takes the last token listed. An account without tokens is passed over and ends in the same
  // error as an unknown handle.
  for (auto& account : all)
    if (account["handle"] == handle && !account["tokens"].empty()) return account["tokens"].back()["token"];
  throw std::runtime_error("no token of " + handle);
}

// Hands back the answer whatever its status, so a test can check a refusal; sign_in throws on one.
TeamServer::Answer TeamServer::sign_up(const Person& person, const std::string& invite) {
  nlohmann::json body = {{"email", person.email}, {"handle", person.handle}, {"name", person.name},
                         {"password", person.password}, {"invite", invite}};
  return request("POST", "/v1/accounts", body.dump(2));
}

nlohmann::json TeamServer::sign_in(const std::string& login, const std::string& password, const std::string& device,
                                   const std::optional<std::string>& local_name) {
  nlohmann::json body = {{"login", login}, {"password", password}, {"device", device},
                         {"localName", local_name ? nlohmann::json(*local_name) : nlohmann::json(nullptr)},
                         {"label", "test"}};
  auto answer = request("POST", "/v1/sessions", body.dump(2));
  if (answer.status != 200) throw std::runtime_error("sign-in refused: " + answer.body);
  return answer.json();
}

// Searches the files for the bytes as they are and as part of longer base64 text. There they may
// start at any of three places within a group of three bytes, so 0, 1 or 2 bytes are skipped to
// reach a group border.
bool TeamServer::data_holds(std::string_view bytes) const {
  std::vector<std::string> forms{std::string(bytes)};
  for (std::size_t offset = 0; offset < 3 && offset < bytes.size(); ++offset) {
    // Only the quartets that hold nothing but the bytes' own bits, whatever precedes them.
    std::string encoded = base64(bytes.substr(offset));
    // Keeps whole groups only, as the last characters of a partial one depend on what follows.
    // Eight bytes give 8 characters at each offset; 3 bytes at offset 1 give 0, and that form is
    // dropped, since an empty one would be found in every file.
    std::size_t whole = (bytes.size() - offset) / 3 * 4;
    if (whole >= 4) forms.push_back(encoded.substr(0, whole));
  }
  for (auto& entry : std::filesystem::recursive_directory_iterator(data())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Each file is read whole, so a match cannot be lost at the edge of a block.
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    for (auto& form : forms)
      if (text.find(form) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qv_testing
