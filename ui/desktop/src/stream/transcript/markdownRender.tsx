// The markdown renderer and its code highlighting: the largest part of the
// page's script, loaded apart from it so that the page starts without it.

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
import { isValidElement, type ComponentProps, type ReactElement, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

// A grammar is made when it is registered. Registered one at a time while the page
// is idle, they do not hold up the renderer's loading; a code block that comes
// first registers the rest at once.
const languages = Object.entries({ bash, cpp, css, diff, go, javascript, json, python, rust, typescript, xml, yaml });
let registered = 0;
const registerUpTo = (count: number) => {
  for (; registered < count; registered++) hljs.registerLanguage(...languages[registered]);
};
const languageOf = (name: string) => {
  if (!hljs.getLanguage(name)) registerUpTo(languages.length);
  return hljs.getLanguage(name);
};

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
  if (language && languageOf(language)) {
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

export function renderMarkdown(text: string): ReactElement {
  return Markdown({ children: text, remarkPlugins: plugins, components });
}

// What the agent's texts are mostly made of, a piece at a time: the first texts
// rendered in earnest find the parser's code compiled already.
const SAMPLES = [
  "A *short* `note` with **marks**.",
  "- one [link](https://example.com)\n- two",
  "| a | b |\n|---|---|\n| ~~c~~ | d |",
  "> quoted\n\n1. first",
  "```cpp\nint a = 1;\n```",
];

// Steps to run while the page is idle, each short: the parser on the samples,
// then each language's grammar, made and compiled as a first use would.
export const warmUps: (() => void)[] = [
  ...SAMPLES.map((sample) => () => void renderMarkdown(sample)),
  ...languages.map(([name], at) => () => {
    registerUpTo(at + 1);
    hljs.highlight("", { language: name, ignoreIllegals: true });
  }),
];
