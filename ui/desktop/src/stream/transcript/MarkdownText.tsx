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

// A finished part of live text is rendered once.
const LivePart = memo(function LivePart({ text, render }: { text: string; render: Renderer["renderMarkdown"] }) {
  return render(text);
});

// Live text changes with every piece the agent sends, so it stays out of the cache;
// it is rendered in parts, so that a piece renders only the part it grew.
export const MarkdownText = memo(function MarkdownText({ text, className, live = false }: { text: string | null | undefined; className?: string; live?: boolean }) {
  const [, setLoaded] = useState(renderer !== null);
  const parts = useRef<LiveParts | null>(null);
  const source = text ?? "";
  let body: ReactElement | null;
  if (!live) {
    body = cachedMarkdown(source);
  } else if (renderer) {
    parts.current ??= new LiveParts();
    const render = renderer.renderMarkdown;
    body = (
      <>
        {parts.current.take(source).map((part, at) => (
          <LivePart key={at} text={part} render={render} />
        ))}
      </>
    );
  } else {
    body = null;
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
