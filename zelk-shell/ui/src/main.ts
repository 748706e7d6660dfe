import { windowBridge } from "./bridge";
import { CommandConsole } from "./console";
import { PermissionCards } from "./permission";

const root = document.getElementById("app");
const bridge = windowBridge();
if (root && bridge) {
  const log = (line: string) => console.log(`[console] ${line}`);
  const cards = document.createElement("div");
  root.append(cards);
  new PermissionCards(cards, bridge);
  const consoleRoot = document.createElement("div");
  root.append(consoleRoot);
  const c = new CommandConsole(consoleRoot, bridge, { log });
  c.name.focus();
  log("ready");
} else if (root) {
  root.textContent = "The program's bridge is not available on this page.";
}
