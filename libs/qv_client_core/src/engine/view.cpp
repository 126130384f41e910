/*
 * Turns logged events into what a reader sees: a text with optional detail, turn, block, context
 * and data. view copies the header fields, looks up the payload and lets render pick the renderer
 * for its kind from a table; an announced payload that is not held gets a placeholder instead.
 * Each renderer decodes its payload and moves the fields into a Rendered, which view then moves
 * into the EventView. to_json writes that result out with a fixed order of keys.
 */
#include "qv_client_core/engine/view.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "rendering.hpp"

namespace qv_client_core {

using nlohmann::json;
using qv_model::KnownKind;
using qv_model::Payload;
using namespace qv_model::payload;
using engine::rendering::decoded;
using engine::rendering::join;
using engine::rendering::kDot;
using engine::rendering::nullable;

namespace engine::rendering {

// The separator goes only between parts, so an empty list gives an empty string and empty parts
// still get their separators.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// Keeps the first ten characters, counted as UTF-8 code points and not as bytes. The cut falls on
// the first byte of the eleventh, so no character is split; a shorter id comes back whole.
std::string short_form(std::string_view id) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool starts_character = (static_cast<unsigned char>(id[i]) & 0xc0) != 0x80;
    if (starts_character && characters++ == 10) return std::string(id.substr(0, i));
  }
  return std::string(id);
}

}  // namespace engine::rendering

namespace {

// n / unit with one decimal, rounded from the exact quotient, a tie to the even digit.
std::string one_decimal(std::uint64_t n, std::uint64_t unit) {
  // Integers throughout, so no rounding error of a floating-point value can tip a tie. unit must
  // not be zero.
  std::uint64_t whole = n / unit;
  std::uint64_t scaled_rest = n % unit * 10;
  std::uint64_t tenths = whole * 10 + scaled_rest / unit;
  std::uint64_t remainder = scaled_rest % unit;
  // 1280 / 1024 is 1.25: tenths is 12 and the remainder 512 is exactly half, so the even 12 stays
  // and gives "1.2". 1792 / 1024 is 1.75, where the odd 17 rises to "1.8". A carry works by
  // itself: 19 tenths become 20, which reads "2.0".
  if (remainder * 2 > unit || (remainder * 2 == unit && tenths % 2 == 1)) ++tenths;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string size_text(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return one_decimal(n, 1024) + " KB";
  return one_decimal(n, 1048576) + " MB";
}

using Renderer = std::optional<Rendered> (*)(const Payload&);

// Named kinds only, so that an open kind, whatever its name, gets no rendering.
constexpr std::array<std::pair<KnownKind, Renderer>, 30> kRenderers{{
    {KnownKind::chat, engine::renderers::chat},
    {KnownKind::stream_meta, engine::renderers::stream_meta},
    {KnownKind::turn_start, engine::renderers::turn_start},
    {KnownKind::prompt, engine::renderers::prompt},
    {KnownKind::attachment, engine::renderers::attachment},
    {KnownKind::agent_message, engine::renderers::agent_message},
    {KnownKind::thought, engine::renderers::thought},
    {KnownKind::tool_call, engine::renderers::tool_call},
    {KnownKind::tool_result, engine::renderers::tool_result},
    {KnownKind::permission, engine::renderers::permission},
    {KnownKind::file_change, engine::renderers::file_change},
    {KnownKind::redact, engine::renderers::redact},
    {KnownKind::context_summary, engine::renderers::context_summary},
    {KnownKind::agent_request, engine::renderers::agent_request},
    {KnownKind::agent_question, engine::renderers::agent_question},
    {KnownKind::stream_origin, engine::renderers::stream_origin},
    {KnownKind::annotation, engine::renderers::annotation},
    {KnownKind::detour, engine::renderers::detour},
    {KnownKind::turn_reverted, engine::renderers::turn_reverted},
    {KnownKind::rewrite, engine::renderers::rewrite},
    {KnownKind::commit_observed, engine::renderers::commit_observed},
    {KnownKind::head_moved, engine::renderers::head_moved},
    {KnownKind::land_intent, engine::renderers::land_intent},
    {KnownKind::branch_head, engine::renderers::branch_head},
    {KnownKind::review, engine::renderers::review},
    {KnownKind::gate_result, engine::renderers::gate_result},
    {KnownKind::queue, engine::renderers::queue},
    {KnownKind::landed, engine::renderers::landed},
    {KnownKind::human_edit, engine::renderers::human_edit},
    {KnownKind::turn_end, engine::renderers::turn_end},
}};

// What shows in place of a payload that is not held although the header announces
// one: thoughts and tool events may be dropped on purpose, anything else was held back.
Rendered missing_payload(const qv_model::Header& header, bool& dropped) {
  // Only the header is left to go by here, so the kind alone decides between dropped and withheld.
  const qv_model::Kind& kind = header.kind;
  dropped = kind.is(KnownKind::thought) || kind.is(KnownKind::tool_call) || kind.is(KnownKind::tool_result) ||
            kind.is(KnownKind::permission);
  if (!dropped) return {.text = "(content withheld by its author)"};
  // The turn id normally comes from the payload, so the transaction id takes its place and the
  // event can still be put with its turn. Dropped tool events and permissions get no text at all.
  if (kind.is(KnownKind::thought)) return {.text = "(this thinking was not kept)", .turn = header.txn.to_string()};
  return {.turn = header.txn.to_string()};
}

}  // namespace

// Builds the view from the header first, so an event shows its author, time and kind even if
// nothing can be rendered. reverted and withheld keep their defaults here.
EventView view(const qv_log::StreamLog& log, const qv_model::Event& event) {
  const qv_model::Header& header = event.header();
  EventView shown{
      .id = event.id().to_hex(),
      .kind = std::string(header.kind.as_str()),
      .author = header.author,
      .device = header.device.to_string(),
      .seq = header.device_seq,
      .wall_ms = header.hlc.wall_ms,
  };
  std::optional<Rendered> rendered;
  if (const Payload* payload = log.payload(header.payload_hash)) {
    // A payload that is held but yields no rendering leaves text and the other optional fields
    // unset; it gets no placeholder, since nothing is missing.
    rendered = render(header.kind, *payload);
  } else if (header.payload_len > 0) {
    // A length of zero means that there was no payload to begin with, so nothing is reported as
    // missing.
    rendered = missing_payload(header, shown.dropped);
  }
  if (rendered) {
    shown.text = std::move(rendered->text);
    shown.detail = std::move(rendered->detail);
    shown.turn = std::move(rendered->turn);
    shown.block = rendered->block;
    shown.context = std::move(rendered->context);
    shown.data = std::move(rendered->data);
  }
  return shown;
}

// Goes through kRenderers for the kind and returns nothing when no row matches. A new kind needs
// its own row, and the array size must equal the number of rows, as a spare slot would hold a null
// renderer.
std::optional<Rendered> render(const qv_model::Kind& kind, const Payload& payload) {
  for (const auto& [known, renderer] : kRenderers) {
    if (kind.is(known)) return renderer(payload);
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const EventView& view) {
  // The ordered type keeps keys as they are inserted, so the order of the assignments below is the
  // order in the output.
  nlohmann::ordered_json out;
  out["id"] = view.id;
  out["kind"] = view.kind;
  out["author"] = view.author;
  out["device"] = view.device;
  out["seq"] = view.seq;
  out["wallMs"] = view.wall_ms;
  out["text"] = nullable(view.text);
  out["detail"] = nullable(view.detail);
  out["turn"] = nullable(view.turn);
  out["block"] = nullable(view.block);
  out["context"] = nullable(view.context);
  out["reverted"] = view.reverted;
  out["withheld"] = view.withheld;
  out["dropped"] = view.dropped;
  // Converting keeps the sorted key order of the generic map.
  out["data"] = view.data ? nlohmann::ordered_json(*view.data) : nlohmann::ordered_json(nullptr);
  return out;
}

// Text that is valid JSON becomes its value, other text is passed on as a JSON string, and absent
// text is null. So "[1]" turns into an array, while "ls -la" stays as it is.
json parse_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return *text;
  return parsed;
}

// Says where a prompt came from. The first case that applies wins and the later ones are not
// added: a prompt that was both requested and steered shows only the request. A plain prompt gives
// no data.
std::optional<json> prompt_data(const Prompt& prompt) {
  std::optional<json> data;
  if (prompt.requested_by) {
    data = json{{"requestedBy", *prompt.requested_by}, {"request", nullable(prompt.request)}};
  } else if (prompt.check) {
    data = json{{"check", *prompt.check}};
  } else if (prompt.via) {
    // nudged is tested before steered because it sets both flags; the other way round, a prompt
    // with both would lose its nudged mark.
    data = json{{"via", *prompt.via}};
  } else if (prompt.nudged) {
    data = json{{"steered", true}, {"nudged", true}};
  } else if (prompt.steered) {
    data = json{{"steered", true}};
  } else if (prompt.woken_by) {
    data = json{{"wokenBy", *prompt.woken_by}, {"wokenFrom", nullable(prompt.woken_from)}};
  }
  // Stands outside the chain, so redoOf is added to whichever case applied, or to a new object
  // when none did.
  if (prompt.redo_of) {
    if (!data) data = json::object();
    (*data)["redoOf"] = *prompt.redo_of;
  }
  return data;
}

namespace engine::renderers {

std::optional<Rendered> chat(const Payload& payload) {
  return decoded<Chat>(payload, [](Chat& chat) { return Rendered{.text = std::move(chat.body)}; });
}

std::optional<Rendered> stream_meta(const Payload& payload) {
  return decoded<StreamMeta>(payload, [](StreamMeta& meta) { return Rendered{.text = std::move(meta.title)}; });
}

// Shows the agent's name, with a detail made of the session state, the agent version and the
// chosen settings.
std::optional<Rendered> turn_start(const Payload& payload) {
  return decoded<TurnStart>(payload, [](TurnStart& start) {
    std::vector<std::string> parts;
    if (start.session) parts.emplace_back(start.resumed ? "resumed session" : "new session");
    if (start.agent_version) parts.push_back(*start.agent_version);
    for (const ConfigChoice& choice : start.config) {
      // A setting switched off is left out, one switched on shows its name, and another shows the
      // label of its value. A new session of version "2.1" with web "true", trace "false" and a
      // value labelled "Large" gives the parts new session, 2.1, web and Large.
      if (choice.value == "false") continue;
      parts.push_back(choice.value == "true" ? choice.name : choice.label);
    }
    return Rendered{
        .text = std::move(start.agent),
        .detail = parts.empty() ? std::nullopt : std::optional(join(parts, kDot)),
        .turn = std::move(start.turn_id),
    };
  });
}

// Attachment names go into the detail, separated by commas, while prompt_data adds the origin of
// the prompt.
std::optional<Rendered> prompt(const Payload& payload) {
  return decoded<Prompt>(payload, [](Prompt& prompt) {
    std::optional<json> data = prompt_data(prompt);
    return Rendered{
        .text = std::move(prompt.text),
        .detail = prompt.attachments.empty() ? std::nullopt : std::optional(join(prompt.attachments, ", ")),
        .turn = std::move(prompt.turn_id),
        .context = std::move(prompt.context),
        .data = std::move(data),
    };
  });
}

// The size is counted from the data held in the payload. Without a mime type, 1536 bytes give the
// parts "file" and "1.5 KB", joined by kDot.
std::optional<Rendered> attachment(const Payload& payload) {
  return decoded<Attachment>(payload, [](Attachment& attachment) {
    return Rendered{
        .text = std::move(attachment.name),
        .detail = attachment.mime.value_or("file") + std::string(kDot) + size_text(attachment.data.size()),
        .turn = std::move(attachment.turn_id),
    };
  });
}

std::optional<Rendered> agent_message(const Payload& payload) {
  return decoded<AgentMessage>(payload, [](AgentMessage& message) {
    return Rendered{.text = std::move(message.text), .turn = std::move(message.turn_id), .block = message.block};
  });
}

std::optional<Rendered> thought(const Payload& payload) {
  return decoded<Thought>(payload, [](Thought& thought) {
    return Rendered{.text = std::move(thought.text), .turn = std::move(thought.turn_id), .block = thought.block};
  });
}

std::optional<Rendered> tool_call(const Payload& payload) {
  return decoded<ToolCall>(payload, [](ToolCall& call) {
    // data copies title and tool_kind, so it has to be built before they are moved into the result
    // below; otherwise it would get emptied strings.
    json data{
        {"callId", call.call_id},
        {"title", call.title},
        {"kind", nullable(call.tool_kind)},
        {"input", parse_json(call.input)},
        {"toolName", nullable(call.tool_name)},
        {"parentCall", nullable(call.parent_call)},
        {"plan", nullable(call.plan)},
    };
    return Rendered{
        .text = std::move(call.title),
        .detail = std::move(call.tool_kind),
        .turn = std::move(call.turn_id),
        .data = std::move(data),
    };
  });
}

std::optional<Rendered> tool_result(const Payload& payload) {
  return decoded<ToolResult>(payload, [](ToolResult& result) {
    // Made an array explicitly, so that a result without diffs carries an empty list and not null.
    json diffs = json::array();
    for (const ToolDiff& diff : result.diffs) {
      diffs.push_back({{"path", diff.path}, {"oldText", nullable(diff.old_text)}, {"newText", diff.new_text}});
    }
    // status and output are copied here before the return moves them out, so this order must stay.
    json data{
        {"callId", result.call_id},
        {"title", nullable(result.title)},
        {"kind", nullable(result.tool_kind)},
        {"input", parse_json(result.input)},
        {"status", result.status},
        {"output", nullable(result.output)},
        {"truncated", result.truncated},
        {"diffs", std::move(diffs)},
        {"toolName", nullable(result.tool_name)},
        {"parentCall", nullable(result.parent_call)},
    };
    return Rendered{
        .text = std::move(result.status),
        .detail = std::move(result.output),
        .turn = std::move(result.turn_id),
        .data = std::move(data),
    };
  });
}

std::optional<Rendered> permission(const Payload& payload) {
  return decoded<Permission>(payload, [](Permission& permission) {
    // A permission without a decision counts as cancelled, both in the data and in the detail,
    // which then reads "cancelled by" and the name in by.
    std::string decision = permission.decision.value_or("cancelled");
    json data{
        {"callId", permission.call_id},
        {"decision", decision},
        {"by", permission.by},
        {"choice", nullable(permission.choice)},
    };
    return Rendered{
        .text = std::move(permission.title),
        .detail = decision + " by " + permission.by,
        .turn = std::move(permission.turn_id),
        .data = std::move(data),
    };
  });
}

std::optional<Rendered> file_change(const Payload& payload) {
  return decoded<FileChange>(payload, [](FileChange& change) {
    // The old path is shown only if there is one: the op "move" from a.txt to b.txt reads "move
    // a.txt → b.txt", and without an old path just "move b.txt".
    std::string text = change.op + " ";
    if (change.old_path) text += *change.old_path + " \u2192 ";
    text += change.path;
    return Rendered{.text = std::move(text), .detail = std::move(change.source), .turn = std::move(change.turn_id)};
  });
}

std::optional<Rendered> redact(const Payload& payload) {
  return decoded<Redact>(payload,
                         [](Redact& redact) { return Rendered{.text = "Withheld from the team: " + redact.reason}; });
}

// The visible text is fixed; the summary itself goes into the detail, and the model is kept in the
// data.
std::optional<Rendered> context_summary(const Payload& payload) {
  return decoded<ContextSummary>(payload, [](ContextSummary& summary) {
    return Rendered{
        .text = "Context compressed",
        .detail = std::move(summary.text),
        .data = json{{"model", nullable(summary.model)}},
    };
  });
}

std::optional<Rendered> agent_request(const Payload& payload) {
  return decoded<AgentRequest>(payload, [](AgentRequest& request) {
    // intent appears both in the data and as the detail, so the copy is taken before the move.
    json data{{"requestId", request.request_id}, {"op", request.op}, {"intent", request.intent}};
    return Rendered{.text = std::move(request.text), .detail = std::move(request.intent), .data = std::move(data)};
  });
}

// One kind covers both asking and answering, told apart by op. The text has one line per item,
// while data carries the questions and the answers in full for either op.
std::optional<Rendered> agent_question(const Payload& payload) {
  return decoded<AgentQuestion>(payload, [](AgentQuestion& question) {
    std::vector<std::string> lines;
    if (question.op == "answered") {
      // An answer repeats its question, so the line can be read without the event that asked it.
      for (const QuestionAnswer& answer : question.answers) lines.push_back(answer.question + ": " + answer.answer);
    } else {
      for (const AskedQuestion& asked : question.questions) lines.push_back(asked.text);
    }
    // Both lists start as explicit arrays, so that an event without questions or answers still
    // gives an empty list for each.
    json questions = json::array();
    for (const AskedQuestion& asked : question.questions) {
      questions.push_back({{"id", asked.id},
                           {"text", asked.text},
                           {"choices", asked.choices},
                           {"context", nullable(asked.context)}});
    }
    json answers = json::array();
    for (const QuestionAnswer& answer : question.answers) {
      answers.push_back({{"id", answer.id}, {"question", answer.question}, {"answer", answer.answer}});
    }
    return Rendered{
        .text = join(lines, "\n"),
        .turn = std::move(question.turn_id),
        .data = json{{"op", question.op}, {"questions", std::move(questions)}, {"answers", std::move(answers)}},
    };
  });
}

// Shows the title of the stream this one came from, with the summary as detail and the source
// stream in the data.
std::optional<Rendered> stream_origin(const Payload& payload) {
  return decoded<StreamOrigin>(payload, [](StreamOrigin& origin) {
    json data{{"fromStream", origin.from_stream}, {"model", nullable(origin.model)}};
    return Rendered{.text = std::move(origin.from_title), .detail = std::move(origin.summary), .data = std::move(data)};
  });
}

std::optional<Rendered> annotation(const Payload& payload) {
  return decoded<Annotation>(payload, [](Annotation& annotation) {
    // target is copied into the data before it is moved into the detail.
    json data{{"target", annotation.target}, {"model", nullable(annotation.model)}};
    return Rendered{.text = std::move(annotation.text), .detail = std::move(annotation.target), .data = std::move(data)};
  });
}

std::optional<Rendered> human_edit(const Payload& payload) {
  return decoded<HumanEdit>(payload, [](HumanEdit& edit) {
    // The text is the same for each such edit; the detail names the snapshot taken after it.
    return Rendered{.text = "Edited outside the agent", .detail = std::move(edit.snapshot_after)};
  });
}

std::optional<Rendered> turn_end(const Payload& payload) {
  return decoded<TurnEnd>(payload, [](TurnEnd& end) {
    std::optional<std::string> tokens;
    // Needs both a usage record and a total in it; otherwise there is no detail, rather than a
    // count of zero.
    if (end.usage && end.usage->total_tokens) tokens = fmt::format("{} tokens", *end.usage->total_tokens);
    json data{{"skipped", end.skipped}, {"error", nullable(end.error)}, {"stopReason", nullable(end.stop_reason)}};
    // An error takes the place of the stop reason in the text, while data keeps both. The text is
    // absent if the turn has neither.
    return Rendered{
        .text = end.error ? end.error : end.stop_reason,
        .detail = std::move(tokens),
        .turn = std::move(end.turn_id),
        .data = std::move(data),
    };
  });
}

}  // namespace engine::renderers

}  // namespace qv_client_core
