// The qmake reader held to Debian's qmake: over SUBDIRS trees written for the
// test, `qmake -r` writes a Makefile for every project it reaches, naming the
// project and its template, and orders each subdirs project's entries by their
// `.depends`. Every app and lib project it reaches is a module of the reader,
// and every `.depends` between two of them is one of the reader's edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qv_arch/readers/qmake/read.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/temp_dir.hpp"
#include "readers/written.hpp"

namespace qv_arch::readers::qmake::yardstick {
namespace {

namespace fs = std::filesystem;
using Texts = std::set<std::string>;

struct Made {
  Texts reached;  // project paths of every project it wrote a Makefile for
  Texts modules;  // those of the app and lib projects
  Texts edges;    // "from>to" project paths, from the subdirs Makefiles' target order
  Texts links;    // "from>to" project paths, from each Makefile's LIBS to the library a -l names
};

std::string relative_to(const fs::path& path, const fs::path& root) {
  return fs::relative(fs::weakly_canonical(path), fs::weakly_canonical(root)).generic_string();
}

// What `qmake -r` made of the tree under `src`, built in `build`.
Made qmake_made(const fs::path& src, const fs::path& build, const fs::path& home, const char* top = "top.pro") {
  fs::create_directories(build);
  const auto output = qv_testing::go_list::run("cd '" + build.string() + "' && HOME='" + home.string() + "' '" +
                                               qv_testing::build::debian_qmake + "' -r '" +
                                               (src / top).string() + "' 2>&1");
  Made made;
  std::map<std::string, std::string> library;                       // a library's target name to its project
  std::vector<std::pair<std::string, std::vector<std::string>>> linked;  // a project and the names its -l link
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    // A project named by its file gets a Makefile named after it (Makefile.one).
    if (!entry.path().filename().string().starts_with("Makefile")) continue;
    std::ifstream in(entry.path());
    std::string line, project, kind, name;
    std::map<std::string, std::string> sub_project;  // sub target to the project it makes
    std::vector<std::pair<std::string, std::string>> orders;
    std::vector<std::string> names;  // those its LIBS link with -l
    std::string target;
    while (std::getline(in, line)) {
      if (line.starts_with("# Project:")) project = line.substr(line.find_first_not_of(' ', 10));
      if (line.starts_with("# Template:")) kind = line.substr(line.find_first_not_of(' ', 11));
      if (line.starts_with("QMAKE_TARGET ")) name = line.substr(line.find_first_not_of(' ', line.find('=') + 1));
      if (line.starts_with("LIBS "))
        for (const auto& word : qv_testing::go_list::split(line.substr(line.find('=') + 1), ' '))
          if (word.starts_with("-l")) names.push_back(word.substr(2));
      if (line.starts_with("sub-") && line.find("-make_first:") != std::string::npos) {
        target = line.substr(0, line.find(':'));
        for (const auto& word : qv_testing::go_list::split(line.substr(line.find(':') + 1), ' '))
          if (word.starts_with("sub-")) orders.emplace_back(target, word);
        continue;
      }
      if (!target.empty() && line.find(" -o Makefile ") != std::string::npos) {
        const auto at = line.find(" -o Makefile ") + 13;
        sub_project[target] = relative_to(line.substr(at, line.find(' ', at) - at), src);
        target.clear();
      }
    }
    const auto path = relative_to(entry.path().parent_path() / project, src);
    made.reached.insert(path);
    if (kind == "app" || kind == "lib") made.modules.insert(path);
    if (kind == "lib") library[name] = path;
    linked.emplace_back(path, std::move(names));
    for (const auto& [from, to] : orders) made.edges.insert(sub_project[from] + ">" + sub_project[to]);
  }
  for (const auto& [path, names] : linked)
    for (const auto& name : names)
      if (auto to = library.find(name); to != library.end()) made.links.insert(path + ">" + to->second);
  EXPECT_FALSE(made.modules.empty()) << output;
  return made;
}

TEST(QmakeReaderYardstick, SubprojectsOfQmake) {
  struct Case {
    const char* name;
    Files files;
  };
  const Case cases[] = {
      {"nested subdirs, depends, tests and plugins",
       {{"top.pro", "TEMPLATE = subdirs\nSUBDIRS = core app plugins tests\napp.depends = core\n"
                    "plugins.depends = core\n"},
        {"core/core.pro", "TEMPLATE = lib\nSOURCES = c.cpp\n"},
        {"app/app.pro", "SOURCES = m.cpp\nLIBS += -lcore\n"},
        {"plugins/plugins.pro", "TEMPLATE = subdirs\nSUBDIRS = p1\n"},
        {"plugins/p1/p1.pro", "TEMPLATE = lib\nCONFIG += plugin\nSOURCES = p.cpp\n"},
        {"tests/tests.pro", "TEMPLATE = subdirs\nSUBDIRS = t1\n"},
        {"tests/t1/t1.pro", "QT += testlib\nSOURCES = t.cpp\n"}}},
      {"entries by file and by subdir, with includes and conditions",
       {{"top.pro", "TEMPLATE = subdirs\nSUBDIRS = lib tool plugins/one.pro\nlib.subdir = src/lib\n"
                    "tool.file = tools/tool/tool.pro\ntool.depends = lib\nunix:plugins/one.pro.depends = lib\n"},
        {"src/lib/lib.pro", "include(../common.pri)\nTEMPLATE = lib\nwin32:TEMPLATE = vclib\nSOURCES = l.cpp\n"},
        {"src/common.pri", "CONFIG += c++17\n"},
        {"tools/tool/tool.pro", "SOURCES = t.cpp\n"},
        {"plugins/one.pro", "TEMPLATE = lib\nSOURCES = o.cpp\n"}}},
  };
  for (const auto& c : cases) {
    qv_testing::TempDir scratch;
    const auto src = scratch.path() / "src";
    for (const auto& [path, text] : c.files) {
      fs::create_directories((src / path).parent_path());
      std::ofstream(src / path) << text;
    }
    const auto made = qmake_made(src, scratch.path() / "build", scratch.path());
    const auto found = read(project_of(c.files));
    std::map<std::string, std::string> file_of;
    Texts modules;
    for (const auto& m : found.modules) {
      modules.insert(m.build_file);
      file_of[m.id] = m.build_file;
    }
    EXPECT_EQ(modules, made.modules) << c.name;
    EXPECT_FALSE(made.edges.empty()) << c.name;
    Texts edges;
    for (const auto& e : found.edges) edges.insert(file_of[e.from] + ">" + file_of[e.to]);
    for (const auto& edge : made.edges) {
      const auto from = edge.substr(0, edge.find('>'));
      const auto to = edge.substr(edge.find('>') + 1);
      // A subdirs project is no module: its order over its entries is no edge of the reader.
      if (!made.modules.contains(from) || !made.modules.contains(to)) continue;
      EXPECT_TRUE(edges.contains(edge)) << c.name << ": " << edge;
    }
  }
}

}  // namespace
}  // namespace qv_arch::readers::qmake::yardstick

namespace qv_arch::readers::qmake::yardstick {
namespace {

// The examples tree Debian's qtbase5-examples installs, every path listed and
// the texts of the reader's own files read.
project::Project tree_of(const fs::path& root) {
  Files files;
  std::vector<std::string> others;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto path = relative_to(entry.path(), root);
    if (!needs(path)) {
      others.push_back(path);
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(path, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return project_of(files, others);
}

TEST(QmakeReaderYardstick, QtBaseExamples) {
  const fs::path installed = "/usr/lib/x86_64-linux-gnu/qt5/examples";
  ASSERT_TRUE(fs::exists(installed / "examples.pro")) << "scripts/setup installs qtbase5-examples";
  qv_testing::TempDir scratch;
  const auto src = scratch.path() / "src";
  fs::copy(installed, src, fs::copy_options::recursive);
  fs::rename(src / "examples.pro", src / "top.pro");
  const auto made = qmake_made(src, scratch.path() / "build", scratch.path());
  const auto found = read(tree_of(src));
  Texts modules;
  for (const auto& m : found.modules) modules.insert(m.build_file);
  Texts only_reader, only_qmake;
  std::ranges::set_difference(modules, made.modules, std::inserter(only_reader, only_reader.end()));
  std::ranges::set_difference(made.modules, modules, std::inserter(only_qmake, only_qmake.end()));
  EXPECT_EQ(only_qmake, Texts{});
  // The reader takes every qmake project file of the tree; qmake only those its
  // SUBDIRS reach under this build's configuration (opengl/legacy is listed in
  // no SUBDIRS, sqlbrowser and boxes only under configurations Debian's Qt lacks).
  for (const auto& path : only_reader) {
    std::cout << "a module of the reader's only, reached by no SUBDIRS here: " << path << "\n";
    EXPECT_FALSE(made.reached.contains(path)) << path;
  }
  EXPECT_GT(made.modules.size(), 200u);
  std::map<std::string, std::string> file_of;
  for (const auto& m : found.modules) file_of[m.id] = m.build_file;
  Texts edges;
  for (const auto& e : found.edges) edges.insert(file_of[e.from] + ">" + file_of[e.to]);
  for (const auto& edge : made.edges)
    if (made.modules.contains(edge.substr(0, edge.find('>'))) && made.modules.contains(edge.substr(edge.find('>') + 1)))
      EXPECT_TRUE(edges.contains(edge)) << edge;
}

}  // namespace
}  // namespace qv_arch::readers::qmake::yardstick

namespace qv_arch::readers::qmake::yardstick {
namespace {

// Qwt, from Debian's source package, which testing/arch/cmake_corpora.sh
// fetches: its projects link the library through the tree's own function
// qwtAddLibrary. Its examples and playground are switched on in its
// qwtconfig.pri, and the parts that need Qt modules this machine lacks (OpenGL,
// SVG, Designer) off; the .pri files are copied beside the examples, as
// Debian's build does. Every library qmake links by a -l that names one of
// the tree is an edge of the reader.
TEST(QmakeReaderYardstick, QwtLinksThroughItsOwnFunction) {
  const auto qwt = fetched(fs::path(qv_testing::build::cmake_corpora).parent_path() / "qmake", "qwt");
  if (qwt.empty()) GTEST_SKIP() << "qwt is not fetched: run testing/arch/cmake_corpora.sh";
  qv_testing::TempDir scratch;
  const auto src = scratch.path() / "src";
  fs::copy(qwt, src, fs::copy_options::recursive);
  std::ifstream in(src / "qwtconfig.pri");
  std::string config(std::istreambuf_iterator<char>(in), {});
  in.close();
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\nQWT_CONFIG     += QwtSvg", "\n#QWT_CONFIG     += QwtSvg"},
           {"\nQWT_CONFIG     += QwtOpenGL", "\n#QWT_CONFIG     += QwtOpenGL"},
           {"\nQWT_CONFIG     += QwtDesigner", "\n#QWT_CONFIG     += QwtDesigner"},
           {"\n#QWT_CONFIG     += QwtExamples", "\nQWT_CONFIG     += QwtExamples"},
           {"\n#QWT_CONFIG     += QwtPlayground", "\nQWT_CONFIG     += QwtPlayground"}}) {
    const auto at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, from.size(), to);
  }
  std::ofstream(src / "qwtconfig.pri") << config;
  for (const char* pri : {"qwtconfig.pri", "qwtbuild.pri", "qwtfunctions.pri"})
    fs::copy_file(src / pri, src / "examples" / pri);
  const auto made = qmake_made(src, scratch.path() / "build", scratch.path(), "qwt.pro");
  const auto found = read(tree_of(src));
  std::map<std::string, std::string> file_of;
  Texts modules;
  for (const auto& m : found.modules) {
    file_of[m.id] = m.build_file;
    modules.insert(m.build_file);
  }
  Texts only_qmake;
  std::ranges::set_difference(made.modules, modules, std::inserter(only_qmake, only_qmake.end()));
  EXPECT_EQ(only_qmake, Texts{});
  Texts edges;
  for (const auto& e : found.edges) edges.insert(file_of[e.from] + ">" + file_of[e.to]);
  std::cout << "qwt: qmake links " << made.links.size() << " projects to the tree's libraries; the reader has "
            << edges.size() << " edges\n";
  for (const auto& edge : edges)
    if (!made.links.contains(edge))
      std::cout << "an edge of the reader's only (a configuration this build does not take): " << edge << "\n";
  EXPECT_GT(made.links.size(), 20u);
  for (const auto& link : made.links) EXPECT_TRUE(edges.contains(link)) << link;
}

}  // namespace
}  // namespace qv_arch::readers::qmake::yardstick
