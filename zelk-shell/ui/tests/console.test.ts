import { describe, expect, it } from "vitest";

import { CommandConsole } from "../src/console";
import { MockBridge } from "./mock_bridge";

function setup(answer: (name: string, args: unknown) => Promise<unknown>) {
  document.body.innerHTML = "";
  const root = document.createElement("div");
  document.body.append(root);
  const bridge = new MockBridge(answer);
  const lines: string[] = [];
  const c = new CommandConsole(root, bridge, { log: (l) => lines.push(l) });
  return { c, bridge, lines, root };
}

const texts = (list: HTMLElement) => Array.from(list.children).map((li) => li.textContent);

describe("command console", () => {
  it("invokes any name with its JSON arguments and shows the reply", async () => {
    const { c, bridge, lines } = setup(async () => ({ db_path: "/h/.zelk/store.db", initialized: false }));
    await c.invoke("zelk_status", '{"a": [1, 2]}');
    expect(bridge.calls).toEqual([{ name: "zelk_status", args: { a: [1, 2] } }]);
    expect(texts(c.replies)).toEqual(['reply zelk_status: {"db_path":"/h/.zelk/store.db","initialized":false}']);
    expect(lines).toEqual(texts(c.replies));
  });

  it("shows an error value and refuses arguments that are not JSON without calling", async () => {
    const { c, bridge } = setup(async () => {
      throw "command tasks_list is not built yet (Task tracker)";
    });
    await c.invoke("tasks_list", "{nope");
    expect(bridge.calls).toEqual([]);
    await c.invoke("tasks_list", "");
    expect(bridge.calls).toEqual([{ name: "tasks_list", args: {} }]);
    const shown = texts(c.replies);
    expect(shown[0]).toMatch(/^error tasks_list: arguments are not JSON: /);
    expect(shown[1]).toBe('error tasks_list: "command tasks_list is not built yet (Task tracker)"');
    expect(c.replies.lastElementChild?.className).toBe("error");
  });

  it("lists every event, and outside text never becomes markup", async () => {
    const { c, bridge, root } = setup(async () => "<img src=x onerror=alert(1)>");
    bridge.emit("agent-stream:c1", "<b>line</b>");
    bridge.emit("agent-done:c1", 0);
    await c.invoke("home_dir", "{}");
    expect(texts(c.events)).toEqual(['event agent-stream:c1: "<b>line</b>"', "event agent-done:c1: 0"]);
    expect(root.querySelector("img")).toBeNull();
    expect(root.querySelector("b")).toBeNull();
    expect(texts(c.replies)[0]).toBe('reply home_dir: "<img src=x onerror=alert(1)>"');
  });

  it("submitting the form invokes the typed name", async () => {
    let done: () => void = () => {};
    const answered = new Promise<void>((r) => (done = r));
    const { c, bridge } = setup(async () => {
      done();
      return null;
    });
    c.name.value = "  current_dir ";
    c.args.value = "{}";
    c.form.dispatchEvent(new Event("submit", { cancelable: true }));
    await answered;
    expect(bridge.calls[0].name).toBe("current_dir");
  });
});
