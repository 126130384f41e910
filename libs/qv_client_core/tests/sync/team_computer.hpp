#pragma once
// A computer signed in to the stand-in team server: its own store and device,
// the team-server settings written as a sign-in leaves them.

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_model/locked.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/team_server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::testing {

// The settings a sign-in leaves, written into `engine`'s store; {account id, token}.
inline std::pair<std::string, std::string> sign_in_to(qv_testing::TeamServer& server, Engine& engine,
                                                      const std::string& handle, const std::string& password) {
  // The sign-in names the engine's own device, and the account id for set_identity is known only
  // from the reply, so this has to come first.
  nlohmann::json signed_in = server.sign_in(handle, password, engine.device().to_string(), handle);
  std::string account = signed_in["account"]["id"].get<std::string>();
  std::string token = signed_in["token"].get<std::string>();
  engine.set_identity(handle, account);
  for (auto [key, value] : {std::pair{"server_url", server.url()}, std::pair{"server_token", token}}) {
    if (auto written = engine.store().set_setting(key, value); !written) throw std::runtime_error(written.error().text());
  }
  return {account, token};
}

class TeamComputer {
  qv_testing::TempDir folder_;  // first: the store in it outlives the engine

 public:
  TeamComputer(qv_testing::TeamServer& server, const std::string& handle, const std::string& password)
      : engine(std::make_shared<qv_model::Locked<Engine>>(
            "engine lock", Engine(qv_testing::open_store(folder_.path() / "quorvell.sqlite3"), handle, std::nullopt, {}))) {
    // The lock is held for the whole sign-in, until the end of this statement.
    std::tie(account, token) = sign_in_to(server, *engine->lock(), handle, password);
  }

  std::string new_stream(const std::string& title, std::size_t chats = 0) {
    auto locked = engine->lock();
    auto made = locked->new_stream(title, std::nullopt, std::nullopt, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    // Uses the private overload that takes the engine: the public chat would lock it again while
    // this method still holds the lock.
    for (std::size_t i = 0; i < chats; ++i) chat(*locked, made->id, "chat " + std::to_string(i));
    return made->id;
  }
  void chat(const std::string& stream, const std::string& body) { chat(*engine->lock(), stream, body); }

  // Locks the engine to read the address, so it must not be called by code that already holds that
  // lock.
  sync::Client client() const { return sync::Client::new_({.server = server_url_of(), .token = token}); }
  // Lets `who` read and review the stream.
  void invite(const std::string& stream, const std::string& who) {
    // Goes straight to the server, so the stream must have been pushed before. `who` is an account
    // id, not a handle. The empty list is spelled out because bare braces would become null in
    // this JSON.
    auto answer = client().call("PUT", "/v1/streams/" + stream + "/access",
                                nlohmann::json{{"visibility", nullptr}, {"invite", {who}}, {"uninvite", nlohmann::json::array()}});
    if (!answer) throw std::runtime_error(answer.error().text());
  }

  // A log that cannot be read counts as 0, the same as an empty one.
  std::size_t events(const std::string& stream) {
    auto log = engine->lock()->log(stream);
    return log ? (*log)->size() : 0;
  }

  std::shared_ptr<qv_model::Locked<Engine>> engine;
  std::string account, token;

 private:
  static void chat(Engine& engine, const std::string& stream, const std::string& body) {
    if (auto posted = engine.post_chat(stream, body, 2000); !posted) throw std::runtime_error(posted.error().text());
  }
  // Unwraps both the result and the optional without a check; the constructor has stored the
  // address or thrown.
  std::string server_url_of() const { return **engine->lock()->store().setting("server_url"); }
};

// Bo's stream with one chat, on the server, which ada follows.
struct FollowedStream {
  // The comma expression signs bo up before passing the server on, as bo's computer signs in while
  // it is being built.
  explicit FollowedStream(qv_testing::TeamServer& server)
      : bo((server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite), server), "bo",
           "bo-password-1"),
        stream(bo.new_stream("bo's", 1)),
        ada(server, "ada", server.options().admin.password) {
    // The order is needed: the server must have the stream before ada can be invited to it, and
    // she needs the invitation before she follows it.
    if (auto synced = sync::sync_all(*bo.engine); !synced) throw std::runtime_error(synced.error().text());
    bo.invite(stream, ada.account);
    if (auto followed = sync::follow(*ada.engine->lock(), stream); !followed) throw std::runtime_error(followed.error().text());
  }
  // Declaration order is construction order: the stream is made on bo's computer, so bo has to
  // come first.
  TeamComputer bo;
  std::string stream;
  TeamComputer ada;
};

}  // namespace qv_client_core::testing
