/*
 * Turns what the author attaches, and what the agent must be told around a request, into prompt
 * blocks. Attachments come in as JSON, are read by AttachmentInput, then decoded, measured and
 * sorted by prepare into image, resource or plain text blocks according to what the agent accepts.
 * Text the agent cannot take as a resource is gathered in extra_text, which the caller must add to
 * the prompt's own text. The remaining functions word the briefing and the prefaces, and one reads
 * a certain rejected prompt as a normal end of turn.
 */
#include "qv_client_core/agent/prepare.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_model/utf8.hpp"

namespace qv_client_core::session {

namespace {

using qv_agent::acp::PromptBlock;
using OrderedJson = nlohmann::ordered_json;

// Maps each byte to its base64 value from 0 to 63, or to -1 when it is not in the alphabet. "="
// maps to -1 as well, so padding has to be handled apart. Indexing goes through unsigned char, as
// a negative char would fall outside the table.
constexpr std::array<std::int8_t, 256> kBase64Digits = [] {
  std::array<std::int8_t, 256> digits{};
  digits.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return digits;
}();

std::string type_error(std::string_view key, std::string_view expected) {
  return fmt::format("invalid type for `{}`: expected {}", key, expected);
}

// With nullable set, an absent key and a null both give an empty optional; without it both are
// errors. A success with nullable false therefore holds a string, which is why the callers may
// dereference name and data twice.
std::expected<std::optional<std::string>, std::string> text_member(const OrderedJson& object, std::string_view key,
                                                                   bool nullable) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (nullable) return std::nullopt;
    return std::unexpected(fmt::format("missing field `{}`", key));
  }
  if (nullable && found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(type_error(key, "a string"));
  return found->get<std::string>();
}

}  // namespace

std::expected<AttachmentInput, std::string> AttachmentInput::from_json(const OrderedJson& value) {
  if (!value.is_object()) return std::unexpected(type_error("attachment", "an object"));
  auto name = text_member(value, "name", false);
  if (!name) return std::unexpected(name.error());
  auto mime = text_member(value, "mime", true);
  if (!mime) return std::unexpected(mime.error());
  auto data = text_member(value, "data", false);
  if (!data) return std::unexpected(data.error());
  return AttachmentInput{.name = std::move(**name), .mime = std::move(*mime), .data = std::move(**data)};
}

// One bad item fails the whole list with that item's error; nothing read before it is returned.
std::expected<std::vector<AttachmentInput>, std::string> AttachmentInput::list_from_json(const OrderedJson& value) {
  if (!value.is_array()) return std::unexpected(type_error("attachments", "an array"));
  std::vector<AttachmentInput> inputs;
  inputs.reserve(value.size());
  for (const OrderedJson& item : value) {
    auto input = from_json(item);
    if (!input) return std::unexpected(input.error());
    inputs.push_back(std::move(*input));
  }
  return inputs;
}

// Strict decoding: line breaks, other characters, absent padding and misplaced padding all give
// nullopt, while empty text gives empty bytes. "TQ==" decodes to the single byte 77: T is 19 and Q
// is 16, so the group is 19 << 18 | 16 << 12 = 5046272, whose top byte is 77.
std::optional<qv_model::Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return qv_model::Bytes{};
  // Sized for a text without padding, three bytes to four digits; the resize at the end cuts off
  // the one or two bytes that padding leaves unused.
  qv_model::Bytes bytes(text.size() / 4 * 3);
  std::uint8_t* out = bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::int8_t* table = kBase64Digits.data();
  // Every group but the last is four plain digits; attachments run to megabytes.
  const std::size_t last = text.size() - 4;
  for (std::size_t at = 0; at < last; at += 4) {
    std::int8_t a = table[in[at]], b = table[in[at + 1]], c = table[in[at + 2]], d = table[in[at + 3]];
    // A -1 in any of the four sets the sign bit of the combined value, so one test covers them
    // all. This also refuses "=" before the last group.
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t group = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
    *out++ = static_cast<std::uint8_t>(group >> 16);
    *out++ = static_cast<std::uint8_t>(group >> 8);
    *out++ = static_cast<std::uint8_t>(group);
  }
  // The last group may end in one or two "=", never in more, and nothing follows them.
  int padding = text[last + 3] == '=' ? (text[last + 2] == '=' ? 2 : 1) : 0;
  // Padded places stay 0 and add nothing to the group. In "TQ=A" the last character is not "=", so
  // the padding counts as 0 and the "=" is looked up as a digit and refused. "TR==" is refused for
  // its spare bits: R is 17, and 17 & 0x0f is 1.
  std::array<std::int8_t, 4> digits{};
  for (std::size_t k = 0; k < 4 - static_cast<std::size_t>(padding); ++k) {
    digits[k] = table[in[last + k]];
    if (digits[k] < 0) return std::nullopt;
  }
  // The bits past the last byte must be zero, so each byte string has one encoding.
  if ((padding == 2 && (digits[1] & 0x0f) != 0) || (padding == 1 && (digits[2] & 0x03) != 0)) return std::nullopt;
  std::uint32_t group = std::uint32_t(digits[0]) << 18 | std::uint32_t(digits[1]) << 12 |
                        std::uint32_t(digits[2]) << 6 | std::uint32_t(digits[3]);
  *out++ = static_cast<std::uint8_t>(group >> 16);
  if (padding < 2) *out++ = static_cast<std::uint8_t>(group >> 8);
  if (padding < 1) *out++ = static_cast<std::uint8_t>(group);
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

// Line breaks and tabs become character references, because an XML reader would otherwise turn
// them into spaces inside an attribute. Each input character is looked at once, so the "&" of an
// entity written here is not escaped again.
std::string escape_attribute(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\n': escaped += "&#10;"; break;
      case '\r': escaped += "&#13;"; break;
      case '\t': escaped += "&#9;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string attachment_text(std::string_view name, std::string_view text) {
  return fmt::format("\n\n<attachment name=\"{}\">\n{}\n</attachment>", escape_attribute(name), text);
}

// All or nothing: the first attachment that cannot be read, is too large or is of a kind the agent
// does not take ends the call with a message naming it, or giving the total limit. On success the
// result keeps one entry for each input, in order.
std::expected<PreparedAttachments, std::string> prepare(std::span<const AttachmentInput> attachments,
                                                        bool accepts_images, bool accepts_files) {
  PreparedAttachments result;
  std::size_t total = 0;
  for (const AttachmentInput& input : attachments) {
    auto bytes = decode_base64(input.data);
    if (!bytes) return std::unexpected(input.name + " could not be read");
    // Sizes before types: an oversized image is refused for its size whatever the agent takes.
    if (bytes->size() > kMaxAttachmentBytes) {
      return std::unexpected(fmt::format("{} is larger than {} MB", input.name, kMaxAttachmentBytes / (1024 * 1024)));
    }
    total += bytes->size();
    // The sum counts decoded bytes, not base64 text, and includes the attachment at hand; reaching
    // the limit exactly is still accepted.
    if (total > kMaxAttachmentsBytes) {
      return std::unexpected(
          fmt::format("attachments add up to more than {} MB", kMaxAttachmentsBytes / (1024 * 1024)));
    }
    std::optional<std::string> mime;
    // An empty type counts as none, so such a file is judged by its bytes alone.
    if (input.mime && !input.mime->empty()) mime = *input.mime;

    PromptBlock block;
    if (mime && mime->starts_with("image/")) {
      if (!accepts_images) return std::unexpected("this agent does not accept images (" + input.name + ")");
      // The image is passed on in the base64 it came in; the decoded bytes are kept beside it for
      // the record.
      block.value = PromptBlock::Image{.mime_type = *mime, .data = input.data};
    } else {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // Whatever type was claimed, anything that is not an image must be valid UTF-8 to go on as
      // text.
      if (!qv_model::utf8::valid(text)) {
        return std::unexpected(input.name + " is a binary file; only images and text files can be attached");
      }
      if (accepts_files) {
        block.value =
            PromptBlock::TextResource{.uri = "attachment:" + input.name, .mime_type = mime, .text = std::string(text)};
      } else {
        // The empty text block only holds the place: the content travels in extra_text, and
        // is_empty_text later keeps the block out of the prompt while the attachment itself is
        // still recorded.
        block.value = PromptBlock::Text{};
        result.extra_text += attachment_text(input.name, text);
      }
    }
    // mime is moved last, after the block has taken its own copy.
    result.attachments.push_back(
        Prepared{.block = std::move(block), .name = input.name, .data = std::move(*bytes), .mime = std::move(mime)});
  }
  return result;
}

bool is_empty_text(const PromptBlock& block) {
  const auto* text = std::get_if<PromptBlock::Text>(&block.value);
  return text != nullptr && text->text.empty();
}

std::vector<PromptBlock> attachment_blocks(std::span<const Prepared> prepared) {
  std::vector<PromptBlock> blocks;
  for (const Prepared& attachment : prepared) {
    if (!is_empty_text(attachment.block)) blocks.push_back(attachment.block);
  }
  return blocks;
}

PromptBlock briefing_block(std::span<const std::string> lines) {
  return PromptBlock{PromptBlock::Text{.text = fmt::format("{}", fmt::join(lines, " "))}};
}

// Removed comments are left out. Pairs sort by time first and by the finished line second, so
// comments written in the same millisecond still come in a fixed order whatever order the caller
// gathered them in.
std::string thread_lines(std::span<const ThreadComment> comments) {
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  for (const ThreadComment& comment : comments) {
    if (comment.removed) continue;
    std::string_view author = comment.agent ? std::string_view("the agent") : std::string_view(comment.author);
    lines.emplace_back(comment.created_ms, fmt::format("- {}: {}", author, qv_model::utf8::trim(comment.body)));
  }
  std::ranges::sort(lines);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i].second;
  }
  return joined;
}

// The numbered placeholders let the asker's name appear twice from one argument.
std::string comment_request_preface(std::string_view who, const qv_model::CommentAnchor& anchor,
                                    std::string_view thread_lines) {
  return fmt::format(
      "{0} (a teammate reviewing this stream) asks about a review comment on {1} line {2} (`{3}`). The thread so "
      "far:\n{4}\nThe question is below. Answer in one short paragraph of at most three sentences, written for {0}: "
      "what they can do, or the insight they are after, grounded in the code and this stream. Do not restate the "
      "question or recap the stream. Do not change any files and do not run commands that change anything; this "
      "turn is read-only.",
      who, anchor.path, anchor.line, qv_model::utf8::trim(anchor.line_text), thread_lines);
}

// Any intent other than "question" is worded as feedback and carries no read-only rule.
// Prompts::prompt_agent tests for the same word when it begins the turn, so the two must change
// together.
std::string request_preface(std::string_view who, std::string_view intent) {
  if (intent == "question") {
    return fmt::format(
        "{} (a teammate reviewing this stream) asks the question below. Answer it. Do not change any files and do "
        "not run commands that change anything; this turn is read-only.",
        who);
  }
  return fmt::format("{} (a teammate reviewing this stream) gives the feedback below.", who);
}

}  // namespace qv_client_core::session

namespace qv_client_core::agent {

// The rejection is recognised by its wording, so both the kind and the text must match. It then
// counts as an ordinary end of turn; every other result, good or bad, passes through unchanged.
qv_agent::AgentResult<qv_agent::acp::PromptResult> ended_past_dropped_call(
    qv_agent::AgentResult<qv_agent::acp::PromptResult> result) {
  constexpr std::string_view kDroppedCalls = "Claude ended the turn without returning results for tool calls";
  if (!result && result.error().kind() == qv_agent::AgentError::Kind::Rejected &&
      result.error().detail().find(kDroppedCalls) != std::string::npos) {
    using qv_agent::acp::StopReason;
    return qv_agent::acp::PromptResult{.stop_reason = StopReason{.kind = StopReason::Kind::EndTurn}};
  }
  return result;
}

}  // namespace qv_client_core::agent
