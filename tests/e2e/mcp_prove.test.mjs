// zelk_prove through the built `zelk mcp` and the SDK client: a goal's stored
// requirements proved against HEAD's checkpoint, without recording a run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

async function withClient(cwd, home, body) {
  const transport = new StdioClientTransport({
    command: SERVER, args: ['mcp'], cwd, env: serverEnv(home), stderr: 'pipe',
  });
  const client = new Client({ name: 'zelk-prove-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

// HEAD's checkpoint: `login` calls `db`, `logout` is an empty placeholder.
function noteCheckpoint(repo) {
  const node = (identifier, extra) => ({
    node_id: `node1_${identifier.padStart(16, '0')}`, kind: 'function_definition', identifier, content_hash: 'x',
    children: [], dependencies: [], file_path: 'src/a.py', start_line: 1, ...extra,
  });
  const checkpoint = {
    id: '00000000-0000-4000-8000-000000000005', agent_id: 'a', intent: 'i', timestamp: 1,
    ast_nodes: [node('login', { dependencies: [{ name: 'db' }] }), node('logout', { is_stub: true })],
  };
  execFileSync('git', ['notes', '--ref=zelk', 'add', '-m', JSON.stringify(checkpoint), 'HEAD'], {
    cwd: repo, env: { PATH: process.env.PATH, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@e',
      GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@e' },
  });
}

test('zelk_prove reports a goal against the newest checkpoint', async () => {
  const s = scratch();
  try {
    noteCheckpoint(s.repo);
    await withClient(s.repo, s.home, async (client) => {
      // No stored requirements and no model to ask.
      const unknown = await client.callTool({ name: 'zelk_prove', arguments: { goal: 'Users can sign in' } });
      assert.notEqual(unknown.isError, true);
      assert.equal(unknown.content[0].text,
        'Couldn\'t check "Users can sign in" yet: Couldn\'t work out what this goal needs yet.');

      // The goal stored with its requirements, as the ledger's own commands leave it.
      const ledger = join(s.repo, '.zelk', 'goals.jsonl');
      execFileSync(SERVER, ['goals', 'add', 'Users can sign in'], { cwd: s.repo, env: serverEnv(s.home) });
      const goal = JSON.parse(readFileSync(ledger, 'utf8').trim());
      goal.decomposition = {
        requirements: [
          { node_name: 'logout', node_type: 'Function' },
          { node_name: 'login', node_type: 'Function', must_call: 'db' },
          { node_name: 'register', node_type: 'Function' },
        ],
        decomposed_at: 1,
      };
      writeFileSync(ledger, JSON.stringify(goal) + '\n');
      const before = readFileSync(ledger, 'utf8');

      const proved = await client.callTool({ name: 'zelk_prove', arguments: { goal: 'users can sign IN' } });
      assert.notEqual(proved.isError, true);
      assert.equal(proved.content[0].text, [
        'users can sign IN — almost there (1 of 3 parts in place)',
        '',
        "  ✓ 'login' is built and connected to 'db'",
        "  · 'logout' is only a placeholder so far",
        "  · 'register' isn't built yet",
      ].join('\n'));
      // Nothing is recorded: the ledger is as it was.
      assert.equal(readFileSync(ledger, 'utf8'), before);

      const blank = await client.callTool({ name: 'zelk_prove', arguments: { goal: ' ' } });
      assert.equal(blank.isError, true);
      assert.equal(blank.content[0].text, 'goal is required.');
    });
  } finally {
    s.cleanup();
  }
});
