import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  cleanup();
  vi.doUnmock("./markdownRender");
  vi.resetModules();
});

// A fresh copy of the module whose renderer arrives only when `arrive` is called.
async function withLateRenderer() {
  vi.resetModules();
  let arrive!: () => void;
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  vi.doMock("./markdownRender", async () => {
    await arrived;
    return await vi.importActual<typeof import("./markdownRender")>("./markdownRender");
  });
  return { arrive, ...(await import("./MarkdownText")) };
}

describe("texts shown before the markdown renderer is in", () => {
  it.each([
    ["a recorded text", false],
    ["a live text", true],
  ])("%s shows as written, then as markdown", async (_, live) => {
    const { arrive, markdownReady, MarkdownText } = await withLateRenderer();
    const { container } = render(<MarkdownText text={"Fix **this**\nand that"} live={live} />);
    expect(container.querySelector(".markdown")?.textContent).toBe("Fix **this**\nand that");
    expect(container.querySelector("strong")).toBeNull();
    arrive();
    await markdownReady();
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("this"));
  });

  it("a text drawn once the renderer is in is markdown at once, its code highlighted before the idle time made the grammars", async () => {
    const { arrive, markdownReady, MarkdownText } = await withLateRenderer();
    arrive();
    await markdownReady();
    const { container } = render(<MarkdownText text={"Fix **this**\n\n```ts\nconst a = 1;\n```"} />);
    expect(container.querySelector("strong")?.textContent).toBe("this");
    expect(container.querySelector("pre code.hljs .hljs-keyword")?.textContent).toBe("const");
  });
});

describe("live text", () => {
  it("renders only what it grew: each finished part once, never the whole text again", async () => {
    vi.resetModules();
    let renderedChars = 0;
    vi.doMock("./markdownRender", async () => {
      const actual = await vi.importActual<typeof import("./markdownRender")>("./markdownRender");
      return {
        ...actual,
        renderMarkdown: (text: string) => {
          renderedChars += text.length;
          return actual.renderMarkdown(text);
        },
      };
    });
    const { markdownReady, MarkdownText } = await import("./MarkdownText");
    await markdownReady();
    let text = "";
    const shown = render(<MarkdownText text={text} live />);
    for (let n = 0; n < 200; n++) {
      text += `Paragraph **${n}** of the answer.\n\n`;
      shown.rerender(<MarkdownText text={text} live />);
    }
    expect(shown.container.querySelectorAll("strong").length).toBe(200);
    expect(shown.container.querySelector("p:last-of-type")?.textContent).toBe("Paragraph 199 of the answer.");
    expect(renderedChars).toBeLessThan(2 * text.length);
  });
});

describe("a long answer", () => {
  // The renderer, counting what it is given.
  async function counted() {
    vi.resetModules();
    const given: number[] = [];
    vi.doMock("./markdownRender", async () => {
      const actual = await vi.importActual<typeof import("./markdownRender")>("./markdownRender");
      return { ...actual, renderMarkdown: (text: string) => (given.push(text.length), actual.renderMarkdown(text)) };
    });
    const loaded = await import("./MarkdownText");
    await loaded.markdownReady();
    return { given, ...loaded };
  }
  const sentence = (n: number) => `Sentence **${n}** of a long answer, `;

  it.each([
    ["written piece by piece, then recorded", true],
    ["recorded, as a stream's page loads it", false],
  ])("%s is never rendered in one pass, and each of its parts about once", async (_, written) => {
    const { given, MarkdownText, LONG_TEXT } = await counted();
    let text = "";
    const shown = render(<MarkdownText text="" live={written} />);
    for (let n = 0; text.length <= 2 * LONG_TEXT; n++) {
      text += sentence(n) + (n % 50 === 49 ? "\n\n" : "");
      if (written && n % 20 === 0) shown.rerender(<MarkdownText text={text} live />);
    }
    shown.rerender(<MarkdownText text={text} />);
    expect(shown.container.querySelectorAll("strong").length).toBe((text.split("**").length - 1) / 2);
    expect(Math.max(...given)).toBeLessThan(LONG_TEXT / 10);
    expect(given.reduce((sum, length) => sum + length, 0)).toBeLessThan(written ? 3 * text.length : 1.1 * text.length);
  });
});

describe("a renderer that failed to load", () => {
  it("is asked for again by the next text shown", async () => {
    vi.resetModules();
    let tries = 0;
    vi.doMock("./markdownRender", async () => {
      if (++tries === 1) throw new Error("not there");
      return await vi.importActual<typeof import("./markdownRender")>("./markdownRender");
    });
    const { markdownReady, MarkdownText } = await import("./MarkdownText");
    await expect(markdownReady()).rejects.toThrow();
    const { container } = render(<MarkdownText text="Fix **this**" />);
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("this"));
  });
});
