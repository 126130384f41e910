#pragma once
// Random tokens from the kernel's pool: the tool server's bearer tokens and
// the ids of teammates' requests.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv_client_core {

// Fills `out` with `size` bytes from the kernel's pool.
void random_bytes(std::uint8_t* out, std::size_t size);
// A fresh version 4 UUID in its 32-digit lower-case form.
std::string new_token();

}  // namespace qv_client_core
