// zelk_usage through the built `zelk mcp` and the SDK client: the report of
// every checkout's per-user session copies for a period, in TOON, with the
// budget alerts only when a budget is configured.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { NODE_DIR, SERVER, scratch, sdk, serverEnv } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');
const { decode: toon } = await import(
  pathToFileURL(join(NODE_DIR, 'node_modules/@toon-format/toon/dist/index.mjs')).href);

const now = Math.floor(Date.now() / 1000);

function session(id, startedAgo, output) {
  return {
    session_id: id, agent_id: 'claude', phase: 'Ended', started_at: now - startedAgo, last_activity: now - startedAgo + 60,
    files_touched: [], checkpoint_count: 0, base_commit: null, worktree: null,
    token_usage: { input_tokens: 0, output_tokens: output, cache_read_tokens: 0, cache_creation_tokens: 0, api_call_count: 1 },
    summary: null, model_name: 'claude-sonnet', branch: null, first_prompt: null, subagents: [], pid: null,
    project: 'shop',
  };
}

async function withClient(cwd, home, body) {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env: serverEnv(home), stderr: 'pipe' });
  const client = new Client({ name: 'zelk-usage-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

test('zelk_usage reports the period and the budget alerts', async () => {
  const s = scratch();
  try {
    const usage = join(s.home, '.zelk', 'usage');
    mkdirSync(usage, { recursive: true });
    // $1.50 today, $3.00 three days ago (sonnet output at $0.015 per 1,000).
    writeFileSync(join(usage, 'today.json'), JSON.stringify(session('today', 100, 100000)));
    writeFileSync(join(usage, 'older.json'), JSON.stringify(session('older', 3 * 86400, 200000)));
    await withClient(s.repo, s.home, async (client) => {
      const plain = await client.callTool({ name: 'zelk_usage', arguments: {} });
      assert.notEqual(plain.isError, true);
      const day = toon(plain.content[0].text);
      // The server's own agent session, if it has started one, costs nothing.
      const ids = (r) => r.sessions.map((x) => x.session_id).filter((id) => id === 'today' || id === 'older');
      assert.equal(day.period, 'today');
      assert.deepEqual(ids(day), ['today']);
      assert.equal(day.total.cost_usd, 1.5);
      assert.equal(day.project_scoped, false);
      assert.equal('budget_alerts' in day, false);

      const week = toon((await client.callTool({ name: 'zelk_usage', arguments: { period: 'week' } })).content[0].text);
      assert.deepEqual(ids(week), ['today', 'older']);
      assert.equal(week.total.cost_usd, 4.5);
      const odd = toon((await client.callTool({ name: 'zelk_usage', arguments: { period: 'Week' } })).content[0].text);
      assert.equal(odd.period, 'Week');
      assert.deepEqual(ids(odd), ['today']);
      const num = toon((await client.callTool({ name: 'zelk_usage', arguments: { period: 7 } })).content[0].text);
      assert.equal(num.period, 'today');
    });

    writeFileSync(join(s.home, '.zelk', 'credentials.json'), JSON.stringify({
      budget: { daily_cap_usd: 1.0, weekly_cap_usd: 100.0, session_cap_usd: 0, warn_at_pct: 0.8 },
    }));
    await withClient(s.repo, s.home, async (client) => {
      const r = toon((await client.callTool({ name: 'zelk_usage', arguments: {} })).content[0].text);
      assert.equal(Object.keys(r).at(-1), 'budget_alerts');
      assert.deepEqual(r.budget_alerts, [{ scope: 'daily', spent: 1.5, cap: 1, is_exceeded: true, is_warning: false }]);
    });
    writeFileSync(join(s.home, '.zelk', 'credentials.json'), JSON.stringify({
      budget: { daily_cap_usd: 100.0, weekly_cap_usd: 0, session_cap_usd: 0, warn_at_pct: 0.8 },
    }));
    await withClient(s.repo, s.home, async (client) => {
      const r = toon((await client.callTool({ name: 'zelk_usage', arguments: {} })).content[0].text);
      assert.deepEqual(r.budget_alerts, []);
    });
  } finally {
    s.cleanup();
  }
});
