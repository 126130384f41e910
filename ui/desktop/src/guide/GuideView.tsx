// The user guide in place of the main area: its sections to jump to, and the
// text with its figures. Nothing in it navigates: the page is no browser.

import type { ComponentProps, ReactNode } from "react";
import Markdown, { type Components, type ExtraProps } from "react-markdown";
import remarkGfm from "remark-gfm";

import { assetOf, DRAWINGS, figureOf } from "./figures";
import text from "./guide.md?raw";
import { scrollToSection, sectionId, sectionsOf } from "./sectionId";

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  children?: HastNode[];
}

const textOf = (node: HastNode | undefined): string =>
  node?.type === "text" ? (node.value ?? "") : (node?.children ?? []).map(textOf).join("");

function Heading({ level, node, children }: { level: 2 | 3; node?: HastNode; children?: ReactNode }) {
  const Tag = level === 2 ? "h2" : "h3";
  return <Tag id={sectionId(textOf(node))}>{children}</Tag>;
}

// Only an address within the guide keeps an href, so that nothing else can be
// followed even by a way of clicking the page does not hear.
function GuideLink({ href = "", children }: ComponentProps<"a">) {
  const within = href.startsWith("#");
  return (
    <a
      href={within ? href : undefined}
      title={href}
      onClick={(event) => {
        event.preventDefault();
        if (within) scrollToSection(href.slice(1));
      }}
    >
      {children}
    </a>
  );
}

function GuideFigure({ src = "", alt = "" }: ComponentProps<"img">) {
  const drawing = DRAWINGS[src];
  const figure = figureOf(src);
  const asset = figure ? assetOf(src) : src;
  return (
    <figure className="guide-figure">
      {drawing !== undefined ? (
        // Our own drawing, never the guide's text: its colours are the page's.
        <div className="guide-drawing" dangerouslySetInnerHTML={{ __html: drawing }} />
      ) : asset !== null ? (
        <img src={asset} alt={alt} width={figure?.width} height={figure?.height} loading="lazy" />
      ) : (
        <div
          className="guide-placeholder"
          role="img"
          aria-label={alt}
          style={{ width: figure!.width, aspectRatio: `${figure!.width} / ${figure!.height}` }}
        >
          {figure!.subject}
        </div>
      )}
      {alt && <figcaption>{alt}</figcaption>}
    </figure>
  );
}

const onlyAnImage = (node: HastNode | undefined): boolean => {
  const kept = (node?.children ?? []).filter((child) => !(child.type === "text" && !child.value?.trim()));
  return kept.length === 1 && kept[0].tagName === "img";
};

function Paragraph({ node, children }: ComponentProps<"p"> & ExtraProps) {
  return onlyAnImage(node as HastNode) ? <>{children}</> : <p>{children}</p>;
}

const components: Components = {
  h1: () => null,
  h2: ({ node, children }) => <Heading level={2} node={node as HastNode} children={children} />,
  h3: ({ node, children }) => <Heading level={3} node={node as HastNode} children={children} />,
  a: GuideLink,
  img: GuideFigure,
  p: Paragraph,
};
const plugins = [remarkGfm];
// Addresses are only ever shown, or looked up among the figures, so they stay as written.
const asWritten = (url: string) => url;
const sections = sectionsOf(text);

// The guide's text as the view renders it.
export function GuideText({ text }: { text: string }) {
  return (
    <article className="markdown guide">
      <Markdown remarkPlugins={plugins} components={components} skipHtml urlTransform={asWritten}>
        {text}
      </Markdown>
    </article>
  );
}

export function GuideView() {
  return (
    <section className="guide-view" aria-label="User guide">
      <header className="guide-view-head">
        <div className="eyebrow">Help</div>
        <h2>User guide</h2>
        <nav className="guide-toc" aria-label="Sections">
          {sections.map((heading) => (
            <button key={heading} type="button" className="link small" onClick={() => scrollToSection(sectionId(heading))}>
              {heading}
            </button>
          ))}
        </nav>
      </header>
      <div className="guide-view-body">
        <GuideText text={text} />
      </div>
    </section>
  );
}
