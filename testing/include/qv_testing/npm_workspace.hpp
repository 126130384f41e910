#pragma once
// An npm workspace of two real published packages (rxjs and three, from the
// corpora's node_modules) and small ones of our own: three that depend on
// them (a dependency, a devDependency and a peer), and two that depend on each
// other, scene-core on scene-kit by its manifest and scene-kit on scene-core
// only by its code.

#include <filesystem>
#include <fstream>
#include <string>

namespace qv_testing::npm_workspace {

// A root manifest that only names the workspace's members: it has no entry,
// so it is no package of its own.
inline constexpr const char* kPrivateRoot = R"({"name": "scenes", "private": true, "workspaces": ["packages/*"]})";

// The workspace under `top`: rxjs and three copied whole, the packages of our
// own, and the links to each that `npm install` would make (installing
// needs the registry, and npm's query lists only linked workspaces).
inline void make(const std::filesystem::path& top, const std::filesystem::path& corpora,
                 const std::string& root_manifest) {
  namespace fs = std::filesystem;
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  fs::create_directories(top / "packages");
  for (const char* name : {"rxjs", "three"}) {
    fs::copy(corpora / "node_modules" / name, top / "packages" / name, fs::copy_options::recursive);
  }
  write(top / "package.json", root_manifest);
  write(top / "packages/stream/package.json",
        R"({"name": "stream", "version": "1.0.0", "main": "./index.js", "dependencies": {"rxjs": "7.8.2"}})");
  write(top / "packages/scene-tests/package.json",
        R"({"name": "scene-tests", "version": "1.0.0", "devDependencies": {"three": "0.187.0"}})");
  write(top / "packages/scene-plugin/package.json",
        R"({"name": "scene-plugin", "version": "1.0.0", "peerDependencies": {"three": "*", "stream": "*"}})");
  write(top / "packages/scene-core/package.json",
        R"({"name": "scene-core", "version": "1.0.0", "type": "module", "main": "./index.js",)"
        R"( "dependencies": {"scene-kit": "1.0.0"}})");
  write(top / "packages/scene-core/index.js",
        "import { Node } from \"scene-kit\";\n\n"
        "export class Scene {\n  constructor() {\n    this.root = new Node(this);\n  }\n}\n");
  write(top / "packages/scene-kit/package.json",
        R"({"name": "scene-kit", "version": "1.0.0", "type": "module", "main": "./index.js"})");
  write(top / "packages/scene-kit/index.js",
        "import { Scene } from \"scene-core\";\n\n"
        "export class Node {\n  constructor(scene) {\n    this.scene = scene ?? new Scene();\n  }\n}\n");
  fs::create_directories(top / "node_modules");
  for (const char* name : {"rxjs", "three", "stream", "scene-tests", "scene-plugin", "scene-core", "scene-kit"}) {
    fs::create_directory_symlink(fs::path("../packages") / name, top / "node_modules" / name);
  }
}

}  // namespace qv_testing::npm_workspace
