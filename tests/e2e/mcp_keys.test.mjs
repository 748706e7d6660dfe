// The keys seen through the server: the pending one-time grants in zelk_status, and the tool
// manifest signed with the one per-user signing key the key commands use.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { scratch, serverEnv, sdk, SERVER } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

const quoted = (s) => `'${s.replaceAll("'", "'\\''")}'`;

function zelk(s, args, input) {
  return spawnSync(SERVER, args, { cwd: s.repo, env: serverEnv(s.home), input, encoding: 'utf8' });
}

test('zelk_status lists a pending grant as the gate would judge it', async () => {
  const s = scratch();
  try {
    assert.equal(zelk(s, ['repo-id', 'init']).status, 0);
    // A grant is issued only by a human at a terminal: a pseudo-terminal types it back.
    const line = [SERVER, 'grant', 'issue', '--op', 'reset', '--target', 'git reset --hard', '--no-pin']
      .map(quoted).join(' ');
    execFileSync('script', ['-qec', line, '/dev/null'], { cwd: s.repo, env: serverEnv(s.home), input: 'reset\n' });

    const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd: s.repo, env: serverEnv(s.home) });
    const client = new Client({ name: 'zelk-keys-e2e', version: '0.0.1' });
    await client.connect(transport);
    try {
      const status = (await client.callTool({ name: 'zelk_status', arguments: {} })).content[0].text;
      // An id that starts with a zero and a digit is quoted, as a number with a leading zero would be.
      assert.match(status,
        /\n {2}grants\[1\]\{id,operation,target,issued_by,expires_in,live,problem\}:\n {4}("?)[0-9a-f-]{36}\1,reset,git reset --hard,unknown,\d+,true,null\n/,
        status);
    } finally {
      await client.close();
    }
  } finally {
    s.cleanup();
  }
});

test('the manifest is signed with the key at the one per-user path', () => {
  const s = scratch();
  try {
    const served = zelk(s, ['mcp'], '{"jsonrpc":"2.0","id":1,"method":"zelk/manifest"}\n');
    const reply = JSON.parse(served.stdout.split('\n')[0]);
    const keyId = reply.result.signature.key_id;
    assert.match(keyId, /^did:zelk:key\//);
    const probed = zelk(s, ['keys', 'sigstore-status', '--json']);
    assert.equal(probed.status, 0, probed.stdout + probed.stderr);
    const report = JSON.parse(probed.stdout);
    assert.equal(report.key_id, keyId);
    assert.equal(report.key_path, `${s.home}/.local/share/zelk/signing.key`);
  } finally {
    s.cleanup();
  }
});
