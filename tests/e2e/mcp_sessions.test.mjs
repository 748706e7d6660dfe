// The hand-over, session resume, session summary and doctor tools through the
// built `zelk mcp`, in scratch repositories whose checkpoints the commit hooks
// wrote and whose signed blocks the intent tool sealed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { SERVER, heldCloud, scratch, startServer, sdk, serverEnv, PipeTransport } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');

// A checkout as `zelk enable` leaves it, embeddings made locally.
function checkout(config = {}) {
  const s = scratch();
  mkdirSync(join(s.home, '.zelk'), { recursive: true });
  writeFileSync(join(s.home, '.zelk', 'credentials.json'), JSON.stringify({ use_local_embeddings: true, ...config }));
  const env = {
    ...serverEnv(s.home), GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 'T',
    GIT_COMMITTER_EMAIL: 't@example.com', GIT_CONFIG_NOSYSTEM: '1',
  };
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: s.repo, env, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  s.git = (...args) => run('git', args).trim();
  s.zelk = (...args) => run(SERVER, args);
  s.write = (rel, text) => writeFileSync(join(s.repo, rel), text);
  s.commit = (msg) => { s.git('add', '-A'); s.git('commit', '-qm', msg); };
  s.zelk('enable', '--quiet');
  return s;
}

async function connect(s, env = {}) {
  const srv = startServer({ cwd: s.repo, home: s.home, env });
  const transport = new PipeTransport(srv);
  const client = new Client({ name: 'zelk-e2e', version: '0.0.1' });
  await client.connect(transport);
  const call = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    return { text: r.content[0].text, error: r.isError === true };
  };
  const close = async () => {
    await client.close();
    // Standard output carried replies and nothing else.
    for (const line of transport.raw) assert.equal(JSON.parse(line).jsonrpc, '2.0', line);
  };
  return { call, close, srv, client, transport };
}

const now = () => Math.floor(Date.now() / 1000);

// A session record as the store writes it.
function session(s, fields) {
  const rec = {
    session_id: fields.session_id, agent_id: 'claude', phase: 'Ended', started_at: 1, last_activity: 1,
    files_touched: [], checkpoint_count: 0, base_commit: null, worktree: null, token_usage: null, summary: null,
    model_name: null, branch: null, first_prompt: null, subagents: [], pid: null, project: null, developer: null,
    developer_handle: null, ...fields,
  };
  mkdirSync(join(s.repo, '.zelk', 'sessions'), { recursive: true });
  writeFileSync(join(s.repo, '.zelk', 'sessions', `${rec.session_id}.json`), JSON.stringify(rec, null, 2));
}

function transcript(s, id, lines) {
  mkdirSync(join(s.repo, '.zelk', 'transcripts'), { recursive: true });
  writeFileSync(join(s.repo, '.zelk', 'transcripts', `${id}.jsonl`),
    lines.map((content, i) => JSON.stringify({ role: i % 2 ? 'assistant' : 'user', content, timestamp: i, session_id: id }) + '\n').join(''));
}

test('hand-over: the three newest checkpoints with their changes, and the greatest signed blocks', async () => {
  const s = checkout();
  try {
    const versions = [
      'def a():\n    return 1\n',
      'def a():\n    return 2\n\ndef b():\n    return a()\n',
      'def a():\n    return 2\n\ndef b():\n    return a() + 1\n\ndef c():\n    return 3\n',
      'def a():\n    return 4\n\ndef b():\n    return a() + 1\n\ndef c():\n    return 3\n',
    ];
    versions.forEach((v, i) => { s.write('m.py', v); s.commit(`step ${i}`); });
    const note = (rev) => JSON.parse(s.git('notes', '--ref=zelk', 'show', rev));
    const ids = ['HEAD', 'HEAD~1', 'HEAD~2'].map((r) => note(r).id);

    const srv = await connect(s);
    for (const n of [1, 2, 3, 4])
      assert.equal((await srv.call('zelk_log_intent', { intent: `why ${n} <&>`, intent_type: 'BugFix', writes: ['m.py'] })).error, false);
    const r = await srv.call('zelk_handover', { agent: 'gemini' });
    await srv.close();
    assert.equal(r.error, false, r.text);
    const t = r.text;
    assert.ok(t.startsWith('Handover context for gemini:\n\n<zelk_semantic_context>\n'), t);
    assert.ok(t.endsWith('</zelk_semantic_context>'), t);

    // Newest first; each lists the nodes it changed against the next older one.
    const shown = [...t.matchAll(/<checkpoint id="([^"]+)" agent="[^"]*">/g)].map((m) => m[1]);
    assert.deepEqual(shown, ids);
    const nodes = t.split('<checkpoint ').slice(1).map((part) => [...part.matchAll(/<node type="[^"]+" name="([^"]+)"/g)].map((m) => m[1]));
    assert.deepEqual(nodes[0], ['a']);
    assert.deepEqual(nodes[1], ['b', 'c']);
    assert.deepEqual(nodes[2], ['a', 'b']);
    assert.match(t, /name="b" calls="a[^"]*"\/>/);

    // The three block files with the greatest names, smallest first, escaped.
    const files = readdirSync(join(s.repo, '.zelk', 'blocks')).filter((f) => f.endsWith('.json')).sort();
    assert.equal(files.length, 4);
    const want = files.slice(-3).map((f) => JSON.parse(readFileSync(join(s.repo, '.zelk', 'blocks', f))).id);
    const blocks = [...t.matchAll(/<intent block_id="([^"]+)" key_id="[^"]+"[^>]*>why \d &lt;&amp;&gt;<\/intent>/g)].map((m) => m[1]);
    assert.deepEqual(blocks, want);
    assert.match(t, /<typed_intent_summary since_hours="24" sample_per_type="1"><!\[CDATA\[\n[\s\S]*\]\]><\/typed_intent_summary>\n<\/zelk_semantic_context>$/);
  } finally {
    s.cleanup();
  }
});

test('session resume: two branches, newest first, ten lines of context, and a fresh start', async () => {
  const s = checkout();
  try {
    s.git('checkout', '-qb', 'work');  // the server's own session lands here
    session(s, { session_id: 's-older', branch: 'feat/auth', started_at: 100, files_touched: ['a.py'], checkpoint_count: 2,
      first_prompt: 'add "login"', token_usage: { input_tokens: 1999, output_tokens: 500, cache_read_tokens: 0, cache_creation_tokens: 0, api_call_count: 1 } });
    session(s, { session_id: 's-newer', branch: 'feat/auth', started_at: 200, model_name: 'opus',
      summary: { intent: 'i', outcome: 'o', files_changed: [], learnings: [], open_items: ['tests'] } });
    session(s, { session_id: 's-main', branch: 'main', started_at: 300 });
    transcript(s, 's-older', Array.from({ length: 25 }, (_, i) => `turn ${i}`));

    const srv = await connect(s);
    const auth = await srv.call('zelk_session_resume', { branch: 'feat/auth' });
    const main = await srv.call('zelk_session_resume', { branch: 'main' });
    const none = await srv.call('zelk_session_resume', { branch: 'feat/none' });
    const bad = await srv.call('zelk_session_resume', { branch: 5 });
    await srv.close();
    const context = Array.from({ length: 10 }, (_, i) => `    [${i % 2 ? 'A' : 'U'}] turn ${i}\n`).join('');
    assert.equal(auth.text,
      "Found 2 session(s) on branch 'feat/auth':\n\n" +
      'Session: s-newer (claude)\n  Files: 0, Checkpoints: 0\n  Model: opus\n  Intent: i\n  Outcome: o\n  Open items:\n    - tests\n\n' +
      'Session: s-older (claude)\n  Files: 1, Checkpoints: 2\n  Prompt: "add "login""\n  Tokens: 1k in / 0k out\n\n' +
      `  Recent context:\n${context}\n`);
    assert.equal(main.text, "Found 1 session(s) on branch 'main':\n\nSession: s-main (claude)\n  Files: 0, Checkpoints: 0\n\n");
    assert.equal(none.text, "No previous sessions found on branch 'feat/none'. Starting fresh.");
    assert.deepEqual(bad, { text: 'branch is required.', error: true });
  } finally {
    s.cleanup();
  }
});

// A stand-in of the model service: each request is recorded and answered with
// the next text of `replies`.
async function modelStub(replies) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ url: req.url, headers: req.headers, body });
      const text = replies.shift() ?? '';
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ candidates: [{ content: { parts: [{ text }] } }] }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, seen, close: () => server.close() };
}

test('session summary: a fenced model reply kept, an empty one falling back, the key never in the URL', async () => {
  const s = checkout({ gemini_api_key: 'e2e-model-key' });
  const model = await modelStub([
    '```json\n{"intent":"add login","outcome":"login works","files_changed":["a.py","b.py"],"learnings":["one","two"],"open_items":[]}\n```',
    '',
  ]);
  try {
    s.git('checkout', '-qb', 'work');
    session(s, { session_id: 's-1', branch: 'feat/auth', first_prompt: 'please add login', files_touched: ['a.py'], checkpoint_count: 3 });
    transcript(s, 's-1', ['please add login, my token is ghp_abcdefghijklmnopqrstuvwxyz0123456789', 'done']);
    const srv = await connect(s, { ZELK_GEMINI_URL: model.origin });
    const first = await srv.call('zelk_session_summarize', { session_id: 's-1' });
    const resumed = await srv.call('zelk_session_resume', { branch: 'feat/auth' });
    const second = await srv.call('zelk_session_summarize', { session_id: 's-1' });
    const missing = await srv.call('zelk_session_summarize', { session_id: 's-2' });
    await srv.close();
    assert.deepEqual(first, { error: false,
      text: 'Session Summary for s-1:\n\nIntent: add login\nOutcome: login works\nFiles: a.py, b.py\nLearnings: one; two\nOpen Items: none' });
    assert.match(resumed.text, /\n {2}Intent: add login\n {2}Outcome: login works\n/);
    assert.deepEqual(second, { error: false,
      text: 'Session Summary for s-1:\n\nIntent: please add login\nOutcome: 1 files modified, 3 checkpoints\nFiles: a.py\nLearnings: none\nOpen Items: none' });
    assert.deepEqual(missing, { error: false, text: "No transcript found for session 's-2'." });
    assert.equal(model.seen.length, 2);
    for (const req of model.seen) {
      assert.equal(req.url, '/v1beta/models/gemini-2.0-flash:generateContent');
      assert.ok(!req.url.includes('e2e-model-key'));
      assert.equal(req.headers['x-goog-api-key'], 'e2e-model-key');
      assert.ok(!req.body.includes('ghp_'), req.body);
      assert.match(JSON.parse(req.body).contents[0].parts[0].text, /\nSession transcript:\n\[user\] please add login, my token is \[REDACTED:/);
    }
  } finally {
    model.close();
    s.cleanup();
  }
});

test('session summary: a cancelled call stops waiting for the model', async () => {
  const s = checkout({ gemini_api_key: 'e2e-model-key' });
  const model = await heldCloud();
  try {
    session(s, { session_id: 's-1', branch: 'feat/auth' });
    transcript(s, 's-1', ['hello']);
    const srv = await connect(s, { ZELK_GEMINI_URL: model.origin });
    const controller = new AbortController();
    const call = srv.client.callTool({ name: 'zelk_session_summarize', arguments: { session_id: 's-1' } }, undefined,
      { signal: controller.signal });
    await model.arrived;
    const aborted = Date.now();
    controller.abort('no longer needed');
    await assert.rejects(call);
    // Requests run one at a time: this answer means the summary stopped
    // waiting, well before the model's 15-second bound.
    assert.equal((await srv.call('zelk_session_resume', { branch: 'none' })).error, false);
    assert.ok(Date.now() - aborted < 12000, `${Date.now() - aborted} ms`);
    await srv.close();
  } finally {
    model.close();
    s.cleanup();
  }
});

test('doctor: stuck sessions, orphaned snapshots, hooks, shadow branch and key, then a second run', async () => {
  const s = checkout();
  try {
    s.write('a.py', 'def a():\n    return 1\n');
    s.commit('one');
    s.write('a.py', 'def a():\n    return 2\n');
    s.commit('two');
    const t = now();
    session(s, { session_id: 's-active', phase: 'Active', started_at: t - 5000, last_activity: t - 4000 });
    session(s, { session_id: 's-idle', phase: 'Idle', started_at: t - 200000, last_activity: t - 100000 });
    session(s, { session_id: 's-old', phase: 'Ended', started_at: t - 30 * 86400, last_activity: t - 8 * 86400 });
    const srv = await connect(s);
    // Two snapshots whose files are then deleted, and a signing key minted by a sealed intent.
    for (const f of ['gone1.py', 'gone2.py']) {
      s.write(f, 'x = 1\n');
      assert.equal((await srv.call('zelk_snapshot', { file_path: f, why: 'drop it' })).error, false);
      rmSync(join(s.repo, f));
    }
    assert.equal((await srv.call('zelk_log_intent', { intent: 'mint', intent_type: 'BugFix', writes: ['a.py'] })).error, false);
    // The status tool's TOON text quotes an id that holds ":".
    const raw = (await srv.call('zelk_status')).text.match(/\n\s*key_id: ([^\n]+)\n/)[1];
    const key = raw.startsWith('"') ? JSON.parse(raw) : raw;
    const first = await srv.call('zelk_doctor', { anything: 1 });
    const second = await srv.call('zelk_doctor');
    await srv.close();

    const shadow = s.git('ls-tree', '-r', '--name-only', 'zelk/checkpoints').split('\n').filter((p) => p.endsWith('checkpoint.json')).length;
    assert.ok(shadow >= 2);
    const minutes = Math.floor(4000 / 60);
    const tail = [
      '⚠ 2 orphaned snapshots (deleted files)', 'ℹ 2 total snapshots', '✓ Git hooks installed',
      `✓ Shadow branch healthy (${shadow} checkpoints)`,
      '🧹 1 ended session(s) older than 7 days on disk — `zelk sessions --prune`',
      `✓ Signing key healthy (${key})`, 'ℹ Skill ledger: none yet — routing falls back to the active brain',
    ];
    // Active for 4000 s gives 66 or 67 minutes depending on the second the check reads.
    const firstText = first.text.replace(/for (\d+) minutes/, (m, n) => (Math.abs(n - minutes) <= 1 ? `for ${minutes} minutes` : m));
    assert.deepEqual({ error: first.error, text: firstText }, { error: false, text: [
      'Zelk Doctor Report:', '',
      `⚠ Stuck: s-active — Active but no interaction for ${minutes} minutes`, '⚠ Stuck: s-idle — Idle for 27 hours',
      '  → Fixed: force-ended s-active', '  → Fixed: force-ended s-idle', ...tail, '', 'Total issues: 4'].join('\n') });
    assert.equal(second.text, ['Zelk Doctor Report:', '', '✓ No stuck sessions', ...tail, '', 'Total issues: 2'].join('\n'));
    const ended = JSON.parse(readFileSync(join(s.repo, '.zelk', 'sessions', 's-idle.json')));
    assert.equal(ended.phase, 'Ended');
  } finally {
    s.cleanup();
  }
});
