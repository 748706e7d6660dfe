// Records the edits an OpenCode session makes as zelk intents, through the
// shared post-tool-use script. One default export only, so OpenCode registers
// the plugin once.
import { spawn } from "node:child_process";
import { homedir } from "node:os";
import { join } from "node:path";

const SCRIPT = join(homedir(), ".zelk", "plugins", "zelk-agent", "scripts", "on-post-tool-use.sh");

export default async function zelkPlugin({ directory, worktree } = {}) {
  const cwd = worktree || directory || process.cwd();
  return {
    "tool.execute.after": async (input, output) => {
      try {
        const call = input || {};
        const payload = JSON.stringify({
          tool: call.tool,
          args: call.args ?? (output && output.args),
          sessionID: call.sessionID,
          cwd,
        });
        const child = spawn(SCRIPT, [], {
          cwd,
          env: { ...process.env, ZELK_HOOK_AGENT: "OpenCode" },
          stdio: ["pipe", "ignore", "ignore"],
        });
        child.on("error", () => {});
        child.stdin.on("error", () => {});
        child.stdin.end(payload);
      } catch {
        // Recording an intent must never disturb the agent.
      }
    },
  };
}
