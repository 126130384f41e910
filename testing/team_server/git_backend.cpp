// Each stream's git copy, served by git's own http-backend as a CGI child
// once the bearer header and the stream's access allow it.

#include <filesystem>

#include "qv_git/process.hpp"
#include "server.hpp"

namespace team_server {

namespace {

// The CGI's answer: its head of "Name: value" lines, a blank line, the body.
Reply from_cgi(const std::string& out) {
  // A CGI program sends a Status line only when it has something other than 200 to say, so 200 is
  // the start value. The content type is cleared because Reply would otherwise default to JSON.
  Reply reply{200, "", ""};
  std::size_t at = 0;
  for (;;) {
    auto end = out.find('\n', at);
    if (end == std::string::npos) return error_reply(500, "git http-backend answered no head");
    std::string line = out.substr(at, end - at);
    at = end + 1;
    // Accepts lines ending in CRLF as well as in a bare LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(line.find_first_not_of(' ', colon + 1));
    // The value has the form "404 Not Found"; its first three characters are the code. Status
    // becomes the reply's own status and is not passed on as a header.
    if (name == "Status") reply.status = std::stoi(value.substr(0, 3));
    else if (name == "Content-Type") reply.content_type = value;
    else reply.headers.emplace_back(name, value);
  }
  // Everything after the blank line is copied byte for byte, as pack data may contain newlines and
  // zero bytes.
  reply.body = out.substr(at);
  return reply;
}

}  // namespace

// Checks the route and the id, then access under the lock, and only then touches the disk and
// starts git. A push and a fetch differ only in the rights they need and in whether a missing
// repository is created.
Reply Server::git(const Request& request, Logged& logged) {
  // "/git/<id>.git/<rest>", the rest one of git's three smart-HTTP paths.
  std::string rest = request.path.substr(5);
  auto slash = rest.find('/');
  std::string repository = rest.substr(0, slash);
  std::string sub = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (!repository.ends_with(".git")) return error_reply(404, "no such route");
  std::string id = repository.substr(0, repository.size() - 4);
  if (sub != "info/refs" && sub != "git-upload-pack" && sub != "git-receive-pack")
    return error_reply(404, "no such route");
  auto parsed = qv_model::StreamId::parse(id);
  // The id must print back exactly as it was given. Another spelling that parses to the same
  // stream is refused, so each stream has a single directory name.
  if (!parsed || parsed->to_string() != id) return error_reply(400, "not a stream id: " + id);
  // A push begins with a GET of info/refs naming git-receive-pack, so that request needs the
  // owner's rights as well. An info/refs request for another service counts as reading.
  bool receive = sub == "git-receive-pack" ||
                 (sub == "info/refs" && request.query.contains("service") &&
                  request.query.at("service") == "git-receive-pack");
  std::filesystem::path root = options_.data / "git";
  std::filesystem::path bare = root / (id + ".git");
  std::string account;
  {
    // The lock covers the access check only and is released before git runs, so a long transfer
    // does not block other requests. The account id is copied out because caller points into state
    // the lock protects.
    std::lock_guard guard(lock_);
    auto caller = authorize(request, logged);
    if (!caller) return caller.error();
    account = caller->account->id;
    auto found = team_.streams.find(id);
    if (found == team_.streams.end()) return error_reply(404, "unknown stream " + id);
    if (receive && found->second.owner != account)
      return error_reply(403, "only the stream's owner pushes its snapshots");
    if (!team_.may_read(found->second, account)) return error_reply(403, "no access to stream " + id);
  }
  namespace process = qv_git::process;
  // The repository is made on the first push request, which is already its info/refs step. A fetch
  // before that gets 404 and creates nothing.
  if (!std::filesystem::exists(bare)) {
    if (!receive) return error_reply(404, "no snapshots of stream " + id);
    process::Command init{.program = "git"};
    init.arg("init").arg("--quiet").arg("--bare").arg(bare.string());
    init.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("GIT_CONFIG_GLOBAL", "/dev/null");
    auto made = process::run(init);
    if (!made || !made->status.success()) return error_reply(500, "cannot make the snapshot repository");
  }
  // The path is rebuilt from the parsed id and the fixed sub-path, never taken from the request.
  process::Command backend{.program = "git"};
  backend.arg("http-backend");
  backend.stdin_ = process::Stdio::pipe;
  // GIT_HTTP_EXPORT_ALL lets http-backend serve repositories that lack the git-daemon-export-ok
  // file. REMOTE_USER must be set, since by default it accepts pushes only from an authenticated
  // user. The two GIT_CONFIG settings keep the host's own git configuration from changing the
  // outcome.
  backend.set_env("GIT_PROJECT_ROOT", root.string())
      .set_env("GIT_HTTP_EXPORT_ALL", "1")
      .set_env("PATH_INFO", "/" + id + ".git/" + sub)
      .set_env("REQUEST_METHOD", request.method)
      .set_env("QUERY_STRING", request.query_raw)
      .set_env("CONTENT_TYPE", request.content_type)
      .set_env("CONTENT_LENGTH", std::to_string(request.body.size()))
      .set_env("GIT_PROTOCOL", request.git_protocol)
      .set_env("REMOTE_USER", account)
      .set_env("REMOTE_ADDR", "127.0.0.1")
      .set_env("HOME", options_.data.string())
      .set_env("GIT_CONFIG_NOSYSTEM", "1")
      .set_env("GIT_CONFIG_GLOBAL", "/dev/null");
  // Git clients may gzip a request body, and http-backend inflates it when this variable says so.
  // Without the header the variable is removed, so that one inherited from the server's
  // environment cannot apply to a plain body.
  if (request.content_encoding.empty()) backend.remove_env("HTTP_CONTENT_ENCODING");
  else backend.set_env("HTTP_CONTENT_ENCODING", request.content_encoding);
  qv_model::Bytes input(request.body.begin(), request.body.end());
  auto ran = process::run(backend, input);
  if (!ran) return error_reply(500, "git http-backend did not run: " + process::describe(ran.error().error));
  std::string out(ran->out.begin(), ran->out.end());
  // A failed exit with a complete head is still passed on, as that head may carry git's own error
  // status. Only output without a blank line is replaced by a 500 with git's error text.
  if (!ran->status.success() && out.find("\n\n") == std::string::npos && out.find("\r\n\r\n") == std::string::npos)
    return error_reply(500, std::string(ran->err.begin(), ran->err.end()));
  return from_cgi(out);
}

}  // namespace team_server
