#pragma once
// The computed answers to the desktop program's own prompts, for the canned-answer table.

#include <string>
#include <string_view>

namespace qv_agent::fake {

// The why-question about a code change: one group per hunk from its first to
// its last changed line, as the compact JSON the question asks for.
std::string fake_whys(std::string_view prompt_text);
// The turn summaries: one line for each "[item]" line of the prompt.
std::string fake_summaries(std::string_view prompt_text);

}  // namespace qv_agent::fake
