import { describe, expect, it } from "vitest";

import { hexRow, isImage, sizeText } from "./bytes";

describe("byte sizes and rows", () => {
  it.each([
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [1536, "1.5 KB"],
    [20480, "20 KB"],
    [20 * 1048576, "20.0 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    { offset: 0, bytes: [...Array(16).keys()].map((n) => n + 60), row: "00000000  3c 3d 3e 3f 40 41 42 43  44 45 46 47 48 49 4a 4b  <=>?@ABCDEFGHIJK" },
    { offset: 32, bytes: [0, 255, 65], row: "00000020  00 ff 41" + " ".repeat(42) + "··A" },
    { offset: 16, bytes: null, row: "00000010  " + Array(8).fill("··").join(" ") + "  " + Array(8).fill("··").join(" ") },
  ])("row at $offset", ({ offset, bytes, row }) => {
    expect(hexRow(offset, bytes)).toBe(row);
  });

  it.each([
    ["logo.PNG", true],
    ["icon.ico", true],
    ["draw.svg", false],
    ["data.bin", false],
  ])("%s is an image: %s", (path, image) => {
    expect(isImage(path as string)).toBe(image);
  });
});
