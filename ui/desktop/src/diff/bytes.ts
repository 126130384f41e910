// How the card writes sizes and rows of bytes.

export function sizeText(bytes: number): string {
  if (bytes === 1) return "1 byte";
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(bytes < 10240 ? 1 : 0)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

const hex2 = (byte: number) => byte.toString(16).padStart(2, "0");

// One row of 16 bytes: offset, the bytes in hexadecimal (two blanks after the eighth), the characters.
export function hexRow(offset: number, bytes: ArrayLike<number> | null): string {
  const cells: string[] = [];
  let chars = "";
  for (let at = 0; at < 16; at++) {
    if (bytes === null) {
      cells.push("··");
      continue;
    }
    const byte = at < bytes.length ? bytes[at] : null;
    cells.push(byte === null ? "  " : hex2(byte));
    chars += byte === null ? " " : byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : "·";
  }
  const hex = cells.slice(0, 8).join(" ") + "  " + cells.slice(8).join(" ");
  return `${offset.toString(16).padStart(8, "0")}  ${hex}  ${bytes === null ? "" : chars}`.trimEnd();
}

const extension = (path: string) => (path.split(".").pop() ?? "").toLowerCase();
const IMAGES = new Set(["png", "apng", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "ico"]);
export const isImage = (path: string) => IMAGES.has(extension(path));
// A drawing is a text file with a patch that can also be shown as a picture.
export const isDrawing = (path: string) => extension(path) === "svg";
