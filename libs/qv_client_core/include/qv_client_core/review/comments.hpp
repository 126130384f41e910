#pragma once
// Review comment threads (folded from their events in engine/comments.hpp):
// reading them across a branch's steps, and adding, changing and resolving them.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/comments.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::review {

// The live comments of the stream and of the other steps of its branch, by
// when they were written; a step that cannot be read is passed over.
EngineResult<std::vector<engine::comments::CommentView>> comments(Engine& engine, std::string_view stream);
// The stream itself, then the other steps of its branch.
std::vector<std::string> comment_streams(Engine& engine, std::string_view stream);
EngineResult<std::string> comment_home(Engine& engine, std::string_view stream, std::string_view id);
EngineResult<engine::comments::CommentView> comment(Engine& engine, std::string_view stream, std::string_view id);
// The comment is live in the stream and this installation's author wrote it.
EngineResult<void> own_live_comment(const Engine& engine, std::string_view stream, std::string_view id);
EngineResult<engine::comments::CommentView> add_comment(Engine& engine, std::string_view stream,
                                                        const engine::comments::AnchorView& anchor,
                                                        std::string_view body, std::uint64_t now_ms);
EngineResult<engine::comments::CommentView> edit_comment(Engine& engine, std::string_view stream, std::string_view id,
                                                         std::string_view body, std::uint64_t now_ms);
EngineResult<void> delete_comment(Engine& engine, std::string_view stream, std::string_view id, std::uint64_t now_ms);
EngineResult<engine::comments::CommentView> reply_comment(Engine& engine, std::string_view stream,
                                                          std::string_view parent, std::string_view body,
                                                          std::uint64_t now_ms);
// A reply in the thread of `parent`; with `asked_by`, the agent's answer to whoever asked.
EngineResult<engine::comments::CommentView> add_to_thread(Engine& engine, std::string_view stream,
                                                          std::string_view parent, std::string_view body,
                                                          std::optional<std::string> asked_by, std::uint64_t now_ms);
// Resolves (or reopens) the whole thread of `id`; answers `id` as it then stands.
EngineResult<engine::comments::CommentView> resolve_comment(Engine& engine, std::string_view stream,
                                                            std::string_view id, bool resolve, std::uint64_t now_ms);

}  // namespace qv_client_core::review
