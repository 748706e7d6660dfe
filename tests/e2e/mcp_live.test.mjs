// The live-team and worktree tools through the MCP SDK client: the live tools
// against a loopback stub (exact requests for a repository and branch whose
// names hold "&" and "#", failure texts, answers past the time-out), and the
// worktree tools across a main checkout and two linked worktrees.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { heldCloud, scratch, serverEnv, SERVER, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

function git(cwd, home, ...args) {
  return execFileSync('git', args, {
    cwd,
    env: { PATH: process.env.PATH, HOME: home, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com',
      GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com', GIT_CONFIG_NOSYSTEM: '1' },
  }).toString();
}

async function connect(cwd, home, env = {}, name = 'zelk-live-e2e') {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env: { ...serverEnv(home), ...env },
    stderr: 'ignore' });
  const client = new Client({ name, version: '0.0.1' });
  await client.connect(transport);
  const call = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    return { error: r.isError === true, text: r.content[0].text };
  };
  return { client, call, close: () => client.close() };
}

// A stub that records every request and answers from a table by method and path.
async function recordingCloud() {
  const seen = [];
  const answers = new Map();
  const srv = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, body, auth: req.headers.authorization });
      const a = answers.get(`${req.method} ${req.url.split('?')[0]}`) ?? { status: 404, body: '{}' };
      res.writeHead(a.status, { 'content-type': 'application/json', ...(a.headers ?? {}) });
      res.end(a.body);
    });
  });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${srv.address().port}`, seen, answers, close: () => srv.close() };
}

test('live-team tools send their exact requests and clear the unread marker', async () => {
  const s = scratch();
  const cloud = await recordingCloud();
  git(s.repo, s.home, 'remote', 'add', 'origin', 'https://github.com/acme&co/app#1.git');
  git(s.repo, s.home, 'checkout', '-qb', 'feat&x#2');
  const session = await connect(s.repo, s.home, { ZELK_CLOUD_URL: `${cloud.origin}/`, ZELK_CLOUD_TOKEN: 'tok' });
  try {
    cloud.answers.set('GET /api/v1/live/messages', { status: 200, body: '{"messages":[{"from":"ann","message":"hi"}],"total":1}' });
    cloud.answers.set('POST /api/v1/live/messages', { status: 200, body: '{"id":"m1"}' });
    cloud.answers.set('GET /api/v1/live/impacts', { status: 200, body: '{"alerts":[],"total":0}' });
    cloud.answers.set('POST /api/v1/live/impacts/resolve', { status: 204, body: '' });
    cloud.answers.set('GET /api/v1/live/sync/status', { status: 200, body: '{"pending_changes":2}' });
    const marker = join(s.repo, '.zelk', 'live', 'unread_messages');
    mkdirSync(join(s.repo, '.zelk', 'live'), { recursive: true });
    writeFileSync(marker, '1');

    const repo = 'repo=acme%26co%2Fapp%231';
    const cases = [
      ['zelk_msg_send', { message: 'a&b #c', to: 'ann' }, 'POST', '/api/v1/live/messages',
        '{"repo_full_name":"acme&co/app#1","branch":"feat&x#2","message":"a&b #c","to":"ann"}'],
      ['zelk_msg_list', { limit: 3 }, 'GET', `/api/v1/live/messages?${repo}&limit=3`, ''],
      ['zelk_live_impacts', {}, 'GET', `/api/v1/live/impacts?${repo}`, ''],
      ['zelk_live_resolve', { alert_id: 'al-1' }, 'POST', '/api/v1/live/impacts/resolve', '{"alert_id":"al-1"}'],
      ['zelk_live_sync_status', {}, 'GET', `/api/v1/live/sync/status?${repo}&branch=feat%26x%232`, ''],
    ];
    for (const [tool, args, method, url, body] of cases) {
      const before = cloud.seen.length;
      const r = await session.call(tool, args);
      assert.equal(r.error, false, `${tool}: ${r.text}`);
      assert.equal(cloud.seen.length, before + 1, tool);
      const req = cloud.seen.at(-1);
      assert.deepEqual([req.method, req.url, req.body, req.auth], [method, url, body, 'Bearer tok'], tool);
      if (tool === 'zelk_msg_list') assert.equal(existsSync(marker), false, 'reading clears the unread marker');
    }
    assert.equal((await session.call('zelk_live_resolve', { alert_id: 'al-1' })).text, 'Impact alert al-1 resolved.');
    assert.match((await session.call('zelk_msg_list', {})).text, /ann/);

    // The failure texts, each after one request; a failed list keeps the marker.
    writeFileSync(marker, '1');
    cloud.answers.set('GET /api/v1/live/messages', { status: 500, body: '{}' });
    cloud.answers.set('GET /api/v1/live/impacts', { status: 200, body: '<html>' });
    cloud.answers.set('POST /api/v1/live/impacts/resolve', { status: 404, body: '{"error":"x"}' });
    cloud.answers.set('GET /api/v1/live/sync/status', { status: 302, body: '', headers: { location: `${cloud.origin}/x` } });
    const failures = [
      ['zelk_msg_list', {}, 'Failed to fetch messages: Cloud returned 500 Internal Server Error'],
      ['zelk_live_resolve', { alert_id: 'gone' }, 'Failed to resolve: HTTP 404 Not Found'],
      ['zelk_live_sync_status', {}, 'Sync status failed: Cloud returned 302 Found'],
    ];
    for (const [tool, args, text] of failures) assert.deepEqual(await session.call(tool, args), { error: true, text }, tool);
    const impacts = await session.call('zelk_live_impacts', {});
    assert.equal(impacts.error, true);
    assert.match(impacts.text, /^Failed to fetch impacts: Invalid JSON response: /);
    assert.equal(existsSync(marker), true);
    assert.ok(!cloud.seen.some((r) => r.url === '/x'), 'a redirect is not followed');
    assert.deepEqual(await session.call('zelk_msg_send', { message: 7 }), { error: true, text: 'message is required.' });
  } finally {
    await session.close();
    cloud.close();
    s.cleanup();
  }
});

test('answers past the time-out end the calls with the transport failure', async () => {
  const s = scratch();
  const cloud = await heldCloud();
  const env = { ZELK_CLOUD_URL: cloud.origin, ZELK_CLOUD_TOKEN: 'tok' };
  // One server per call, so the time-outs run side by side.
  const calls = [
    ['zelk_live_sync_status', {}, /^Sync status failed: Cloud unreachable: /, 5],
    ['zelk_live_resolve', { alert_id: 'a' }, /^Cloud unreachable: /, 5],
    ['zelk_msg_list', {}, /^Failed to fetch messages: Cloud unreachable: /, 10],
    ['zelk_a2a_task_list', {}, /^a2a-task-list request failed: /, 20],
  ];
  const sessions = await Promise.all(calls.map(() => connect(s.repo, s.home, env)));
  try {
    const results = await Promise.all(calls.map(async ([tool, args], i) => {
      const start = Date.now();
      const r = await sessions[i].call(tool, args);
      return { ...r, seconds: (Date.now() - start) / 1000 };
    }));
    results.forEach((r, i) => {
      const [tool, , pattern, limit] = calls[i];
      assert.equal(r.error, true, tool);
      assert.match(r.text, pattern, `${tool}: ${r.text}`);
      assert.ok(r.seconds >= limit - 0.5, `${tool} waited its ${limit} s (${r.seconds})`);
      assert.ok(r.seconds < limit + 30, `${tool} did not hang (${r.seconds})`);
    });
    cloud.release('{"late":true}');
  } finally {
    await Promise.all(sessions.map((x) => x.close()));
    cloud.close();
    s.cleanup();
  }
});

test('worktree tools across a main checkout and two linked worktrees', async () => {
  const s = scratch();
  const auckland = join(s.base, 'auckland');
  const barcelona = join(s.base, 'barcelona');
  git(s.repo, s.home, 'worktree', 'add', '-q', '-b', 'auckland', auckland);
  git(s.repo, s.home, 'worktree', 'add', '-q', '-b', 'barcelona', barcelona);
  // One agent per checkout: each server's first call starts its session and
  // its presence record, as an agent's first tool call does.
  const main = await connect(s.repo, s.home, {}, 'claude-code');
  const auck = await connect(auckland, s.home, {}, 'codex-cli');
  const barc = await connect(barcelona, s.home, {}, 'gemini-cli');
  const doc = async (session, tool, args) => {
    const r = await session.call(tool, args);
    assert.equal(r.error, false, `${tool}: ${r.text}`);
    return JSON.parse(r.text);
  };
  try {
    const who = await doc(auck, 'zelk_worktrees', { whoami: true, no_git_status: true });
    assert.deepEqual([who.worktree, who.token, who.is_main, who.branch], ['auckland', 'auckland', false, 'auckland']);
    assert.equal((await doc(main, 'zelk_worktrees', { whoami: true })).token, 'main');
    assert.equal((await doc(barc, 'zelk_worktrees', { whoami: true })).is_main, false);
    const plane = await doc(barc, 'zelk_worktrees', { whoami: 'true' });
    assert.equal(plane.here, 'barcelona');
    assert.equal(plane.worktrees[0].token, 'barcelona');
    assert.deepEqual(plane.worktrees.map((w) => w.token).sort(), ['auckland', 'barcelona', 'main']);
    assert.deepEqual(plane.summary, { checkouts: 3, agents_live: 3, agents_total: 3, contended_symbols: 0,
      cross_worktree_symbols: 0, stranded_agents: 0 });
    const agentsOf = (t) => plane.worktrees.find((w) => w.token === t).agents.map((a) => a.agent_id);
    assert.deepEqual([agentsOf('main'), agentsOf('auckland'), agentsOf('barcelona')], [['claude'], ['codex'], ['gemini']]);

    // Say by checkout, by agent, and by both; only the address changes who can hear it.
    const say = [
      [{ message: '  by checkout  ', to: 'auckland' }, 'auckland', 1],
      [{ message: 'by agent', to: 'codex' }, 'every codex', 1],
      [{ message: 'by both', to: 'codex@auckland' }, 'codex in auckland', 1],
      [{ message: 'to main', to: 'MAIN' }, 'MAIN', 1],
      [{ message: 'to gemini there', to: 'auckland', to_agent: 'gemini' }, 'gemini in auckland', 0],
    ];
    for (const [args, to, recipients] of say) {
      const r = await doc(main, 'zelk_worktree_say', args);
      assert.deepEqual([r.to, r.recipients, r.from_worktree], [to, recipients, 'main'], args.message);
    }
    assert.equal((await doc(main, 'zelk_worktree_say', { message: 'x', to: 'codex' })).sent.content, 'x');
    assert.deepEqual(await auck.call('zelk_worktree_say', { message: '   ' }), { error: true, text: '`message` is required.' });

    // The inbox as codex in auckland: every message for it, once unread, then read.
    const first = await doc(auck, 'zelk_worktree_inbox', {});
    const contents = first.messages.map((m) => m.content).sort();
    assert.deepEqual(contents, ['by agent', 'by both', 'by checkout', 'x']);
    assert.ok(first.messages.every((m) => m.unread === true && m.from_worktree === 'main'));
    const again = await doc(auck, 'zelk_worktree_inbox', { limit: 2 });
    assert.equal(again.messages.length, 2);
    assert.ok(again.messages.every((m) => m.unread === false));
    assert.deepEqual((await doc(barc, 'zelk_worktree_inbox', {})).messages, [], 'nothing was for barcelona');

    // Assignment: a typo is refused with the real names; a right one lands and tells codex.
    for (const title of ['one', 'two', 'three']) {
      const made = await main.call('zelk_task_create', { title, objective: `${title} is done`, steps: ['do it'] });
      assert.equal(made.error, false, made.text);
    }
    const typo = await doc(main, 'zelk_worktree_assign', { task: 'ZELK-1', to: 'codex', worktree: 'aukland' });
    assert.equal(typo.error, "no checkout named 'aukland' in this repository");
    assert.deepEqual([...typo.known_checkouts].sort(), ['auckland', 'barcelona', 'main']);
    assert.deepEqual(await main.call('zelk_worktree_assign', { task: ' ' }),
      { error: true, text: '`task` is required — a uuid, `ZELK-42`, or a bare number.' });
    const ok = await doc(main, 'zelk_worktree_assign', { task: 'ZELK-1', to: 'codex', worktree: 'Auckland' });
    assert.deepEqual([ok.assigned, ok.title, ok.to, ok.listening_now], ['ZELK-1', 'one', 'codex in Auckland', 1]);
    const mine = await doc(auck, 'zelk_worktree_mine', {});
    assert.deepEqual([mine.worktree, mine.agent, mine.count, mine.tasks[0].ref], ['auckland', 'codex', 1, 'ZELK-1']);
    assert.equal((await doc(barc, 'zelk_worktree_mine', { agent: 'codex' })).count, 0);

    // Two agents assigning at once, each from its own checkout.
    const [a, b] = await Promise.all([
      doc(auck, 'zelk_worktree_assign', { task: '2', to: 'gemini', worktree: 'barcelona' }),
      doc(barc, 'zelk_worktree_assign', { task: '3', to: 'codex', worktree: 'auckland' }),
    ]);
    assert.deepEqual([a.assigned, a.from_worktree, b.assigned, b.from_worktree], ['ZELK-2', 'auckland', 'ZELK-3', 'barcelona']);
    const both = await doc(auck, 'zelk_worktree_mine', { limit: 0 });
    assert.deepEqual(both.tasks.map((t) => t.ref).sort(), ['ZELK-1', 'ZELK-3']);
    assert.equal((await doc(barc, 'zelk_worktree_mine', {})).tasks[0].ref, 'ZELK-2');
  } finally {
    await Promise.all([main.close(), auck.close(), barc.close()]);
    s.cleanup();
  }
});
