/*
 * Turns coverage reports into hits per line or coverage per function, keyed by tracked path, and
 * scores functions from them. Coverage::read looks at the first character past white space: "<"
 * leads to the JaCoCo or Cobertura walk, "{" to crap_report, anything else to a ReportReader as
 * LCOV. A ReportReader takes the report in chunks through add; finish comes last and once, as it
 * moves the result out. Report paths pass through Paths::project, so a file that matches no
 * tracked path leaves no entry. Coverage::score prefers a coverage given for a function and falls
 * back to own_coverage over the lines; encode and decode carry one file's coverage as CBOR.
 */
#include "qv_arch/coverage/coverage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <pugixml.hpp>

#include "coverage/report.hpp"
#include "qv_model/cbor.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::coverage {

namespace {

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The decimal form of an unsigned 64-bit number, an optional "+" before it.
std::optional<std::uint64_t> number(std::string_view text) {
  // A single sign is taken off: "+5" reads as 5, while "++5", "-5" and the empty text give
  // nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  // A value past the 64-bit range comes back as an error, so it gives nothing and not a wrapped
  // number.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Hits of a line that ran more often than a count holds stay at the largest
// count. Lines count from 1: coverage.py gives an empty module the line 0,
// which is no line of the file.
void add_hits(LineMap& lines, std::uint64_t line, std::uint64_t hits) {
  if (line == 0) return;
  // The entry is made even for 0 hits: a line that was measured but did not run must still count
  // in the total of own_coverage.
  auto& held = lines[line];
  // The room left is compared before the sum is made, as an unsigned sum would wrap: held at
  // UINT64_MAX - 1, 3 more hits give UINT64_MAX and not 1.
  held = hits > UINT64_MAX - held ? UINT64_MAX : held + hits;
}

// Both texts must read as numbers, or the pair is dropped whole: a hit count of "-1" leaves the
// line unmeasured and not at 0. Shared by the XML walks and the LCOV lines.
std::optional<std::pair<std::uint64_t, std::uint64_t>> line_hits(std::string_view line, std::string_view hits) {
  const auto at = number(qv_model::utf8::trim(line));
  const auto count = number(qv_model::utf8::trim(hits));
  if (!at || !count) return std::nullopt;
  return std::pair{*at, *count};
}

// The name without its namespace prefix, so that "c:line" is met as "line".
std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every element below `node` once, in document order: `enter` on the way
// down, `leave` on the way back up. The walk follows the tree's own links, so a
// deep document costs no stack and each element is met once.
template <class Enter, class Leave>
void walk(const pugi::xml_node& node, Enter&& enter, Leave&& leave) {
  // Without children this is null and the walk ends at once. `node` itself is passed to neither
  // callback.
  pugi::xml_node at = node.first_child();
  while (at) {
    if (at.type() == pugi::node_element) enter(at);
    if (at.first_child()) {
      at = at.first_child();
      continue;
    }
    // Climbs until a sibling is found. The node at hand is left before its sibling is entered, and
    // a parent reached here is left on the next round, so the calls of `enter` and `leave` pair up
    // like brackets; the stacks of jacoco and cobertura rely on that.
    for (;;) {
      if (at.type() == pugi::node_element) leave(at);
      if (at.next_sibling()) {
        at = at.next_sibling();
        break;
      }
      at = at.parent();
      if (at == node) return;
    }
  }
}

// Every element below `node` of that local name, in document order.
template <class Visit>
void each_named(const pugi::xml_node& node, std::string_view name, Visit&& visit) {
  walk(
      node, [&](const pugi::xml_node& at) {
        if (local_name(at) == name) visit(at);
      },
      [](const pugi::xml_node&) {});
}

// The first attribute whose name without prefix matches, or null when there is none. The text
// belongs to the XML document and is valid as long as that lives.
const char* attribute(const pugi::xml_node& node, std::string_view name) {
  for (const auto& held : node.attributes()) {
    std::string_view key = held.name();
    const auto colon = key.rfind(':');
    if (colon != std::string_view::npos) key.remove_prefix(colon + 1);
    if (key == name) return held.value();
  }
  return nullptr;
}

// The line and hits of a "line" element, when its two attributes read as numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> line_of(const pugi::xml_node& line, std::string_view at_key,
                                                               std::string_view hits_key) {
  const char* at = attribute(line, at_key);
  const char* hits = attribute(line, hits_key);
  if (!at || !hits) return std::nullopt;
  return line_hits(at, hits);
}

// A line belongs to the innermost source file around it, and that file to the
// innermost package around it.
Coverage jacoco(const pugi::xml_node& root, const Paths& paths) {
  Coverage coverage;
  std::vector<std::string> packages;  // the names of the packages open around the walk
  std::vector<LineMap*> sources;      // the source files open around it; null where no tracked file
  walk(
      root,
      [&](const pugi::xml_node& node) {
        const auto name = local_name(node);
        if (name == "package") {
          const char* named = attribute(node, "name");
          // A package without a name is pushed as empty text, since `leave` pops one entry per
          // package whatever its attributes were.
          packages.emplace_back(named ? named : "");
        } else if (name == "sourcefile") {
          const char* file = attribute(node, "name");
          std::optional<std::string> project;
          // Package "a/b" and file "C.java" ask for "a/b/C.java"; under an empty package name the
          // file name is asked for alone.
          if (file && !packages.empty())
            project = paths.project(packages.back().empty() ? std::string(file) : packages.back() + "/" + file);
          // A null is pushed for an untracked file, so that its lines do not fall to a file
          // further out and the pop in `leave` finds its entry. The pointers are held while later
          // files add entries, so `lines` must be a map whose entries stay in place.
          sources.push_back(project ? &coverage.lines[*project] : nullptr);
        } else if (name == "line" && !sources.empty() && sources.back()) {
          // In JaCoCo "ci" counts the covered instructions of the line, not its runs: above 0
          // means that the line ran at least in part.
          if (const auto read = line_of(node, "nr", "ci")) add_hits(*sources.back(), read->first, read->second);
        }
      },
      [&](const pugi::xml_node& node) {
        const auto name = local_name(node);
        if (name == "package") packages.pop_back();
        if (name == "sourcefile") sources.pop_back();
      });
  return coverage;
}

// A class open around the walk of a Cobertura report.
struct Owner {
  std::optional<std::string> project;  // the tracked file it stands for
  // Lines met outside a method of the class go here and those inside one go to `of_methods`; the
  // two are joined when the class closes.
  LineMap own;
  LineMap of_methods;
  std::size_t methods = 0;  // open around the walk inside this class
};

// A line belongs to the innermost class around it.
Coverage cobertura(const pugi::xml_node& root, const Paths& paths) {
  Coverage coverage;
  std::vector<std::string> sources;
  // The source folders are gathered in a walk of their own, so that they are known before the
  // first class asks for them.
  each_named(root, "source", [&](const pugi::xml_node& source) {
    std::string text = source.child_value();
    if (text.empty()) return;
    std::string_view trimmed = qv_model::utf8::trim(text);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    sources.emplace_back(trimmed);
  });
  std::vector<Owner> owners;
  walk(
      root,
      [&](const pugi::xml_node& node) {
        const auto name = local_name(node);
        if (name == "class") {
          auto& owner = owners.emplace_back();
          if (const char* filename = attribute(node, "filename")) {
            // The file name is tried as it stands, then behind the source folders in document
            // order, and the first tracked match stays. With the source "/work/app", "a.py" is
            // tried first and "/work/app/a.py" second.
            owner.project = paths.project(filename);
            for (std::size_t at = 0; !owner.project && at < sources.size(); ++at)
              owner.project = paths.project(sources[at] + "/" + filename);
          }
        } else if (name == "method" && !owners.empty()) {
          // A count and not a flag, so that a method nested in another does not end the outer one
          // when it closes.
          ++owners.back().methods;
        } else if (name == "line" && !owners.empty() && owners.back().project) {
          auto& owner = owners.back();
          if (const auto read = line_of(node, "number", "hits"))
            add_hits(owner.methods > 0 ? owner.of_methods : owner.own, read->first, read->second);
        }
      },
      [&](const pugi::xml_node& node) {
        const auto name = local_name(node);
        if (owners.empty()) return;
        if (name == "method" && owners.back().methods > 0) --owners.back().methods;
        if (name != "class") return;
        // The class is taken off the stack before its lines are joined, which makes the class
        // around it the innermost one again.
        auto owner = std::move(owners.back());
        owners.pop_back();
        if (!owner.project) return;
        // gcovr, coverage.py and istanbul list every line of a class, and a
        // method's lines once more under the method: those count only where the
        // class's own list lacks them, so a line's hits are not doubled.
        auto& lines = coverage.lines[*owner.project];
        for (const auto& [at, hits] : owner.own) add_hits(lines, at, hits);
        for (const auto& [at, hits] : owner.of_methods) {
          // With 5: 2 in the class's own list and 5: 2, 9: 1 under its methods, the file gets 5: 2
          // and 9: 1.
          if (!owner.own.contains(at)) add_hits(lines, at, hits);
        }
      });
  return coverage;
}

std::expected<Coverage, std::string> xml(std::string_view text, const Paths& paths) {
  pugi::xml_document document;
  // Neither the document type nor any entity it declares is read: only the
  // five predefined ones and character references are replaced.
  const auto parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(fmt::format("not XML coverage: {} at offset {}", parsed.description(), parsed.offset));
  const auto root = document.document_element();
  const auto name = local_name(root);
  // The root element alone tells the two formats apart. Both walks return paths and counts of
  // their own, since `document` and its texts end with this function.
  if (name == "report") return jacoco(root, paths);
  if (name == "coverage") return cobertura(root, paths);
  return std::unexpected(fmt::format("an XML report Quorvell does not read: <{}>", name));
}

}  // namespace

// Each tracked path goes into the exact set and into the list of its file name, so that project
// compares a report path with just those tracked files that share its last part.
Paths::Paths(std::span<const std::string> tracked) {
  for (const auto& path : tracked) {
    tracked_.insert(path);
    by_name_[file_name(path)].push_back(path);
  }
}

// Finds the tracked file a report means: first by the exact path, then by a match of whole folders
// at the end of either path. Without a match there is no answer, and the callers leave the file
// out.
std::optional<std::string> Paths::project(std::string_view report_path) const {
  std::string path(report_path);
  std::ranges::replace(path, '\\', '/');
  std::string_view wanted = path;
  while (wanted.starts_with("./")) wanted.remove_prefix(2);
  if (tracked_.contains(wanted)) return std::string(wanted);
  const auto named = by_name_.find(file_name(wanted));
  if (named == by_name_.end()) return std::nullopt;
  // The slash before the tail keeps to whole names: "src/a.c" ends in "a.c", "src/ba.c" does not.
  // Equal paths need no case here, as the exact set has answered them.
  auto ends_in = [](std::string_view path, std::string_view tail) {
    return path.size() > tail.size() && path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/';
  };
  std::optional<std::string_view> best;
  for (const auto candidate : named->second) {
    // Both directions count: a report may name "/build/src/a.c" for the tracked "src/a.c", or
    // plain "a.c" for it.
    if (!ends_in(wanted, candidate) && !ends_in(candidate, wanted)) continue;
    // The longest candidate stays, and on equal length the later one. For "/w/lib/src/a.c", the
    // tracked "lib/src/a.c" wins over "src/a.c".
    if (!best || candidate.size() >= best->size()) best = candidate;
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

std::expected<Coverage, std::string> Coverage::read(std::string_view text, std::span<const std::string> tracked) {
  // The trimmed view serves the choice alone; the parsers get the whole text, so the offset in an
  // XML error counts from its real start.
  const auto start = qv_model::utf8::trim(text);
  if (start.starts_with('<')) return xml(text, Paths(tracked));
  if (start.starts_with('{')) return crap_report(text, Paths(tracked));
  ReportReader reader(tracked);
  reader.add(text);
  return reader.finish();
}

ReportReader::ReportReader(std::span<const std::string> tracked, std::uint64_t line_limit)
    : tracked_(tracked), paths_(tracked), line_limit_(line_limit) {}

void ReportReader::add(std::string_view bytes) {
  if (format_ == Format::lcov) return lcov_bytes(bytes);
  // XML and JSON are parsed in one piece, so their bytes gather here until finish.
  held_.append(bytes);
  if (format_ == Format::whole) return;
  const auto start = qv_model::utf8::trim(held_);
  // Only white space so far: none of it decides anything.
  if (start.empty()) {
    // White space ahead of the report is dropped chunk by chunk and takes no lasting room.
    held_.clear();
  } else if (start.starts_with('<') || start.starts_with('{')) {
    format_ = Format::whole;
  } else {
    format_ = Format::lcov;
    // held_ must be empty before lcov_bytes runs, because that function takes it for the start of
    // a broken line and would put these bytes in front of themselves.
    const auto first = std::exchange(held_, {});
    lcov_bytes(first);
  }
}

// Cuts chunks into lines, with held_ carrying the start of a line that a chunk broke off: "DA:1"
// followed by "2,3" and a line feed is read as "DA:12,3".
void ReportReader::lcov_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto piece = bytes.substr(0, end);
    // A line longer than the limit is dropped whole. long_line_ stays set over chunk ends until
    // its line feed comes, so the rest of the line is neither held nor read as a line of its own.
    if (!long_line_ && held_.size() + piece.size() > kLcovLineLimit) {
      long_line_ = true;
      held_.clear();
    }
    if (end == std::string_view::npos) {
      if (!long_line_) held_.append(piece);
      return;
    }
    bytes.remove_prefix(end + 1);
    if (std::exchange(long_line_, false)) continue;
    std::string_view line = piece;
    // A line that lies whole in one chunk is read in place; copying is left to lines that a chunk
    // end broke.
    if (!held_.empty()) {
      held_.append(piece);
      line = held_;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    // `line` may be a view of held_, so held_ is cleared after the call and not before.
    lcov_line(line);
    held_.clear();
  }
}

void ReportReader::lcov_line(std::string_view line) {
  // Past the limit the remaining lines are passed over and finish turns the report down. With a
  // limit of 10, the tenth measured line is fine and the eleventh makes the report fail.
  if (line.size() < 3 || entries_ > line_limit_) return;
  if (line.starts_with("SF:")) {
    // Set for untracked files too: a report that names no file of this project is still a report,
    // with empty coverage.
    saw_file_ = true;
    file_ = paths_.project(qv_model::utf8::trim(line.substr(3)));
  } else if (line.starts_with("DA:")) {
    const auto rest = line.substr(3);
    const auto comma = rest.find(',');
    if (!file_ || comma == std::string_view::npos) return;
    // In "DA:12,3,abc" the hits are "3"; a further field, such as the line's checksum, is cut off.
    auto hits = rest.substr(comma + 1);
    if (const auto read = line_hits(rest.substr(0, comma), hits.substr(0, hits.find(',')))) {
      auto& lines = coverage_.lines[*file_];
      const auto before = lines.size();
      add_hits(lines, read->first, read->second);
      // A line seen before adds its hits without using up the limit, as just new entries are
      // counted.
      entries_ += lines.size() - before;
    }
  } else if (line == "end_of_record") {
    file_.reset();
  }
}

std::expected<Coverage, std::string> ReportReader::finish() {
  if (format_ == Format::whole) {
    auto text = std::move(held_);
    // The held text starts with "<" or "{", so Coverage::read passes it to a parser and does not
    // come back to a ReportReader.
    return Coverage::read(text, tracked_);
  }
  // The last line, ended by no line feed, keeps what it ends with.
  if (format_ == Format::lcov && !long_line_ && !held_.empty()) lcov_line(held_);
  held_.clear();
  // Holds for empty input as well, where no format was ever settled.
  if (!saw_file_) return std::unexpected(std::string(kNotAReport));
  if (entries_ > line_limit_)
    return std::unexpected(fmt::format("an LCOV report of more than {} measured lines, more than Quorvell reads",
                                       line_limit_));
  return std::move(coverage_);
}

std::vector<std::string> Coverage::files() const {
  std::vector<std::string> out;
  for (const auto& [path, _] : lines) out.push_back(path);
  for (const auto& [path, _] : functions) {
    // A path with both lines and functions was listed by the first loop and is passed over, so
    // each path comes once.
    if (!lines.contains(path)) out.push_back(path);
  }
  return out;
}

void Coverage::measured_as(const std::string& path, std::string blob) {
  if (!lines.contains(path) && !functions.contains(path)) return;
  // A blob already held stays, such as one that the CRAP report itself named for the file. Paths
  // without coverage get none.
  measured.try_emplace(path, std::move(blob));
}

std::optional<std::string> Coverage::measured_blob(const std::string& path) const {
  const auto found = measured.find(path);
  if (found == measured.end()) return std::nullopt;
  return found->second;
}

std::optional<FileCoverage> Coverage::file(const std::string& path) const {
  const auto with_lines = lines.find(path);
  const auto with_functions = functions.find(path);
  // A file that was not measured gives no answer, while one measured in one way gets an empty map
  // for the other.
  if (with_lines == lines.end() && with_functions == functions.end()) return std::nullopt;
  FileCoverage out;
  if (with_lines != lines.end()) out.lines = with_lines->second;
  if (with_functions != functions.end()) out.functions = with_functions->second;
  return out;
}

// Replaces both halves of a file's coverage. An empty half leaves no entry behind, so files and
// score do not take the path for measured because of it. The measured blob is left as it was.
void Coverage::set_file(const std::string& path, FileCoverage coverage) {
  lines.erase(path);
  functions.erase(path);
  if (!coverage.lines.empty()) lines.emplace(path, std::move(coverage.lines));
  if (!coverage.functions.empty()) functions.emplace(path, std::move(coverage.functions));
}

// The cube of the uncovered share times the square of the complexity, plus the complexity. For
// complexity 5 that is 30 without coverage, 8.125 at one half and 5 at full coverage. A coverage
// that is not finite counts as none.
double crap(double coverage, std::uint32_t complexity) {
  const double held = std::isfinite(coverage) ? std::clamp(coverage, 0.0, 1.0) : 0.0;
  const double c = static_cast<double>(complexity);
  const double missed = 1.0 - held;
  return missed * missed * missed * (c * c) + c;
}

std::vector<Scored> Coverage::score(const std::string& path,
                                    std::span<const code::functions::FunctionFact> facts) const {
  const auto with_lines = lines.find(path);
  const auto with_functions = functions.find(path);
  // An unmeasured file gives no scores at all, unlike a measured file in which a function has no
  // measured line: that function is scored with coverage 0.
  if (with_lines == lines.end() && with_functions == functions.end()) return {};
  const LineMap* line_map = with_lines == lines.end() ? nullptr : &with_lines->second;
  std::vector<Scored> out;
  out.reserve(facts.size());
  for (const auto& fact : facts) {
    std::optional<double> given;
    if (with_functions != functions.end()) {
      // A given coverage is found by the exact start line. A function that the report lacks falls
      // back to the lines, and to 0 where there are none.
      if (auto at = with_functions->second.find(fact.start); at != with_functions->second.end()) given = at->second;
    }
    double covered = given ? *given : own_coverage(fact, facts, line_map);
    // Must come before the clamp, which would let a NaN through.
    if (!std::isfinite(covered)) covered = 0;
    covered = std::clamp(covered, 0.0, 1.0);
    out.push_back(Scored{.name = fact.name,
                         .start = fact.start,
                         .end = fact.end,
                         .coverage = covered,
                         .crap = crap(covered, fact.complexity),
                         .complexity = fact.complexity});
  }
  return out;
}

double own_coverage(const code::functions::FunctionFact& function,
                    std::span<const code::functions::FunctionFact> all, const LineMap* lines) {
  if (lines == nullptr) return 0;
  std::vector<const code::functions::FunctionFact*> nested;
  for (const auto& other : all) {
    // The last condition leaves out the function itself, and with it another function of the very
    // same range.
    if (other.start >= function.start && other.end <= function.end &&
        (other.start != function.start || other.end != function.end))
      nested.push_back(&other);
  }
  std::uint64_t total = 0;
  std::uint64_t covered = 0;
  for (auto at = lines->lower_bound(function.start); at != lines->end() && at->first <= function.end; ++at) {
    const auto line = at->first;
    // The bounds are strict: the first and last line of an inner function are shared with the code
    // around it and count for both.
    if (std::ranges::any_of(nested, [&](auto* inner) { return inner->start < line && line < inner->end; })) continue;
    ++total;
    if (at->second != 0) ++covered;
  }
  // Without a measured line the function counts as uncovered, and the division by zero is avoided.
  return total == 0 ? 0.0 : static_cast<double>(covered) / static_cast<double>(total);
}

// Both keys are written even for empty maps, because decode fails when one is missing. The size
// given to a map must equal the number of pairs that follow it.
qv_model::Bytes encode(const FileCoverage& coverage) {
  qv_model::Bytes out;
  qv_model::cbor::Writer writer(out);
  writer.map(2);
  writer.text("lines");
  writer.map(coverage.lines.size());
  for (const auto& [line, hits] : coverage.lines) {
    writer.uint(line);
    writer.uint(hits);
  }
  writer.text("functions");
  writer.map(coverage.functions.size());
  for (const auto& [start, covered] : coverage.functions) {
    writer.uint(start);
    writer.float64(covered);
  }
  return out;
}

// Reads what encode wrote, with the two fields in either order. Failures come back as text, and a
// partly filled result is not returned.
std::expected<FileCoverage, std::string> decode(qv_model::ByteView bytes) {
  qv_model::cbor::Reader reader(bytes);
  FileCoverage out;
  bool has_lines = false;
  bool has_functions = false;
  auto fail = [&](std::string message) -> std::expected<FileCoverage, std::string> {
    return std::unexpected(std::move(message));
  };
  qv_model::cbor::Head head;
  if (!reader.peek_untagged(head)) return fail(reader.error());
  if (head.major != qv_model::cbor::Major::map) {
    return fail(fmt::format("invalid type: {}, expected struct FileCoverage", qv_model::cbor::Reader::describe(head)));
  }
  qv_model::cbor::Container top;
  if (!reader.enter(head, top)) return fail(reader.error());
  for (bool more = true; reader.more(top, more) && more;) {
    std::string_view key;
    if (!reader.read_key(key)) return fail(reader.error());
    const bool is_lines = key == "lines";
    const bool is_functions = key == "functions";
    if (!is_lines && !is_functions) {
      // The value of an unknown key must be skipped, or it would be read as the next key.
      if (!reader.skip()) return fail(reader.error());
      continue;
    }
    if ((is_lines && has_lines) || (is_functions && has_functions)) return fail(fmt::format("duplicate field `{}`", key));
    (is_lines ? has_lines : has_functions) = true;
    qv_model::cbor::Head inner;
    if (!reader.peek_untagged(inner)) return fail(reader.error());
    if (inner.major != qv_model::cbor::Major::map) {
      return fail(fmt::format("invalid type: {}, expected a map", qv_model::cbor::Reader::describe(inner)));
    }
    qv_model::cbor::Container entries;
    if (!reader.enter(inner, entries)) return fail(reader.error());
    for (bool next = true; reader.more(entries, next) && next;) {
      std::uint64_t line = 0;
      if (!reader.read_u64(line)) return fail(reader.error());
      if (is_lines) {
        std::uint64_t hits = 0;
        if (!reader.read_u64(hits)) return fail(reader.error());
        // A line given twice keeps its last value, in contrast to a repeated field, which fails.
        out.lines[line] = hits;
      } else {
        double covered = 0;
        if (!reader.read_f64(covered)) return fail(reader.error());
        out.functions[line] = covered;
      }
    }
    // The loop ends both at the end of the map and on a read error; this check tells the two
    // apart.
    if (reader.failed()) return fail(reader.error());
    reader.leave(entries);
  }
  if (reader.failed()) return fail(reader.error());
  reader.leave(top);
  if (!has_lines) return fail("missing field `lines`");
  if (!has_functions) return fail("missing field `functions`");
  return out;
}

}  // namespace qv_arch::coverage
