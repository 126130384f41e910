#pragma once
// A repository whose commits streams record as the branch watcher does, with
// their identities, for tests of who made a commit read from git.

#include <gtest/gtest.h>

#include <string>

#include "engine/checkout_fixture.hpp"
#include "qv_client_core/history/identity.hpp"

namespace qv_client_core::testing {

class IdentityFixture : public CheckoutFixture {
 protected:
  qv_git::Repo repo() { return *qv_git::Repo::open(repo_); }
  std::string commit(const std::string& path, const std::string& text, const std::string& message) {
    write_file(repo_ / path, text);
    git(repo_, {"add", "-A"});
    git(repo_, {"commit", "-q", "-m", message});
    return git(repo_, {"rev-parse", "HEAD"});
  }
  qv_git::ops::CommitInfo info(const std::string& id) { return repo().log(id, 1).value().front(); }
  // Records the commit in the stream as the branch watcher does, with its identity.
  void record(const std::string& stream, const std::string& id, const std::string& relation = "created") {
    auto found = history::identity::identities(repo(), {id});
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_TRUE(engine().record(stream, engine::track::observed(id, "", std::nullopt, relation, found->at(id)),
                                qv_model::TxnId::new_(), 2000));
  }
};

}  // namespace qv_client_core::testing
