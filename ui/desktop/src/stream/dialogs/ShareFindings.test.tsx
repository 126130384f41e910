import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { ShareFindings } from "./ShareFindings";

afterEach(cleanup);

describe("ShareFindings", () => {
  it("lists what kind of secret, in which kind of event, and its preview", () => {
    render(
      <ShareFindings
        findings={[
          { event: "ab", kind: "tool_result", what: "GitHub token", sample: "ghp_…(40 characters)" },
          { event: "ab", kind: "agent_message", what: "AWS access key", sample: "AKIA…(20 characters)" },
        ]}
      />,
    );
    expect(screen.getByRole("heading").textContent).toBe("Kept on this machine");
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "GitHub token in tool result ghp_…(40 characters)",
      "AWS access key in agent message AKIA…(20 characters)",
    ]);
  });

  it.each([
    ["while they load", null],
    ["when nothing is kept back", []],
  ])("shows nothing %s", (_, findings) => {
    const { container } = render(<ShareFindings findings={findings} />);
    expect(container.textContent).toBe("");
  });
});
