import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { LanguagesDialog, type LanguageView, type PackOffer } from "./LanguagesDialog";

afterEach(cleanup);

const language = (fields: Partial<LanguageView>): LanguageView => ({ name: "Rust", modules: 0, tools: [], sources: ["rs"], pack: null, ...fields });
const swift = language({ name: "Swift", sources: [] });
const offer: PackOffer = { language: "Swift", version: "0.2", file: "swift-0.2.tar.gz", size: 2049 };

describe("LanguagesDialog", () => {
  it("shows the languages with modules first and folds the others", async () => {
    const views = [
      language({
        name: "Java and Kotlin",
        modules: 2,
        sources: ["java", "kt"],
        tools: [
          { name: "mvn", file: false, gives: "the tests run with JaCoCo coverage", how: "install Maven", found: true },
          { name: "gradlew", file: true, gives: "the tests run with JaCoCo coverage", how: "gradle wrapper, in the project", found: false },
        ],
      }),
      language({ name: "Rust", modules: 1 }),
      language({ name: "Go", sources: ["go"] }),
    ];
    render(<LanguagesDialog workspace="/w" languages={async () => views} languagePacks={async () => []} onClose={vi.fn()} />);
    const java = await screen.findByRole("region", { name: "Java and Kotlin" });
    expect(java.textContent).toContain("Java and Kotlin · 2 modules here");
    expect(java.textContent).toContain("Classes, interfaces and what uses what, from the .java, .kt files: built in.");
    expect(java.textContent).toContain("mvn found: the tests run with JaCoCo coverage.");
    expect(java.textContent).toContain("gradlew not in the project; it gives the tests run with JaCoCo coverage. Make it with gradle wrapper, in the project");
    expect(screen.getByRole("region", { name: "Rust" }).textContent).toContain("Rust · 1 module here");
    expect(screen.getByText("Other languages (1)")).toBeTruthy();
  });

  it("installs an offered pack, then reads both lists again; a failure stays beside the button", async () => {
    let installed: string | null = null;
    const languages = vi.fn(async () => [{ ...swift, pack: installed }]);
    const languagePacks = vi.fn(async () => [offer]);
    const install = vi
      .fn()
      .mockRejectedValueOnce(new Error("Error: the team server refused: swift-0.2.tar.gz: its contents are not what the publisher signed"))
      .mockImplementationOnce(async () => {
        installed = "0.2";
      });
    render(<LanguagesDialog workspace="/w" languages={languages} languagePacks={languagePacks} install={install} onClose={vi.fn()} />);
    const button = await screen.findByRole("button", { name: "Install pack 0.2 (3 KB)" });
    fireEvent.click(button);
    await screen.findByText(/its contents are not what the publisher signed/);
    expect(screen.getByText(/its contents/).textContent).toBe(" the team server refused: swift-0.2.tar.gz: its contents are not what the publisher signed");
    fireEvent.click(screen.getByRole("button", { name: "Install pack 0.2 (3 KB)" }));
    await waitFor(() => expect(screen.getByText("Classes and types: language pack 0.2 installed.")).toBeTruthy());
    expect(install).toHaveBeenCalledWith(offer);
    expect(languages).toHaveBeenCalledTimes(2);
    expect(languagePacks).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["no offer", [], true, "Classes and types need the language's pack, which is not published yet."],
    ["no install call", [offer], false, "Classes and types need the language's pack, which is not published yet."],
  ])("says a pack is not published with %s", async (_, offers, canInstall, text) => {
    render(
      <LanguagesDialog workspace="/w" languages={async () => [swift]} languagePacks={async () => offers} install={canInstall ? vi.fn() : undefined} onClose={vi.fn()} />,
    );
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("shows why the languages could not be read, and takes a failed offer list as empty", async () => {
    render(
      <LanguagesDialog
        workspace="/w"
        languages={async () => Promise.reject(new Error("Error: not a git repository"))}
        languagePacks={async () => Promise.reject(new Error("offline"))}
        onClose={vi.fn()}
      />,
    );
    expect((await screen.findByText("not a git repository")).className).toBe("warning");
    expect(within(screen.getByRole("dialog")).queryByText(/offline/)).toBeNull();
  });
});
