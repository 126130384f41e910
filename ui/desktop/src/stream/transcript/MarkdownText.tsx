// The agent's and the author's texts as GitHub-flavoured markdown. Rendering is
// the costly part of a long transcript, so each text is rendered once and kept.

import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import { isValidElement, memo, type ComponentProps, type ReactElement, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

const languages = Object.entries({ bash, cpp, css, diff, go, javascript, json, python, rust, typescript, xml, yaml });
for (const [name, language] of languages) hljs.registerLanguage(name, language);

// A language's grammar is compiled when first used; compiled one at a time while
// the page is idle, the first code blocks of an opened stream do not wait for it.
if (typeof requestIdleCallback !== "undefined") {
  const compileFrom = (at: number) => {
    if (at >= languages.length) return;
    hljs.highlight("", { language: languages[at][0], ignoreIllegals: true });
    requestIdleCallback(() => compileFrom(at + 1));
  };
  requestIdleCallback(() => compileFrom(0));
}

// Links show where they lead but go nowhere: the page is no browser.
function InertLink({ href, children }: ComponentProps<"a">) {
  return (
    <a href={href} title={href} onClick={(event) => event.preventDefault()}>
      {children}
    </a>
  );
}

const textOfNode = (node: ReactNode): string =>
  typeof node === "string" ? node : Array.isArray(node) ? node.map(textOfNode).join("") : "";

function CodeBlock({ children }: ComponentProps<"pre">) {
  const code = isValidElement<{ className?: string; children?: ReactNode }>(children) ? children.props : null;
  const source = code ? textOfNode(code.children) : textOfNode(children);
  const language = /language-([\w+#-]+)/.exec(code?.className ?? "")?.[1];
  if (language && hljs.getLanguage(language)) {
    const html = hljs.highlight(source.replace(/\n$/, ""), { language, ignoreIllegals: true }).value;
    return (
      <pre>
        <code className={`hljs language-${language}`} dangerouslySetInnerHTML={{ __html: html }} />
      </pre>
    );
  }
  return (
    <pre>
      <code className={code?.className}>{source.replace(/\n$/, "")}</code>
    </pre>
  );
}

const components: Components = { a: InertLink, pre: CodeBlock };
const plugins = [remarkGfm];

const LIMIT = 3000;
const rendered = new Map<string, ReactElement>();

// Least recently shown texts leave first: a hit moves to the newest place.
export function markdownOf(text: string): ReactElement {
  const hit = rendered.get(text);
  if (hit) {
    rendered.delete(text);
    rendered.set(text, hit);
    return hit;
  }
  const made = Markdown({ children: text, remarkPlugins: plugins, components });
  rendered.set(text, made);
  if (rendered.size > LIMIT) rendered.delete(rendered.keys().next().value!);
  return made;
}

export const cachedMarkdownCount = () => rendered.size;

// Live text changes with every piece the agent sends, so it stays out of the cache.
export const MarkdownText = memo(function MarkdownText({ text, className, live = false }: { text: string | null | undefined; className?: string; live?: boolean }) {
  const body = live ? Markdown({ children: text ?? "", remarkPlugins: plugins, components }) : markdownOf(text ?? "");
  return <div className={className ? `markdown ${className}` : "markdown"}>{body}</div>;
});
