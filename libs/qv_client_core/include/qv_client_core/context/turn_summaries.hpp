#pragma once
// The thread "summaries": every turn that ends is handed to it, one at a
// time; it asks the shared summarizer for one line per run of the turn's tool
// calls and one for its file changes, and keeps each line as an annotation.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/context/summarizer.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_model/channel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::context::summaries {

struct FinishedTurn {
  std::string stream;
  std::string turn;
  friend bool operator==(const FinishedTurn&, const FinishedTurn&) = default;
};

// A key ("tools:..." or "changes:" and the turn) and the text to sum up.
using Item = std::pair<std::string, std::string>;

// What the turn changed in its files, each patch cut to 800 characters, no
// file added once the text is past 4000 bytes.
std::string changes_text(const std::vector<history::diff::FileDiffView>& files);
// The numbered question over the items.
std::string prompt_of(const std::vector<Item>& items);
// Item number (from 1) -> its line, from answer lines "[n] summary"; a later
// line for the same item wins, lines for no item are passed over.
std::map<std::size_t, std::string> lines_of(std::string_view answer, std::size_t items);

// One finished turn: its items gathered under the engine lock, the summarizer
// asked without it, the lines recorded under it. Every failure records nothing
// more and is told to nobody.
void summarize_turn(const FinishedTurn& turn, context::summarizer::Summarizer& summarizer, qv_model::Locked<Engine>& engine,
                    Sink* sink);

// The thread's body: the finished turns in the order they ended, until every sender is gone.
void summarize_turns(qv_model::Receiver<FinishedTurn> turns, std::shared_ptr<context::summarizer::Summarizer> summarizer,
                     std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink);

}  // namespace qv_client_core::context::summaries
