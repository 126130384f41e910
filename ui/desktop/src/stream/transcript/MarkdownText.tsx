// The agent's and the author's texts as GitHub-flavoured markdown. Rendering is
// the costly part of a long transcript, so each text is rendered once and kept.
// The renderer is loaded after the page has started; until it is in, a text
// shows as it was written.

import { memo, startTransition, useEffect, useRef, useState, type ReactElement } from "react";

import { LiveParts } from "./liveParts";

type Renderer = typeof import("./markdownRender");

let renderer: Renderer | null = null;
const waiting = new Set<() => void>();
let loading: Promise<Renderer> | null = null;

const idle = (run: () => void) => (typeof requestIdleCallback !== "undefined" ? requestIdleCallback(run) : setTimeout(run, 0));

// Resolves once texts render as markdown; a load that failed is tried again by the next text shown.
export function markdownReady(): Promise<void> {
  loading ??= import("./markdownRender").then((loaded) => {
    renderer = loaded;
    // Texts shown meanwhile are drawn again, a few at a time, as the page has room.
    startTransition(() => {
      for (const redraw of waiting) redraw();
    });
    waiting.clear();
    const warm = (at: number) => {
      if (at >= loaded.warmUps.length) return;
      loaded.warmUps[at]();
      idle(() => warm(at + 1));
    };
    idle(() => warm(0));
    return loaded;
  });
  loading.catch(() => (loading = null));
  return loading.then(() => undefined);
}

// Asked for at once: it is read and run apart from the page's own script, and is
// mostly in before the first stream opens.
if (typeof window !== "undefined") markdownReady().catch(() => undefined);

const LIMIT = 3000;
const rendered = new Map<string, ReactElement>();

// Least recently shown texts leave first: a hit moves to the newest place.
// Null while the renderer is not in yet.
function cachedMarkdown(text: string): ReactElement | null {
  const hit = rendered.get(text);
  if (hit) {
    rendered.delete(text);
    rendered.set(text, hit);
    return hit;
  }
  if (!renderer) return null;
  const made = renderer.renderMarkdown(text);
  rendered.set(text, made);
  if (rendered.size > LIMIT) rendered.delete(rendered.keys().next().value!);
  return made;
}

const plainText = (text: string): ReactElement => <p className="plain-text">{text}</p>;

export function markdownOf(text: string): ReactElement {
  return cachedMarkdown(text) ?? plainText(text);
}

export const cachedMarkdownCount = () => rendered.size;

// Longer than this, a recorded text is rendered in parts as live text is: one
// markdown pass over a text of megabytes holds the page for seconds, and the
// parts of an answer the page saw written are mostly rendered already.
export const LONG_TEXT = 50_000;

// A finished part: rendered once, and kept with the other texts, so that the
// answer recorded finds the parts its live text was drawn in.
const KeptPart = memo(function KeptPart({ text }: { text: string }) {
  return cachedMarkdown(text) ?? plainText(text);
});

// The part still being written changes with every piece, so it stays out of the cache.
const OpenPart = memo(function OpenPart({ text, render }: { text: string; render: Renderer["renderMarkdown"] }) {
  return render(text);
});

function inParts(parts: readonly string[], render: Renderer["renderMarkdown"] | null): ReactElement {
  return (
    <>
      {parts.map((part, at) =>
        render && at === parts.length - 1 ? <OpenPart key={at} text={part} render={render} /> : <KeptPart key={at} text={part} />,
      )}
    </>
  );
}

// Live text changes with every piece the agent sends; it is rendered in parts,
// so that a piece renders only the part it grew.
export const MarkdownText = memo(function MarkdownText({ text, className, live = false }: { text: string | null | undefined; className?: string; live?: boolean }) {
  const [, setLoaded] = useState(renderer !== null);
  const parts = useRef<LiveParts | null>(null);
  const source = text ?? "";
  let body: ReactElement | null;
  if (!renderer) {
    body = null;
  } else if (live) {
    parts.current ??= new LiveParts();
    body = inParts(parts.current.take(source), renderer.renderMarkdown);
  } else if (source.length > LONG_TEXT) {
    parts.current ??= new LiveParts();
    body = inParts(parts.current.take(source), null);
  } else {
    body = cachedMarkdown(source);
  }
  const shownPlain = body === null;
  useEffect(() => {
    if (!shownPlain) return;
    const redraw = () => setLoaded(true);
    // Loaded between this draw and now: nothing would call again.
    if (renderer) return startTransition(redraw);
    waiting.add(redraw);
    markdownReady().catch(() => undefined);
    return () => void waiting.delete(redraw);
  }, [shownPlain]);
  return <div className={className ? `markdown ${className}` : "markdown"}>{body ?? plainText(source)}</div>;
});
