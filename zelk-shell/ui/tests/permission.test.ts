import { describe, expect, it } from "vitest";

import { PermissionCards } from "../src/permission";
import { MockBridge } from "./mock_bridge";

function setup(answer: (name: string, args: unknown) => Promise<unknown>) {
  document.body.innerHTML = "";
  const root = document.createElement("div");
  document.body.append(root);
  const bridge = new MockBridge(answer);
  return { cards: new PermissionCards(root, bridge), bridge, root };
}

const prompt = (id: string, tool = "Bash") => ({
  prompt_id: id,
  channel: "c1",
  tool_name: tool,
  input: { command: "rm -rf <b>x</b>" },
  ts: 1,
});

const click = (root: HTMLElement, id: string, decision: string) =>
  (root.querySelector(`[data-prompt-id="${id}"] [data-decision="${decision}"]`) as HTMLButtonElement).click();

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("permission card", () => {
  it("shows the tool and its input as text and answers with the chosen decision", async () => {
    const { bridge, root } = setup(async () => null);
    bridge.emit("permission:prompt", prompt("perm-1", "<i>Write</i>"));
    bridge.emit("permission:prompt", prompt("perm-1"));
    expect(root.querySelectorAll("article").length).toBe(1);
    expect(root.querySelector("h4")?.textContent).toBe("Allow <i>Write</i>?");
    expect(root.querySelector("i")).toBeNull();
    expect(root.querySelector("pre")?.textContent).toContain("rm -rf <b>x</b>");
    click(root, "perm-1", "allow_always");
    await flush();
    expect(bridge.calls).toEqual([{ name: "permission_respond", args: { promptId: "perm-1", decision: "allow_always" } }]);
    expect(root.querySelectorAll("article").length).toBe(0);
  });

  it("keeps the card with the error when the answer fails, and drops it when closed", async () => {
    const { bridge, root } = setup(async () => {
      throw "no pending prompt perm-2";
    });
    bridge.emit("permission:prompt", prompt("perm-2"));
    bridge.emit("permission:prompt", { tool_name: "x" });
    click(root, "perm-2", "deny");
    await flush();
    expect(root.querySelector(".status")?.textContent).toBe("no pending prompt perm-2");
    expect((root.querySelector("button") as HTMLButtonElement).disabled).toBe(false);
    bridge.emit("permission:closed", { prompt_id: "perm-2" });
    expect(root.querySelectorAll("article").length).toBe(0);
  });
});
