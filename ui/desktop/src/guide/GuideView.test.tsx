import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { assetOf, DRAWINGS, FIGURES } from "./figures";
import text from "./guide.md?raw";
import { GuideText, GuideView } from "./GuideView";
import { sectionId } from "./sectionId";

const scrolled = vi.fn();
beforeEach(() => {
  scrolled.mockClear();
  Element.prototype.scrollIntoView = function (this: Element, how?: boolean | ScrollIntoViewOptions) {
    scrolled(this.id, how);
  };
});
afterEach(cleanup);

const HEADINGS = [
  "The words used here",
  "Work so that it holds up",
  "Sign in and open a checkout",
  "Start a stream",
  "Work with the agent",
  "Keep your editor",
  "See the changes",
  "See what a change does to the architecture",
  "Commit and push on the Git tab",
  "Get it reviewed",
  "Check what is still missing",
  "Let the agent run your team's checks",
  "Policy reference",
  "Land on main",
  "Find work later",
  "Good to know",
  "Run the team server",
  "Settings for IT and power users",
];

const words = (el: Element) => (el.textContent ?? "").replace(/\s+/g, " ").trim();

describe("the guide view", () => {
  it("lists the level-two headings in order, and no other, as its contents", () => {
    const { container } = render(<GuideView />);
    const toc = container.querySelector("nav.guide-toc[aria-label='Sections']")!;
    expect([...toc.querySelectorAll("button.link.small")].map(words)).toEqual(HEADINGS);
    expect(container.querySelector("section.guide-view[aria-label='User guide'] .guide-view-head .eyebrow")?.textContent).toBe("Help");
  });

  it("gives every section its id, leaves out the title, and scrolls a section to the top from the contents", () => {
    const { container, getByRole } = render(<GuideView />);
    const article = container.querySelector(".guide-view-body article.markdown.guide")!;
    expect(article.querySelector("h1")).toBeNull();
    expect([...article.querySelectorAll("h2")].map((h) => h.id)).toEqual(HEADINGS.map(sectionId));
    expect(article.querySelector("h3#the-stream-s-menu")?.textContent).toBe("The stream's ⋯ menu");
    fireEvent.click(getByRole("button", { name: "Policy reference" }));
    expect(scrolled.mock.calls).toEqual([["policy-reference", { behavior: "smooth", block: "start" }]]);
  });

  it("leads each of its own links to a section it has", () => {
    const { container } = render(<GuideView />);
    const ids = new Set([...container.querySelectorAll("h2[id], h3[id]")].map((h) => h.id));
    const targets = [...container.querySelectorAll("article a[href^='#']")].map((a) => a.getAttribute("href")!.slice(1));
    expect(targets.length).toBeGreaterThan(0);
    expect(targets.filter((id) => !ids.has(id))).toEqual([]);
  });

  it("shows every figure of the table at its size, as its screenshot once made and as its subject until then, and the drawing inline", () => {
    const { container } = render(<GuideView />);
    const shown = [...container.querySelectorAll("figure.guide-figure")];
    expect(shown.length).toBe(FIGURES.length + Object.keys(DRAWINGS).length);
    for (const figure of FIGURES) {
      const place = shown.find((el) => el.querySelector("figcaption")?.textContent === altOf(figure.key))!;
      const asset = assetOf(figure.key);
      const img = place?.querySelector("img");
      const stand = place?.querySelector<HTMLElement>(".guide-placeholder");
      expect(
        asset !== null
          ? [img?.getAttribute("src"), img?.getAttribute("width"), img?.getAttribute("height"), stand]
          : [stand?.textContent, stand?.style.aspectRatio, stand?.style.width, img],
        figure.key,
      ).toEqual(
        asset !== null
          ? [asset, String(figure.width), String(figure.height), null]
          : [figure.subject, `${figure.width} / ${figure.height}`, `${figure.width}px`, null],
      );
    }
    const drawing = container.querySelector("figure .guide-drawing svg")!;
    expect([drawing.getAttribute("viewBox"), drawing.querySelector("title")?.textContent]).toEqual(["0 0 900 468", "How the parts connect"]);
    expect(drawing.querySelector("desc")?.textContent).toContain("snapshot mirrors");
  });
});

// The image text the guide gives a key.
const altOf = (key: string) => new RegExp(`!\\[([^\\]]*)\\]\\(${key.replace(/[.]/g, "\\.")}\\)`).exec(text)?.[1] ?? "";

describe("the guide's text as rendered", () => {
  const rendered = (markdown: string) => render(<GuideText text={markdown} />).container;

  it.each([
    ["The stream's ⋯ menu", "the-stream-s-menu"],
    ["Plan, build, review", "plan-build-review"],
    ["Let the agent run your team's checks", "let-the-agent-run-your-team-s-checks"],
    ["CRAP", "crap"],
    ["--- ?! ---", ""],
    ["Ünïcode 42", "n-code-42"],
  ])("gives the heading %j the id %j", (heading, id) => {
    expect(sectionId(heading)).toBe(id);
    expect(rendered(`## ${heading}\n`).querySelector("h2")?.getAttribute("id")).toBe(id);
  });

  it.each(["https://example.com/page", "javascript:alert(1)", "file:///etc/passwd"])(
    "only titles the outside link %s: it keeps no address to follow and its click goes nowhere",
    (address) => {
      const link = rendered(`See [there](${address}).`).querySelector("a")!;
      expect([link.getAttribute("title"), link.hasAttribute("href")]).toEqual([address, false]);
      expect(fireEvent.click(link)).toBe(false);
      expect(scrolled).not.toHaveBeenCalled();
    },
  );

  it("scrolls to the section a link within the guide names, without navigating", () => {
    const link = rendered("## Land on main\n\nGo [back](#land-on-main).").querySelector("a")!;
    expect([link.getAttribute("href"), link.getAttribute("title")]).toEqual(["#land-on-main", "#land-on-main"]);
    expect(fireEvent.click(link)).toBe(false);
    expect(scrolled.mock.calls).toEqual([["land-on-main", { behavior: "smooth", block: "start" }]]);
  });

  it("shows an image whose key is not in the table from its address as written, as a figure of its own", () => {
    const container = rendered("![A chart](pictures/chart.png)");
    const figure = container.querySelector("article > figure")!;
    expect([figure.querySelector("img")?.getAttribute("src"), figure.querySelector("img")?.getAttribute("alt"), words(figure)]).toEqual([
      "pictures/chart.png",
      "A chart",
      "A chart",
    ]);
  });

  it("renders no markup the text holds, and no title line", () => {
    const container = rendered("# User guide\n\n<script>window.ran = true</script>\n\n<b>bold</b> words");
    expect([container.querySelector("h1, script, b"), words(container)]).toEqual([null, "bold words"]);
  });
});
