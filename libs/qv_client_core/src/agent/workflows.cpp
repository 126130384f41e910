/*
 * Follows a workflow that runs in the background, from the text that announced its launch to the
 * record of its end, by reading files under the config folder. Workflow::launched builds the state
 * from that text, and repeated refresh calls then find the run folder, read what was added to the
 * journal and the agents' transcripts, and look for an end record. progress, written_ms and
 * end_text touch no files and report what the last refresh left. A status, once set, freezes the
 * workflow. WorkflowEnd::written and read_end are two sides of one text format and must change
 * together.
 */
#include "qv_client_core/agent/workflows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "qv_model/json_path.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::agent::workflows {

namespace fs = std::filesystem;
using nlohmann::json;
using qv_model::at_path;

namespace {

// Lines at "\n", one "\r" before it dropped; the part after the last "\n" only when not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b": empty
  // lines in the middle are kept.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Drops leading space and keeps trailing space. The gap between the two data pointers is the
// number of bytes to skip, which relies on trim returning a view into `text`.
std::string_view skip_space(std::string_view text) {
  std::string_view trimmed = qv_model::utf8::trim(text);
  if (trimmed.empty()) return text.substr(text.size());
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Splits at both kinds of slash and keeps empty parts: "/a//b" gives "", "a", "" and "b". The loop
// runs one step past the last character to push the final part, so the result has at least one
// element and script_file_name can call back() on it.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/' || path[at] == '\\') {
      parts.push_back(path.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The id becomes a folder name and a file name in refresh, so slashes and dots are refused along
// with the empty id.
bool valid_run_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return is_word_char(c) || c == '-'; });
}

std::optional<std::string> string_under(const std::optional<json>& input, const char* key) {
  if (!input || !input->is_object()) return std::nullopt;
  auto found = input->find(key);
  if (found == input->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A count with an optional "+" and digits only; anything else reads as none.
template <class N>
std::optional<N> count_of(std::string_view text) {
  // from_chars takes no leading "+", so it goes first. The digit check below then refuses a second
  // sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  N value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for N reads as none: "4294967296" does for a 32-bit count.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Hours are not wrapped into days, and zero minutes are left out below one hour: 3723000 gives "1h
// 2m 3s", 45000 gives "45s" and 999 gives "0s".
std::string duration(std::uint64_t t) {
  std::uint64_t s = (t / 1000) % 60, m = (t / 60000) % 60, h = t / 3600000;
  if (t > 3599999) return std::to_string(h) + "h " + std::to_string(m) + "m " + std::to_string(s) + "s";
  if (m != 0) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

// Times before 1970 read as none, since the result is unsigned. Parts of a millisecond are cut
// off, not rounded.
std::optional<std::uint64_t> ms_of(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string, not none: copying nothing sets the fail bit on `text`,
  // while the check below looks at `in`.
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool is_dir(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A folder that cannot be opened gives no entries, and an error midway ends the list early. The
// order is whatever the file system yields, so callers that need a stable choice must sort or
// break ties.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

// What a transcript's tool use did, one line.
std::optional<std::string> step_of(const json& item) {
  auto name = item.find("name");
  if (name == item.end() || !name->is_string()) return std::nullopt;
  std::string step = name->get<std::string>();
  if (const json* input = at_path(item, {"input"}); input && input->is_object()) {
    // The first key in this order that holds a string wins, cut to its first line: a tool "Run"
    // with the command "ls\npwd" and no description gives "Run ls".
    for (const char* key : {"description", "command", "file_path", "pattern"}) {
      auto detail = input->find(key);
      if (detail == input->end() || !detail->is_string()) continue;
      std::string_view text = detail->get_ref<const std::string&>();
      text = text.substr(0, text.find('\n'));
      if (text.ends_with('\r')) text.remove_suffix(1);
      return step + " " + std::string(text);
    }
  }
  return step;
}

}  // namespace

// Texts

std::optional<std::string> said(std::string_view text, std::string_view label) {
  // The first line with the label decides: if nothing follows the label there, the answer is none,
  // even when a later line has a value.
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with(label)) continue;
    std::string_view rest = qv_model::utf8::trim(line.substr(label.size()));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

// A plain text search, not a parse of the script: the first "name" after the first "meta" must be
// followed by a colon and a quoted string. "meta = { name: 'audit' }" gives "audit".
std::optional<std::string> meta_name(std::string_view script) {
  std::size_t meta = script.find("meta");
  if (meta == std::string_view::npos) return std::nullopt;
  std::size_t name = script.find("name", meta);
  if (name == std::string_view::npos) return std::nullopt;
  std::string_view rest = skip_space(script.substr(name + 4));
  if (!rest.starts_with(':')) return std::nullopt;
  rest = skip_space(rest.substr(1));
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\'' && rest[0] != '`')) return std::nullopt;
  char quote = rest[0];
  rest.remove_prefix(1);
  std::string_view found = rest.substr(0, rest.find(quote));
  if (found.empty()) return std::nullopt;
  return std::string(found);
}

std::optional<std::string> script_file_name(std::string_view path) {
  std::string_view last = split_path(path).back();
  if (!last.ends_with(".js")) return std::nullopt;
  last.remove_suffix(3);
  // Cuts from the last "-wf_" on, so "audit-wf_12.js" gives "audit". A name with nothing before
  // the mark gives none.
  if (std::size_t cut = last.rfind("-wf_"); cut != std::string_view::npos) last = last.substr(0, cut);
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

// Reads an end out of a run record, or none while the record belongs to another task or the task
// is still going. Final states other than "completed" and "failed" are folded into "cancelled".
std::optional<Ended> ended(const json& record, std::string_view task_id, std::uint64_t at_ms) {
  if (!record.is_object()) return std::nullopt;
  auto task = record.find("taskId");
  if (task == record.end() || !task->is_string() || task->get_ref<const std::string&>() != task_id) return std::nullopt;
  auto status = record.find("status");
  if (status == record.end() || !status->is_string()) return std::nullopt;
  const std::string& said_status = status->get_ref<const std::string&>();
  if (said_status == "running" || said_status == "pending") return std::nullopt;
  Ended end{.status = said_status == "completed" || said_status == "failed" ? said_status : "cancelled", .at_ms = at_ms};
  if (auto model = record.find("defaultModel"); model != record.end() && model->is_string()) {
    end.model = model->get<std::string>();
  }
  if (auto total = record.find("totalToolCalls"); total != record.end()) {
    // The parser stores non-negative whole numbers as unsigned; the signed branch covers values
    // built in code. Negative and fractional totals are ignored, so progress falls back to its own
    // count.
    if (total->is_number_unsigned()) {
      end.total_tool_calls = static_cast<std::uint32_t>(total->get<std::uint64_t>());
    } else if (total->is_number_integer() && total->get<std::int64_t>() >= 0) {
      end.total_tool_calls = static_cast<std::uint32_t>(total->get<std::int64_t>());
    }
  }
  return end;
}

// The model and time lines appear only when known. read_end looks for these exact labels, so a
// change of wording here has to be made there too.
std::string WorkflowEnd::written() const {
  std::string text = "The workflow ended: " + status + "\nAgents: " + std::to_string(agents) + " (" +
                     std::to_string(agents_done) + " done)\nSteps: " + std::to_string(steps);
  if (model) text += "\nModel: " + *model;
  if (took_ms) text += "\nTook: " + duration(*took_ms);
  return text;
}

std::optional<WorkflowEnd> read_end(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  constexpr std::string_view kOpening = "The workflow ended: ";
  // The opening is 20 characters with its last space, so a first line that is just the opening
  // still reads, with an empty status.
  if (lines.empty() || lines[0].size() <= 19 || !lines[0].starts_with(kOpening)) return std::nullopt;
  WorkflowEnd end{.status = std::string(qv_model::utf8::trim(lines[0].substr(kOpening.size())))};
  // A count that cannot be read becomes 0 and does not reject the whole text.
  auto count = [](std::string_view part) { return count_of<std::uint32_t>(qv_model::utf8::trim(part)).value_or(0); };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("Agents: ")) {
      std::string_view rest = line.substr(8);
      // For "3 (2 done)" the part before " (" gives 3 agents and the part up to " done)" gives 2
      // done. Without the bracket the done count stays 0.
      std::size_t open = rest.find(" (");
      end.agents = count(rest.substr(0, open));
      end.agents_done = 0;
      if (open != std::string_view::npos) {
        std::string_view after = rest.substr(open + 2);
        if (std::size_t done = after.rfind(" done)"); done != std::string_view::npos) {
          end.agents_done = count(after.substr(0, done));
        }
      }
    } else if (line.starts_with("Steps: ")) {
      end.steps = count(line.substr(7));
    } else if (line.starts_with("Model: ")) {
      end.model = std::string(qv_model::utf8::trim(line.substr(7)));
    } else if (line.starts_with("Took: ")) {
      // Sums the words by unit: "1h 2m 3s" gives 3600000 + 120000 + 3000 = 3723000. One unreadable
      // word drops the whole time. The text holds whole seconds, so 1999 ms comes back as 1000.
      std::optional<std::uint64_t> took = 0;
      for (std::string_view token : qv_model::utf8::words(line.substr(6))) {
        std::uint64_t unit = token.ends_with('h') ? 3600000 : token.ends_with('m') ? 60000 : token.ends_with('s') ? 1000 : 0;
        auto number = unit ? count_of<std::uint64_t>(token.substr(0, token.size() - 1)) : std::nullopt;
        if (!number) {
          took.reset();
          break;
        }
        *took += *number * unit;
      }
      end.took_ms = took;
    }
  }
  return end;
}

// Files

std::optional<std::uint64_t> made_ms(const fs::path& path) {
  // The time is that of the last modification, so it moves whenever the file is written.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ms_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

std::optional<std::uint64_t> born_ms(const fs::path& path) {
  struct statx info {};
  // statx can succeed without a birth time, as some file systems keep none, so the returned mask
  // decides. The modification time stands in when it is missing.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0 && (info.stx_mask & STATX_BTIME)) {
    return ms_of(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
  }
  return made_ms(path);
}

// Returns the complete, non-empty lines added since the last call. `offset` is how far the file
// has been read and `pending` holds a last line whose newline has not arrived: after "a\nb" the
// result is "a", and a later "c\n" gives "bc".
std::vector<std::string> Tail::lines(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  bool known = ::fstat(fd, &info) == 0;
  std::uint64_t size = known ? static_cast<std::uint64_t>(info.st_size) : 0;
  // A file shorter than what was read has been replaced or cut, so reading starts over from its
  // beginning. This must come before modified_ms is set, because the reset clears that too.
  if (size < offset) *this = Tail{};
  if (known) {
    if (auto modified = ms_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)) modified_ms = *modified;
  }
  std::vector<std::string> complete;
  if (size == offset) {
    ::close(fd);
    return complete;
  }
  std::string read;
  char buffer[65536];
  // Reads to the real end of the file, which may lie beyond `size` if the file is growing
  // meanwhile.
  for (std::uint64_t at = offset;;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    // `offset` has not moved yet, so the next call reads the same bytes again and nothing is lost
    // or returned twice.
    if (got < 0) {
      ::close(fd);
      return complete;
    }
    if (got == 0) break;
    read.append(buffer, static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  // Counts raw bytes as read from the file. The converted text below can differ in length, so it
  // cannot be used to work out the offset.
  offset += read.size();
  pending += qv_model::utf8::lossy(read);
  std::size_t last = pending.rfind('\n');
  if (last == std::string::npos) return complete;
  std::string done = pending.substr(0, last + 1);
  pending.erase(0, last + 1);
  for (std::string_view line : lines_of(done)) {
    if (!line.empty()) complete.emplace_back(line);
  }
  return complete;
}

std::optional<fs::path> config_folder() {
  if (const char* config = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(config);
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".claude";
  return std::nullopt;
}

// Workflows

std::optional<Workflow> Workflow::launched(std::string_view text, const std::optional<json>& input, std::string session,
                                           std::uint64_t at_ms) {
  // The task id is the run of word characters right after the launch phrase; without the phrase or
  // the id, the text announces no workflow.
  std::size_t phrase = text.find(kLaunched);
  if (phrase == std::string_view::npos) return std::nullopt;
  std::string_view after = text.substr(phrase + kLaunched.size());
  std::size_t length = 0;
  while (length < after.size() && is_word_char(after[length])) ++length;
  if (length == 0) return std::nullopt;

  Workflow workflow{.task_id = std::string(after.substr(0, length)), .launched_ms = at_ms};
  workflow.summary = said(text, "Summary:").value_or("");
  // The id in the text wins over the one the input asked to resume. With neither, refresh has to
  // find the run folder by its birth time.
  if (auto said_id = said(text, "Run ID:"); said_id && valid_run_id(*said_id)) {
    workflow.run_id = said_id;
  } else if (auto resumed = string_under(input, "resumeFromRunId"); resumed && valid_run_id(*resumed)) {
    workflow.run_id = resumed;
  }
  if (workflow.run_id) {
    if (auto dir = said(text, "Transcript dir:")) {
      std::vector<std::string_view> parts;
      // Empty parts are dropped so that a trailing or doubled slash does not shift the positions
      // counted from the end.
      for (std::string_view part : split_path(*dir)) {
        if (!part.empty()) parts.push_back(part);
      }
      std::size_t n = parts.size();
      auto plain = [](std::string_view part) { return !part.starts_with('.') && part.find(':') == std::string_view::npos; };
      // Expects a path ending in project/session/subagents/workflows/run id. The length check
      // comes first because the others index back from `n`. A match also replaces the session
      // passed in, as the folder shows where the run's files lie.
      if (n >= 5 && parts[n - 1] == *workflow.run_id && parts[n - 2] == "workflows" && parts[n - 3] == "subagents" &&
          plain(parts[n - 5]) && plain(parts[n - 4])) {
        workflow.project_folder = std::string(parts[n - 5]);
        session = std::string(parts[n - 4]);
      }
    }
  }
  std::optional<std::string> script_path = string_under(input, "scriptPath");
  if (!script_path) script_path = said(text, "Script file:");
  std::optional<std::string> name;
  // An inline script keeps the script file from being read, but the file's name still serves below
  // when the script names nothing.
  if (auto script = string_under(input, "script")) {
    name = meta_name(*script);
  } else if (script_path) {
    if (auto content = read_file(*script_path)) name = meta_name(*content);
  }
  if (!name && script_path) name = script_file_name(*script_path);
  workflow.name = name.value_or("Workflow");
  workflow.session_id = std::move(session);
  return workflow;
}

// Brings the state up to date in three steps that depend on their order: find the run folder, read
// the journal and transcripts in it, then look for the end record. `taken` lists run folders this
// workflow must not pick when it searches by time.
void Workflow::refresh(const std::vector<fs::path>& taken, std::uint64_t now_ms) {
  if (status) return;

  // With the run id or project folder unknown the search has to scan folders, so it runs at most
  // once in two seconds: after a look at 10000, a call at 11999 skips it and one at 12000 looks
  // again. The candidates of the last look stay in use meanwhile.
  if (!run_dir && !(looked_ms && now_ms < *looked_ms + 2000 && (!run_id || !project_folder))) {
    looked_ms = now_ms;
    if (auto config = config_folder()) {
      fs::path projects = *config / "projects";
      candidates.clear();
      // The session id is joined to a path as one folder name, so an empty one, one with a slash
      // or one starting with a dot gives no candidates.
      bool usable = !session_id.empty() && session_id.find('/') == std::string::npos &&
                    session_id.find('\\') == std::string::npos && !session_id.starts_with('.');
      if (usable) {
        if (project_folder) {
          candidates.push_back(projects / *project_folder / session_id);
        } else {
          for (const fs::path& entry : entries_of(projects)) candidates.push_back(entry / session_id);
        }
      }
      std::erase_if(candidates, [](const fs::path& folder) { return !is_dir(folder); });
      // Directory order is not fixed; sorting makes the first match below the same on each look.
      std::sort(candidates.begin(), candidates.end());

      std::optional<fs::path> found;
      if (run_id) {
        for (const fs::path& candidate : candidates) {
          if (fs::path dir = candidate / "subagents" / "workflows" / *run_id; is_dir(dir)) {
            found = dir;
            break;
          }
        }
      } else {
        // Without a run id, takes the free folder born closest to the launch, before or after it,
        // within five minutes.
        std::optional<std::pair<std::uint64_t, fs::path>> nearest;
        for (const fs::path& candidate : candidates) {
          for (const fs::path& entry : entries_of(candidate / "subagents" / "workflows")) {
            if (!is_dir(entry) || std::find(taken.begin(), taken.end(), entry) != taken.end()) continue;
            std::optional<std::uint64_t> birth = born_ms(entry / "journal.jsonl");
            if (!birth) birth = born_ms(entry);
            if (!birth) continue;
            // Subtracts the smaller from the larger, as an unsigned difference would wrap round
            // below zero.
            std::uint64_t distance = *birth > launched_ms ? *birth - launched_ms : launched_ms - *birth;
            if (distance > 300000) continue;
            // On equal distance the smaller path wins, so the choice does not hang on directory
            // order.
            if (!nearest || distance < nearest->first || (distance == nearest->first && entry < nearest->second)) {
              nearest = {distance, entry};
            }
          }
        }
        if (nearest) found = nearest->second;
      }
      if (found) {
        run_dir = *found;
        // Three levels up from session/subagents/workflows/run is the session folder, where the
        // end record is looked for first. `run_id` stays unset here, so a run found by time also
        // has its end found by task id.
        session_dir = found->parent_path().parent_path().parent_path();
      }
    }
  }

  if (run_dir) {
    for (const std::string& line : journal.lines(*run_dir / "journal.jsonl")) {
      // Parsing without exceptions gives a discarded value for a broken line, which is not an
      // object and is skipped.
      json entry = json::parse(line, nullptr, false);
      if (!entry.is_object()) continue;
      auto id = entry.find("agentId");
      auto type = entry.find("type");
      if (id == entry.end() || type == entry.end() || !id->is_string() || !type->is_string()) continue;
      const std::string& agent_id = id->get_ref<const std::string&>();
      auto same = [&](const WorkflowAgent& agent) { return agent.id == agent_id; };
      if (type->get_ref<const std::string&>() == "started") {
        // A repeated start must not add the agent twice, which would inflate the agent count.
        if (std::any_of(agents.begin(), agents.end(), same)) continue;
        WorkflowAgent agent{.id = agent_id, .label = agent_id};
        if (auto label = entry.find("label"); label != entry.end() && label->is_string()) agent.label = *label;
        if (auto phase = entry.find("phase"); phase != entry.end() && phase->is_string()) agent.phase = *phase;
        agents.push_back(std::move(agent));
      } else {
        // An entry of another type than "started" counts as the agent's end; a later start does
        // not undo it.
        for (WorkflowAgent& agent : agents) {
          if (same(agent)) agent.done = true;
        }
      }
    }
    for (WorkflowAgent& agent : agents) {
      if (agent.closed) continue;
      for (const std::string& line : agent.transcript.lines(*run_dir / ("agent-" + agent.id + ".jsonl"))) {
        // A cheap text test that spares parsing the lines that cannot be an assistant's message.
        if (line.find("\"assistant\"") == std::string::npos) continue;
        json entry = json::parse(line, nullptr, false);
        if (entry.is_discarded()) continue;
        if (const json* said_model = at_path(entry, {"message", "model"}); said_model && said_model->is_string()) {
          model = said_model->get<std::string>();
        }
        const json* content = at_path(entry, {"message", "content"});
        if (!content || !content->is_array()) continue;
        for (const json& item : *content) {
          // The default is a json value so that a "type" that is not a string compares unequal;
          // asking for a string would throw on it.
          if (!item.is_object() || item.value("type", json()) != "tool_use") continue;
          ++agent.tool_calls;
          agent.last_step = step_of(item);
        }
      }
      // Set after the read, so an agent that the journal has just reported done gets its
      // transcript read once more before it is left alone.
      agent.closed = agent.done;
    }
  }

  std::vector<fs::path> folders;
  if (session_dir) folders.push_back(*session_dir);
  folders.insert(folders.end(), candidates.begin(), candidates.end());
  std::optional<Ended> end;
  if (run_id) {
    for (const fs::path& folder : folders) {
      fs::path file = folder / "workflows" / (*run_id + ".json");
      std::error_code error;
      if (!fs::is_regular_file(file, error)) continue;
      std::optional<std::uint64_t> m = made_ms(file);
      std::uint64_t size = fs::file_size(file, error);
      // The first folder that has the file settles the search; if the file cannot be examined, a
      // later refresh tries again.
      if (!m || error) break;
      // Reads the file again when its time or size changed, or while it is under two seconds old,
      // since a quick rewrite of the same size may leave both alike.
      if (*m != end_seen.first || size != end_seen.second || now_ms < *m + 2000) {
        end_seen = {*m, size};
        if (auto text = read_file(file)) {
          json record = json::parse(*text, nullptr, false);
          if (!record.is_discarded()) end = ended(record, task_id, *m);
        }
      }
      break;
    }
  } else {
    // Without a run id, each JSON file here could be the record. Those last written over 30
    // seconds before the launch are passed over: for a launch at 100000, 69999 is skipped and
    // 70000 is read.
    for (const fs::path& folder : folders) {
      for (const fs::path& file : entries_of(folder / "workflows")) {
        if (file.extension() != ".json") continue;
        std::optional<std::uint64_t> made = made_ms(file);
        if (!made || *made + 30000 < launched_ms) continue;
        auto text = read_file(file);
        // The text search spares a parse; `ended` then checks that the id really stands under
        // "taskId".
        if (!text || text->find(task_id) == std::string::npos) continue;
        json record = json::parse(*text, nullptr, false);
        if (record.is_discarded()) continue;
        if ((end = ended(record, task_id, *made))) break;
      }
      if (end) break;
    }
  }
  if (end) {
    // The file's time can lie before the launch, so the end is held to the launch at the earliest.
    ended_ms = std::max(end->at_ms, launched_ms);
    status = end->status;
    if (end->model) model = end->model;
    total_tool_calls = end->total_tool_calls;
    // The journal may lack the end of some agents, for instance after a cancel; with the workflow
    // over, none counts as working.
    for (WorkflowAgent& agent : agents) agent.done = true;
  }
}

WorkflowProgress Workflow::progress() const {
  WorkflowProgress progress{.agents = static_cast<std::uint32_t>(agents.size())};
  std::uint32_t counted = 0;
  for (const WorkflowAgent& agent : agents) {
    counted += agent.tool_calls;
    if (agent.done) ++progress.agents_done;
  }
  // The total from the end record replaces the count from the transcripts once there is one.
  progress.steps = total_tool_calls.value_or(counted);
  // Goes backwards to show the agent that started last among those still working, as in "Review ·
  // a1: Read notes.txt". With none left, the line stays unset.
  for (auto agent = agents.rbegin(); agent != agents.rend(); ++agent) {
    if (agent->done) continue;
    std::string line = agent->phase ? *agent->phase + " · " : "";
    line += agent->label;
    if (agent->last_step) line += ": " + *agent->last_step;
    progress.line = std::move(line);
    break;
  }
  return progress;
}

// Gives the latest file time seen by refresh, so it is only as fresh as the last call.
std::uint64_t Workflow::written_ms() const {
  std::uint64_t latest = journal.modified_ms;
  for (const WorkflowAgent& agent : agents) latest = std::max(latest, agent.transcript.modified_ms);
  return latest;
}

std::string Workflow::end_text() const {
  WorkflowProgress now = progress();
  // The comparison guards the unsigned subtraction: with no end after the launch, the time taken
  // is 0.
  return WorkflowEnd{.took_ms = ended_ms > launched_ms ? ended_ms - launched_ms : 0,
                     .status = status.value_or(""),
                     .model = model,
                     .agents = now.agents,
                     .agents_done = now.agents_done,
                     .steps = now.steps}
      .written();
}

}  // namespace qv_client_core::agent::workflows
