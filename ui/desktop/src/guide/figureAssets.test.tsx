import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import { GuideText } from "./GuideView";

// One screenshot made, the rest still to come.
vi.mock("./figures", async (original) => ({
  ...(await original<typeof import("./figures")>()),
  assetOf: (key: string) => (key === "img/sign-in.webp" ? "/assets/sign-in-1a2b.webp" : null),
}));

afterEach(cleanup);

it("shows a screenshot that exists from its embedded asset at the table's size, loaded lazily, with its text as alternative and caption", () => {
  const { container } = render(<GuideText text={"![The sign-in dialog](img/sign-in.webp)\n\n![The Land dialog](img/land.webp)"} />);
  const [made, coming] = [...container.querySelectorAll("figure.guide-figure")];
  const img = made.querySelector("img")!;
  expect(["src", "width", "height", "loading", "alt"].map((name) => img.getAttribute(name))).toEqual([
    "/assets/sign-in-1a2b.webp",
    "520",
    "424",
    "lazy",
    "The sign-in dialog",
  ]);
  expect(made.querySelector("figcaption")?.textContent).toBe("The sign-in dialog");
  expect([coming.querySelector("img"), coming.querySelector(".guide-placeholder")?.textContent]).toEqual([null, "the Land dialog"]);
});
