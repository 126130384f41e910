/*
 * Gathers what is known of a tool call as its updates arrive and turns it into the result that
 * gets recorded. CallState::merge folds each update into the state, and CallState::result consumes
 * that state, using tool_output for the text and input_text for the input. plan_of looks for a
 * plan in the same input and content. The agent's JSON is read through helpers that answer null on
 * an unexpected shape, and long text is cut by bytes without splitting a character.
 */
#include "qv_client_core/agent/tool_calls.hpp"

#include <utility>

#include "qv_model/utf8.hpp"

namespace qv_client_core {

namespace {

using Json = nlohmann::json;

// The pointer leads into `object` and holds only while that value lives unchanged. Anything but an
// object has no members, which spares callers a type check.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

// The limit counts bytes, and the result is a view of the caller's text, not a copy.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // For "aé" (61 C3 A9) and limit 2, the byte at 2 is a continuation, so the end steps back to 1
  // and "a" is left.
  std::size_t end = limit;
  // A continuation byte (10xxxxxx) never starts a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Writes one line without escaping non-ASCII characters. The replace handler matters: by default
// dump throws on invalid UTF-8, which agent output may contain.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The cut may fall in the middle of the JSON, so the text is for reading and need not parse.
std::optional<std::string> input_text(const std::optional<Json>& input) {
  if (!input) return std::nullopt;
  return std::string(cut(compact(*input), kToolTextLimit));
}

// An absent or empty title, input or content means no news and leaves the earlier value. New
// content replaces the old list instead of adding to it.
void CallState::merge(const std::optional<std::string>& new_title, const std::optional<std::string>& new_kind,
                      const std::optional<Json>& new_input, const std::optional<std::vector<Json>>& new_content) {
  if (new_title && !new_title->empty()) title = *new_title;
  if (new_kind) kind = *new_kind;
  if (new_input && !(new_input->is_object() && new_input->empty())) input = *new_input;
  if (new_content && !new_content->empty()) content = *new_content;
}

// Moves the title, kind and names out, so the state is spent afterwards; callers take the call out
// of their map first.
qv_model::ToolResult CallState::result(std::string turn_id, std::string call_id, std::string status,
                                       const std::optional<Json>& raw_output) && {
  qv_model::ToolResult result{
      .turn_id = std::move(turn_id), .call_id = std::move(call_id), .status = std::move(status)};
  if (auto output = tool_output(raw_output, content)) {
    std::string_view kept = cut(*output, kToolTextLimit);
    result.truncated = kept.size() < output->size();
    result.output = std::string(kept);
  }
  if (!title.empty()) result.title = std::move(title);
  result.tool_kind = std::move(kind);
  result.input = input_text(input);
  for (const Json& item : content) {
    const std::string* type = text_member(item, "type");
    // A diff without a path or new text is skipped, and the remaining items are still read.
    if (type == nullptr || *type != "diff") continue;
    const std::string* path = text_member(item, "path");
    const std::string* new_text = text_member(item, "newText");
    if (path == nullptr || new_text == nullptr) continue;
    qv_model::ToolDiff diff{.path = *path, .new_text = std::string(cut(*new_text, kToolTextLimit))};
    // No old text is a new file.
    if (const std::string* old_text = text_member(item, "oldText"))
      diff.old_text = std::string(cut(*old_text, kToolTextLimit));
    result.diffs.push_back(std::move(diff));
  }
  result.tool_name = std::move(tool_name);
  result.parent_call = std::move(parent_call);
  return result;
}

// Raw output that is present and not null wins; the content is then not looked at, even if the raw
// output is an empty string.
std::optional<std::string> tool_output(const std::optional<Json>& raw_output, const std::vector<Json>& content) {
  if (raw_output && !raw_output->is_null()) {
    if (raw_output->is_string()) return raw_output->get<std::string>();
    if (raw_output->is_object()) {
      std::vector<std::string> pieces;
      // The order of the keys here sets the order of the text: {"stderr":"b","stdout":"a"} gives
      // "a", then "b" on the next line. An object with none of these as strings is shown whole as
      // JSON.
      for (const char* key : {"stdout", "stderr", "output", "result"}) {
        if (const std::string* piece = text_member(*raw_output, key)) pieces.push_back(*piece);
      }
      if (pieces.empty()) return compact(*raw_output);
      return join(pieces);
    }
    return compact(*raw_output);
  }
  std::vector<std::string> texts;
  for (const Json& item : content) {
    const std::string* type = text_member(item, "type");
    if (type == nullptr || *type != "content") continue;
    const Json* inner = member(item, "content");
    if (inner == nullptr) continue;
    const std::string* inner_type = text_member(*inner, "type");
    const std::string* text = text_member(*inner, "text");
    if (inner_type != nullptr && *inner_type == "text" && text != nullptr) texts.push_back(*text);
  }
  if (texts.empty()) return std::nullopt;
  return join(texts);
}

// A "plan" string in the input comes first, and even a blank one keeps the content from being
// tried. Otherwise the content's text counts as a plan only for the kind switch_mode.
std::optional<std::string> plan_of(const std::optional<std::string>& kind, const std::optional<Json>& input,
                                   const std::vector<Json>& content) {
  std::optional<std::string> plan;
  if (const std::string* text = input ? text_member(*input, "plan") : nullptr) {
    plan = *text;
  } else if (kind == "switch_mode") {
    plan = tool_output(std::nullopt, content);
  }
  if (!plan || qv_model::utf8::trim(*plan).empty()) return std::nullopt;
  return std::string(cut(*plan, kPlanLimit));
}

}  // namespace qv_client_core
