// The goal ledger tools through the built `zelk mcp` and the SDK client: a
// goal with stored requirements proved against a checkpoint on the notes ref,
// the run it records, and the list of goals.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

async function withClient(cwd, home, env, body) {
  const transport = new StdioClientTransport({
    command: SERVER, args: ['mcp'], cwd, env: { ...serverEnv(home), ...env }, stderr: 'pipe',
  });
  const client = new Client({ name: 'zelk-goals-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

// HEAD's checkpoint: `login` calls `db`; nothing else is in the code.
function noteCheckpoint(repo) {
  const checkpoint = {
    id: '00000000-0000-4000-8000-000000000004', agent_id: 'a', intent: 'i', timestamp: 1,
    ast_nodes: [{
      node_id: 'node1_0000000000000001', kind: 'function_definition', identifier: 'login', content_hash: 'x',
      children: [], dependencies: [{ name: 'db' }], file_path: 'src/a.py', start_line: 4,
    }],
  };
  execFileSync('git', ['notes', '--ref=zelk', 'add', '-m', JSON.stringify(checkpoint), 'HEAD'], {
    cwd: repo, env: { PATH: process.env.PATH, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@e',
      GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@e' },
  });
  return execFileSync('git', ['rev-parse', 'HEAD'], { cwd: repo }).toString().trim();
}

test('zelk_goals_prove and zelk_goals_list keep the durable ledger', async () => {
  const s = scratch();
  try {
    const head = noteCheckpoint(s.repo);
    await withClient(s.repo, s.home, { ZELK_AGENT_ID: 'agent-9' }, async (client) => {
      const empty = await client.callTool({ name: 'zelk_goals_list', arguments: {} });
      assert.equal(empty.content[0].text, 'ℹ No goals tracked yet. Try: zelk goals prove "<what you\'re building>"\n');

      // A goal nobody broke down yet, and no model to ask: nothing is proved.
      const unknown = await client.callTool({ name: 'zelk_goals_prove', arguments: { goal: 'Users can sign in' } });
      assert.match(unknown.content[0].text, /Couldn't work out what this goal needs yet\./);

      // Its requirements stored by hand, as a planner leaves them.
      const ledger = join(s.repo, '.zelk', 'goals.jsonl');
      const goal = JSON.parse(readFileSync(ledger, 'utf8').trim());
      assert.deepEqual(goal.runs, []);
      goal.decomposition = {
        requirements: [
          { node_name: 'login', node_type: 'Function', must_call: 'db' },
          { node_name: 'logout', node_type: 'Function' },
        ],
        decomposed_at: 1,
      };
      writeFileSync(ledger, JSON.stringify(goal) + '\n');

      const proved = await client.callTool({ name: 'zelk_goals_prove', arguments: { goal: 'Users can sign in', task: 'ZELK-3' } });
      assert.notEqual(proved.isError, true);
      assert.match(proved.content[0].text, /^Users can sign in — almost there \(1 of 2 parts in place\)/);
      assert.match(proved.content[0].text, /✓ 'login' is built and connected to 'db' {2}\(src\/a\.py:4\)/);

      const [line] = readFileSync(ledger, 'utf8').trim().split('\n');
      const recorded = JSON.parse(line);
      assert.equal(recorded.runs.length, 1);
      assert.deepEqual(recorded.runs[0], {
        ...recorded.runs[0],
        run_key: 'adhoc', label: 'Manual check', agent_id: 'agent-9', verdict: 'partial', ok: 1, total: 2,
        commit: head.slice(0, 12), trigger: 'manual', files: ['src/a.py'],
      });
      // The ledger line is the compact form a bundle signs.
      assert.equal(line, JSON.stringify(recorded));

      const listed = await client.callTool({ name: 'zelk_goals_list', arguments: {} });
      assert.equal(listed.content[0].text, '🎯 1 goal\n\n◐ Users can sign in\n  almost there — 1 of 2 parts\n\n');

      const blank = await client.callTool({ name: 'zelk_goals_prove', arguments: { goal: '  ' } });
      assert.equal(blank.isError, true);
      assert.equal(blank.content[0].text, 'goal is required.');
    });
  } finally {
    s.cleanup();
  }
});
