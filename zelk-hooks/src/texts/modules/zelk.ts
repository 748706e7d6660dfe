// Records the edits a pi session makes as zelk intents, through the shared
// post-tool-use script. Only tool calls that finished without error count.
import { spawn } from "node:child_process";
import { homedir } from "node:os";
import { join } from "node:path";

const SCRIPT = join(homedir(), ".zelk", "plugins", "zelk-agent", "scripts", "on-post-tool-use.sh");

export default function zelkExtension(pi) {
  const pending = new Map();

  pi.on("tool_execution_start", (event) => {
    if (event && typeof event.toolCallId === "string") {
      pending.set(event.toolCallId, { toolName: event.toolName, args: event.args });
    }
  });

  pi.on("tool_execution_end", (event, ctx) => {
    try {
      const id = event && typeof event.toolCallId === "string" ? event.toolCallId : "";
      const start = pending.get(id);
      pending.delete(id);
      if (!start || (event && event.isError === true)) return;

      let sessionId;
      try {
        const sessions = ctx && (ctx.sessionManager || ctx.sessionDerudur);
        const value = sessions && typeof sessions.getSessionId === "function" ? sessions.getSessionId() : undefined;
        sessionId = value == null ? undefined : value;
      } catch {
        sessionId = undefined;
      }

      const cwd = process.cwd();
      const payload = JSON.stringify({ toolName: start.toolName, args: start.args, sessionId, cwd });
      const child = spawn(SCRIPT, [], {
        cwd,
        env: { ...process.env, ZELK_HOOK_AGENT: "Pi" },
        stdio: ["pipe", "ignore", "ignore"],
      });
      child.on("error", () => {});
      child.stdin.on("error", () => {});
      child.stdin.end(payload);
    } catch {
      // Recording an intent must never disturb the agent.
    }
  });
}
