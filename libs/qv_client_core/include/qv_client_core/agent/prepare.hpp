#pragma once
// What the author attached to a message, checked and turned into prompt
// blocks, and the other pieces a prompt is assembled from.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_agent/acp.hpp"
#include "qv_agent/error.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::session {

// Decoded bytes, so an image costs what it is and not its Base64 text.
inline constexpr std::size_t kMaxAttachmentBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxAttachmentsBytes = 25 * 1024 * 1024;

// One attached file as the window sends it.
struct AttachmentInput {
  std::string name;                 // as the author's system gave it
  std::optional<std::string> mime;  // null or empty: not known
  std::string data;                 // standard Base64, padded

  // An object with "name", "mime" (optional, null allowed) and "data"; other keys are ignored.
  static std::expected<AttachmentInput, std::string> from_json(const nlohmann::ordered_json& value);
  // An array of such objects.
  static std::expected<std::vector<AttachmentInput>, std::string> list_from_json(const nlohmann::ordered_json& value);

  friend bool operator==(const AttachmentInput&, const AttachmentInput&) = default;
};

// One accepted attachment.
struct Prepared {
  qv_agent::acp::PromptBlock block;  // an empty text block when the file went into the message text
  std::string name;
  qv_model::Bytes data;              // decoded
  std::optional<std::string> mime;   // none when the input had none or an empty one
};

struct PreparedAttachments {
  std::vector<Prepared> attachments;  // in the input's order
  std::string extra_text;             // appended to the message text as it stands
};

// Fails with the text shown after "attachment: "; then no attachment is kept.
std::expected<PreparedAttachments, std::string> prepare(std::span<const AttachmentInput> attachments,
                                                        bool accepts_images, bool accepts_files);

// Standard alphabet, canonical padding, no stray bits after the last byte; none otherwise.
std::optional<qv_model::Bytes> decode_base64(std::string_view text);

// For a double-quoted attribute in prompt text: &, ", <, > and the line
// breaks and tab as character references, so that a file's name can neither
// close the attribute or the tag nor start a line of its own.
std::string escape_attribute(std::string_view text);

// "\n\n<attachment name=\"" escaped name "\">\n" text "\n</attachment>": a text
// file for an agent that takes no embedded resources.
std::string attachment_text(std::string_view name, std::string_view text);

// Whether the block is one that adds nothing to the prompt.
bool is_empty_text(const qv_agent::acp::PromptBlock& block);

// The blocks the attachments add after the message text, in order.
std::vector<qv_agent::acp::PromptBlock> attachment_blocks(std::span<const Prepared> prepared);

// The session's briefing lines as one text block, joined by single spaces.
qv_agent::acp::PromptBlock briefing_block(std::span<const std::string> lines);

// One comment of a review thread a teammate asks about.
struct ThreadComment {
  std::uint64_t created_ms = 0;
  std::string author;
  std::string body;
  bool agent = false;    // written by the stream's agent
  bool removed = false;  // left out
};

// "- author: body" per comment that is not removed, oldest first, equal times
// by the line's bytes; joined by line breaks.
std::string thread_lines(std::span<const ThreadComment> comments);

// The preface of a teammate's request about a review comment.
std::string comment_request_preface(std::string_view who, const qv_model::CommentAnchor& anchor,
                                    std::string_view thread_lines);

// The preface of a teammate's request with no comment: a read-only answer
// for the intent "question" (exactly), feedback for any other.
std::string request_preface(std::string_view who, std::string_view intent);

}  // namespace qv_client_core::session

namespace qv_client_core::agent {

// An agent that rejects its prompt only because it dropped tool calls ended
// its turn: that rejection becomes "end_turn" with no usage.
qv_agent::AgentResult<qv_agent::acp::PromptResult> ended_past_dropped_call(
    qv_agent::AgentResult<qv_agent::acp::PromptResult> result);

}  // namespace qv_client_core::agent
