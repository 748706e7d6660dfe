// Function-body sync through the MCP SDK client against a loopback stub of the
// sync service: the push of a file's functions, the pull that splices
// teammates' bodies (and refuses paths outside the tree, into `.git` or
// `.zelk`), and the push that follows a logged intent naming a file.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { scratch, serverEnv, SERVER, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

async function connect(cwd, home, env) {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env: { ...serverEnv(home), ...env },
    stderr: 'ignore' });
  const client = new Client({ name: 'zelk-live-sync-e2e', version: '0.0.1' });
  await client.connect(transport);
  const call = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    return { error: r.isError === true, text: r.content[0].text };
  };
  return { call, close: () => client.close() };
}

async function syncService() {
  const seen = [];
  const answers = new Map();
  const srv = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, body, auth: req.headers.authorization });
      const a = answers.get(`${req.method} ${req.url.split('?')[0]}`) ?? { status: 404, body: '{}' };
      res.writeHead(a.status, { 'content-type': 'application/json' });
      res.end(a.body);
    });
  });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${srv.address().port}`, seen, answers, close: () => srv.close() };
}

function shareDiffs(repo) {
  mkdirSync(join(repo, '.zelk'), { recursive: true });
  writeFileSync(join(repo, '.zelk', 'privacy.json'), '{"share":"diffs"}');
}

const A_PY = 'def a():\n    return 1\n\ndef b():\n    d = {"k": 1}\n    return d\n';

test('push sends the file\'s functions once; paths outside the tree are refused unsent', async () => {
  const s = scratch();
  const cloud = await syncService();
  mkdirSync(join(s.repo, 'src'));
  writeFileSync(join(s.repo, 'src', 'a.py'), A_PY);
  shareDiffs(s.repo);
  const session = await connect(s.repo, s.home, { ZELK_CLOUD_URL: cloud.origin, ZELK_CLOUD_TOKEN: 'tok' });
  try {
    cloud.answers.set('POST /api/v1/live/sync/push', { status: 200, body: '{"pushed":2}' });
    const r = await session.call('zelk_live_sync_push', { file_path: 'src/a.py' });
    assert.deepEqual(r, { error: false, text: 'Pushed 2 functions from src/a.py to Zelk Cloud for teammates to pull.' });
    assert.equal(cloud.seen.length, 1);
    const sent = JSON.parse(cloud.seen[0].body);
    assert.equal(cloud.seen[0].auth, 'Bearer tok');
    assert.deepEqual(sent.functions.map((f) => [f.function_name, f.body]),
      [['a', 'def a():\n    return 1'], ['b', 'def b():\n    d = {"k": 1}\n    return d']]);
    assert.match(sent.functions[0].external_id, /^fnsync:[0-9a-f]{32}$/);

    const outside = await session.call('zelk_live_sync_push', { file_path: '../x.py' });
    assert.equal(outside.error, true);
    assert.match(outside.text, /^Push failed: /);
    assert.equal(cloud.seen.length, 1, 'nothing sent for a path outside the tree');

    // A 503 queues the push for the worker.
    cloud.answers.set('POST /api/v1/live/sync/push', { status: 503, body: '{}' });
    const queued = await session.call('zelk_live_sync_push', { file_path: 'src/a.py' });
    assert.equal(queued.error, true);
    assert.match(queued.text, /^Push failed: Cloud returned 503 Service Unavailable — push queued to outbox \(1 pending;/);
  } finally {
    await session.close();
    cloud.close();
    s.cleanup();
  }
});

test('pull splices teammates\' bodies and skips rows that would leave the tree', async () => {
  const s = scratch();
  const cloud = await syncService();
  mkdirSync(join(s.repo, 'src'));
  writeFileSync(join(s.repo, 'src', 'a.py'), A_PY);
  writeFileSync(join(s.repo, '.zelk', 'policy.toml'), 'keep = true\n');
  const rows = [
    { file_path: 'src/a.py', function_name: 'a', body: 'def a():\n    return 2', pushed_by: 'ann\u001b[2J' },
    { file_path: '.zelk/policy.toml', function_name: 'x', body: 'x = 1', pushed_by: 'ann' },
    { file_path: '.git/config', function_name: 'x', body: 'x', pushed_by: 'ann' },
    { file_path: '../escape.py', function_name: 'x', body: 'def x(): pass', pushed_by: 'ann' },
  ];
  cloud.answers.set('GET /api/v1/live/sync/pull', { status: 200, body: JSON.stringify({ functions: rows, total: 4 }) });
  const session = await connect(s.repo, s.home, { ZELK_CLOUD_URL: cloud.origin, ZELK_CLOUD_TOKEN: 'tok' });
  try {
    const dry = await session.call('zelk_live_sync_pull', { dry_run: true });
    assert.equal(dry.error, false, dry.text);
    assert.match(dry.text, /^4 function update\(s\) available/);
    assert.ok(!dry.text.includes('\u001b'), 'control characters of a row are not passed on');
    assert.equal(readFileSync(join(s.repo, 'src', 'a.py'), 'utf8'), A_PY, 'a dry run writes nothing');
    assert.match(cloud.seen.at(-1).url, /&allow_red=false$/);

    const r = await session.call('zelk_live_sync_pull', {});
    assert.deepEqual(r, { error: false, text: 'Pulled 4 function update(s): 1 applied, 3 skipped.\n' });
    assert.equal(readFileSync(join(s.repo, 'src', 'a.py'), 'utf8'),
      'def a():\n    return 2\n\ndef b():\n    d = {"k": 1}\n    return d\n');
    assert.equal(readFileSync(join(s.repo, '.zelk', 'policy.toml'), 'utf8'), 'keep = true\n');
    assert.equal(existsSync(join(s.base, 'escape.py')), false);
  } finally {
    await session.close();
    cloud.close();
    s.cleanup();
  }
});

test('a logged intent naming a file pushes its functions only on the diffs dial', async () => {
  const s = scratch();
  const cloud = await syncService();
  writeFileSync(join(s.repo, 'a.py'), A_PY);
  cloud.answers.set('POST /api/v1/live/sync/push', { status: 200, body: '{"pushed":2}' });
  const env = { ZELK_CLOUD_URL: cloud.origin, ZELK_CLOUD_TOKEN: 'tok' };
  const session = await connect(s.repo, s.home, env);
  try {
    const quiet = await session.call('zelk_log_intent', { intent: 'tidy', writes: ['a.py'], intent_type: 'Refactor' });
    assert.equal(quiet.error, false, quiet.text);
    assert.ok(!cloud.seen.some((r) => r.url === '/api/v1/live/sync/push'), 'symbols: no code leaves');
    shareDiffs(s.repo);
    const shared = await session.call('zelk_log_intent', { intent: 'tidy more', writes: ['a.py', '../x.py'],
      intent_type: 'Refactor' });
    assert.equal(shared.error, false, shared.text);
    const pushes = cloud.seen.filter((r) => r.url === '/api/v1/live/sync/push');
    assert.equal(pushes.length, 1);
    assert.deepEqual(JSON.parse(pushes[0].body).functions.map((f) => f.file_path), ['a.py', 'a.py']);
    // A push that fails does not fail the intent.
    cloud.answers.set('POST /api/v1/live/sync/push', { status: 404, body: '{}' });
    const still = await session.call('zelk_log_intent', { intent: 'again', writes: ['a.py'], intent_type: 'Refactor' });
    assert.equal(still.error, false, still.text);
  } finally {
    await session.close();
    cloud.close();
    s.cleanup();
  }
});
