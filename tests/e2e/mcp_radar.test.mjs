// The team radar tools through the built `zelk mcp` and the SDK client: an
// agent's announcement comes back signed and verified, the radar document
// shows it with its keys in order, and another actor's work on a file that
// is dirty here is a conflict.
import test from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

async function withClient(cwd, home, body) {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env: serverEnv(home), stderr: 'pipe' });
  const client = new Client({ name: 'zelk-radar-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

test('zelk_radar_emit and zelk_team_radar announce and read the radar', async () => {
  const s = scratch();
  try {
    await withClient(s.repo, s.home, async (client) => {
      const bad = await client.callTool({ name: 'zelk_radar_emit', arguments: { kind: 'typing' } });
      assert.equal(bad.isError, true);
      assert.match(bad.content[0].text, /^unknown kind — use: started\|editing/);

      const sent = await client.callTool({
        name: 'zelk_radar_emit',
        arguments: { kind: ' EDIT ', file: 'src/app.py', symbol: 'parse', intent: 'fix parsing', agent: 'claude@cursor' },
      });
      assert.notEqual(sent.isError, true);
      const answer = JSON.parse(sent.content[0].text);
      assert.equal(answer.ok, true);
      assert.equal(answer.event.kind, 'editing');
      assert.equal(answer.event.is_agent, true);
      assert.equal(answer.event.verified, true);
      assert.equal(answer.event.key_id.length, 24);
      const stored = readFileSync(join(s.repo, '.zelk', 'awareness', 'events.jsonl'), 'utf8').trim();
      assert.equal(JSON.parse(stored).id, answer.event.id);

      // Another actor's work on a file that is dirty here.
      const other = { ...JSON.parse(stored), id: 'peer-1', actor: 'bo', is_agent: false, file: 'README.md', symbol: undefined,
        ts: Date.now() - 1000 };
      delete other.symbol; delete other.sig; delete other.key_id; delete other.pubkey;
      appendFileSync(join(s.repo, '.zelk', 'awareness', 'events.jsonl'), JSON.stringify(other) + '\n');
      writeFileSync(join(s.repo, 'README.md'), 'changed\n');

      const view = await client.callTool({ name: 'zelk_team_radar', arguments: { focus: ' APP.py ', as: 'claude@cursor' } });
      assert.notEqual(view.isError, true);
      const doc = JSON.parse(view.content[0].text);
      assert.deepEqual(Object.keys(doc), ['repo', 'branch', 'events', 'conflicts', 'feed_window_ms', 'stale_hidden', 'focus']);
      assert.equal(doc.repo, 'local');
      assert.equal(doc.branch, 'main');
      assert.deepEqual(doc.events.map((e) => e.id), [answer.event.id]);
      assert.equal(doc.feed_window_ms, 86400000);
      assert.equal(doc.conflicts.length, 1);
      assert.equal(doc.conflicts[0].peer, 'bo');
      assert.equal(doc.conflicts[0].severity, 'likely');
      assert.equal(doc.conflicts[0].their_symbol, null);
      assert.ok(doc.focus.files.includes('README.md'));
      assert.deepEqual(doc.focus.symbols, ['parse']);

      const none = await client.callTool({ name: 'zelk_team_radar', arguments: { limit: 0 } });
      const empty = JSON.parse(none.content[0].text);
      assert.deepEqual(empty.events, []);
      assert.equal(empty.conflicts.length, 1);
    });
  } finally {
    s.cleanup();
  }
});
