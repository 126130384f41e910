// The title a stream without one takes from its first prompt.

const LONGEST = 60;
const KEEP_BEFORE_BLANK = 30;

export function titleFrom(text: string): string {
  const line = text.split("\n").map((piece) => piece.trim()).find((piece) => piece !== "");
  if (line === undefined) return "Untitled";
  const chars = [...line];
  if (chars.length <= LONGEST) return line;
  let cut = chars.slice(0, LONGEST).join("");
  const blank = cut.lastIndexOf(" ");
  // A cut at a word only when it keeps enough of the line to still name it.
  if (blank > KEEP_BEFORE_BLANK) cut = cut.slice(0, blank);
  return cut + "…";
}
