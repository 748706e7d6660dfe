// The team radar tools through the built `zelk mcp` and the SDK client: an
// agent's announcement comes back signed and verified, the radar document
// shows it with its keys in order, and another actor's work on a file that
// is dirty here is a conflict.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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

// Two real checkouts of one repository, an agent in each editing `parse` of
// src/a.py: the second snapshot is told who holds it, and the board of
// checkouts the command line prints shows the function contended across them.
test('agents in two checkouts claiming one function contend for it across checkouts', async () => {
  const s = scratch();
  const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: { ...serverEnv(s.home), GIT_AUTHOR_NAME: 'T',
    GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com' } });
  mkdirSync(join(s.repo, 'src'), { recursive: true });
  writeFileSync(join(s.repo, 'src', 'a.py'), 'def parse():\n    return 1\n\n\ndef emit():\n    return 2\n');
  git(s.repo, 'add', '-A');
  git(s.repo, 'commit', '-qm', 'parser');
  const other = join(s.base, 'other');
  git(s.repo, 'worktree', 'add', '-q', '-b', 'other', other);
  const board = (cwd) => {
    const out = execFileSync(SERVER, ['worktrees', 'list', '--json', '--no-git-status'], { cwd, env: serverEnv(s.home) });
    return JSON.parse(out.toString('utf8'));
  };
  try {
    await withClient(s.repo, s.home, async (alpha) => {
      await withClient(other, s.home, async (beta) => {
        const text = async (client, name, args) => {
          const r = await client.callTool({ name, arguments: args });
          assert.notEqual(r.isError, true, r.content[0].text);
          return r.content[0].text;
        };
        // Each server's first call starts its session.
        await text(alpha, 'zelk_sentinel_agents', {});
        await text(beta, 'zelk_sentinel_agents', {});
        assert.equal(board(s.repo).summary.contended_symbols, 0);

        await text(alpha, 'zelk_snapshot', { file_path: 'src/a.py', why: 'parse numbers' });
        // The agent in the other checkout names the file by its absolute path there.
        const second = await text(beta, 'zelk_snapshot', { file_path: join(other, 'src', 'a.py'), why: 'parse words' });
        assert.match(second, /⚠️ SENTINEL COLLISION: Another agent is editing the same functions:\n {2}- src\/a\.py::parse \(held by session /);

        for (const cwd of [s.repo, other]) {
          const doc = board(cwd);
          assert.equal(doc.summary.contended_symbols, 2, JSON.stringify(doc.contention));
          assert.equal(doc.summary.cross_worktree_symbols, 2);
          const parse = doc.contention.find((c) => c.function === 'parse');
          assert.ok(parse, JSON.stringify(doc.contention));
          assert.equal(parse.file, 'src/a.py');
          assert.equal(parse.cross_worktree, true);
          assert.deepEqual(parse.holders.map((h) => h.worktree).sort(), ['main', 'other']);
          assert.ok(parse.holders.every((h) => h.alive === true), JSON.stringify(parse.holders));
        }
        const printed = execFileSync(SERVER, ['worktrees', 'list', '--no-git-status'],
          { cwd: s.repo, env: { ...serverEnv(s.home), NO_COLOR: '1' } }).toString('utf8');
        assert.ok(printed.includes('⚡ contention  (2 symbols)'), printed);
        assert.ok(printed.includes('parse'), printed);
      });
    });
  } finally {
    s.cleanup();
  }
});
