// The permission-prompt server under the official SDK client, with a stand-in
// for the desktop program's approval socket.
import test from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const SERVER = process.env.ZELK_SHELL_MCP_BIN;
const NODE_DIR = process.env.ZELK_NODE_DIR;
if (!SERVER) throw new Error('ZELK_SHELL_MCP_BIN is not set');
const require = createRequire(join(NODE_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

// An approval socket that records each request line and answers with `reply`
// (or closes without a word when it is null).
async function approvalSocket(dir, reply) {
  const path = join(dir, 'approval.sock');
  const requests = [];
  const server = net.createServer((conn) => {
    let buf = '';
    conn.on('data', (chunk) => {
      buf += chunk;
      const nl = buf.indexOf('\n');
      if (nl < 0) return;
      requests.push(buf.slice(0, nl));
      if (reply === null) conn.destroy();
      else conn.end(reply + '\n');
    });
  });
  await new Promise((resolve) => server.listen(path, resolve));
  return { path, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function connect(env) {
  const transport = new StdioClientTransport({ command: SERVER, args: [], env: { PATH: process.env.PATH, ...env }, stderr: 'pipe' });
  const client = new Client({ name: 'sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const ask = (client) => client.callTool({ name: 'permission_prompt', arguments: { tool_name: 'Bash', input: { command: 'ls', a: 1 } } });

test('initialize and the one tool with its schema', async () => {
  const client = await connect({});
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'zelk-shell', version: '0.19.55' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const { tools } = await client.listTools();
    assert.deepEqual(tools, [{
      name: 'permission_prompt',
      description: 'Approve or deny a tool call from the zelk-shell UI.',
      inputSchema: {
        type: 'object',
        properties: { tool_name: { type: 'string' }, input: { type: 'object' } },
        required: ['tool_name', 'input'],
      },
    }]);
  } finally {
    await client.close();
  }
});

test('the desktop answer comes back unchanged, keys sorted', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'shell-mcp-'));
  const peer = await approvalSocket(dir, '{ "updatedInput": {"z": 1, "a": 2}, "behavior": "allow" }');
  const client = await connect({ ZELK_SHELL_SOCK: peer.path, ZELK_SHELL_CHANNEL: 'chan-9' });
  try {
    const result = await ask(client);
    assert.deepEqual(result, { content: [{ type: 'text', text: '{"behavior":"allow","updatedInput":{"a":2,"z":1}}' }], isError: false });
    assert.deepEqual(peer.requests, ['{"channel":"chan-9","input":{"a":1,"command":"ls"},"tool_name":"Bash"}']);
  } finally {
    await client.close();
    await peer.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('each deny when the desktop cannot answer', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'shell-mcp-'));
  const silent = await approvalSocket(dir, null);
  const cases = [
    [{}, /^zelk-shell socket not configured \(ZELK_SHELL_SOCK unset\)$/],
    [{ ZELK_SHELL_SOCK: '' }, /^zelk-shell socket not configured \(ZELK_SHELL_SOCK unset\)$/],
    [{ ZELK_SHELL_SOCK: join(dir, 'nobody-here.sock') }, new RegExp(`^zelk-shell bridge failed: connect ${join(dir, 'nobody-here.sock')}: `)],
    [{ ZELK_SHELL_SOCK: silent.path }, /^zelk-shell bridge failed: parse response: /],
  ];
  try {
    for (const [env, message] of cases) {
      const client = await connect(env);
      try {
        const result = await ask(client);
        assert.equal(result.isError, false);
        const answer = JSON.parse(result.content[0].text);
        assert.deepEqual(Object.keys(answer), ['behavior', 'message']);
        assert.equal(answer.behavior, 'deny');
        assert.match(answer.message, message);
      } finally {
        await client.close();
      }
    }
  } finally {
    await silent.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
