// What the desktop program adds to the sessions other editors run through
// the relay program: the tool server's entry bound to the checkout's stream,
// the briefing, and the stream context ahead of each prompt.

#include <string>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/context/context.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {
namespace {

// The relayed session in the tool server: one folder of one run of the relay program.
std::string relayed_key(std::string_view relay, std::string_view cwd) {
  return std::string(relay) + ":" + std::string(cwd);
}

std::string joined(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& paragraph : paragraphs) {
    if (!text.empty()) text += ' ';
    text += paragraph;
  }
  return text;
}

}  // namespace

std::optional<std::string> AgentHub::relayed_existing_stream(std::string_view folder) {
  auto repo = qv_git::Repo::open(std::filesystem::path(std::string(folder)));
  if (!repo) return std::nullopt;
  std::string root = qv_model::utf8::lossy(repo->root().string());
  auto identity = repo->identity();
  if (!identity) return std::nullopt;
  auto engine = engine_->lock();
  auto branch = repo->branch();
  if (!branch) return std::nullopt;
  if (*branch) return engine->stream_of_branch(identity->key, root, **branch);
  auto pending = engine->pending(root);
  if (!pending) return std::nullopt;
  return *pending;
}

std::vector<std::string> AgentHub::relayed_briefing(const std::optional<std::string>& stream,
                                                    const std::optional<std::string>& editor, bool system_prompt) {
  std::vector<std::string> paragraphs;
  paragraphs.push_back("You are working in " + editor.value_or("another editor") +
                       ". Quorvell records this session: each prompt goes to the Quorvell stream of the branch the "
                       "checkout has checked out, where teammates can follow and review the work.");
  if (stream) {
    std::optional<StreamSummary> listed;
    {
      auto engine = engine_->lock();
      for (StreamSummary& summary : engine->streams()) {
        if (summary.id != *stream) continue;
        listed = std::move(summary);
        break;
      }
    }
    if (listed && listed->branch && listed->target) {
      paragraphs.push_back("Now that is stream " + *stream + ", on branch " + *listed->branch + ", which lands on " +
                           *listed->target + ".");
    } else if (listed) {
      paragraphs.push_back("Now that is stream " + *stream + ".");
    }
  }
  paragraphs.push_back(
      "Commits on the branch are linked to its stream automatically: write ordinary commit messages without stream "
      "ids.");
  if (tools_.lock()->has_value()) {
    paragraphs.push_back(
        "The quorvell MCP server tells you about the stream (stream_info) and where its review stands "
        "(review_status), reads and searches the project's other streams (list_streams, read_stream, "
        "search_streams), tells which stream made some lines of a file and why (why), and shows or changes the "
        "merge queue when asked (merge_queue).");
    if (!system_prompt) {
      paragraphs.push_back(
          "Its guide tool holds Quorvell's instructions: read guide(commit-message) before writing a commit message, "
          "guide(quorvell-help) when asked how Quorvell works, and guide(quorvell-policy) before writing a review "
          "policy, the repository's or the author's own.");
    }
  }
  return paragraphs;
}

relay::SessionAddOns AgentHub::relayed_session_addons(const relay::SessionAsk& ask) {
  std::string key = relayed_key(ask.relay, ask.cwd);
  std::optional<std::string> stream = relayed_existing_stream(ask.cwd);
  relay::SessionAddOns add_ons{{}, nullptr};
  if (std::optional<std::shared_ptr<ToolServer>> tools = *tools_.lock()) {
    if (stream) (*tools)->bind_relay(key, *stream);
    add_ons.mcp_servers.push_back((*tools)->server_for_relay(key));
  }
  if (!ask.claude) return add_ons;
  nlohmann::ordered_json claude_code = nlohmann::ordered_json::object();
  if (std::optional<std::filesystem::path> plugin = *plugin_.lock()) {
    // A folder whose name is not UTF-8 is given with replacement characters.
    claude_code["options"] = {
        {"plugins", nlohmann::ordered_json::array(
                        {{{"type", "local"}, {"path", qv_model::utf8::lossy(plugin->string())}}})}};
  }
  add_ons.meta = {{"systemPrompt", {{"append", joined(relayed_briefing(stream, ask.client, true))}}},
                  {"claudeCode", std::move(claude_code)}};
  return add_ons;
}

relay::PromptAddOns AgentHub::relayed_prompt_addons(const relay::PromptAsk& ask) {
  std::optional<std::string> stream = relayed_existing_stream(ask.cwd);
  if (stream) {
    if (std::optional<std::shared_ptr<ToolServer>> tools = *tools_.lock()) {
      (*tools)->bind_relay(relayed_key(ask.relay, ask.cwd), *stream);
    }
  }
  relay::PromptAddOns add_ons;
  if (ask.first && !ask.claude) add_ons.blocks.push_back(joined(relayed_briefing(stream, ask.client, false)));
  if (stream) {
    auto plan = engine_->lock()->context_for(*stream, "relay:" + ask.session);
    if (plan && plan->text) add_ons.blocks.push_back(std::move(*plan->text));
  }
  return add_ons;
}

}  // namespace qv_client_core
