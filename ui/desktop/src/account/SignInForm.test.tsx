import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { SignInForm, type SignInFormProps } from "./SignInForm";

afterEach(cleanup);

function open(props: Partial<SignInFormProps> = {}) {
  const all: SignInFormProps = {
    server: "",
    signIn: vi.fn(async () => true),
    signUp: vi.fn(async () => true),
    onDone: vi.fn(),
    onCancel: vi.fn(),
    ...props,
  };
  const view = render(<SignInForm {...all} />);
  return { props: all, view };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const submit = () => document.querySelector<HTMLButtonElement>("button[type=submit]")!;
const mode = (name: string) => screen.getByRole("group", { name: "Sign in or create an account" }).querySelector<HTMLButtonElement>(`button:nth-child(${name === "Sign in" ? 1 : 2})`)!;

describe("SignInForm", () => {
  it("on a fresh installation focuses the empty server address, and with an address the login", () => {
    const { view } = open();
    expect([field("Server address").value, document.activeElement]).toEqual(["", field("Server address")]);
    expect(field("Server address").placeholder).toMatch(/^https?:\/\/[^/]+:8740$/);
    view.unmount();
    open({ server: "http://team.local:8740" });
    expect([field("Server address").value, document.activeElement]).toEqual(["http://team.local:8740", field("Email or handle")]);
  });

  it("fills an address that arrives later only while the field is still empty", () => {
    const { view, props } = open();
    view.rerender(<SignInForm {...props} server="http://a:8740" />);
    expect(field("Server address").value).toBe("http://a:8740");
    type("Server address", "http://typed:8740");
    view.rerender(<SignInForm {...props} server="http://b:8740" />);
    expect(field("Server address").value).toBe("http://typed:8740");
  });

  it.each([
    ["sign-in, the address blank", "in", { "Server address": "  ", "Email or handle": "ada", Password: "pw" }, true],
    ["sign-in, the login blank", "in", { "Server address": "http://s", "Email or handle": " ", Password: "pw" }, true],
    ["sign-in, no password", "in", { "Server address": "http://s", "Email or handle": "ada", Password: "" }, true],
    ["sign-in, all filled", "in", { "Server address": "http://s", "Email or handle": "ada", Password: " " }, false],
    [
      "account, no invitation",
      "up",
      { "Server address": "http://s", Email: "bo@x", "Handle (on your events)": "bo", "Invitation link or team code": " ", "Password (at least 8 characters)": "pw" },
      true,
    ],
    [
      "account, no handle",
      "up",
      { "Server address": "http://s", Email: "bo@x", "Handle (on your events)": "", "Invitation link or team code": "t", "Password (at least 8 characters)": "pw" },
      true,
    ],
    [
      "account, no name and a short password",
      "up",
      { "Server address": "http://s", Email: "bo@x", "Handle (on your events)": "bo", "Invitation link or team code": "t", "Password (at least 8 characters)": "pw" },
      false,
    ],
  ] as const)("with %s the submit button is disabled: %s", (_, which, values, disabled) => {
    open();
    if (which === "up") fireEvent.click(mode("Create account"));
    for (const [label, value] of Object.entries(values)) type(label, value);
    expect([submit().textContent, submit().disabled]).toEqual([which === "up" ? "Create account" : "Sign in", disabled]);
  });

  it("signs in with the texts trimmed and the password as typed, then is done", async () => {
    const { props } = open();
    type("Server address", " http://team.local:8740 ");
    type("Email or handle", "  BO ");
    type("Password", " secret ");
    expect(screen.getByText("Forgot your password? Your team's admin can give you a reset link.")).toBeTruthy();
    await act(async () => fireEvent.submit(field("Password").form!));
    expect(props.signIn).toHaveBeenCalledWith("http://team.local:8740", "BO", " secret ");
    expect(props.onDone).toHaveBeenCalled();
  });

  it("creates the account, then signs in with its handle; a failed sign-up tries no sign-in", async () => {
    const signUp = vi.fn(async () => false);
    const { props } = open({ signUp });
    fireEvent.click(mode("Create account"));
    type("Server address", "http://s:8740");
    type("Email", " bo@team.example ");
    type("Handle (on your events)", " bo ");
    type("Name", " Bo ");
    type("Invitation link or team code", " http://s:8740/?invite=abc ");
    type("Password (at least 8 characters)", "longer pw");
    await act(async () => fireEvent.submit(field("Email").form!));
    const form = { email: "bo@team.example", handle: "bo", name: "Bo", password: "longer pw", invite: "http://s:8740/?invite=abc" };
    expect(signUp).toHaveBeenCalledWith("http://s:8740", form);
    expect([props.signIn, props.onDone].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([0, 0]);

    signUp.mockResolvedValueOnce(true);
    await act(async () => fireEvent.submit(field("Email").form!));
    expect(props.signIn).toHaveBeenCalledWith("http://s:8740", "bo", "longer pw");
    expect(props.onDone).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an invitation link fills it", " http://team.local:8740/?invite=abc ", "http://team.local:8740"],
    ["a link of a server under a path", "https://example.test/team/?invite=abc", "https://example.test/team"],
    ["a team code keeps what was typed", "a1b2-c3d4-e5f6", "http://typed:8740"],
    ["a reset link is no invitation", "http://team.local:8740/?reset=abc", "http://typed:8740"],
  ])("the server address when the invitation is pasted: %s", (_, pasted, address) => {
    open();
    fireEvent.click(mode("Create account"));
    type("Server address", "http://typed:8740");
    type("Invitation link or team code", pasted);
    expect(field("Server address").value).toBe(address);
  });

  it("starts on the account form with a given invitation, and shows it filled in", () => {
    open({ invite: "abc" });
    expect(screen.getByText("You were invited: the invitation is filled in.")).toBeTruthy();
    expect(screen.queryByLabelText("Invitation link or team code")).toBeNull();
    expect([mode("Create account").getAttribute("aria-current"), submit().textContent]).toEqual(["true", "Create account"]);
  });

  it("reads Signing in… and keeps every field still while it works", async () => {
    let settle!: (done: boolean) => void;
    open({ server: "http://s", signIn: vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve))) });
    type("Email or handle", "ada");
    type("Password", "pw");
    fireEvent.submit(field("Password").form!);
    expect([submit().textContent, submit().disabled, field("Password").disabled, button("Cancel").disabled]).toEqual(["Signing in…", true, true, true]);
    await act(async () => settle(false));
    expect(submit().textContent).toBe("Sign in");
  });
});
