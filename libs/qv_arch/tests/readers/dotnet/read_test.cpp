/*
 * Feeds small MSBuild projects, built as text in memory, to the .NET reader and compares the
 * modules, edges, owners and unsure modules it returns. The string helpers nest: package and
 * reference give item lines, items and group wrap them, csproj makes the whole file, and
 * project_of turns a list of path and text pairs into what read takes. Most tests walk a table
 * whose case name is printed on failure. Later tests turn to broken input, paths outside the tree,
 * work limits and concurrent readings, where a healthy project is often placed beside the bad one
 * to show that the damage stays with its own file.
 */
#include "qv_arch/readers/dotnet/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "readers/hostile.hpp"

namespace qv_arch::readers::dotnet {
namespace {

using graph::Kind;

std::string csproj(std::string_view inside, std::string_view sdk = "Microsoft.NET.Sdk") {
  return "<Project Sdk=\"" + std::string(sdk) + "\">\n" + std::string(inside) + "</Project>\n";
}

// The condition goes as it is between double quotes, so the cases write theirs with single quotes.
// An empty condition leaves the attribute out altogether instead of writing an empty one.
std::string group(std::string_view inside, std::string_view condition = "") {
  std::string open = condition.empty() ? "<PropertyGroup>" : "<PropertyGroup Condition=\"" + std::string(condition) + "\">";
  return "  " + open + std::string(inside) + "</PropertyGroup>\n";
}

std::string items(std::string_view inside, std::string_view condition = "") {
  std::string open = condition.empty() ? "<ItemGroup>" : "<ItemGroup Condition=\"" + std::string(condition) + "\">";
  return "  " + open + "\n" + std::string(inside) + "  </ItemGroup>\n";
}

// The extra text follows the closing quote of Include directly, so it has to bring its own leading
// space, as in " OutputItemType=\"Analyzer\"".
std::string reference(std::string_view include, std::string_view more = "") {
  return "    <ProjectReference Include=\"" + std::string(include) + "\"" + std::string(more) + " />\n";
}

// PlacesOfEdges compares this element character for character, without the indent and line break,
// so a change of wording or version here has to be made there too.
std::string package(std::string_view include) {
  return "    <PackageReference Include=\"" + std::string(include) + "\" Version=\"1.0\" />\n";
}

// Keeps the order of the modules, so a comparison with the result checks their order as well as
// their kinds.
std::vector<std::pair<std::string, Kind>> kinds(const Found& found) {
  std::vector<std::pair<std::string, Kind>> out;
  for (const auto& m : found.modules) out.emplace_back(m.id, m.kind);
  return out;
}

// The extension alone decides, and it is matched with its case: ".props" with no stem is wanted,
// while "App.CSPROJ" is not, and "App.csproj.user" fails because its last extension is another
// one.
TEST(DotnetReader, NeedsProjectFilesAndImports) {
  const std::pair<const char*, bool> cases[] = {
      {"a/App.csproj", true}, {"App.fsproj", true}, {"x.vbproj", true},      {"Directory.Build.props", true},
      {"b/x.targets", true},  {".props", true},     {"a/App.CSPROJ", false}, {"a/App.csproj.user", false},
      {"a/App.cs", false},
  };
  for (const auto& [path, wanted] : cases) EXPECT_EQ(needs(path), wanted) << path;
}

// An id is the folder, "#" and the file name, with "." for the top folder although the dir field
// is empty there. The file name is needed in it because two projects can share a folder, as
// Two.csproj and Two.fsproj do. The name drops the last extension only, so My.App.csproj gives
// "My.App". The project under obj gives no module.
TEST(DotnetReader, ModulesByProjectFile) {
  const auto found = read(project_of({
      {"App.csproj", csproj("")},
      {"src/My.App/My.App.csproj", csproj("")},
      {"src/Two/Two.csproj", csproj("")},
      {"src/Two/Two.fsproj", csproj("")},
      {"Directory.Build.props", "<Project/>"},
      {"obj/Gen.csproj", csproj("")},
  }));
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> modules;
  for (const auto& m : found.modules) modules.emplace_back(m.id, m.name, m.dir, m.build_file);
  const decltype(modules) wanted{
      {"dotnet:.#App.csproj", "App", "", "App.csproj"},
      {"dotnet:src/My.App#My.App.csproj", "My.App", "src/My.App", "src/My.App/My.App.csproj"},
      {"dotnet:src/Two#Two.csproj", "Two", "src/Two", "src/Two/Two.csproj"},
      {"dotnet:src/Two#Two.fsproj", "Two", "src/Two", "src/Two/Two.fsproj"},
  };
  EXPECT_EQ(modules, wanted);
  // Props and targets files feed projects but are none themselves, so a tree holding nothing else
  // has no modules.
  EXPECT_TRUE(read(project_of(Files{{"Directory.Build.props", "<Project/>"}, {"Directory.Build.targets", "<Project/>"}}))
                  .modules.empty());
}

// One project, A/A.csproj, with what the case adds; its kind shows how its
// properties were evaluated.
struct KindCase {
  const char* name;
  // Each list holds exactly one project file, since the loop asserts a single module. Its path
  // differs from A/A.csproj where the folder itself is being tested.
  Files files;
  Kind kind;
};

// The cases fix an order of precedence. IsTestProject decides first, so "false" keeps an Exe with
// xunit an app. ProjectType or a known test package makes a test. After that a non-empty
// OutputType decides, even against the SDK: Module under the web SDK is a library. An empty
// OutputType leaves the choice to the SDK, and with nothing said the kind is library.
TEST(DotnetReader, KindsFromEvaluatedProperties) {
  // A plain character pointer, so wherever it is joined to another literal one side has to be
  // wrapped in std::string; two pointers can't be added.
  const auto exe = "<OutputType>Exe</OutputType>";
  // Evaluation follows document order: props, then project, then targets. A property sees the
  // earlier value of itself, so T goes from "Ex" to "Exe". In the cycle, X.props sets T to "x" and
  // imports Y.props, whose imports of X.props are passed over; a second walk would give "xx", the
  // condition would fail and the kind would be library. $(Unset) becomes empty and lets the web
  // SDK decide, but $(Foo.Bar) stays as text, counts as an output type and gives library. Imports
  // are followed whatever their condition says.
  const KindCase cases[] = {
      {"nothing said", {{"A/A.csproj", csproj("")}}, Kind::library},
      {"test switch over an output type",
       {{"A/A.csproj", csproj(group(std::string("<IsTestProject>True</IsTestProject>") + exe))}}, Kind::test},
      {"test switch off keeps xunit out",
       {{"A/A.csproj", csproj(group(std::string("<IsTestProject>false</IsTestProject>") + exe) +
                              items(package("xunit")))}},
       Kind::app},
      {"project type", {{"A/A.csproj", csproj(group("<ProjectType>TEST</ProjectType>"))}}, Kind::test},
      {"xunit runner", {{"A/A.csproj", csproj(items(package("xunit.runner.visualstudio")))}}, Kind::test},
      {"mstest", {{"A/A.csproj", csproj(items(package("MSTest.TestFramework")))}}, Kind::test},
      {"test sdk", {{"A/A.csproj", csproj(items(package("Microsoft.NET.Test.Sdk")))}}, Kind::test},
      {"not a test package", {{"A/A.csproj", csproj(items(package("NUnit3TestAdapter") + package("TUnit.Core")))}},
       Kind::library},
      {"winexe", {{"A/A.csproj", csproj(group("<OutputType>WinExe</OutputType>"))}}, Kind::app},
      {"exe in lower case", {{"A/A.csproj", csproj(group("<OutputType>exe</OutputType>"))}}, Kind::app},
      {"module", {{"A/A.csproj", csproj(group("<OutputType>Module</OutputType>"), "Microsoft.NET.Sdk.Web")}},
       Kind::library},
      {"web sdk", {{"A/A.csproj", csproj("", "Microsoft.NET.Sdk.Web")}}, Kind::app},
      {"worker among sdks", {{"A/A.csproj", csproj("", "Microsoft.NET.Sdk;Microsoft.NET.Sdk.Worker/8.0.0")}},
       Kind::app},
      {"sdk element",
       {{"A/A.csproj", "<Project><Sdk Name=\" Microsoft.NET.Sdk.BlazorWebAssembly \" /></Project>"}}, Kind::app},
      {"sdk import",
       {{"A/A.csproj", "<Project><Import Project=\"Sdk.props\" Sdk=\"Microsoft.NET.Sdk.Web\" /></Project>"}},
       Kind::app},
      {"old-style namespace",
       {{"A/A.csproj", "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">" + group(exe) +
                           "</Project>"}},
       Kind::app},
      {"test package from Directory.Build.props",
       {{"Directory.Build.props", "<Project>" + items(package("NUnit")) + "</Project>"}, {"A/A.csproj", csproj("")}},
       Kind::test},
      {"an expanded output type",
       {{"A/A.csproj", csproj(group("<Kind>Exe</Kind>") + group("<OutputType>$(KIND)</OutputType>"))}}, Kind::app},
      {"a value sees the old value of itself",
       {{"A/A.csproj", csproj(group("<T>Ex</T><T>$(T)e</T><OutputType>$(T)</OutputType>"))}}, Kind::app},
      {"an unset property is empty",
       {{"A/A.csproj", csproj(group("<OutputType>$(Unset)</OutputType>"), "Microsoft.NET.Sdk.Web")}}, Kind::app},
      {"the project name",
       {{"A/A.csproj", csproj(group("<IsTestProject Condition=\"'$(MSBUILDPROJECTNAME)' == 'a'\">true</IsTestProject>"))}},
       Kind::test},
      {"the project folder at the top",
       {{"A.csproj", csproj(group(exe, "'$(MSBuildProjectDirectory)$(MSBuildThisFileDirectory)' == '//'"))}},
       Kind::app},
      {"the project folder below",
       {{"A/A.csproj", csproj(group(exe, "'$(MSBuildProjectDirectory)|$(MSBuildThisFileDirectory)' == '/A|/A/'"))}},
       Kind::app},
      {"== with nothing set", {{"A/A.csproj", csproj(group(exe, "'$(Configuration)' == 'Debug'"))}},
       Kind::library},
      {"!= with nothing set", {{"A/A.csproj", csproj(group(exe, "'$(Configuration)' != 'Debug'"))}}, Kind::app},
      {"== ignores ASCII case", {{"A/A.csproj", csproj(group("<C>debug</C>") + group(exe, "'$(C)'=='DEBUG'"))}},
       Kind::app},
      {"and is not read by the strict rule",
       {{"A/A.csproj", csproj(group(exe, "'a' == 'a' and 'b' == 'b'"))}}, Kind::library},
      {"a property function stays",
       {{"A/A.csproj", csproj(group(exe, "'$([MSBuild]::Escape($(X)))' == '$([MSBuild]::Escape())'"))}},
       Kind::library},
      {"a dotted reference stays",
       {{"A/A.csproj", csproj(group("<OutputType>$(Foo.Bar)</OutputType>"), "Microsoft.NET.Sdk.Web")}},
       Kind::library},
      {"a condition on one property",
       {{"A/A.csproj", csproj(group("<OutputType Condition=\"'1'=='2'\">Exe</OutputType>"), "Microsoft.NET.Sdk.Web")}},
       Kind::app},
      {"targets set after the project",
       {{"A/A.csproj", csproj(group(exe, "'$(Late)' == 'yes'"))},
        {"Directory.Build.targets", "<Project>" + group("<Late>yes</Late>") + group(exe, "'$(Late)' == 'yes'") +
                                        "</Project>"}},
       Kind::app},
      {"targets set too late for the project",
       {{"A/A.csproj", csproj(group(exe, "'$(Late)' == 'yes'"))},
        {"Directory.Build.targets", "<Project>" + group("<Late>yes</Late>") + "</Project>"}},
       Kind::library},
      {"props seen by the project",
       {{"Directory.Build.props", "<Project>" + group("<Early>yes</Early>") + "</Project>"},
        {"A/A.csproj", csproj(group(exe, "'$(Early)' == 'yes'"))}},
       Kind::app},
      {"the nearest props only",
       {{"Directory.Build.props", "<Project>" + group("<Far>yes</Far>") + "</Project>"},
        {"A/Directory.Build.props", "<Project/>"},
        {"A/A.csproj", csproj(group(exe, "'$(Far)' == 'yes'"))}},
       Kind::library},
      {"the next props up, through GetPathOfFileAbove",
       {{"Directory.Build.props", "<Project>" + group("<Far>yes</Far>") + "</Project>"},
        {"A/Directory.Build.props",
         "<Project><Import Project=\"$([MSBuild]::GetPathOfFileAbove('Directory.Build.props', "
         "'$(MSBuildThisFileDirectory)../'))\" /></Project>"},
        {"A/A.csproj", csproj(group(exe, "'$(Far)' == 'yes'"))}},
       Kind::app},
      {"an import with backslashes, followed whatever its condition",
       {{"Common/Shared.props", "<Project>" + group(exe) + "</Project>"},
        {"A/A.csproj", csproj("<Import Project=\"..\\Common\\Shared.props\" Condition=\"Exists('nothing')\" />")}},
       Kind::app},
      {"an import from this file's folder",
       {{"a/X.props", "<Project>" + group(exe) + "</Project>"},
        {"a/b/Directory.Build.props", "<Project><Import Project=\"$(MSBuildThisFileDirectory)/../X.props\" /></Project>"},
        {"a/b/A/A.csproj", csproj("")}},
       Kind::app},
      {"imports in a group",
       {{"X.props", "<Project>" + group(exe) + "</Project>"},
        {"A/A.csproj", csproj("<ImportGroup Condition=\"false\"><Import Project=\"../X.props\" /></ImportGroup>")}},
       Kind::app},
      {"imports that cycle, walked once each",
       {{"X.props", "<Project>" + group("<T>$(T)x</T>") + "<Import Project=\"Y.props\" /></Project>"},
        {"Y.props", "<Project><Import Project=\"X.props\" /><Import Project=\"X.props\" /></Project>"},
        {"A/A.csproj", csproj("<Import Project=\"../X.props\" /><Import Project=\"../Y.props\" />" +
                              group("<IsTestProject>true</IsTestProject>", "'$(T)' == 'x'"))}},
       Kind::test},
      {"an import outside the tree",
       {{"A/A.csproj", csproj("<Import Project=\"/etc/x.props\" /><Import Project=\"../../x.props\" />"
                              "<Import Project=\"C:\\x.props\" />")}},
       Kind::library},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of(c.files));
    // An assertion that ends the test, because the next line reads modules[0], which must not be
    // touched when the vector is empty.
    ASSERT_EQ(found.modules.size(), 1u) << c.name;
    EXPECT_EQ(found.modules[0].kind, c.kind) << c.name;
  }
}

struct EdgeCase {
  const char* name;
  Files files;
  // Written as "from>to" and compared as a whole list, so the order counts: packages b, Core.Lib
  // and C.Pkg must give edges to B, L and C in that order. An empty list means that the case must
  // give no edge at all.
  std::vector<std::string> edges;
};

// A relative project reference starts from the project's folder, even when an imported file holds
// it: "..\\B\\B.csproj" in eng/Refs.props reaches src/B for src/A, where eng's own folder would
// lead to B. Packages are matched, ignoring case, against stem, assembly name and package id; a
// name that two projects bear is ambiguous and gives no edge, nor does a project's reference to
// itself. In the expanded include, Root is "/A/..", which leads to B/B.csproj.
TEST(DotnetReader, EdgesFromReferences) {
  const auto plain = csproj("");
  const EdgeCase cases[] = {
      {"a project reference",
       {{"src/A/A.csproj", csproj(items(reference("../B/B.csproj")))}, {"src/B/B.csproj", plain}},
       {"dotnet:src/A#A.csproj>dotnet:src/B#B.csproj"}},
      {"two entries in one include",
       {{"A/A.csproj", csproj(items(reference("..\\B\\B.csproj ;  ; ../C/C.csproj")))},
        {"B/B.csproj", plain},
        {"C/C.csproj", plain}},
       {"dotnet:A#A.csproj>dotnet:B#B.csproj", "dotnet:A#A.csproj>dotnet:C#C.csproj"}},
      {"not built against",
       {{"A/A.csproj",
         csproj(items(reference("../B/B.csproj", " ReferenceOutputAssembly=\" False \"") +
                      "    <ProjectReference Include=\"../C/C.csproj\"><ReferenceOutputAssembly>FALSE"
                      "</ReferenceOutputAssembly></ProjectReference>\n" +
                      reference("../D/D.csproj", " OutputItemType=\"Analyzer\"")))},
        {"B/B.csproj", plain},
        {"C/C.csproj", plain},
        {"D/D.csproj", plain}},
       {}},
      {"packages by stem, assembly name and package id",
       {{"A/A.csproj", csproj(items(package("b") + package("Core.Lib") + package("C.Pkg") + package("Newtonsoft.Json")))},
        {"B/B.csproj", plain},
        {"L/L.csproj", csproj(group("<AssemblyName>Core.Lib</AssemblyName>"))},
        {"C/C.csproj", csproj(group("<PackageId>c.pkg</PackageId>"))}},
       {"dotnet:A#A.csproj>dotnet:B#B.csproj", "dotnet:A#A.csproj>dotnet:L#L.csproj",
        "dotnet:A#A.csproj>dotnet:C#C.csproj"}},
      {"a name two projects bear",
       {{"A/A.csproj", csproj(items(package("Same") + package("B")))},
        {"X/X.csproj", csproj(group("<AssemblyName>Same</AssemblyName>"))},
        {"Y/Y.csproj", csproj(group("<AssemblyName>Same</AssemblyName>"))},
        {"B/B.csproj", plain},
        {"C/C.csproj", csproj(group("<PackageId>B</PackageId>"))}},
       {}},
      {"a stem and extension shared",
       {{"A/A.csproj", csproj(items(package("Two")))}, {"T/Two.csproj", plain}, {"T/Two.fsproj", plain}}, {}},
      {"references to itself",
       {{"A/A.csproj", csproj(items(package("A") + reference("A.csproj")))}}, {}},
      {"references from an imported file, from the project's folder",
       {{"eng/Refs.props", "<Project>" + items(reference("..\\B\\B.csproj")) + "</Project>"},
        {"src/A/A.csproj", csproj("<Import Project=\"../../eng/Refs.props\" />")},
        {"src/B/B.csproj", plain}},
       {"dotnet:src/A#A.csproj>dotnet:src/B#B.csproj"}},
      {"a package from Directory.Build.props belongs to every project",
       {{"Directory.Build.props", "<Project>" + items(package("Common")) + "</Project>"},
        {"A/A.csproj", plain},
        {"Common/Common.csproj", plain}},
       {"dotnet:A#A.csproj>dotnet:Common#Common.csproj"}},
      {"a project reference to a skipped or broken file",
       {{"A/A.csproj", csproj(items(reference("../obj/B.csproj") + reference("../C/C.csproj") +
                                    reference("../D/D.props") + reference("/etc/x.csproj")))},
        {"obj/B.csproj", plain},
        {"C/C.csproj", "<Project"},
        {"D/D.props", "<Project/>"}},
       {}},
      {"conditions on references are not read",
       {{"A/A.csproj", csproj(items(reference("../B/B.csproj", " Condition=\"'1' == '2'\""), "'x' == 'y'"))},
        {"B/B.csproj", plain}},
       {"dotnet:A#A.csproj>dotnet:B#B.csproj"}},
      {"an expanded include",
       {{"A/A.csproj", csproj(group("<Root>$(MSBuildThisFileDirectory)..</Root>") +
                              items(reference("$(Root)/B/B.csproj") + reference("$(Unknown.Prop)/C/C.csproj")))},
        {"B/B.csproj", plain},
        {"C/C.csproj", plain}},
       {"dotnet:A#A.csproj>dotnet:B#B.csproj"}},
      {"only Remove or Update", {{"A/A.csproj", csproj(items("<ProjectReference Remove=\"../B/B.csproj\" />"))},
                                  {"B/B.csproj", plain}}, {}},
  };
  // A plain expectation, so one failing case doesn't keep the rest of the table from running.
  for (const auto& c : cases) EXPECT_EQ(edge_texts(read(project_of(c.files)).edges), c.edges) << c.name;
}

// Directory.Build.props reaches all three projects, so C gets an edge to B too, while B's package
// reference to itself gives none. A refers to B twice, by the package from the props file and by
// its own project reference. That is still one edge, and its place is the first one met, in the
// props file.
TEST(DotnetReader, PlacesOfEdges) {
  // Makes the second reference longer than 160 characters, so that the shortening of the quoted
  // text can be seen.
  const std::string long_tail(200, 'x');
  const auto found = read(project_of({
      {"Directory.Build.props", "<Project>\n" + items(package("B")) + "</Project>"},
      {"A/A.csproj", csproj(items(reference("../B/B.csproj") + reference("../C/C.csproj", " Tail=\"" + long_tail + "\"")))},
      {"B/B.csproj", csproj("")},
      {"C/C.csproj", csproj("")},
  }));
  EXPECT_EQ(edge_texts(found.edges),
            (std::vector<std::string>{"dotnet:A#A.csproj>dotnet:B#B.csproj", "dotnet:A#A.csproj>dotnet:C#C.csproj",
                                      "dotnet:C#C.csproj>dotnet:B#B.csproj"}));
  // A missing key makes at() throw, which fails the test here instead of comparing with an empty
  // place.
  const auto& first = found.places.at("dotnet:A#A.csproj>dotnet:B#B.csproj");
  EXPECT_EQ(first.path, "Directory.Build.props");
  EXPECT_EQ(first.line, 3u);
  EXPECT_EQ(first.text, "<PackageReference Include=\"B\" Version=\"1.0\" />");
  const auto& cut = found.places.at("dotnet:A#A.csproj>dotnet:C#C.csproj");
  EXPECT_EQ(cut.path, "A/A.csproj");
  EXPECT_EQ(cut.line, 4u);
  EXPECT_EQ(cut.text->size(), 160u);
}

struct OwnerCase {
  const char* name;
  Files files;
  // Pairs of a file and the id of a module that owns it. One file can occur several times, with
  // different owners or with the same one, and the whole list is compared, so repeats and order
  // count.
  std::vector<IdPair> owners;
};

TEST(DotnetReader, OwnersOfCompiledFiles) {
  const auto compile = [](std::string_view include) {
    return "    <Compile Include=\"" + std::string(include) + "\" />\n";
  };
  const std::string app = "dotnet:src/App#App.csproj";
  const Files shared{{"src/Shared/A.cs", ""}, {"src/Shared/deep/B.cs", ""}, {"src/Shared/C.txt", ""}};
  // Takes its list by value and appends the shared files to that copy, so a case names only what
  // is its own and the shared list stays the same for the next one.
  const auto with = [&](Files files) {
    files.insert(files.end(), shared.begin(), shared.end());
    return files;
  };
  // Conditions on items are judged after the targets file and more leniently than those on
  // property groups. Late, set in Directory.Build.targets, lets the item in, though it comes too
  // late for a property group of the project. Exists is passed over and the comparison beside it
  // decides: with net8.0 set, the test for 'NET8.0' keeps A.cs and the one for 'net6.0' drops
  // B.cs. A side that can't be expanded, such as $(X.Y), keeps the item.
  const OwnerCase cases[] = {
      {"recursive outside the folder",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/**/*.cs")))}}),
       {{"src/Shared/A.cs", app}, {"src/Shared/deep/B.cs", app}}},
      {"flat outside the folder", with({{"src/App/App.csproj", csproj(items(compile("..\\Shared\\*.cs")))}}),
       {{"src/Shared/A.cs", app}}},
      {"inside the folder adds nothing",
       with({{"src/App/App.csproj", csproj(items(compile("**/*.cs")))}, {"src/App/X.cs", ""}}), {}},
      {"forms not read",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/**/A.cs") + compile("../Shared/**/*.g.*.cs") +
                                                  compile("../Shared/*/B.cs") + compile("../Shared/**")))}}),
       {}},
      {"explicit paths anywhere, twice when named twice",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/A.cs;../Shared/A.cs") + compile("Own.cs") +
                                                  compile("../Missing.cs")))},
             {"src/App/Own.cs", ""}}),
       {{"src/Shared/A.cs", app}, {"src/Shared/A.cs", app}, {"src/App/Own.cs", app}}},
      {"a project at the top takes no pattern",
       with({{"Top.csproj", csproj(items(compile("src/Shared/*.cs") + compile("src/Shared/A.cs")))}}),
       {{"src/Shared/A.cs", "dotnet:.#Top.csproj"}}},
      {"a pattern at the top from Directory.Build.props",
       {{"Directory.Build.props", "<Project>" + items(compile("$(MSBuildThisFileDirectory)**/*.cs")) + "</Project>"},
        {"src/App/App.csproj", csproj("")},
        {"src/App/X.cs", ""},
        {"Y.cs", ""}},
       {{"Y.cs", app}, {"src/App/X.cs", app}}},
      {"this file's folder from Directory.Build.props",
       {{"src/Directory.Build.props", "<Project>" + items(compile("$(MSBuildThisFileDirectory)../Common/Util.cs")) +
                                          "</Project>"},
        {"src/App/App.csproj", csproj("")},
        {"Common/Util.cs", ""}},
       {{"Common/Util.cs", app}}},
      {"== with nothing set skips the item",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/A.cs"), "'$(Configuration)' == 'Release'"))}}),
       {}},
      {"!= with nothing set keeps the item",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/A.cs"), "'$(Configuration)' != 'Release'"))}}),
       {{"src/Shared/A.cs", app}}},
      {"Exists is passed over, the comparison decides",
       with({{"src/App/App.csproj",
              csproj(group("<TargetFramework>net8.0</TargetFramework>") +
                     items("    <Compile Include=\"../Shared/A.cs\" Condition=\"'$(TargetFramework)' == 'NET8.0' AND "
                           "Exists('x')\" />\n" +
                           std::string("    <Compile Include=\"../Shared/deep/B.cs\" Condition=\"'$(TargetFramework)' "
                                       "== 'net6.0' and Exists('x')\" />\n")))}}),
       {{"src/Shared/A.cs", app}}},
      {"conditions expanded after the targets",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/A.cs"), "'$(Late)' == 'yes'"))},
             {"Directory.Build.targets", "<Project>" + group("<Late>yes</Late>") + "</Project>"}}),
       {{"src/Shared/A.cs", app}}},
      {"a side left unexpanded never fails",
       with({{"src/App/App.csproj", csproj(items(compile("../Shared/A.cs"), "'$(X.Y)' == 'no'"))}}),
       {{"src/Shared/A.cs", app}}},
      {"a file in another project's folder",
       {{"src/App/App.csproj", csproj(items(compile("../Lib/L.cs")))},
        {"src/Lib/Lib.csproj", csproj("")},
        {"src/Lib/Lib2.csproj", csproj("")},
        {"src/Lib/L.cs", ""}},
       {{"src/Lib/L.cs", "dotnet:src/Lib#Lib2.csproj"}, {"src/Lib/L.cs", app}}},
      {"the innermost of nested project folders, else the top's",
       {{"src/App/App.csproj", csproj(items(compile("../Lib/deep/L.cs;../Other/O.cs")))},
        {"Top.csproj", csproj("")},
        {"src/Lib/Lib.csproj", csproj("")},
        {"src/Lib/deep/L.cs", ""},
        {"src/Other/O.cs", ""}},
       {{"src/Lib/deep/L.cs", "dotnet:src/Lib#Lib.csproj"},
        {"src/Lib/deep/L.cs", app},
        {"src/Other/O.cs", "dotnet:.#Top.csproj"},
        {"src/Other/O.cs", app}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(project_of(c.files)).owners, c.owners) << c.name;
}

// A file with a document type gives no module at all, so its entity never gets to name an
// assembly. B is there to show that the refusal is limited to the file concerned.
TEST(DotnetReader, RefusesDocumentTypes) {
  const std::string external =
      "<!DOCTYPE Project [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
      "<Project><PropertyGroup><AssemblyName>&xxe;</AssemblyName></PropertyGroup></Project>";
  // The second text moves the document type away from the start of the file, so a check of the
  // first bytes alone would miss it.
  const std::pair<const char*, std::string> cases[] = {
      {"external entity", external},
      {"after a byte-order mark and a comment", "\xEF\xBB\xBF<!-- c -->" + external},
  };
  for (const auto& [name, text] : cases) {
    const auto found = read(project_of({{"X/X.csproj", text}, {"B/B.csproj", csproj("")}}));
    EXPECT_EQ(ids(found), (std::vector<std::string>{"dotnet:B#B.csproj"})) << name;
  }
}

// Each text becomes Bad.csproj in turn, with the healthy Ok project beside it. The cases cover
// broken encodings and structure as well as sizes that would cost too much time or stack if depth,
// repetition or length were followed naively.
TEST(DotnetReader, BadInputGivesAnAnswerInBoundedTime) {
  std::string deep;
  // The elements are never closed, so each one lies inside the one before; a walk that recursed
  // once per level would need 100,000 frames.
  for (int i = 0; i < 100000; ++i) deep += "<ItemGroup>";
  std::string self_imports = "<Project>";
  // The name has to be the one given to expect_withstands below, or the file would no longer
  // import itself.
  for (int i = 0; i < 2000; ++i) self_imports += "<Import Project=\"Bad.csproj\" />";
  self_imports += "</Project>";
  std::string references;
  // Eight characters repeated 131,072 times make 1 MiB holding 262,144 references. The text
  // becomes the value of X itself, which is still unset at that point, so each reference stands
  // for nothing.
  for (int i = 0; i < 1 << 17; ++i) references += "$(X)$(X)";
  // The texts with NUL bytes state their length of 20, since a string made from the bare literal
  // would end at the first NUL. The binary literal is split after \x7f because the E that follows
  // would be read as another hexadecimal digit.
  expect_withstands(
      read, "Bad.csproj",
      {
          {"invalid UTF-8", csproj(group("<AssemblyName>\xC3\x28\xFF</AssemblyName>"))},
          {"NUL bytes", std::string("<Project>\0</Project>", 20)},
          {"byte-order mark and CRLF", "\xEF\xBB\xBF<Project>\r\n<ItemGroup>\r\n</ItemGroup>\r\n</Project>\r\n"},
          {"empty", ""},
          {"16 MiB on one line", csproj(group("<X>" + std::string(16u << 20, 'x') + "</X>"))},
          {"1 MiB of references", csproj(group("<X>" + references + "</X>"))},
          {"unbalanced", "<Project><ItemGroup>"},
          {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20)},
          {"nested 100,000 deep", "<Project>" + deep},
          {"imports itself", self_imports},
      },
      {{"Ok/Ok.csproj", csproj("")}}, "dotnet:Ok#Ok.csproj");
}

// From the folder A, "../../" climbs one level above the top of the tree; the other paths are
// absolute or start with a drive letter. None of them may bring in a property, an owner or a
// module.
TEST(DotnetReader, ReadsOnlyTheProjectsOwnFiles) {
  const auto guarded = read_guarded(
      read,
      {{"A/A.csproj", csproj("<Import Project=\"../../outside.props\" /><Import Project=\"/etc/x.props\" />" +
                             items("    <Compile Include=\"../../outside.cs;/etc/passwd;C:\\x.cs\" />\n" +
                                   reference("../../Out/Out.csproj")))}},
      csproj(group("<OutputType>Exe</OutputType>")));
  EXPECT_EQ(ids(guarded.found), (std::vector<std::string>{"dotnet:A#A.csproj"}));
  // The text given as the last argument sets OutputType to Exe. Had it come in through one of the
  // imports, A would be an app, so the kind library shows that it did not.
  EXPECT_EQ(guarded.found.modules[0].kind, Kind::library);
  EXPECT_TRUE(guarded.found.owners.empty());
}

// Running out of budget loses no modules: all twenty are listed, and those not walked whole are
// named as unsure. Nine walks take 909 steps and the tenth would end at 1010, past the 1000
// allowed.
TEST(DotnetReader, AWalkPastTheBudgetLeavesItsProjectsUnsure) {
  // Each project walks the props file's group of 99 properties and its own
  // empty file: 101 steps, so a budget of 1000 reads nine of them whole.
  std::string properties;
  for (int i = 0; i < 99; ++i) properties += "<P" + std::to_string(i) + ">x</P" + std::to_string(i) + ">";
  Files files{{"Directory.Build.props", "<Project>" + group(properties) + "</Project>"}};
  std::vector<std::string> all;
  // Starting at 10 gives all names two digits, so their order as text is their order as numbers
  // and the first nine are P10 to P18.
  for (int i = 10; i < 30; ++i) {
    const auto name = "P" + std::to_string(i);
    files.emplace_back(name + "/" + name + ".csproj", "<Project><PropertyGroup/></Project>");
    all.push_back("dotnet:" + name + "#" + name + ".csproj");
  }
  const auto project = project_of(files);
  const auto cut = read_within(project, 1000);
  EXPECT_EQ(ids(cut), all);
  EXPECT_EQ(cut.unsure_modules, std::vector<std::string>(all.begin() + 9, all.end()));
  // The same files read without the small budget leave nothing unsure, so the cut above comes from
  // the budget and not from the files.
  EXPECT_TRUE(read(project).unsure_modules.empty());
}

// Values that grow too large make the project unsure but don't end its reading. OutputType stands
// after them and must still give an app. B shows that what A used up isn't charged to the next
// project.
TEST(DotnetReader, PropertiesPastTheirLimitsLeaveTheirProjectUnsure) {
  // Starts with 8 bytes, and each further line sets A to twice its old value, so n lines would
  // give 8 * 2^n bytes: 64 KiB for 13, 512 KiB for 16, 8 MiB for 20, 1 GiB for 27 and 8 TiB for
  // 40. The last two could hardly be built in full, so the growth has to be stopped on the way.
  const auto doubling = [](int times) {
    std::string text = "<A>xxxxxxxx</A>";
    for (int time = 0; time < times; ++time) text += "<A>$(A)$(A)</A>";
    return text;
  };
  std::string many_copies;
  // Ten properties that each copy A; none is longer than A itself, but with A at 512 KiB the
  // copies come to 5 MiB together.
  for (int copy = 0; copy < 10; ++copy) many_copies += "<B" + std::to_string(copy) + ">$(A)</B" + std::to_string(copy) + ">";
  // One property that names A a hundred times, so a 64 KiB value would grow to 6.25 MiB within a
  // single expansion.
  const std::string references = "<B>" + [] {
    std::string text;
    for (int reference = 0; reference < 100; ++reference) text += "$(A)";
    return text;
  }() + "</B>";
  struct Case {
    const char* name;
    std::string properties;
  };
  const Case cases[] = {
      {"a value doubled 20 times", doubling(20)},
      {"a value doubled 27 times", doubling(27)},
      {"a value doubled 40 times", doubling(40)},
      {"ten copies of half a megabyte", doubling(16) + many_copies},
      {"a hundred references to 64 KiB", doubling(13) + references},
  };
  for (const auto& c : cases) {
    const auto found = read(project_of({{"A/A.csproj", csproj(group(c.properties + "<OutputType>Exe</OutputType>"))},
                                        {"B/B.csproj", csproj(group("<OutputType>Exe</OutputType>"))}}));
    EXPECT_EQ(kinds(found), (std::vector<std::pair<std::string, Kind>>{{"dotnet:A#A.csproj", Kind::app},
                                                                       {"dotnet:B#B.csproj", Kind::app}}))
        << c.name;
    EXPECT_EQ(found.unsure_modules, (std::vector<std::string>{"dotnet:A#A.csproj"})) << c.name;
  }
}

// The eight projects are made to have different answers, so that one reading picking up another's
// state would show: A refers to B for odd numbers and to C for even ones, and its output type
// applies for number 3 alone.
TEST(DotnetReader, ConcurrentReadingsKeepTheirOwnAnswers) {
  std::vector<project::Project> commits;
  for (int i = 0; i < 8; ++i) {
    commits.push_back(project_of({
        {"Directory.Build.props", "<Project>" + group("<V>" + std::to_string(i) + "</V>") + "</Project>"},
        {"A/A.csproj", csproj(items(reference(i % 2 ? "../B/B.csproj" : "../C/C.csproj")) +
                              group("<OutputType>Exe</OutputType>", "'$(V)' == '3'"))},
        {"B/B.csproj", csproj("")},
        {"C/C.csproj", csproj("")},
    }));
  }
  expect_concurrent_answers(read, commits);
}

}  // namespace
}  // namespace qv_arch::readers::dotnet
