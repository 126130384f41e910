/*
 * Signs three accounts in to a server of the test's own and keeps each one's token, account id and
 * device under its handle, so that a test can send requests in any of their names. The maps are
 * empty until SetUp has run, so a derived fixture that overrides it calls this one first.
 */
#pragma once
// A stand-in with three people signed in, each on a device of their own:
// ada (its first administrator), bo and cy.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qv_model/ids.hpp"
#include "qv_testing/team_server.hpp"

struct ThreePeople : ::testing::Test {
  qv_testing::TeamServer server;
  std::map<std::string, std::string> tokens, ids;
  std::map<std::string, qv_model::DeviceId> devices;

  explicit ThreePeople(qv_testing::TeamServer::Options options = {}) : server(std::move(options)) {}

  void SetUp() override {
    // ada is not signed up here: the server already has her account, so she only signs in below.
    for (std::string handle : {"bo", "cy"})
      ASSERT_EQ(server.sign_up({handle + "@example.test", handle, handle, handle + "-pw"}, "join-the-team").status,
                200);
    for (auto [handle, password] : {std::pair{"ada", "ada-password-1"}, {"bo", "bo-pw"}, {"cy", "cy-pw"}}) {
      devices[handle] = qv_model::DeviceId::new_();
      auto signed_in = server.sign_in(handle, password, devices[handle].to_string());
      tokens[handle] = signed_in["token"];
      ids[handle] = signed_in["account"]["id"];
    }
  }
  qv_testing::TeamServer::Answer as(const std::string& handle, const std::string& method, const std::string& target,
                                    const std::string& body = "") {
    return server.request(method, target, body, {{"Authorization", "Bearer " + tokens[handle]}});
  }
};
