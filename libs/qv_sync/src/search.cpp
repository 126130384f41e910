#include "qv_sync/search.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_sync::search {
namespace {

constexpr std::string_view kEllipsis = "…";

// Calls `each(code_point, start, end)` for every character; an ill-formed byte
// counts as one character that is neither a letter nor white space.
template <class Each>
void for_each_character(std::string_view text, Each each) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < size) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, size, c);
    each(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

bool alphanumeric(UChar32 c) {
  return c >= 0 && (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
}

bool white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }


std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for_each_character(text, [&](UChar32, std::size_t, std::size_t) { ++count; });
  return count;
}

// The byte offset of character `index`, or the text's size past its end.
std::size_t offset_of_character(std::string_view text, std::size_t index) {
  std::size_t count = 0;
  std::size_t offset = text.size();
  for_each_character(text, [&](UChar32, std::size_t start, std::size_t) {
    if (count++ == index) offset = std::min(offset, start);
  });
  return offset;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_word = false;
  bool pending_space = false;
  for_each_character(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (white_space(c)) {
      if (in_word) pending_space = true;
      in_word = false;
      return;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    in_word = true;
    out.append(text.substr(start, end - start));
  });
  return out;
}

std::optional<std::string> searchable(std::string text) {
  if (qv_model::utf8::trim(text).empty()) return std::nullopt;
  return text;
}

template <class Record>
std::optional<Record> decode(const qv_model::Payload& payload) {
  auto record = qv_model::from_payload<Record>(payload);
  if (!record) return std::nullopt;
  return std::move(*record);
}

template <class Record, class Field>
Indexed text_of(const qv_model::Payload& payload, std::string_view label, Field field) {
  auto record = decode<Record>(payload);
  if (!record) return {};
  return {.label = std::string(label), .text = field(*record)};
}

}  // namespace

std::string lower(std::string_view text) {
  // Plain ASCII, most of what is searched, lower-cases byte by byte as ICU would,
  // in one pass that also notes whether any byte was not ASCII.
  // Written without branches, so that the compiler can work on many bytes at once.
  std::string out(text.size(), '\0');
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  unsigned char seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char c = from[at];
    seen |= c;
    to[at] = static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
  }
  if (seen < 0x80) return out;
  out.clear();
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode error = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, error);
  // ICU fails only on resources or lengths it cannot handle; the text as it is still searches.
  if (U_FAILURE(error)) return std::string(text);
  return out;
}

std::vector<std::string> words(std::string_view query) {
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  auto close_piece = [&](std::size_t end) {
    if (end > piece_start) out.push_back(lower(query.substr(piece_start, end - piece_start)));
  };
  for_each_character(query, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (alphanumeric(c)) return;
    close_piece(start);
    piece_start = end;
  });
  close_piece(query.size());
  return out;
}

bool matches(std::string_view text, std::span<const std::string> words) {
  if (words.empty()) return true;
  std::string lowered = lower(text);
  return std::ranges::all_of(words, [&](const std::string& word) { return lowered.find(word) != std::string::npos; });
}

std::string snippet(std::string_view text, std::span<const std::string> words, std::size_t width) {
  std::string collapsed = collapse_white_space(text);
  std::string lowered = lower(collapsed);
  std::size_t first = std::string::npos;
  for (const auto& word : words) first = std::min(first, lowered.find(word));
  if (first == std::string::npos) first = 0;

  // Lower-casing may change the length, so the position is counted where it was found.
  std::size_t position = count_characters(std::string_view(lowered).substr(0, first));
  std::size_t length = count_characters(collapsed);
  std::size_t start = std::min(position - std::min(position, width / 3), length);
  std::size_t end = width < length - start ? start + width : length;

  std::size_t from = offset_of_character(collapsed, start);
  std::size_t to = offset_of_character(collapsed, end);
  std::string out;
  if (start > 0) out += kEllipsis;
  out.append(collapsed, from, to - from);
  if (width < length - start) out += kEllipsis;
  return out;
}

Indexed indexed(const qv_model::Kind& kind, const qv_model::Payload& payload) {
  using qv_model::KnownKind;
  auto known = kind.known();
  if (!known) return {};
  switch (*known) {
    case KnownKind::stream_meta:
      return text_of<qv_model::StreamMeta>(payload, "title", [](auto& meta) { return searchable(meta.title); });
    case KnownKind::prompt: {
      auto prompt = decode<qv_model::Prompt>(payload);
      // The program's own nudges are not the author's words.
      if (!prompt || prompt->nudged) return {};
      return {.label = "prompt", .text = searchable(std::move(prompt->text))};
    }
    case KnownKind::agent_message:
      return text_of<qv_model::AgentMessage>(payload, "agent_message",
                                             [](auto& message) { return searchable(message.text); });
    case KnownKind::comment:
      return text_of<qv_model::Comment>(payload, "comment", [](auto& comment) {
        return comment.body ? searchable(*comment.body) : std::nullopt;
      });
    case KnownKind::chat:
      return text_of<qv_model::Chat>(payload, "chat", [](auto& chat) { return searchable(chat.body); });
    case KnownKind::commit_observed: {
      auto commit = decode<qv_model::CommitObserved>(payload);
      // An inherited commit came with the stream's starting point; it is not the stream's own work.
      if (!commit || commit->relation == "inherited") return {};
      Indexed out{.commits = {commit->sha}};
      if (commit->identity) out.commits.push_back(commit->identity->authorship());
      return out;
    }
    case KnownKind::landed: {
      auto landed = decode<qv_model::Landed>(payload);
      if (!landed) return {};
      return {.commits = {landed->sha}};
    }
    default:
      return {};
  }
}

}  // namespace qv_sync::search
