import { describe, expect, it } from "vitest";

import { languageFor } from "./colour";

describe("the colouring language of a file", () => {
  it.each([
    ["CMakeLists.txt", "cmake"],
    ["cmake/tools.cmake", "cmake"],
    ["docker/Dockerfile", "dockerfile"],
    ["Makefile", "makefile"],
    ["Cargo.lock", "ini"],
    ["src/main.RS", "rust"],
    ["a/b.hpp", "cpp"],
    ["x.c", "c"],
    ["ui/App.tsx", "typescript"],
    ["config.toml", "ini"],
    ["app.pro", "makefile"],
    ["icon.svg", "xml"],
    ["notes.txt", null],
    ["LICENSE", null],
  ])("%s is coloured as %s", (path, language) => {
    expect(languageFor(path)).toBe(language);
  });
});
