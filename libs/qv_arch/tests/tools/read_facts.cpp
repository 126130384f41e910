// Prints the stored form of what the code readers make of files, so that an
// outside checker can compare it with the rows a store holds.
//
//   qv_read_facts [OPTION...] FILE... each file read under its own path
//   qv_read_facts [OPTION...] < LIST  each line "path<TAB>file": the text of
//                                     file read as if it stood at path
//
// One line per file: the path, a tab, the hex of the record's CBOR, a tab and
// the line spans ("first-last", comma-separated) of the syntax errors in the
// file's tree, where the measures follow what the parser made of the text
// (for C and C++ also those of the tree the reader walks, the statements its
// repair passes blanked, and a block at file level that holds an error, whole).
//
//   --threads N   the files are read on N threads at once, each with the
//                 stack a reading worker gets; the lines stay in input order
//   --digests     the BLAKE3 digest of the CBOR in place of its hex, and no
//                 error spans, so that whole corpora read on one thread and
//                 on many can be compared line by line
//   --quiet       nothing per file: the files are read and only their count
//                 is printed, which is what a benchmark times
//   --parse-only  as --quiet, but each file is only parsed with its row's
//                 grammar, so a benchmark can tell the parse from the walk
//   --walk-only   as --parse-only, and then every node of the tree is
//                 visited once with a cursor and its kind looked at: what a
//                 reader that must see each node cannot go below
//   --tree-only   as --parse-only, but a C or C++ file gets the tree its
//                 reader walks: the text prepared, parsed, and mended by the
//                 repair passes, which a bare parse of the text does not do

#include <pthread.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "blake3.h"

#include "qv_arch/code/c/read.hpp"
#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/syntax.hpp"

namespace {

using qv_arch::code::Grammar;

// The grammar of each row of the language table, in its order.
constexpr std::array<Grammar, 10> ROW_GRAMMARS{
    Grammar::rust, Grammar::c,    Grammar::cpp,    Grammar::javascript, Grammar::typescript,
    Grammar::python, Grammar::java, Grammar::kotlin, Grammar::csharp,   Grammar::go,
};

std::optional<std::string> contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tree of the text in the grammar of the row its path chooses.
std::optional<qv_arch::code::syntax::Tree> tree_of(std::string_view path, std::string_view text) {
  auto row = qv_arch::code::code_index(path);
  if (!row || text.size() > qv_arch::code::TEXT_LIMIT) return std::nullopt;
  auto grammar = path.ends_with(".tsx") ? Grammar::tsx : ROW_GRAMMARS.at(*row);
  return qv_arch::code::syntax::parse(grammar, text);
}

// Kept where the compiler cannot drop the walk that feeds it.
std::atomic<std::uint64_t> KINDS_SEEN{0};

void visit_every_node(TSNode root) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::uint64_t kinds = 0;
  for (bool more = true; more;) {
    kinds += ts_node_symbol(ts_tree_cursor_current_node(&cursor));
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  KINDS_SEEN.fetch_add(kinds, std::memory_order_relaxed);
}

void add_span(std::string& spans, std::size_t first, std::size_t last) {
  fmt::format_to(std::back_inserter(spans), "{}{}-{}", spans.empty() ? "" : ",", first, last);
}

void add_error_spans(TSNode root, std::string& spans) {
  auto add = [&](TSNode node) { add_span(spans, ts_node_start_point(node).row + 1, ts_node_end_point(node).row + 1); };
  // The walk meets named nodes only; a token the parser took as missing is
  // often an anonymous one, such as a "::" it put between two names.
  qv_arch::code::syntax::walk(root, [&](TSNode node) {
    if (ts_node_is_error(node) || ts_node_is_missing(node)) {
      add(node);
      return false;
    }
    if (!ts_node_has_error(node)) return false;
    for (std::uint32_t i = 0, n = ts_node_child_count(node); i < n; ++i) {
      auto child = ts_node_child(node, i);
      if (!ts_node_is_named(child) && ts_node_is_missing(child)) add(child);
    }
    return true;
  });
}

std::string error_spans(std::string_view path, std::string_view text) {
  auto tree = tree_of(path, text);
  if (!tree) return {};
  std::string spans;
  add_error_spans(tree->root(), spans);
  // The C and C++ reader walks the tree of its prepared text, whose errors
  // may lie elsewhere than those of the text as stored.
  const auto grammar = ROW_GRAMMARS.at(*qv_arch::code::code_index(path));
  if (grammar == Grammar::c || grammar == Grammar::cpp) {
    // A block at file level with an error in it is an initializer or a body
    // the grammar lost its way in and ran on with: the declarations it
    // swallows are read by no reader, so the whole block counts as the error.
    const TSNode root = tree->root();
    for (std::uint32_t i = 0, n = ts_node_named_child_count(root); i < n; ++i) {
      const TSNode child = ts_node_named_child(root, i);
      if (ts_node_has_error(child) && std::string_view(ts_node_type(child)) == "compound_statement") {
        add_span(spans, ts_node_start_point(child).row + 1, ts_node_end_point(child).row + 1);
      }
    }
    if (const auto walked = qv_arch::code::c::walked(text, qv_arch::code::language(grammar))) {
      add_error_spans(walked->first.root(), spans);
      // And the statements the repair passes blanked for the errors in them.
      const auto blanked = qv_arch::code::c::blank_macros(text);
      const std::string_view prepared = blanked ? std::string_view(*blanked) : text;
      const std::string_view repaired = walked->second;
      std::size_t line = 1;
      std::size_t first = 0;  // the first line of the blanked run, 0 outside one
      for (std::size_t at = 0; at < prepared.size() && at < repaired.size(); ++at) {
        if (prepared[at] != repaired[at] && first == 0) first = line;
        if (prepared[at] == '\n') {
          if (first != 0 && (at + 1 >= repaired.size() || prepared[at + 1] == repaired[at + 1])) {
            add_span(spans, first, line);
            first = 0;
          }
          ++line;
        }
      }
      if (first != 0) add_span(spans, first, line);
    }
  }
  return spans;
}

enum class Form { hex, digests, quiet, parse, walk, tree };

// The line printed for one file, none when the file cannot be read.
std::optional<std::string> line_of(std::string_view path, const std::string& file, Form form) {
  auto text = contents(file);
  if (!text) return std::nullopt;
  std::string line;
  if (form == Form::parse) {
    tree_of(path, *text);
    return line;
  }
  if (form == Form::walk) {
    if (auto tree = tree_of(path, *text)) visit_every_node(tree->root());
    return line;
  }
  if (form == Form::tree) {
    const auto row = qv_arch::code::code_index(path);
    const auto grammar = row ? ROW_GRAMMARS.at(*row) : Grammar::rust;
    if (row && (grammar == Grammar::c || grammar == Grammar::cpp) && text->size() <= qv_arch::code::TEXT_LIMIT) {
      qv_arch::code::c::walked(*text, qv_arch::code::language(grammar));
    } else {
      tree_of(path, *text);
    }
    return line;
  }
  auto bytes = qv_arch::code::read(path, *text).to_cbor();
  if (form == Form::quiet) return line;
  line.append(path);
  line.push_back('\t');
  if (form == Form::digests) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    for (auto byte : digest) fmt::format_to(std::back_inserter(line), "{:02x}", byte);
  } else {
    line.reserve(path.size() + 2 * bytes.size() + 2);
    for (auto byte : bytes) fmt::format_to(std::back_inserter(line), "{:02x}", byte);
    line.push_back('\t');
    line.append(error_spans(path, *text));
  }
  line.push_back('\n');
  return line;
}

struct Entry {
  std::string path;
  std::string file;
};

bool emit(const std::optional<std::string>& line, const Entry& entry) {
  if (!line) {
    std::cerr << fmt::format("qv_read_facts: cannot read {}\n", entry.file);
    return false;
  }
  std::fwrite(line->data(), 1, line->size(), stdout);
  return true;
}

// Reads the entries on `threads` workers and prints their lines in input
// order. A worker runs at most a window of files ahead of the printing, so a
// corpus of any size is never held in memory whole.
class Reading {
 public:
  Reading(std::vector<Entry> entries, Form form, unsigned threads)
      : entries_(std::move(entries)), lines_(entries_.size()), form_(form), threads_(threads) {}

  bool run() {
    std::vector<pthread_t> workers;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, STACK);
    for (unsigned i = 0; i < threads_; ++i) {
      pthread_t thread;
      auto body = [](void* reading) -> void* {
        static_cast<Reading*>(reading)->work();
        return nullptr;
      };
      if (pthread_create(&thread, &attributes, body, this) == 0) workers.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    // A thread that could not be made leaves its share to the others; with
    // none at all the files are read here, one window at a time.
    if (workers.empty()) return read_here();
    bool all = print();
    for (auto thread : workers) pthread_join(thread, nullptr);
    return all;
  }

 private:
  // What a reading worker of the service gets.
  static constexpr std::size_t STACK = std::size_t{8} << 20;
  static constexpr std::size_t WINDOW = 1024;

  bool read_here() {
    bool all = true;
    for (const auto& entry : entries_) all = emit(line_of(entry.path, entry.file, form_), entry) && all;
    return all;
  }

  void work() {
    for (;;) {
      std::size_t at = next_.fetch_add(1);
      if (at >= entries_.size()) return;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return at < printed_ + WINDOW; });
      }
      auto line = line_of(entries_[at].path, entries_[at].file, form_);
      std::lock_guard lock(mutex_);
      lines_[at] = Done{std::move(line)};
      done_.notify_all();
    }
  }

  bool print() {
    bool all = true;
    for (std::size_t at = 0; at < entries_.size(); ++at) {
      std::optional<std::string> line;
      {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return lines_[at].has_value(); });
        line = std::move(lines_[at]->line);
        lines_[at].reset();
        printed_ = at + 1;
        room_.notify_all();
      }
      all = emit(line, entries_[at]) && all;
    }
    return all;
  }

  struct Done {
    std::optional<std::string> line;
  };

  std::vector<Entry> entries_;
  std::vector<std::optional<Done>> lines_;
  Form form_;
  unsigned threads_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::condition_variable room_;
  std::size_t printed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Form form = Form::hex;
  unsigned threads = 0;
  int first = 1;
  for (; first < argc; ++first) {
    std::string_view option = argv[first];
    if (option == "--digests") {
      form = Form::digests;
    } else if (option == "--quiet") {
      form = Form::quiet;
    } else if (option == "--parse-only") {
      form = Form::parse;
    } else if (option == "--walk-only") {
      form = Form::walk;
    } else if (option == "--tree-only") {
      form = Form::tree;
    } else if (option == "--threads" && first + 1 < argc) {
      std::string_view count = argv[++first];
      auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), threads);
      if (error != std::errc{} || end != count.data() + count.size() || threads == 0) {
        std::cerr << fmt::format("qv_read_facts: --threads needs a count above 0, not {}\n", count);
        return 2;
      }
    } else {
      break;
    }
  }
  bool all = true;
  std::vector<Entry> entries;
  if (first < argc) {
    for (int i = first; i < argc; ++i) entries.push_back({argv[i], argv[i]});
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) {
        std::cerr << fmt::format("qv_read_facts: a line needs \"path<TAB>file\": {}\n", line);
        all = false;
        continue;
      }
      entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  auto count = entries.size();
  // Without --threads the files are read on this thread, as before.
  if (threads == 0) {
    for (const auto& entry : entries) all = emit(line_of(entry.path, entry.file, form), entry) && all;
  } else {
    all = Reading(std::move(entries), form, threads).run() && all;
  }
  if (form == Form::quiet || form == Form::parse || form == Form::walk || form == Form::tree) std::printf("%zu files read\n", count);
  return all ? 0 : 1;
}
