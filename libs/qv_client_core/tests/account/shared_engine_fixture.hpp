#pragma once
// The fixture's engine as the commands and the account service hold it, shared behind its lock.

#include <memory>

#include "../engine/engine_fixture.hpp"
#include "qv_client_core/account/account.hpp"

namespace qv_client_core::testing {

class SharedEngineFixture : public EngineFixture {
 protected:
  // The fixture's own engine moves into it at the first use.
  account::SharedEngine& shared() {
    if (!shared_) {
      shared_ = std::make_shared<qv_model::Locked<Engine>>("engine lock", std::move(*engine_));
      engine_.reset();
    }
    return shared_;
  }

  account::SharedEngine shared_;
};

}  // namespace qv_client_core::testing
