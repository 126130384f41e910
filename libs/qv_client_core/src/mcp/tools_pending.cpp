// Stand-ins for the stream-held tools until their handlers are written;
// each answers a clear tool error rather than nothing.
#include "qv_client_core/mcp/call.hpp"

namespace qv_client_core::mcp {

namespace {
// Ignores the call and fails, so the handlers that return it touch neither the engine nor the
// arguments.
ToolOutcome pending(const Call&) { return ToolOutcome::failure("this tool is not available yet"); }
}  // namespace

ToolOutcome stream_info(Engine&, const Call& call) { return pending(call); }
ToolOutcome list_streams(Engine&, const Call& call) { return pending(call); }
ToolOutcome read_stream(Engine&, const Call& call) { return pending(call); }
ToolOutcome search_streams(Engine&, const Call& call) { return pending(call); }
ToolOutcome branch_streams(Engine&, const Call& call) { return pending(call); }
ToolOutcome review_status(Engine&, const Call& call) { return pending(call); }
ToolOutcome review_comments(Engine&, const Call& call) { return pending(call); }
ToolOutcome report_check(Engine&, const Call& call) { return pending(call); }
ToolOutcome mark_detour(Engine&, const Call& call) { return pending(call); }
ToolOutcome check_policy(Engine&, const Call& call) { return pending(call); }
ToolOutcome personal_policy(Engine&, const Call& call) { return pending(call); }
ToolOutcome guide(Engine&, const Call& call) { return pending(call); }

// Holds the error for every call, so a handler that checks the result first stops there and can
// pass the text on.
std::expected<std::string, std::string> Call::stream_arg() const { return std::unexpected("no such stream"); }
// Without an indent, dump writes everything on one line. It throws when a string holds invalid
// UTF-8, and so does the call in pretty.
std::string compact(const nlohmann::json& value) { return value.dump(); }
// Puts each element on its own line, indented by two spaces per level.
std::string pretty(const nlohmann::json& value) { return value.dump(2); }

}  // namespace qv_client_core::mcp
