#pragma once
// The scripted agent: a whole agent-protocol agent that runs inside the
// program, for demonstrations and for exercising the system without a real
// coding agent. What a prompt turn does is chosen by the prompt's first word.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_agent/pipe.hpp"
#include "qv_agent/rpc.hpp"

namespace qv_agent::fake {

// Serves one client until its input ends (false) or a command asks to stop
// (true). Returning drops the agent's share of `output`, which closes it.
bool serve(std::unique_ptr<pipe::ByteReader> input, std::unique_ptr<pipe::ByteWriter> output);

// Session ids are shared by every scripted agent of the process, so that a
// session opened on one connection can be resumed on another.
bool known(std::string_view session_id);
// `prefix`, "-", this process's id, "-" and the next number of the process; recorded as known.
std::string new_session_id(std::string_view prefix);

// A one-line description of a prompt block as an attachment, when it is one.
std::optional<std::string> describe_attachment(const rpc::Json& block);

}  // namespace qv_agent::fake
