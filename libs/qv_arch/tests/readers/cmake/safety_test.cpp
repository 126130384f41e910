/*
 * Runs the whole CMake reader on projects made to lead it astray or wear it out, and checks that
 * the damage stays in the file that causes it. A project goes in as path and text pairs, and what
 * comes back is compared by module ids, edges and read_in_part, the record of which file was cut
 * and why. Two kinds of cut are told apart: Cut::work ends the reading of a file where it stands,
 * while Cut::values loses values but lets later commands still declare targets. Further tests
 * cover paths that point outside the project, malformed bytes, files without text, and readings on
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../written.hpp"
#include "qv_arch/graph/assemble.hpp"
#include "qv_arch/graph/view.hpp"
#include "qv_arch/readers/cmake/read.hpp"
#include "qv_arch/readers/cmake/vars.hpp"

namespace qv_arch::readers::cmake {
namespace {

using Strings = std::vector<std::string>;

// A project whose texts are handed over only on request, as the service does,
// with every request remembered.
struct Asked {
  // Held by the callback while it adds to paths, so requests arriving from several threads cannot
  // corrupt the set.
  std::mutex mutex;
  std::set<std::string> paths;
};

// Builds a project that lists its paths but gives out a text only through read. The callback keeps
// a reference to asked, so asked has to outlive the project and its copies.
project::Project lent(const Files& files, Asked& asked) {
  // Shared ownership keeps the texts alive in the callback after this function returns, and
  // std::less<> lets find take a string_view without building a string.
  auto texts = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  project::Project project;
  for (const auto& [path, text] : files) {
    project.files.insert(path);
    texts->emplace(path, text);
  }
  project.read = [texts, &asked](std::string_view path) -> std::optional<std::string> {
    std::lock_guard lock(asked.mutex);
    // Recorded before the lookup, so a request for a path the project does not have is seen as
    // well.
    asked.paths.emplace(path);
    if (auto found = texts->find(path); found != texts->end()) return found->second;
    return std::nullopt;
  };
  return project;
}

TEST(CMakeReaderSafety, PathsNeverLeaveTheProject) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto outside = std::filesystem::temp_directory_path() / ("cmake-outside-" + std::to_string(::getpid()));
  // Creates the parent folder as well; the streams below would not create either one.
  std::filesystem::create_directories(outside / "cmake");
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the reading starts.
  std::ofstream(outside / "Evil.cmake") << "add_library(evil e.c)\n";
  std::ofstream(outside / "cmake" / "FindEvil.cmake") << "add_library(found_evil e.c)\n";
  std::ofstream(outside / "CMakeLists.txt") << "add_library(sub_evil e.c)\n";
  const auto root = outside.string();
  // The project lies two folders below the outside files, as a checkout would.
  const Files files{{"a/b/CMakeLists.txt",
                     "include(" + root + "/Evil.cmake)\ninclude(../../../Evil.cmake)\ninclude(C:/Evil.cmake)\n"
                     "include(..\\..\\..\\Evil.cmake)\nadd_subdirectory(" + root + ")\nadd_subdirectory(../../..)\n"
                     "list(APPEND CMAKE_MODULE_PATH " + root + "/cmake ../../../cmake)\nfind_package(Evil)\n"
                     "add_library(own o.c)\n"}};
  Asked asked;
  // The project's file is in a/b, so "../../.." ends one folder above the root. The text tries
  // that, absolute paths, a drive letter and backslashes through include, add_subdirectory and the
  // module path.
  const auto found = read(lent(files, asked));
  std::filesystem::remove_all(outside);
  // The library comes after all the outside paths in the text, so its presence shows that they are
  // passed over without ending the reading.
  EXPECT_EQ(ids(found), (Strings{"cmake:a/b#own"}));
  // Comparing the whole set shows that no outside path was even asked for, which the module ids
  // alone could not tell.
  EXPECT_EQ(asked.paths, (std::set<std::string>{"a/b/CMakeLists.txt"}));
}

// Each hostile file takes more than one file's allowance: its commands carry
// long values, so that few of them reach it.
TEST(CMakeReaderSafety, WorkBudgetCutsOnlyItsOwnFile) {
  std::string items;
  // With 64 items, three nested loops make 64 * 64 * 64 = 262,144 passes, and in the first case
  // each of them expands a value of 10,000 characters.
  for (int item = 0; item < 64; ++item) items += " i" + std::to_string(item);
  const std::string long_value = "set(LONG " + std::string(10'000, 'l') + ")\n";
  std::string variables;
  // Puts 40 * 8,000 = 320,000 characters of variables in scope before the wrapper that calls
  // itself twice is reached.
  for (int variable = 0; variable < 40; ++variable)
    variables += "set(V" + std::to_string(variable) + " " + std::string(8'000, 'v') + ")\n";
  std::string doubled = "set(A \"" + std::string(1000, 'a') + "\")\n";
  // Each line doubles A, so ten of them turn 1,000 characters into 1,024,000. The 8,000 loop items
  // below would then ask for about 8 GB in variables.
  for (int twice = 0; twice < 10; ++twice) doubled += "set(A \"${A}${A}\")\n";
  std::string many;
  for (int item = 0; item < 8000; ++item) many += " " + std::to_string(item);
  std::string a_includes, b_includes;
  // Each file includes the other 60 times, so following them all multiplies the work by 60 at
  // every level: 60, then 3,600, then 216,000 readings.
  for (int include = 0; include < 60; ++include) {
    a_includes += "include(${CMAKE_CURRENT_LIST_DIR}/b.cmake)\n";
    b_includes += "include(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n";
  }
  std::string words;
  // Gives a condition of 200,001 words, which two nested loops over 64 items would evaluate 4,096
  // times.
  for (int word = 0; word < 100'000; ++word) words += " AND i";
  struct Case {
    const char* name;
    std::string text;
  };
  // Every text declares "before" ahead of the costly part and "after" behind it. Finding the first
  // without the second shows that the reading stopped in between and kept what it already had.
  const Case cases[] = {
      {"three nested loops", "add_library(before b.c)\n" + long_value + "set(L" + items + ")\nforeach(a ${L})\n"
                             "foreach(b ${L})\nforeach(c ${L})\nset(X ${a}${b}${c}${LONG})\nendforeach()\n"
                             "endforeach()\nendforeach()\nadd_library(after a.c)\n"},
      {"wrappers that call each other twice", "add_library(before b.c)\n" + variables +
                                                  "function(wrap)\nwrap(${ARGN})\nwrap(${ARGN})\nendfunction()\n"
                                                  "set(L" + items + ")\nforeach(a ${L})\nforeach(b ${L})\n"
                                                  "wrap(${a})\nendforeach()\nendforeach()\nadd_library(after a.c)\n"},
      {"thousands of variables of a megabyte", "add_library(before b.c)\n" + doubled + "foreach(i" + many +
                                                   ")\nset(V${i} \"${A}\")\nendforeach()\nadd_library(after a.c)\n"},
      {"an include cycle", "add_library(before b.c)\ninclude(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n"
                           "add_library(after a.c)\n"},
      {"a command of many words in loops", "add_library(before b.c)\nset(L" + items + ")\nforeach(a ${L})\n"
                                            "foreach(i ${L})\nif(i" + words + ")\nendif()\nendforeach()\n"
                                            "endforeach()\nadd_library(after a.c)\n"},
      {"regular expressions made anew in loops", "add_library(before b.c)\nset(L" + items + ")\nforeach(a ${L})\n"
                                                 "foreach(b ${L})\nforeach(c ${L})\nif(a MATCHES \"^${b}${c}$\")\n"
                                                 "endif()\nendforeach()\nendforeach()\nendforeach()\n"
                                                 "add_library(after a.c)\n"},
  };
  for (const auto& c : cases) {
    // The hostile file is read first, in path order; the files after it keep their modules.
    const Files files{{"CMakeLists.txt", c.text},
                      {"a.cmake", a_includes},
                      {"b.cmake", b_includes},
                      {"other/CMakeLists.txt", "add_library(other o.c)\ntarget_link_libraries(other last)\n"},
                      {"zzz/CMakeLists.txt", "add_library(last z.c)\n"}};
    const auto found = read(project_of(files));
    EXPECT_EQ(ids(found), (Strings{"cmake:.#before", "cmake:other#other", "cmake:zzz#last"})) << c.name;
    // The edge runs from other to last, two files read after the cut one, so they lose neither
    // targets nor links.
    EXPECT_EQ(found.edges.size(), 1u) << c.name;
    // What the cut file did declare is marked as not read in full.
    EXPECT_EQ(found.unsure_modules, (Strings{"cmake:.#before"})) << c.name;
    // And the cut file is named, with why, for the view to say.
    EXPECT_EQ(found.read_in_part,
              (std::vector<graph::PartRead>{{.file = "CMakeLists.txt", .why = graph::Cut::work,
                                             .modules = {"cmake:.#before"}}}))
        << c.name;
  }
}

TEST(CMakeReaderSafety, AValueLeftOutForItsSizeIsMarked) {
  // One character more than a value may have; the last check of this test drops that character
  // again.
  const std::string big(value_limit + 1, 'a');
  struct Case {
    const char* name;
    std::string text;
  };
  // In the third case each half fits by itself, and only ${X}${X} passes the limit: with a limit
  // of 100, X has 51 characters and Y would have 102. The second case loses its value inside a
  // called function, and the file is still the one marked.
  const Case cases[] = {
      {"a value too long to keep", "add_library(big b.c)\nset(X " + big + ")\n"},
      {"a value too long to keep in a function",
       "function(f)\nset(X " + big + ")\nendfunction()\nadd_library(big b.c)\nf()\n"},
      {"a reference that would expand past the limit",
       "add_library(big b.c)\nset(X " + big.substr(0, value_limit / 2 + 1) + ")\nset(Y ${X}${X})\n"},
  };
  for (const auto& c : cases) {
    const Files files{{"big/CMakeLists.txt", c.text}, {"zzz/CMakeLists.txt", "add_library(last z.c)\n"}};
    const auto found = read(project_of(files));
    EXPECT_EQ(ids(found), (Strings{"cmake:big#big", "cmake:zzz#last"})) << c.name;
    // The reason is values and not work, since only a value was lost and the target is still
    // there.
    EXPECT_EQ(found.read_in_part,
              (std::vector<graph::PartRead>{{.file = "big/CMakeLists.txt", .why = graph::Cut::values,
                                             .modules = {"cmake:big#big"}}}))
        << c.name;
  }
  // A value of exactly value_limit characters is kept, and the file counts as read in full.
  const auto whole = read(project_of({{"CMakeLists.txt", "set(X " + big.substr(1) + ")\nadd_library(a a.c)\n"}}));
  EXPECT_TRUE(whole.read_in_part.empty());
}

// Past the bounds of the values, the rest of the file is still read: the
// targets it declares are kept, and the finding names the file and why.
TEST(CMakeReaderSafety, ValuesPastTheirBoundsLeaveTheRestOfTheFile) {
  std::string doubled = "set(A \"" + std::string(1024, 'a') + "\")\n";
  // Ten doublings of 1,024 characters make 1,048,576, so 250 copies of A come to 250 MiB.
  for (int twice = 0; twice < 10; ++twice) doubled += "set(A \"${A}${A}\")\n";
  std::string sets;
  for (int variable = 0; variable < 250; ++variable) sets += "set(V" + std::to_string(variable) + " \"${A}\")\n";
  std::string looped = "foreach(i RANGE 250)\n";
  for (int variable = 0; variable < 250; ++variable) looped += " " + std::to_string(variable);
  // The second shape uses only what follows the first newline of looped, the numbers 0 to 249, so
  // its loop runs over a written list of items and not over a RANGE.
  const std::pair<const char*, std::string> shapes[] = {
      {"250 variables of a megabyte, one by one", sets},
      {"250 variables of a megabyte in a loop",
       "foreach(i" + looped.substr(looped.find('\n') + 1) + ")\nset(V${i} \"${A}\")\nendforeach()\n"},
  };
  for (const auto& [name, body] : shapes) {
    const Files files{{"CMakeLists.txt", "add_subdirectory(good)\n" + doubled + body + "add_library(after a.c)\n"
                                         "target_link_libraries(after good)\n"},
                      {"good/CMakeLists.txt", "add_library(good g.c)\n"}};
    const auto found = read(project_of(files));
    // The library "after" stands behind all the large values and is still found, unlike in the
    // work budget test, where everything past the cut is lost.
    EXPECT_EQ(ids(found), (Strings{"cmake:.#after", "cmake:good#good"})) << name;
    EXPECT_EQ(found.edges.size(), 1u) << name;
    EXPECT_EQ(found.read_in_part,
              (std::vector<graph::PartRead>{{.file = "CMakeLists.txt", .why = graph::Cut::values,
                                             .modules = {"cmake:.#after"}}}))
        << name;
  }
}

// An include cycle in one folder's build costs that folder's reading only, and
// the view says which file was read in part.
TEST(CMakeReaderSafety, AnIncludeCycleIsShownAndCostsOnlyItsFolder) {
  std::string a_includes, b_includes;
  for (int include = 0; include < 60; ++include) {
    a_includes += "include(${CMAKE_CURRENT_LIST_DIR}/b.cmake)\n";
    b_includes += "include(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n";
  }
  const Files files{{"aaa/CMakeLists.txt", "add_library(a a.c)\ninclude(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n"},
                    {"aaa/a.cmake", a_includes},
                    {"aaa/b.cmake", b_includes},
                    {"aaa/a.c", ""},
                    {"zzz/CMakeLists.txt", "add_library(core core.c)\nadd_executable(app app.c)\n"
                                           "target_link_libraries(app core)\n"},
                    {"zzz/core.c", ""},
                    {"zzz/app.c", ""}};
  // Goes through readers::graph and the view, and not through the CMake reader alone, to follow
  // the cut from the build file to the message that is shown.
  const auto modules = readers::graph(project_of(files));
  const auto seen = graph::view::view(graph::Graph{}, modules, {});
  std::vector<std::string> shown;
  for (const auto& module : seen.modules) shown.push_back(module.id);
  // Modules are expected in order of id, so app comes before core although core is declared first.
  EXPECT_EQ(shown, (Strings{"cmake:aaa#a", "cmake:zzz#app", "cmake:zzz#core"}));
  ASSERT_EQ(seen.edges.size(), 1u);
  EXPECT_EQ(seen.edges[0].from, "cmake:zzz#app");
  EXPECT_EQ(seen.edges[0].to, "cmake:zzz#core");
  ASSERT_EQ(seen.findings.size(), 1u);
  EXPECT_EQ(graph::name(seen.findings[0].kind), "read-in-part");
  // The message is compared word for word, so a change to its wording has to be made here too.
  EXPECT_EQ(seen.findings[0].message,
            "aaa/CMakeLists.txt was read only in part: its reading took more work than one build file may take; "
            "its modules may lack dependencies");
  EXPECT_EQ(seen.findings[0].modules, (Strings{"cmake:aaa#a"}));
}

TEST(CMakeReaderSafety, BadInputGivesAnAnswer) {
  const std::string big(16u << 20, 'a');
  struct Case {
    const char* name;
    std::string text;
  };
  // Texts with NUL bytes are given a length, because a C string would end at the first NUL. Some
  // literals are split in two because a hex escape takes in every hex digit after it: without the
  // split, the "add" after the BOM would become part of its last byte.
  const Case cases[] = {
      {"invalid UTF-8", "add_library(\xff\xfe x.c)\nadd_library(ok \xc3(.c)\n"},
      {"NUL bytes", std::string("add_library(a\0b x.c)\nadd_\0library(c y.c)\n", 38)},
      {"a BOM", "\xEF\xBB\xBF" "add_library(bom x.c)\n"},
      {"CRLF", "add_library(crlf\r\n x.c)\r\n"},
      {"empty", ""},
      {"a 16 MiB line", "add_library(long " + big + ")\n"},
      {"a 16 MiB line of references", "set(X " + big + ")\nset(Y" + std::string(4u << 20, ' ') + "${X}${X}${X}${X})\n"},
      {"16 MiB of open parentheses", "add_library(x " + std::string(16u << 20, '(')},
      {"16 MiB of name characters and parentheses", std::string(16u << 20, 'x') + "(" + std::string(16u << 20, ')')},
      {"unbalanced parentheses", "add_library(x a.c))\n)))\nif((\nadd_library(y"},
      {"an unclosed quote", "add_library(q \"a.c)\nadd_library(r b.c)\n"},
      {"unbalanced brackets and braces", "add_library(b ${X ]] [[ }} {{ x.c)\nset(Y ${${${)\n"},
      {"a binary file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0(\0\0)\xff\xff#[[", 19)},
      {"an include cycle", "include(a.cmake)\n"},
      {"unclosed blocks", "foreach(x a b)\nfunction(f)\nif(X)\nmacro(m)\n"},
      {"a condition in a million parentheses",
       "function(f)\nif(" + std::string(1u << 20, '(') + "A" + std::string(1u << 20, ')') + ")\nendif()\nendfunction()\nf()\n"},
  };
  // There are no expectations on the result: a case passes when read returns without throwing or
  // crashing, and the time and module count are only printed.
  for (const auto& c : cases) {
    const Files files{{"CMakeLists.txt", c.text},
                      {"a.cmake", "include(b.cmake)\nadd_library(from_a a.c)\n"},
                      {"b.cmake", "include(a.cmake)\n"}};
    // A steady clock is not moved by changes to the system time, so the printed duration cannot
    // jump.
    const auto start = std::chrono::steady_clock::now();
    const auto found = read(project_of(files));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %.3f s, %zu modules\n", c.name, took, found.modules.size());
  }
}

TEST(CMakeReaderSafety, OneUnreadableFileLeavesTheOthers) {
  const Files files{{"a/CMakeLists.txt", "add_library(a a.c)\ntarget_link_libraries(a b)\n"},
                    {"b/CMakeLists.txt", "add_library(b b.c)\n"},
                    {"c/CMakeLists.txt", std::string("\0\xff\x01(((\"", 7)}};
  // The two paths under d are passed without any text, next to a file under c that holds only
  // stray bytes.
  const auto found = read(project_of(files, {"d/CMakeLists.txt", "d/x.cmake"}));
  // Both good files keep their modules, and the link from a to b is still resolved.
  EXPECT_EQ(ids(found), (Strings{"cmake:a#a", "cmake:b#b"}));
  ASSERT_EQ(found.edges.size(), 1u);
}

TEST(CMakeReaderSafety, ConcurrentReadingsOfDifferentCommits) {
  std::vector<project::Project> commits;
  // Each commit differs in size and in the name of its library: commit 0 has one target and no
  // link, commit 7 has eight targets and seven links. State shared between readings would
  // therefore show up as a wrong name or count.
  for (int commit = 0; commit < 8; ++commit) {
    Files files{{"CMakeLists.txt", "function(lib name)\nadd_library(${name} ${ARGN})\nendfunction()\n"
                                   "add_subdirectory(core)\n"},
                {"core/CMakeLists.txt", "lib(core" + std::to_string(commit) + " c.c)\n"}};
    for (int target = 0; target < commit; ++target)
      files.emplace_back("t" + std::to_string(target) + "/CMakeLists.txt",
                         "add_executable(t" + std::to_string(target) + " m.c)\ntarget_link_libraries(t" +
                             std::to_string(target) + " core" + std::to_string(commit) + ")\n");
    commits.push_back(project_of(files));
  }
  std::vector<Found> alone;
  // Read one after another first, as the reference for the threaded results.
  for (const auto& commit : commits) alone.push_back(read(commit));
  // Sized before the threads start, so each thread writes to its own element and the vector does
  // not move under them.
  std::vector<Found> together(commits.size());
  {
    // The inner block ends the life of the threads, and a jthread joins when it is destroyed, so
    // all writing is over before the comparison below.
    std::vector<std::jthread> threads;
    for (std::size_t index = 0; index < commits.size(); ++index)
      threads.emplace_back([&, index] {
        // Twenty rounds make the readings overlap for longer; each overwrites the one before, so
        // the last is compared.
        for (int round = 0; round < 20; ++round) together[index] = read(commits[index]);
      });
  }
  for (std::size_t index = 0; index < commits.size(); ++index) {
    EXPECT_EQ(together[index].modules, alone[index].modules);
    EXPECT_EQ(together[index].edges, alone[index].edges);
    EXPECT_EQ(together[index].places, alone[index].places);
  }
}

}  // namespace
}  // namespace qv_arch::readers::cmake
