// The coordination tools through the SDK client against the built `zelk mcp`:
// the sentinel between servers in two checkouts, zones (also mirrored to a
// cloud stand-in), the board's pages, loop planning and the subagent monitor.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import http from 'node:http';
import { NODE_DIR, SERVER, scratch, startServer, sdk, PipeTransport } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { decode: toon } = await import(
  pathToFileURL(join(NODE_DIR, 'node_modules/@toon-format/toon/dist/index.mjs')).href);

// A server in `cwd` with an SDK client named `name`; `call` answers the
// first text item and whether the result was an error.
async function agent(cwd, home, name, env = {}) {
  const srv = startServer({ cwd, home, env });
  const client = new Client({ name, version: '0.0.1' });
  await client.connect(new PipeTransport(srv));
  const call = async (tool, args = {}) => {
    const r = await client.callTool({ name: tool, arguments: args });
    return { text: r.content[0].text, error: r.isError === true };
  };
  return { srv, client, call, close: () => client.close() };
}

function git(cwd, ...args) {
  return execFileSync('git', args, {
    cwd, encoding: 'utf8',
    env: { PATH: process.env.PATH, HOME: cwd, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com',
      GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com', GIT_CONFIG_NOSYSTEM: '1' },
  });
}

function commitFiles(repo, files) {
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(join(repo, rel, '..'), { recursive: true });
    writeFileSync(join(repo, rel), text);
  }
  git(repo, 'add', '-A');
  git(repo, 'commit', '-qm', 'files');
}

const status = async (a) => toon((await a.call('zelk_sentinel_status')).text);

test('the sentinel between servers in the main checkout and a linked one', async () => {
  const s = scratch();
  commitFiles(s.repo, { 'src/a.py': 'def parse():\n    return 1\n', 'docs/x.md': '# x\n' });
  const feat = join(s.base, 'feat');
  git(s.repo, 'worktree', 'add', '-q', '-b', 'topic', feat);
  const a = await agent(s.repo, s.home, 'alpha-e2e');
  const b = await agent(feat, s.home, 'beta-e2e');
  let c;
  try {
    // Each server's first call starts its session and presence.
    assert.equal((await a.call('zelk_sentinel_agents')).text,
      'No active agent sessions detected. Use `zelk_snapshot` on a file to register your presence.');
    assert.match((await a.call('zelk_sentinel_agents')).text, /^1 active agent session\(s\):\n\n  alpha-e2e  \(YOU\)\n/);
    await b.call('zelk_sentinel_agents');
    const sa = (await status(a)).session_id;
    const sb = (await status(b)).session_id;
    assert.notEqual(sa, sb);

    const listed = (await b.call('zelk_sentinel_agents')).text;
    assert.match(listed, /^2 active agent session\(s\):\n\n/);
    assert.ok(listed.includes(`  beta-e2e  (YOU)\n    PID: ${b.srv.child.pid} | Claims: 0 | Files: \n    Session: ${sb}\n\n`), listed);
    assert.ok(listed.includes(`  alpha-e2e \n    PID: ${a.srv.child.pid} | Claims: 0 | Files: \n    Session: ${sa}\n\n`), listed);
    assert.ok(listed.endsWith('To message an agent, use `zelk_sentinel_send` with their session_id in the `to` field.'));

    // Both snapshot the same function, one from each checkout.
    await a.call('zelk_snapshot', { file_path: 'src/a.py', why: 'edit parse' });
    const second = (await b.call('zelk_snapshot', { file_path: 'src/a.py', why: 'edit parse too' })).text;
    assert.ok(second.includes(`  - src/a.py::parse (held by session ${sa} / agent alpha-e2e)`), second);
    const st = await status(a);
    assert.equal(st.session_id, sa);
    assert.ok(st.own_claims.some((x) => x.file === 'src/a.py' && x.function === 'parse'), JSON.stringify(st.own_claims));
    const parseHit = st.collisions.find((x) => x.function === 'parse');
    assert.deepEqual({ ...parseHit }, {
      file: 'src/a.py', function: 'parse', held_by_session: sb, held_by_agent: 'beta-e2e',
      held_by_worktree: 'feat', held_by_branch: 'topic', cross_worktree: true,
    });
    assert.equal(st.total_active_sessions, 2);
    assert.equal(st.worktree, null);
    assert.deepEqual(st.other_sessions.map((o) => [o.session_id, o.worktree, o.branch]), [[sb, 'feat', 'topic']]);

    // Zones: a blocking one on src/, a warning one on docs/, as the other checkout sees them.
    const block = (await a.call('zelk_zone_claim', { patterns: ' src/ ,, ', mode: 'block' })).text;
    assert.match(block, new RegExp(`^Zone 'zone-[0-9a-f]{8}' created for session ${sa}\\. Patterns: \\["src/"\\], Mode: Block\\.$`));
    const warn = (await a.call('zelk_zone_claim', { patterns: 'docs/', mode: 'Block' })).text;
    assert.match(warn, /Patterns: \["docs\/"\], Mode: Warn\.$/);
    const blocked = (await b.call('zelk_snapshot', { file_path: 'src/a.py', why: 'again' })).text;
    assert.match(blocked, /⚠️ ZONE BLOCKED: File 'src\/a\.py' is in zone 'zone-[0-9a-f]{8}' owned by session /);
    const warned = (await b.call('zelk_snapshot', { file_path: 'docs/x.md', why: 'docs' })).text;
    assert.match(warned, /⚠️ ZONE WARNING: File 'docs\/x\.md' is in zone /);
    const zones = (await status(b)).zones;
    assert.deepEqual(zones.map((z) => [z.session_id, z.mode, z.patterns.join(',')]).sort(),
      [[sa, 'Block', 'src/'], [sa, 'Warn', 'docs/']]);

    // Messages: two senders, the older waiting longest; the reply goes to it.
    const sentB = (await b.call('zelk_sentinel_send', { message: 'from beta' })).text;
    const idB = sentB.match(/\(id: (msg-[0-9a-f]{8})\)/)[1];
    // The sentinel's clock is in seconds: the older message is made older by
    // hand, so the order does not hang on the second the calls fall in.
    const msgFile = join(s.repo, '.zelk', 'sentinel', 'messages', `${idB}.json`);
    const m = JSON.parse(readFileSync(msgFile, 'utf8'));
    m.timestamp -= 90;
    writeFileSync(msgFile, JSON.stringify(m, null, 2));
    c = await agent(s.repo, s.home, 'gamma-e2e');
    await c.call('zelk_sentinel_agents');
    const sc = (await status(c)).session_id;
    assert.ok(![sa, sb].includes(sc));
    const sentC = (await c.call('zelk_sentinel_send', { message: 'to alpha', to: sa })).text;
    assert.match(sentC, new RegExp(`^Message sent to session ${sa} \\(id: msg-[0-9a-f]{8}\\)\\.`));

    const inbox = (await a.call('zelk_sentinel_inbox')).text;
    const lines = inbox.split('\n');
    assert.equal(lines[0], '2 message(s):');
    assert.match(lines[2], new RegExp(`^\\[msg-[0-9a-f]{8}\\] \\[NEW\\] ${sc.slice(0, 12)} \\(gamma-e2e\\) → YOU \\(DM\\) \\d+s ago$`));
    assert.equal(lines[3], '  to alpha');
    assert.match(lines[5], new RegExp(`^\\[${idB}\\] \\[NEW\\] ${sb.slice(0, 12)} \\(beta-e2e\\) → ALL 1m ago$`));
    assert.ok(inbox.endsWith(`\n⚠️ ACTION REQUIRED: Another agent just sent you a NEW message. Reply using \`zelk_sentinel_send\` with to="${sb}" to answer their question or acknowledge. They are waiting for your response.`), inbox);
    // Read once: nothing is new any more.
    const again = (await a.call('zelk_sentinel_inbox', { limit: 1 })).text;
    assert.ok(again.startsWith('1 message(s):\n\n') && !again.includes('[NEW]') && !again.includes('ACTION REQUIRED'), again);

    // Releasing one file keeps the others; the collision is gone with it.
    assert.equal((await b.call('zelk_sentinel_release', { file_path: 'src/a.py' })).text,
      `Released claims for file 'src/a.py' in session ${sb}.`);
    assert.deepEqual((await status(a)).collisions, []);
    assert.equal((await b.call('zelk_sentinel_release', { file_path: 7 })).text, `Released all claims for session ${sb}.`);
  } finally {
    await a.close(); await b.close(); if (c) await c.close();
    s.cleanup();
  }
});

test('a zone in a cloud-routed repository is claimed in the cloud too, one pattern refused', async () => {
  const s = scratch();
  git(s.repo, 'remote', 'add', 'origin', 'https://github.com/acme/widgets.git');
  const seen = [];
  const stub = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
      const path = JSON.parse(body).zone_path;
      if (path === 'src/') { res.writeHead(201, { 'content-type': 'application/json' }); res.end('{"zone":{"id":"z-1"}}'); }
      else { res.writeHead(409); res.end('taken'); }
    });
  });
  await new Promise((r) => stub.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${stub.address().port}`;
  mkdirSync(join(s.home, '.zelk'), { recursive: true });
  writeFileSync(join(s.home, '.zelk', 'credentials.json'), JSON.stringify({
    cloud_url: origin, cloud_api_token: 'tok-1', team_repos_cloud: { 'acme/widgets': 'acme' } }));
  const a = await agent(s.repo, s.home, 'alpha-e2e');
  try {
    await a.call('zelk_sentinel_agents');
    const r = await a.call('zelk_zone_claim', { patterns: 'src/, docs/' });
    assert.equal(r.error, false);
    assert.match(r.text, /Patterns: \["src\/", "docs\/"\], Mode: Warn\. Cloud: 1\/2 claimed \(1 error\(s\), first: HTTP 409 Conflict\)\.$/);
    assert.deepEqual(seen.map((x) => [x.method, x.url, x.auth, x.body]), [
      ['POST', '/api/v2/zones', 'Bearer tok-1', '{"zone_path":"src/","claim_type":"warn","status":"active"}'],
      ['POST', '/api/v2/zones', 'Bearer tok-1', '{"zone_path":"docs/","claim_type":"warn","status":"active"}'],
    ]);
    // The local zone stands whatever the cloud said.
    assert.equal((await status(a)).zones.length, 1);
    // Another origin: not routed, no request, no cloud note.
    git(s.repo, 'remote', 'set-url', 'origin', 'https://github.com/acme/other.git');
    const local = await a.call('zelk_zone_claim', { patterns: 'lib/', mode: 'block' });
    assert.match(local.text, /Mode: Block\.$/);
    assert.equal(seen.length, 2);
  } finally {
    await a.close();
    stub.close();
    s.cleanup();
  }
});

test('pages of three scopes, names kept inside their folder, and eight writers of one page', async () => {
  const s = scratch();
  const a = await agent(s.repo, s.home, 'alpha-e2e');
  const notes = join(s.repo, '.zelk', 'notes');
  try {
    const team = JSON.parse((await a.call('zelk_page_write', { scope: 'team', body: '\n\n# Plan\nsteps', tags: ['x', 3, ''] })).text);
    assert.match(team.id, /^note_[0-9a-f-]{36}$/);
    assert.deepEqual({ ...team, id: 0, updated_at: 0 },
      { id: 0, scope: 'team', bucket: '', title: 'Plan', updated_at: 0, visibility: 'shared', tags: ['x', ''] });
    const stored = readFileSync(join(notes, 'team', `${team.id}.md`), 'utf8');
    assert.match(stored, /^---\n\{"created_at":"[^"]+Z","updated_at":"[^"]+Z","author":"alpha-e2e","tags":\["x",""\],"visibility":"shared"\}\n---\n# Plan\nsteps$/);
    const chan = JSON.parse((await a.call('zelk_page_write', { scope: 'channel', bucket: 'ops', id: 'runbook', title: 'Runbook', body: 'b' })).text);
    assert.equal(chan.visibility, 'shared');
    const member = JSON.parse((await a.call('zelk_page_write', { scope: 'member', bucket: 'ann', id: 'todo', body: 'b' })).text);
    assert.equal(member.visibility, 'private');
    assert.equal((await a.call('zelk_page_write', { scope: 'member', body: 'b' })).text,
      "scope 'member' requires a bucket (the channel handle / member)");

    // "/" and ".." in an id or bucket become "_": the page stays in its scope's folder.
    const odd = JSON.parse((await a.call('zelk_page_write', { scope: 'channel', bucket: 'a/..', id: '../x', body: 'odd' })).text);
    assert.equal(odd.id, '../x');
    assert.ok(existsSync(join(notes, 'channel', 'a__', '__x.md')));
    assert.deepEqual(readdirSync(join(notes, 'channel')).sort(), ['a__', 'ops']);
    assert.ok(!existsSync(join(notes, 'x.md')) && !existsSync(join(s.repo, '.zelk', 'x.md')));

    const all = JSON.parse((await a.call('zelk_pages_list')).text);
    assert.equal(all.count, 4);
    const byScope = async (scope, bucket) => JSON.parse((await a.call('zelk_pages_list', { scope, bucket })).text);
    assert.deepEqual((await byScope('team')).pages.map((p) => p.id), [team.id]);
    assert.deepEqual((await byScope('channel')).pages.map((p) => p.id).sort(), ['__x', 'runbook']);
    assert.deepEqual((await byScope('channel', 'ops')).pages.map((p) => p.title), ['Runbook']);
    assert.deepEqual((await byScope('member')).pages.map((p) => [p.bucket, p.id, p.visibility]), [['ann', 'todo', 'private']]);
    const bad = await a.call('zelk_pages_list', { scope: 'Team' });
    assert.deepEqual(bad, { error: true, text: "Invalid scope 'Team'. One of: team, channel, member" });

    const read = JSON.parse((await a.call('zelk_page_read', { scope: 'channel', bucket: 'ops', id: 'runbook' })).text);
    assert.deepEqual(Object.keys(read), ['id', 'scope', 'bucket', 'frontmatter', 'body', 'raw']);
    assert.equal(read.frontmatter.title, 'Runbook');
    assert.equal(read.body, 'b');
    assert.deepEqual(await a.call('zelk_page_read', { scope: 'member', id: 'todo' }),
      { error: true, text: "No page 'todo' in scope 'member'." });

    // A page the desktop keeps keys of its own in, written by eight servers
    // at once, each with another field: every key survives.
    mkdirSync(join(notes, 'team'), { recursive: true });
    writeFileSync(join(notes, 'team', 'shared.md'), '---\n{"pinned":true,"order":3}\n---\nbody');
    const writers = [];
    for (let i = 0; i < 8; i++) writers.push(await agent(s.repo, s.home, `writer${i}-e2e`));
    try {
      const field = (i, n) => (i % 3 === 0 ? { title: `T${i}-${n}` } : i % 3 === 1 ? { tags: [`t${i}`] } : { visibility: `v${i}` });
      await Promise.all(writers.map(async (w, i) => {
        for (let n = 0; n < 6; n++) {
          const r = await w.call('zelk_page_write', { scope: 'team', id: 'shared', body: `by ${i}`, ...field(i, n) });
          assert.equal(r.error, false, r.text);
        }
      }));
    } finally {
      for (const w of writers) await w.close();
    }
    const page = JSON.parse((await a.call('zelk_page_read', { scope: 'team', id: 'shared' })).text);
    assert.deepEqual(Object.keys(page.frontmatter).sort(),
      ['author', 'created_at', 'order', 'pinned', 'tags', 'title', 'updated_at', 'visibility']);
    assert.equal(page.frontmatter.pinned, true);
    assert.equal(page.frontmatter.order, 3);
  } finally {
    await a.close();
    s.cleanup();
  }
});

test('loop planning: chunks of the orderless pile, a plan with three bad edges', async () => {
  const s = scratch();
  const add = (title, input) => JSON.parse(execFileSync(SERVER, ['crew', 'add', title, '-i', input, '--ac', `${title} works`, '--json'],
    { cwd: s.repo, env: { PATH: process.env.PATH, HOME: s.home, ZELK_NO_CLOUD_MIRROR: '1', ZELK_TELEMETRY_OPTOUT: '1' }, encoding: 'utf8' })).id;
  const A = add('alpha', 'do alpha'), B = add('beta', 'do beta'), C = add('gamma', 'do gamma');
  const a = await agent(s.repo, s.home, 'alpha-e2e');
  try {
    const ctx = JSON.parse((await a.call('zelk_loop_plan_context')).text);
    assert.deepEqual(Object.keys(ctx), ['considered', 'deferred', 'chunk_count', 'chunks', 'how_to_apply']);
    assert.equal(ctx.considered, 3);
    assert.equal(ctx.chunk_count, 1);
    assert.deepEqual(ctx.chunks[0].tasks.map((t) => [t.id, t.title, t.detail]).sort(),
      [[A, 'alpha', 'do alpha'], [B, 'beta', 'do beta'], [C, 'gamma', 'do gamma']].sort());
    const crew = JSON.parse((await a.call('zelk_crew_plan')).text);
    assert.equal(crew.headline, 'Reason the real dependencies inside each chunk, name each goal, then call zelk_crew_plan again with edges/goals/objectives to apply.');
    assert.deepEqual(Object.keys(crew.result), ['considered', 'deferred', 'chunks', 'how_to_apply']);

    assert.deepEqual(await a.call('zelk_loop_plan_apply', { edges: { task: A }, goals: 'x' }),
      { error: true, text: '`edges` must be an array' });
    const shape = await a.call('zelk_loop_plan_apply', { edges: [{ task: A }] });
    assert.equal(shape.error, true);
    assert.match(shape.text, /^`edges` shape: .*depends_on.*\. Each edge is \{"task": id, "depends_on": id\}\.$/);

    const edges = [{ task: A, depends_on: A }, { task: A, depends_on: 'nope' }, { task: B, depends_on: A },
      { task: C, depends_on: B }, { task: A, depends_on: C }];
    const applied = await a.call('zelk_crew_plan', { edges, goals: [{ goal: 'ship', tasks: [A, B, C] }] });
    const reply = JSON.parse(applied.text);
    assert.equal(reply.headline, 'Plan applied to the crew.');
    assert.equal(reply.result.report, 'Plan applied to the work graph (.zelk/a2a):\n' +
      '· 2 dependency edge(s) wired (3 skipped — self-edge, unknown id, or would form a cycle)\n' +
      '· 3 task(s) now connected into a flow\n· 1 goal(s) named\n· 0 objective(s) rolled up\n\n' +
      "These edges drive the loop's ready-set and the Crew board flow — the same graph the desktop planner builds. " +
      "Run `zelk loop ready` (or open Crew) to see what's now ready to start.");
    assert.deepEqual(reply.crew.next_up.map((n) => n.id), [A]);
    // Nothing loose is left to plan.
    assert.equal((await a.call('zelk_loop_plan_context')).text,
      '0 orderless task(s) in the work graph — nothing to plan into a flow yet (you need at least two related tasks). Sync the board into the loop first if it looks empty.');
  } finally {
    await a.close();
    s.cleanup();
  }
});

test('the subagent monitor reads a task tail from the desktop session files', async () => {
  const s = scratch();
  const dir = join(s.home, '.zelk', 'derudur-sessions');
  mkdirSync(dir, { recursive: true });
  const lines = Array.from({ length: 500 }, (_, i) => `line ${i + 1}`);
  writeFileSync(join(dir, 'sess-3.tail'), lines.join('\r\n') + '\r\n');
  writeFileSync(join(dir, 'sess.json'), JSON.stringify({ tasks: [{ id: 2, status: 'other' }, { id: 3, status: 'running', line_count: 1200 }] }));
  writeFileSync(join(s.home, '.zelk', 'outside-3.tail'), 'secret');
  const a = await agent(s.repo, s.home, 'alpha-e2e');
  try {
    const mon = (args) => a.call('zelk_subagent_monitor', args);
    const full = await mon({ session_id: 'sess', task_id: 3 });
    assert.equal(full.text, 'task #3 status=running line_count=1200 (showing last 200 of 500 buffered)\n\n' + lines.slice(300).join('\n'));
    assert.equal((await mon({ session_id: 'sess', task_id: 3, tail: 0 })).text,
      'task #3 status=running line_count=1200 (showing last 1 of 500 buffered)\n\nline 500');
    assert.deepEqual(await mon({ session_id: 'sess', task_id: 4 }),
      { error: false, text: "No tail for session sess task 4. The task hasn't started, or the ids are wrong." });
    assert.deepEqual(await mon({ session_id: '../outside', task_id: 3 }),
      { error: false, text: "No tail for session ../outside task 3. The task hasn't started, or the ids are wrong." });
    assert.deepEqual(await mon({ session_id: '  ', task_id: 3 }), { error: true, text: 'session_id is required.' });
    assert.deepEqual(await mon({ session_id: 'sess', task_id: '3' }), { error: true, text: 'task_id is required (integer).' });
  } finally {
    await a.close();
    s.cleanup();
  }
});
