#pragma once
// A small evaluator of qmake files that never runs qmake. Every scope whose
// condition may hold in some build is entered, so variables hold what every
// such branch assigns; conditions are judged for any build and for a Linux
// build with gcc, each as yes, no or maybe. Nothing here fails: what it cannot
// work out stays in the text as written, "$$" and all.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/qmake/syntax.hpp"
#include "qv_model/pattern.hpp"

namespace qv_arch::readers::qmake::eval {

enum class Truth : std::uint8_t { no, yes, maybe };

struct Verdict {
  Truth anywhere = Truth::yes;  // in every build, some, or none
  Truth on_linux = Truth::yes;  // in a Linux build with gcc

  bool operator==(const Verdict&) const = default;
};

Verdict negate(Verdict v);
Verdict both(Verdict a, Verdict b);
Verdict either(Verdict a, Verdict b);

// One file of the include chain and the line running in it.
struct Frame {
  std::shared_ptr<const std::string> path;
  std::uint64_t line = 0;

  bool operator==(const Frame& other) const { return *path == *other.path && line == other.line; }
};
// Outermost file first; the innermost line is where the word itself stands.
using Trace = std::vector<Frame>;
using Place = std::shared_ptr<const Trace>;

using Vars = std::unordered_map<std::string, std::vector<std::string>>;
using Places = std::unordered_map<std::string, std::unordered_map<std::string, Place>>;
using Segments = std::vector<syntax::Segment>;

// What one file, with all it included, left behind.
struct Evaluated {
  std::vector<std::string> targets;  // TARGET as statements that may hold on Linux set it
  Vars vars;
  Places places;
  Vars certain_vars;  // CONFIG and QT as statements that surely hold set them
  std::unordered_set<std::string> derived;
  bool cut = false;  // the work budget ran out before the file was run to its end

  // Every variable's name, in byte order.
  std::vector<std::string> names() const;
  // The variable's words, each with where it was written when that was recorded.
  std::vector<std::pair<std::string, Place>> words(std::string_view name) const;
  // The variable's values; empty when unset.
  const std::vector<std::string>& values(std::string_view name) const;
};

// What a feature file contributes: the libraries it links, and the other
// features of the project it switches on in CONFIG.
struct Feature {
  std::vector<std::string> libraries;
  std::vector<std::pair<std::string, Place>> uses;
};

// The shared state of one project reading: which files are features, which
// folders exist, and the caches every evaluation of the reading shares.
class Reading {
 public:
  explicit Reading(const project::Project& project);

  Evaluated evaluate(std::string_view path);
  std::optional<Feature> feature(std::string_view name);
  // The feature of every name, in name order.
  std::vector<Feature> read_features();
  // A pattern taken from build-file text, compiled once per reading; none when it does not compile.
  const std::optional<qv_model::pattern::Pattern>& pattern(const std::string& expression);

  const project::Project& project;
  std::map<std::string, std::vector<std::string>> feature_files;  // plain ".prf" files before ".prf.in" templates
  std::unordered_set<std::string> folders;
  std::unordered_map<std::string, std::size_t> feature_folders;  // how many feature files each folder holds
  std::unordered_map<std::string, std::optional<Feature>> features;
  std::unordered_map<std::string, std::shared_ptr<const Segments>> parsed;
  std::unordered_map<std::string, std::optional<std::string>> lookups;
  std::unordered_map<std::string, std::optional<qv_model::pattern::Pattern>> compiled;
};

// The evaluation of one file and everything it includes.
class Eval {
 public:
  explicit Eval(Reading& reading) : reading(reading) {}

  void file(std::string_view path, std::size_t depth);
  std::optional<std::string> included(std::string_view text);
  std::string expand(std::string_view text);
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> words_of(std::string_view text);
  std::string pwd() const;
  Verdict condition(std::string_view text);
  std::optional<std::pair<Verdict, std::string>> otherwise(Verdict last, std::string_view text) const;
  void assignment(const std::string& name, std::string_view op, std::string_view value, std::uint64_t line, bool may,
                  bool certain);
  // Whether the work budget ran out: the rest of the evaluation is then left out.
  bool cut() const { return budget == 0; }

  std::vector<Verdict> blocks;
  Trace trace;
  std::vector<std::string> targets;
  Reading& reading;
  Vars vars;
  Places places;
  Vars certain_vars;
  Vars pending;
  std::unordered_set<std::string> unsure;
  std::unordered_set<std::string> derived;
  bool reached_on_linux = true;
  bool reached_for_certain = true;
  Verdict last;
  // Segments run, words assigned and bytes expanded (a unit per 64) left to
  // this evaluation, so
  // that include cycles, self-doubling values and the like end soon.
  std::size_t budget = 100'000;

  // A defineTest or defineReplace body: the segments between its braces.
  struct Defined {
    std::shared_ptr<const Segments> segments;
    std::shared_ptr<const std::string> path;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool replace = false;
  };
  std::unordered_map<std::string, Defined> defined;

 private:
  // The segments [begin, end) of a file or a function body, in the scopes open there.
  void run(const Segments& segments, std::size_t begin, std::size_t end, std::size_t depth);
  // A call of a function the project defines: its value, when it returned one.
  std::optional<std::vector<std::string>> run_defined(const Defined& function, const std::vector<std::string>& arguments,
                                                      bool may, bool certain);
  void statement(const syntax::Statement& statement, std::size_t depth);
  void include(std::string_view arguments, std::size_t depth, bool may, bool certain);
  std::optional<std::string> call(std::string_view name, const std::vector<std::string>& arguments);
  Truth test(std::string_view name, const std::vector<std::string>& arguments);
  void spend(std::size_t units) { budget -= std::min(budget, units); }

  std::size_t calls = 0;                               // open calls of defined functions
  std::optional<std::vector<std::string>> returned;    // what return() gave in the running call
  bool returning = false;                              // a return() ends the running call
  std::vector<std::string> exported;                   // export()ed by the running call
};

// The project path a qmake path names from `folder` ("/" and the folder),
// written with a leading "/"; none when it climbs above the top or names a drive.
std::optional<std::string> resolve(std::string_view folder, std::string_view path);
std::string join(const std::vector<std::string>& words, std::string_view separator, std::string_view before,
                 std::string_view after);
std::string replace(Reading& reading, const std::vector<std::string>& words, std::string_view pattern,
                    std::string_view replacement);
// Whether a variable holds names of other things (modules, libraries) rather
// than paths, files or settings.
bool listed(std::string_view name);
void apply(std::vector<std::string>& list, std::string_view op, const std::vector<std::string>& words);
// The part of a value before its first "$$".
std::string_view known(std::string_view value);

}  // namespace qv_arch::readers::qmake::eval
