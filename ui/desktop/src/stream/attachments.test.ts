import { afterEach, describe, expect, it, vi } from "vitest";

import { readAttachment, readAttachments, sizeText } from "./attachments";

afterEach(() => vi.restoreAllMocks());

describe("readAttachment", () => {
  it("takes the bytes after the data URL's comma, and no type as null", async () => {
    expect(await readAttachment(new File(["hi there"], "a.txt", { type: "text/plain" }))).toEqual({
      name: "a.txt",
      mime: "text/plain",
      data: btoa("hi there"),
      size: 8,
    });
    expect((await readAttachment(new File([new Uint8Array([1, 2])], "blob"))).mime).toBeNull();
  });

  it("reads all files in order, or none when one cannot be read", async () => {
    const files = [new File(["1"], "one.txt"), new File(["22"], "two.txt")];
    expect((await readAttachments(files)).map((a) => a.name)).toEqual(["one.txt", "two.txt"]);
    const read = FileReader.prototype.readAsDataURL;
    const readers: FileReader[] = [];
    vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (this: FileReader, file: Blob) {
      if ((file as File).name === "two.txt") this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>);
      else {
        readers.push(this);
        read.call(this, file);
      }
    });
    await expect(readAttachments(files)).rejects.toThrow("two.txt could not be read");
    // The failure is told only once the other reads are over, so none outlives the call.
    expect(readers.map((reader) => reader.readyState)).toEqual([FileReader.DONE]);
  });
});

describe("sizeText", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [5.25 * 1048576, "5.3 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
