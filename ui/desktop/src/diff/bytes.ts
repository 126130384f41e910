// How the card writes sizes and rows of bytes.

export function sizeText(bytes: number): string {
  if (bytes === 1) return "1 byte";
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(bytes < 10240 ? 1 : 0)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

const hex2 = (byte: number) => byte.toString(16).padStart(2, "0");

// A piece of a row's text, marked when its byte differs from the other side's.
export interface RowPart {
  text: string;
  differs: boolean;
}

// One row of 16 bytes as pieces: offset, the bytes in hexadecimal (two blanks
// after the eighth), the characters; each byte's pair and character marked
// where `other`, the other side's row once it is read, holds another byte or none.
export function rowParts(offset: number, bytes: ArrayLike<number> | null, other: ArrayLike<number> | null = null): RowPart[] {
  const plain = (text: string): RowPart => ({ text, differs: false });
  const parts: RowPart[] = [plain(offset.toString(16).padStart(8, "0") + "  ")];
  const chars: RowPart[] = [];
  for (let at = 0; at < 16; at++) {
    if (at > 0) parts.push(plain(at === 8 ? "  " : " "));
    if (bytes === null) {
      parts.push(plain("··"));
      continue;
    }
    const byte = at < bytes.length ? bytes[at] : null;
    const differs = byte !== null && other !== null && (at >= other.length || other[at] !== byte);
    parts.push({ text: byte === null ? "  " : hex2(byte), differs });
    chars.push({ text: byte === null ? " " : byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : "·", differs });
  }
  parts.push(plain("  "), ...chars);
  // Blanks at the end are left out, as a missing byte leaves them.
  let end = parts.length;
  while (end > 0 && parts[end - 1].text.trimEnd() === "") end--;
  const kept = parts.slice(0, end);
  if (end > 0) kept[end - 1] = { ...kept[end - 1], text: kept[end - 1].text.trimEnd() };
  return kept;
}

// One row of 16 bytes as text.
export const hexRow = (offset: number, bytes: ArrayLike<number> | null): string =>
  rowParts(offset, bytes)
    .map((part) => part.text)
    .join("");

// The byte view's rows of 16 bytes, 18 pixels high, in a window of 24 that
// scrolls over at most 4,000,000 pixels: past that the scroll is mapped onto the rows.
export const BYTE_ROW_PX = 18;
export const BYTE_WINDOW_ROWS = 24;
export const BYTE_RANGE_PX = 4_000_000;

export const byteRange = (rows: number): number => Math.min(rows * BYTE_ROW_PX, BYTE_RANGE_PX);
export const byteMapped = (rows: number): boolean => rows * BYTE_ROW_PX > BYTE_RANGE_PX;
// The last row that can stand at the window's top.
const lastTop = (rows: number) => Math.max(0, rows - BYTE_WINDOW_ROWS);

// The first row shown at a scroll position, `farthest` being how far the window scrolls:
// its share of the way times the rows, so that the bottom shows the last row.
export function firstByteRow(scrollTop: number, farthest: number, rows: number): number {
  if (!byteMapped(rows)) return Math.min(lastTop(rows), Math.max(0, Math.floor(scrollTop / BYTE_ROW_PX)));
  if (farthest <= 0) return 0;
  return Math.min(lastTop(rows), Math.max(0, Math.round((scrollTop / farthest) * lastTop(rows))));
}

// Where the window scrolls to show `row` first.
export function byteScrollOf(row: number, farthest: number, rows: number): number {
  const first = Math.min(lastTop(rows), Math.max(0, row));
  if (!byteMapped(rows)) return first * BYTE_ROW_PX;
  return lastTop(rows) === 0 ? 0 : (first / lastTop(rows)) * farthest;
}

const extension = (path: string) => (path.split(".").pop() ?? "").toLowerCase();
const IMAGES = new Set(["png", "apng", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "ico"]);
export const isImage = (path: string) => IMAGES.has(extension(path));
// A drawing is a text file with a patch that can also be shown as a picture.
export const isDrawing = (path: string) => extension(path) === "svg";
