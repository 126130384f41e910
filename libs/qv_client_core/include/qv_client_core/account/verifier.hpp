#pragma once
// The local password verifier kept beside the stored account, so that a
// sign-in can be checked on this computer while the team server cannot be
// reached. It never leaves the computer.

#include <expected>
#include <string>
#include <string_view>

namespace qv_client_core::account {

// The Argon2id hash of the password (version 19, 19456 KiB, 2 passes, 1 lane,
// 32 bytes) under a fresh salt, as a PHC string:
// "$argon2id$v=19$m=19456,t=2,p=1$" + salt + "$" + hash. Fails with the
// hasher's message, which sign-in reports as a refusal.
std::expected<std::string, std::string> verifier(std::string_view password);

// Whether the password is the one the PHC string was made from, with the
// parameters the string names; a string that cannot be read matches nothing.
bool verify(std::string_view phc, std::string_view password);

}  // namespace qv_client_core::account
