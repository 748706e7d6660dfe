// Shared pieces of the ACP end-to-end tests: the SDK, a scratch repository
// with a temporary HOME (from the MCP support), and process checks.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { readFileSync } from 'node:fs';

export { scratch, serverEnv, heldCloud, SERVER, NODE_DIR } from './mcp_support.mjs';
import { NODE_DIR } from './mcp_support.mjs';

export async function acp() {
  const require = createRequire(join(NODE_DIR, 'package.json'));
  const path = require.resolve('@agentclientprotocol/sdk');
  return import(path);
}

// Whether a process still runs (a zombie counts as gone).
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z /.test(stat);
  } catch {
    return false;
  }
}
