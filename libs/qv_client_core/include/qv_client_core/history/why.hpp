#pragma once
// What made one line of a stream's file: the commit that last changed it in
// the version the stream's review starts from, the streams that made that
// commit, and the prompt of the turn that did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/page.hpp"

namespace qv_client_core::history::why {

struct AskedView {
  std::string stream;
  std::string prompt;
  std::optional<std::string> answer;
  friend bool operator==(const AskedView&, const AskedView&) = default;
};

struct LineWhy {
  std::optional<history::CommitView> commit;
  std::string base;  // at most 10 characters of the revision blamed
  bool offline = false;  // the team server was out of reach or had signed this computer out
  std::optional<AskedView> asked;
  friend bool operator==(const LineWhy&, const LineWhy&) = default;
};

// The line is found by its text; `line` (from 1) only picks among equal ones.
// Takes the engine lock itself, in short sections, never while git or the team server works.
EngineResult<LineWhy> why_line(const SharedEngine& engine, std::string_view stream, std::string_view path,
                               std::uint32_t line, std::string_view text, const std::optional<std::string>& submodule,
                               const history::Exchange& server);

// The number (from 1) of the line equal to `text` nearest to `line`, the lower on a tie;
// carriage returns at the ends of lines do not count.
std::optional<std::uint32_t> nearest_line(std::string_view file, std::string_view text, std::uint32_t line);

nlohmann::ordered_json to_json(const LineWhy& why);

}  // namespace qv_client_core::history::why
