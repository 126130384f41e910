// Everything the scripted agent sends goes through here: the wire shapes the
// client reads, and one write per batch so that senders never mix their lines.

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "fake_agent.hpp"
#include "qv_agent/fake.hpp"

namespace qv_agent::fake {
namespace {

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one in
// the message and marks its end for the reader.
void append_line(std::string& buffer, const Json& message) {
  // Replacing bad UTF-8 keeps serialising from failing.
  buffer += message.dump(-1, ' ', false, Json::error_handler_t::replace);
  buffer += '\n';
}

// Decodes one UTF-8 sequence at `at`; the text is valid UTF-8, as the input is checked.
char32_t decode(std::string_view text, std::size_t& at) {
  auto byte = static_cast<unsigned char>(text[at++]);
  if (byte < 0x80) return byte;
  // The lead byte gives the count of following bytes, and the mask keeps its payload bits: 0x1F,
  // 0x0F or 0x07 for one, two or three more. E2 80 8B starts as 0x02, becomes 0x80, then 0x200B.
  int more = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
  char32_t code = byte & (0x3F >> more);
  for (int i = 0; i < more && at < text.size(); ++i) code = (code << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return code;
}

// Characters that would hide or change what a line shows: controls, and
// combining marks, which would join the opening quote.
bool shown_escaped(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0x300 && code < 0x370) ||
         (code >= 0x200B && code <= 0x200F) || code == 0x2028 || code == 0x2029 || code == 0xFEFF;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    char32_t code = decode(text, at);
    switch (code) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (shown_escaped(code)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
        } else {
          // The original bytes are copied from start to at, so a decoded character never has to be
          // encoded again.
          out.append(text.substr(start, at - start));
        }
    }
  }
  return out + "\"";
}

// A message with a method is a request or notification of the client's own, whose id may equal one
// of ours by chance; it must not be taken for the answer.
bool is_answer_to(const Json& message, std::uint64_t id) {
  if (message.contains("method")) return false;
  auto found = message.find("id");
  return found != message.end() && found->is_number_unsigned() && found->get<std::uint64_t>() == id;
}

Json update_message(std::string_view session_id, Json update) {
  return {{"jsonrpc", "2.0"},
          {"method", "session/update"},
          {"params", {{"sessionId", session_id}, {"update", std::move(update)}}}};
}

}  // namespace

// The whole batch is built before the lock is taken, so the lock covers just the single write. The
// messages go out in the order given, with no line of another sender between them.
void send_all_to(Out& out, const std::vector<Json>& messages) {
  std::string buffer;
  buffer.reserve(128);
  for (const Json& message : messages) append_line(buffer, message);
  std::lock_guard guard(out.lock);
  (void)out.writer->write(buffer);  // the pipe has nothing to flush
}

void update_to(Out& out, std::string_view session_id, Json update) {
  send_all_to(out, {update_message(session_id, std::move(update))});
}

void Agent::reply(const Json& id, Json result) {
  send_all_to(*out, {{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}});
}

void Agent::fail(const Json& id, std::int64_t code, std::string_view message) {
  send_all_to(*out, {{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}});
}

void Agent::update(std::string_view session_id, Json update) { update_to(*out, session_id, std::move(update)); }

// The message id joins the session and the turn count, so chunks made within one turn carry the
// same id and read as parts of one message.
Json Agent::chunk(std::string_view session_id, std::string_view text) const {
  return {{"sessionUpdate", "agent_message_chunk"},
          {"content", {{"type", "text"}, {"text", text}}},
          {"messageId", fmt::format("msg-{}-{}", session_id, turn_count)}};
}

// The steering answer and the text it causes share one batch, so no background thread's update can
// fall between them.
void Agent::injected_and_say(const Json& steering_id, std::string_view session_id, std::string_view text) {
  send_all_to(*out, {{{"jsonrpc", "2.0"}, {"id", steering_id}, {"result", {{"outcome", "injected"}}}},
                     update_message(session_id, chunk(session_id, text))});
}

// Sends a request to the client and blocks until its answer arrives, the session is cancelled or
// the input closes. Other messages met while waiting go to the backlog in arrival order. An answer
// holding a JSON-RPC error is returned like any other, so the caller must look for it.
std::expected<Json, Interrupted> Agent::call(std::string_view session_id, std::string_view method, Json params) {
  std::uint64_t id = next_request_id++;
  send_all_to(*out, {{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}});
  // Only the channel: what is already in the backlog arrived before the request.
  // An answer that comes after a cancel is passed over by the serving loop.
  while (auto message = incoming.next()) {
    if (is_answer_to(*message, id)) return std::move(*message);
    if (cancels(*message, session_id)) return std::unexpected(Interrupted::cancelled);
    backlog.push_back(std::move(*message));
  }
  return std::unexpected(Interrupted::closed);
}

// Waits until the given time while still listening for a cancel; other messages are kept in the
// backlog.
std::optional<Interrupted> Agent::pause(std::string_view session_id, line_input::LineInput::Clock::time_point until) {
  while (auto message = incoming.next_until(until)) {
    if (cancels(*message, session_id)) return Interrupted::cancelled;
    backlog.push_back(std::move(*message));
  }
  // The loop ends both at the deadline and when the input closes, and only ended() tells the two
  // apart.
  if (incoming.ended()) return Interrupted::closed;
  return std::nullopt;
}

// Gives one line for a block: "image MIME", "file URI" with its quoted text, or "blob URI" for a
// resource without text. Other types, and blocks that lack a needed string, give none.
std::optional<std::string> describe_attachment(const Json& block) {
  auto text_at = [](const Json& object, const char* key) -> const std::string* {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* type = text_at(block, "type");
  if (!type) return std::nullopt;
  if (*type == "image") {
    if (const std::string* mime = text_at(block, "mimeType")) return "image " + *mime;
    return std::nullopt;
  }
  if (*type != "resource") return std::nullopt;
  // The key is checked first because indexing a const object by a missing key is undefined. The
  // conditional yields a copy that lives until the function returns, so the pointers taken into it
  // below stay valid.
  const Json& resource = block.contains("resource") ? block["resource"] : Json();
  const std::string* uri = text_at(resource, "uri");
  // A text key decides that this is a file, even when its value is no string; such a resource
  // gives none and is not passed off as a blob.
  if (resource.is_object() && resource.contains("text")) {
    const std::string* text = text_at(resource, "text");
    if (uri && text) return "file " + *uri + " " + debug_quoted(*text);
    return std::nullopt;
  }
  if (uri) return "blob " + *uri;
  return std::nullopt;
}

}  // namespace qv_agent::fake
