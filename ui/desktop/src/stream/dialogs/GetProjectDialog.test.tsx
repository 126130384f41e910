import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { GotProject, ProjectSource } from "../../model/types";
import { GetProjectDialog, type GetProjectDialogProps } from "./GetProjectDialog";

afterEach(cleanup);

const source = (fields: Partial<ProjectSource> = {}): ProjectSource => ({
  name: "app",
  remote: "git@example.org:team/app.git",
  suggested: "/home/ann/projects/app",
  branch: "fix-parser",
  ...fields,
});

function open(props: Partial<GetProjectDialogProps> = {}) {
  const all: GetProjectDialogProps = {
    title: "Fix the parser",
    author: "bob",
    source: source(),
    log: [],
    getProject: vi.fn(async (): Promise<GotProject> => ({ root: "/home/ann/projects/app", branch: "fix-parser" })),
    adoptFolder: vi.fn(async () => "/home/ann/app"),
    pickFolder: vi.fn(async () => "/home/ann/src/"),
    setProjectsDir: vi.fn(),
    onClose: vi.fn(),
    ...props,
  };
  const shown = render(<GetProjectDialog {...all} />);
  return { props: all, rerender: (more: Partial<GetProjectDialogProps>) => shown.rerender(<GetProjectDialog {...all} {...more} />) };
}

const text = () => screen.getByRole("dialog").textContent ?? "";
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("GetProjectDialog", () => {
  it.each([
    ["a titled stream with its address", {}, "You review “Fix the parser” in your own clone", "git@example.org:team/app.git", null],
    ["an untitled stream", { title: "" }, "You review “this stream” in your own clone", "git@example.org:team/app.git", null],
    [
      "a stream that names no address",
      { source: source({ remote: null }) },
      "Quorvell clones it for you, with its submodules, and shows the stream's changes there.",
      "",
      "The stream does not say where its project lives yet. Ask bob for the address: it is what git remote get-url origin prints in their checkout.",
    ],
    ["no address and no known author", { source: source({ remote: null }), author: null }, "You review", "", "Ask its author for the address"],
  ])("for %s", (_, props, says, address, note) => {
    open(props);
    expect(screen.getByRole("dialog", { name: "app" }).querySelector(".eyebrow")?.textContent).toBe("Get the project");
    expect(text()).toContain(says);
    expect(field("Clone from").value).toBe(address);
    if (note) expect(text()).toContain(note);
    else expect(text()).not.toContain("does not say");
    expect(field("Into this folder").value).toBe("/home/ann/projects/app");
    expect(button("Get the project").disabled).toBe(address === "");
  });

  it("puts the folder's last part under a chosen folder, which becomes the projects folder", async () => {
    const { props } = open();
    await act(async () => fireEvent.click(button("Choose…")));
    expect(field("Into this folder").value).toBe("/home/ann/src/app");
    expect(props.setProjectsDir).toHaveBeenCalledWith("/home/ann/src");
    fireEvent.change(field("Into this folder"), { target: { value: "" } });
    await act(async () => fireEvent.click(button("Choose…")));
    expect(field("Into this folder").value).toBe("/home/ann/src/app");
  });

  it("clones with the choices made, showing the last lines of progress meanwhile, then says where", async () => {
    let settle!: (got: GotProject) => void;
    const getProject = vi.fn(() => new Promise<GotProject>((resolve) => (settle = resolve)));
    const { props, rerender } = open({ getProject });
    fireEvent.change(field("Clone from"), { target: { value: " git@example.org:team/app.git " } });
    fireEvent.click(screen.getByLabelText("Include submodules"));
    fireEvent.click(button("Get the project"));
    expect(getProject).toHaveBeenCalledWith("git@example.org:team/app.git", "/home/ann/projects/app", false, true);
    expect(button("Cloning…").disabled).toBe(true);
    expect([button("Cancel").disabled, field("Clone from").disabled]).toEqual([true, true]);
    rerender({ getProject, log: ["one", "two", "three", "four", "five", "six"] });
    expect(screen.getByRole("progressbar")).toBeTruthy();
    expect(document.querySelector(".log")?.textContent).toBe("two\nthree\nfour\nfive\nsix");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();

    await act(async () => settle({ root: "/home/ann/projects/app", branch: "fix-parser" }));
    expect(text()).toContain("Ready. The changes of “Fix the parser” show in /home/ann/projects/app, which is on fix-parser.");
    expect(text()).not.toContain("not on the remote");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    fireEvent.click(button("Done"));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("says when the stream's branch is not on the remote", async () => {
    open({ getProject: vi.fn(async () => ({ root: "/home/ann/projects/app", branch: null })) });
    await act(async () => fireEvent.click(button("Get the project")));
    expect(text()).toContain("show in /home/ann/projects/app.");
    expect(text()).toContain(
      "fix-parser is not on the remote yet, so the checkout stayed on its default branch. The stream's changes still show: they come from the team server.",
    );
  });

  it("offers no branch to check out for a stream without one", async () => {
    const { props } = open({ source: source({ branch: null }) });
    expect(screen.queryByLabelText(/Check out the stream's branch/)).toBeNull();
    await act(async () => fireEvent.click(button("Get the project")));
    expect(props.getProject).toHaveBeenCalledWith("git@example.org:team/app.git", "/home/ann/projects/app", true, false);
  });

  it("shows a failed clone and lets it be tried again", async () => {
    open({ getProject: vi.fn(() => Promise.reject(new Error("Error: git: repository not found"))) });
    await act(async () => fireEvent.click(button("Get the project")));
    expect(screen.getByRole("alert").textContent).toBe("git: repository not found");
    expect(button("Get the project").disabled).toBe(false);
  });

  it("takes a checkout there is, as it is", async () => {
    const { props } = open();
    await act(async () => fireEvent.click(button("Use a checkout I already have…")));
    expect(props.adoptFolder).toHaveBeenCalledWith("/home/ann/src/");
    expect(text()).toContain("Ready. The changes of “Fix the parser” show in /home/ann/app.");
    expect(text()).not.toContain("not on the remote");
  });
});
