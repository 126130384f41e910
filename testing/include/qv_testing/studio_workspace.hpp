#pragma once
// A small project of four parts, each with the build files its own tools
// read, and the code that links across files inside each part:
//
//   cpp/     CMake: the library geometry, the library units, the app viewer
//            (linking geometry); Viewer's method calls a geometry function
//            through its header.
//   maven/   Maven: the Java modules shapes (the interface Shape) and measures.
//   gradle/  Gradle: the Kotlin module drawing, whose Circle implements Shape.
//   dotnet/  a solution of Studio.Core (the partial class Cart, in two files)
//            and Studio.App (referencing Studio.Core).
//   go/      a Go module of the packages geo (Rect's method Area in another
//            file than Rect) and report.
//
// It also holds the files of a stream's turns: each adds, in one language, a
// use of a module that its build files do not declare, and two turns then
// take two of those uses away again.

#include <map>
#include <string>
#include <vector>

namespace qv_testing::studio_workspace {

inline std::string module_pom(const std::string& artifact) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
         "  <modelVersion>4.0.0</modelVersion>\n  <parent>\n    <groupId>org.example.studio</groupId>\n"
         "    <artifactId>studio-parent</artifactId>\n    <version>1.0</version>\n  </parent>\n  <artifactId>" +
         artifact + "</artifactId>\n</project>\n";
}

inline std::string project_file(const std::string& output, const std::string& items) {
  return "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n" + output +
         "    <TargetFramework>net8.0</TargetFramework>\n  </PropertyGroup>\n" + items + "</Project>\n";
}

inline const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> all{
      // C++, built with CMake.
      {"cpp/CMakeLists.txt",
       "cmake_minimum_required(VERSION 3.16)\nproject(studio CXX)\n\nadd_subdirectory(geometry)\n"
       "add_subdirectory(units)\nadd_subdirectory(viewer)\n"},
      {"cpp/geometry/CMakeLists.txt",
       "add_library(geometry src/area.cpp)\ntarget_include_directories(geometry PUBLIC include)\n"},
      {"cpp/geometry/include/geometry/area.h",
       "#pragma once\n\nnamespace geometry {\n\ndouble rectangle_area(double width, double height);\n\n"
       "}  // namespace geometry\n"},
      {"cpp/geometry/src/area.cpp",
       "#include \"geometry/area.h\"\n\nnamespace geometry {\n\n"
       "double rectangle_area(double width, double height) { return width * height; }\n\n}  // namespace geometry\n"},
      {"cpp/units/CMakeLists.txt", "add_library(units src/units.cpp)\ntarget_include_directories(units PUBLIC include)\n"},
      {"cpp/units/include/units/units.h",
       "#pragma once\n\nnamespace units {\n\ndouble to_millimetres(double inches);\n\n}  // namespace units\n"},
      {"cpp/units/src/units.cpp",
       "#include \"units/units.h\"\n\nnamespace units {\n\ndouble to_millimetres(double inches) { return inches * 25.4; }\n\n"
       "}  // namespace units\n"},
      {"cpp/viewer/CMakeLists.txt",
       "add_executable(viewer src/main.cpp src/viewer.cpp)\ntarget_link_libraries(viewer PRIVATE geometry)\n"},
      {"cpp/viewer/src/viewer.h",
       "#pragma once\n\nclass Viewer {\n public:\n  double shown_area(double width, double height) const;\n};\n"},
      // A helper of its own beside the header's class.
      {"cpp/viewer/src/viewer.cpp",
       "#include \"viewer.h\"\n\n#include \"geometry/area.h\"\n\n"
       "static double at_least_zero(double value) { return value < 0 ? 0 : value; }\n\n"
       "double Viewer::shown_area(double width, double height) const {\n"
       "  return geometry::rectangle_area(at_least_zero(width), at_least_zero(height));\n}\n"},
      {"cpp/viewer/src/main.cpp",
       "#include \"viewer.h\"\n\nint main() {\n  Viewer viewer;\n  return viewer.shown_area(2, 3) > 5 ? 0 : 1;\n}\n"},

      // Java, built with Maven.
      {"maven/pom.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
       "  <modelVersion>4.0.0</modelVersion>\n  <groupId>org.example.studio</groupId>\n"
       "  <artifactId>studio-parent</artifactId>\n  <version>1.0</version>\n  <packaging>pom</packaging>\n"
       "  <modules>\n    <module>shapes</module>\n    <module>measures</module>\n  </modules>\n</project>\n"},
      {"maven/shapes/pom.xml", module_pom("shapes")},
      {"maven/shapes/src/main/java/org/example/shapes/Shape.java",
       "package org.example.shapes;\n\npublic interface Shape {\n    double area();\n\n    String name();\n}\n"},
      {"maven/measures/pom.xml", module_pom("measures")},
      {"maven/measures/src/main/java/org/example/measures/Scale.java",
       "package org.example.measures;\n\npublic final class Scale {\n    private Scale() {}\n\n"
       "    public static double doubled(double value) {\n        return 2 * value;\n    }\n}\n"},

      // Kotlin, built with Gradle; it takes shapes from the Maven build by its coordinates.
      {"gradle/settings.gradle", "rootProject.name = 'studio-drawing'\ninclude 'drawing'\n"},
      {"gradle/drawing/build.gradle",
       "plugins {\n    id 'org.jetbrains.kotlin.jvm' version '1.9.24'\n}\n\nrepositories {\n    mavenLocal()\n"
       "    mavenCentral()\n}\n\ndependencies {\n    implementation 'org.example.studio:shapes:1.0'\n}\n"},
      {"gradle/drawing/src/main/kotlin/org/example/drawing/Circle.kt",
       "package org.example.drawing\n\nimport org.example.shapes.Shape\n\n"
       "class Circle(private val radius: Double) : Shape {\n    override fun area(): Double = Math.PI * radius * radius\n\n"
       "    override fun name(): String = \"circle\"\n}\n"},

      // C#, a solution of two projects.
      {"dotnet/Studio.sln",
       "Microsoft Visual Studio Solution File, Format Version 12.00\n"
       "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Studio.Core\", \"Studio.Core\\Studio.Core.csproj\", "
       "\"{11111111-1111-1111-1111-111111111111}\"\nEndProject\n"
       "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Studio.App\", \"Studio.App\\Studio.App.csproj\", "
       "\"{22222222-2222-2222-2222-222222222222}\"\nEndProject\n"},
      {"dotnet/Studio.Core/Studio.Core.csproj", project_file("", "")},
      {"dotnet/Studio.Core/Cart.cs",
       "using System.Collections.Generic;\n\nnamespace Studio.Core;\n\npublic partial class Cart\n{\n"
       "    private readonly List<decimal> prices = new();\n\n"
       "    public void Add(decimal price) => prices.Add(price);\n}\n"},
      {"dotnet/Studio.Core/Cart.Totals.cs",
       "namespace Studio.Core;\n\npublic partial class Cart\n{\n    public decimal Total()\n    {\n"
       "        decimal sum = 0;\n        foreach (var price in prices) sum += price;\n        return sum;\n    }\n}\n"},
      {"dotnet/Studio.App/Studio.App.csproj",
       project_file("    <OutputType>Exe</OutputType>\n",
                    "  <ItemGroup>\n    <ProjectReference Include=\"..\\Studio.Core\\Studio.Core.csproj\" />\n"
                    "  </ItemGroup>\n")},
      {"dotnet/Studio.App/Program.cs",
       "using Studio.Core;\n\nnamespace Studio.App;\n\npublic class Printer\n{\n"
       "    public string Line(Cart cart) => \"total \" + cart.Total();\n}\n\npublic static class Program\n{\n"
       "    public static void Main()\n    {\n        var cart = new Cart();\n        cart.Add(2.5m);\n"
       "        System.Console.WriteLine(new Printer().Line(cart));\n    }\n}\n"},

      // Go, one module of two packages.
      {"go/go.mod", "module example.org/studio\n\ngo 1.19\n"},
      {"go/geo/shape.go", "package geo\n\n// Rect is a rectangle of a width and a height.\ntype Rect struct {\n"
                          "\tWidth, Height float64\n}\n"},
      {"go/geo/area.go", "package geo\n\n// Area is the rectangle's area.\nfunc (r Rect) Area() float64 {\n"
                         "\treturn r.Width * r.Height\n}\n"},
      {"go/report/report.go",
       "package report\n\nimport \"fmt\"\n\n// Line says a value with its label.\n"
       "func Line(label string, value float64) string {\n\treturn fmt.Sprintf(\"%s: %.2f\", label, value)\n}\n"},
  };
  return all;
}

// One turn's file: a use of another module in one language, where it stands,
// and the modules it links.
struct Use {
  std::string language;
  std::string path;
  std::string text;
  // The line the judgement's place names: of the code that uses the other
  // module; for Go, where the import declares it, of the import.
  int line = 0;
  std::string from;
  std::string to;
};

// The uses the stream's turns add, one a turn, in this order. Typed into the
// message box, so indented with spaces: a tab would move the focus.
inline const std::vector<Use>& added_uses() {
  static const std::vector<Use> all{
      {"C++", "cpp/viewer/src/ruler.h",
       "#pragma once\n\n#include \"units/units.h\"\n\nclass Ruler {\n public:\n"
       "  double millimetres(double inches) const { return units::to_millimetres(inches); }\n};\n",
       7, "cmake:cpp/viewer#viewer", "cmake:cpp/units#units"},
      {"Java", "maven/shapes/src/main/java/org/example/shapes/Sizes.java",
       "package org.example.shapes;\n\nimport org.example.measures.Scale;\n\npublic final class Sizes {\n"
       "    private Sizes() {}\n\n    public static double twice(Shape shape) {\n"
       "        return Scale.doubled(shape.area());\n    }\n}\n",
       9, "maven:maven/shapes", "maven:maven/measures"},
      {"Kotlin", "gradle/drawing/src/main/kotlin/org/example/drawing/Frame.kt",
       "package org.example.drawing\n\nimport org.example.measures.Scale\n\nclass Frame(private val shape: Circle) {\n"
       "    fun framedArea(): Double = Scale.doubled(shape.area())\n}\n",
       6, "gradle:gradle/drawing", "maven:maven/measures"},
      {"C#", "dotnet/Studio.Core/Receipt.cs",
       "using Studio.App;\n\nnamespace Studio.Core;\n\npublic class Receipt\n{\n"
       "    private readonly Printer printer = new();\n\n    public string Text(Cart cart) => printer.Line(cart);\n}\n",
       7, "dotnet:dotnet/Studio.Core#Studio.Core.csproj", "dotnet:dotnet/Studio.App#Studio.App.csproj"},
      {"Go", "go/geo/describe.go",
       "package geo\n\nimport \"example.org/studio/report\"\n\n// Describe says the rectangle's area.\n"
       "func (r Rect) Describe() string {\n    return report.Line(\"area\", r.Area())\n}\n",
       3, "go:go/geo", "go:go/report"},
  };
  return all;
}

// The texts that take the C# and the Java uses away again, one turn each, in path order.
inline std::map<std::string, std::string> removals() {
  return {
      {"maven/shapes/src/main/java/org/example/shapes/Sizes.java",
       "package org.example.shapes;\n\npublic final class Sizes {\n    private Sizes() {}\n\n"
       "    public static double twice(Shape shape) {\n        return 2 * shape.area();\n    }\n}\n"},
      {"dotnet/Studio.Core/Receipt.cs",
       "namespace Studio.Core;\n\npublic class Receipt\n{\n    public string Text(Cart cart) => \"total \" + cart.Total();\n}\n"},
  };
}

}  // namespace qv_testing::studio_workspace
