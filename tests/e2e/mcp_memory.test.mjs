// The project memory tools, local episodic recall and the push of a stored entry, through the
// official SDK client over stdio.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import crypto from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, serverEnv, sdk, SERVER } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

async function connect(cwd, home, env = {}) {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env: { ...serverEnv(home), ...env } });
  const client = new Client({ name: 'zelk-memory-e2e', version: '0.0.1' });
  await client.connect(transport);
  return client;
}

const text = (r) => r.content[0].text;

test('memory tools write, read, search, forget and compact the checkout memory', async () => {
  const s = scratch();
  const client = await connect(s.repo, s.home);
  try {
    const wrote = await client.callTool({ name: 'zelk_memory_write',
      arguments: { section: 'gotcha', content: 'The cache_ttl guard must stay', tags: ' cache , , ttl ' } });
    assert.equal(wrote.isError, undefined);
    const id = text(wrote).match(/^Memory '(mem-[0-9a-f]{8})' added to 'gotcha' section\.$/)[1];

    const ident = await client.callTool({ name: 'zelk_memory_write',
      arguments: { section: 'identity', content: 'A semantic history tool', stack: 'c++, cmake' } });
    assert.equal(text(ident), 'Project identity set: A semantic history tool');
    const arch = await client.callTool({ name: 'zelk_memory_write', arguments: { section: 'architecture', content: 'store keeps files' } });
    assert.equal(text(arch), "Architecture component 'store' added to project memory.");
    const tl = await client.callTool({ name: 'zelk_memory_write', arguments: { section: 'timeline', content: '42' } });
    assert.equal(text(tl), "Timeline entry '' added to project memory.");

    const file = JSON.parse(readFileSync(join(s.repo, '.zelk', 'memory.json'), 'utf8'));
    assert.deepEqual(file.gotchas[0].tags, ['cache', 'ttl']);
    assert.equal(file.gotchas[0].added_by, 'unknown');
    assert.equal(file.stack.join('|'), 'c++|cmake');
    assert.equal(file.decisions[0].date, 'unknown');

    const full = text(await client.callTool({ name: 'zelk_memory_read', arguments: {} }));
    assert.match(full, /cache_ttl guard/);
    assert.doesNotMatch(full, /embedding/);
    const found = text(await client.callTool({ name: 'zelk_memory_read', arguments: { query: 'cache' } }));
    assert.match(found, /query: cache/);
    assert.match(found, new RegExp(id));
    assert.doesNotMatch(found, /embedding/);
    const none = await client.callTool({ name: 'zelk_memory_read', arguments: { query: 'zzqx' } });
    assert.equal(text(none), "No memories matching 'zzqx'.");

    const status = text(await client.callTool({ name: 'zelk_status', arguments: {} }));
    assert.match(status, /project_memory:/);
    assert.match(status, /A semantic history tool/);

    const compact = await client.callTool({ name: 'zelk_memory_compact', arguments: { section: 'gotchas' } });
    assert.equal(text(compact), "Section 'gotchas' has fewer than 10 entries — no compaction needed.");
    const refused = await client.callTool({ name: 'zelk_memory_compact', arguments: { section: 'active_work' } });
    assert.equal(refused.isError, true);
    assert.equal(text(refused), "Compaction failed: Cannot compact section 'active_work'");

    assert.equal(text(await client.callTool({ name: 'zelk_memory_forget', arguments: { id } })), `Memory '${id}' removed.`);
    assert.equal(text(await client.callTool({ name: 'zelk_memory_forget', arguments: { id } })), `Memory '${id}' not found.`);
  } finally {
    await client.close();
    s.cleanup();
  }
});

test('a memory file that does not read is left alone and the write says so', async () => {
  const s = scratch();
  const conflicted = '<<<<<<< ours\n{}\n=======\n{}\n>>>>>>> theirs\n';
  writeFileSync(join(s.repo, '.zelk', 'memory.json'), conflicted);
  const client = await connect(s.repo, s.home);
  try {
    const r = await client.callTool({ name: 'zelk_memory_write', arguments: { section: 'context', content: 'fact' } });
    assert.equal(r.isError, true);
    assert.match(text(r), /^Memory not written: the memory file .*memory\.json is not a valid memory document/);
    assert.equal(readFileSync(join(s.repo, '.zelk', 'memory.json'), 'utf8'), conflicted);
  } finally {
    await client.close();
    s.cleanup();
  }
});

test('episodic recall reads the prepared intent log, messages and snapshots', async () => {
  const s = scratch();
  const now = Math.floor(Date.now() / 1000);
  const zelk = join(s.repo, '.zelk');
  writeFileSync(join(zelk, 'intent_log.jsonl'),
    `${JSON.stringify({ timestamp: now - 120, intent: 'fix the parser', agent_id: 'claude' })}\n` +
    `${JSON.stringify({ timestamp: now - 7200, intent: 'old work on src/lib.rs', agent: 'gemini' })}\n` +
    `${JSON.stringify({ timestamp: 'soon', intent: 'not an event' })}\n`);
  mkdirSync(join(zelk, 'sentinel', 'messages'), { recursive: true });
  writeFileSync(join(zelk, 'sentinel', 'messages', 'm1.json'),
    JSON.stringify({ timestamp: now - 60, from_agent: 'gemini', content: 'taking src/lib.rs' }));
  mkdirSync(join(zelk, 'snapshots'), { recursive: true });
  writeFileSync(join(zelk, 'snapshots', `src__lib.rs__${(now - 30) * 1000}.json`), '{}');
  writeFileSync(join(zelk, 'snapshots', 'no-time.json'), '{}');
  const client = await connect(s.repo, s.home);
  try {
    const all = JSON.parse(text(await client.callTool({ name: 'zelk_episodic_recall', arguments: {} })));
    assert.equal(all.window_hours, 168);
    assert.equal(all.total_events, 4);
    assert.deepEqual(all.events.map((e) => e.event_type), ['snapshot', 'sentinel', 'intent', 'intent']);
    assert.deepEqual(all.events[0].refs_file, ['src/lib.rs']);
    assert.equal(all.events[3].agent, 'gemini');
    assert.equal(all.events[3].age_label, '2h ago');
    assert.match(all.narration, /^4 events in the last 168h: 2 intents, 1 agent-to-agent messages, 1 file snapshots\. Latest: snapshot at just now\.$/);

    const focused = JSON.parse(text(await client.callTool({ name: 'zelk_episodic_recall',
      arguments: { focus_file: 'SRC/LIB.RS', limit: 1, window_hours: 1 } })));
    assert.equal(focused.total_events, 2);
    assert.equal(focused.returned, 1);
    assert.match(focused.narration, / focused on 'SRC\/LIB\.RS'/);
  } finally {
    await client.close();
    s.cleanup();
  }
});

test('push sends a stored entry with a signature that verifies, and refuses an unknown id', async () => {
  const s = scratch();
  const seen = [];
  const stub = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body });
      res.setHeader('content-type', 'application/json');
      res.end('{"ok":true,"id":7}');
    });
  });
  await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${stub.address().port}`;
  const client = await connect(s.repo, s.home, { ZELK_CLOUD_URL: origin, ZELK_CLOUD_TOKEN: 'tok' });
  try {
    const wrote = text(await client.callTool({ name: 'zelk_memory_write',
      arguments: { section: 'convention', content: 'Errors are values' } }));
    const id = wrote.match(/'(mem-[0-9a-f]{8})'/)[1];

    const unknown = await client.callTool({ name: 'zelk_memory_cloud_push', arguments: { entry_id: ' mem-ffffffff ' } });
    assert.equal(unknown.isError, true);
    assert.equal(text(unknown), 'no memory entry `mem-ffffffff` in this repo. `zelk memory search <text>` lists what is stored.');
    assert.equal(seen.length, 0);

    const pushed = await client.callTool({ name: 'zelk_memory_cloud_push', arguments: { entry_id: id, kind: 'convention' } });
    assert.equal(pushed.isError, undefined, text(pushed));
    assert.deepEqual(JSON.parse(text(pushed)), { ok: true, id: 7 });
    assert.equal(seen.length, 1);
    assert.equal(seen[0].method, 'POST');
    assert.equal(seen[0].url, '/api/v2/memory');
    assert.equal(seen[0].auth, 'Bearer tok');
    const body = JSON.parse(seen[0].body);
    assert.deepEqual(Object.keys(body).slice(0, 6), ['body', 'entry_id', 'section', 'added_at', 'added_by', 'tags']);
    assert.equal(body.body, 'Errors are values');
    assert.equal(body.section, 'conventions');
    assert.equal(body.kind, 'convention');
    for (const k of ['embedding', 'access_count', 'importance', 'scope', 'shared_at']) assert.equal(k in body, false, k);

    // The signature covers the domain label, id, section, content digest and write time.
    const digest = crypto.createHash('sha256').update(body.body).digest('hex');
    const payload = `zelk-mem-entry1\n${body.entry_id}\n${body.section}\n${digest}\n${body.added_at}`;
    const raw = Buffer.from(body.sig_pubkey, 'base64url');
    const key = crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw]), format: 'der', type: 'spki' });
    assert.equal(crypto.verify(null, Buffer.from(payload), key, Buffer.from(body.sig, 'base64')), true);
    assert.equal(crypto.verify(null, Buffer.from(payload + 'x'), key, Buffer.from(body.sig, 'base64')), false);
  } finally {
    await client.close();
    stub.close();
    s.cleanup();
  }
});
