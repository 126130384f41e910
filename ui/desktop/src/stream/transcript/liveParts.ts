// The agent's text while it is written, cut into parts as it grows: a part once
// finished keeps its text, so its rendering is kept, and each new piece only
// renders the part still open. A part ends after a blank line outside a code
// fence; one that grows past the limit without one is cut at a line's end or a
// blank, a code fence cut so being closed at the cut and opened again after it.

export const LIVE_PART_MOST = 2000;
const SEAM = 64;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export class LiveParts {
  private parts: string[] = [];
  // The source the finished parts cover.
  private done = "";
  // The fence open where the finished parts end, and the text the next part starts with for it.
  private fence: string | null = null;
  private carried = "";
  private last: { text: string; parts: string[] } | null = null;

  constructor(private readonly most = LIVE_PART_MOST) {}

  take(text: string): string[] {
    if (this.last?.text === text) return this.last.parts;
    // Live text only grows; any other change starts over. Only the end of what the
    // finished parts cover is compared, so that a piece costs what it adds.
    const seam = this.done.slice(-SEAM);
    if (text.length < this.done.length || !text.endsWith(seam, this.done.length)) {
      this.parts = [];
      this.done = "";
      this.fence = null;
      this.carried = "";
    }
    let at = this.done.length;
    let start = at;
    let fence = this.fence;
    const settle = (end: number, cut: boolean) => {
      let part = this.carried + text.slice(start, end);
      this.carried = "";
      if (cut && fence !== null) {
        const marker = FENCE.exec(fence)![1];
        part += (part.endsWith("\n") ? "" : "\n") + marker + "\n";
        this.carried = fence + "\n";
      }
      this.parts.push(part);
      this.fence = fence;
      start = end;
    };
    for (let end = text.indexOf("\n", at); end >= 0; end = text.indexOf("\n", at)) {
      const line = text.slice(at, end);
      at = end + 1;
      const opener = FENCE.exec(line);
      if (fence !== null) {
        const marker = FENCE.exec(fence)![1];
        if (opener && opener[1][0] === marker[0] && opener[1].length >= marker.length && line.trim() === opener[1]) fence = null;
      } else if (opener) {
        fence = line;
      } else if (line.trim() === "") {
        settle(at, false);
        continue;
      }
      if (at - start > this.most) settle(at, true);
    }
    // A long last line without its end yet is cut at a blank, or at the limit;
    // the whole lines before it go first, so every cut knows its fence.
    if (text.length - start > this.most && at > start) settle(at, true);
    while (text.length - start > this.most) {
      const blank = text.lastIndexOf(" ", start + this.most - 1);
      let end = blank >= start ? blank + 1 : start + this.most;
      // Never between the two halves of a character outside the basic plane.
      if (end < text.length && end - 1 > start && /[\uD800-\uDBFF]/.test(text[end - 1])) end -= 1;
      settle(end, true);
    }
    if (start > this.done.length) this.done = text.slice(0, start);
    const parts = [...this.parts, this.carried + text.slice(start)];
    this.last = { text, parts };
    return parts;
  }
}
