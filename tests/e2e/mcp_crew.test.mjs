// The crew tools through the built `zelk mcp` and the SDK client mirror each
// saved claim, completion and failure to the cloud board (a loopback stand-in),
// and a cloud that fails changes nothing in what the tools answer or save.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

// A board on 127.0.0.1: rows made by POST, statuses by PATCH; `down` answers 500 to all.
async function board({ down = false } = {}) {
  const requests = [];
  const rows = new Map();
  const stub = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      res.setHeader('content-type', 'application/json');
      if (down) { res.statusCode = 500; res.end('{"error":"down"}'); return; }
      const base = '/api/v2/a2a/tasks';
      if (req.method === 'POST' && req.url === base) {
        const id = `row-${rows.size + 1}`;
        rows.set(id, { ...JSON.parse(body), id });
        res.statusCode = 201;
        res.end(JSON.stringify({ id }));
        return;
      }
      const id = req.url.startsWith(base + '/') ? req.url.slice(base.length + 1) : '';
      if (req.method === 'PATCH' && rows.has(id)) {
        rows.set(id, { ...rows.get(id), ...JSON.parse(body) });
        res.end(JSON.stringify(rows.get(id)));
        return;
      }
      res.statusCode = 404;
      res.end('{}');
    });
  });
  await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${stub.address().port}`, requests, rows, close: () => stub.close() };
}

function zelk(s, args) {
  return execFileSync(SERVER, args, { cwd: s.repo, env: { ...serverEnv(s.home), ZELK_NO_CLOUD_MIRROR: '1' } }).toString();
}

function mint(s, title) {
  const id = JSON.parse(zelk(s, ['crew', 'add', title, '--ac', 'done', '--json'])).id;
  zelk(s, ['crew', 'offer', id]);
  return id;
}

function status(s, id) {
  return JSON.parse(zelk(s, ['crew', 'show', id, '--json'])).status;
}

async function withClient(s, cloud, body) {
  const env = { ...serverEnv(s.home), ZELK_CLOUD_URL: cloud.origin, ZELK_CLOUD_TOKEN: 'tok' };
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd: s.repo, env, stderr: 'pipe' });
  const client = new Client({ name: 'zelk-crew-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

test('claim, complete and fail mirror the saved node to the cloud board', async () => {
  const s = scratch();
  const cloud = await board();
  try {
    const a = mint(s, 'first');
    const b = mint(s, 'second');
    await withClient(s, cloud, async (client) => {
      const claimed = await client.callTool({ name: 'zelk_crew_claim', arguments: { id: a, agent: 'w1' } });
      assert.notEqual(claimed.isError, true, claimed.content[0].text);
      assert.deepEqual(cloud.requests.map((r) => r.method), ['POST', 'PATCH']);
      assert.equal(cloud.rows.get('row-1').status, 'working');

      const done = await client.callTool({ name: 'zelk_crew_complete', arguments: { id: a, agent: 'w1', commit: 'abc123' } });
      assert.notEqual(done.isError, true, done.content[0].text);
      assert.equal(cloud.requests.length, 3, 'a linked node sends its status only');
      assert.equal(cloud.requests[2].url, '/api/v2/a2a/tasks/row-1');
      assert.equal(cloud.rows.get('row-1').status, 'completed');

      // A refused claim saves nothing and so sends nothing.
      const refused = await client.callTool({ name: 'zelk_crew_claim', arguments: { id: a, agent: 'w2' } });
      assert.equal(refused.isError, true);
      assert.equal(cloud.requests.length, 3);

      await client.callTool({ name: 'zelk_crew_claim', arguments: { id: b, agent: 'w1' } });
      const failed = await client.callTool({ name: 'zelk_crew_fail', arguments: { id: b, agent: 'w1', reason: 'stuck' } });
      assert.notEqual(failed.isError, true, failed.content[0].text);
      assert.equal(cloud.requests.length, 6);
      assert.equal(cloud.rows.get('row-2').status, 'failed');
    });
  } finally {
    cloud.close();
    s.cleanup();
  }
});

test('a failing cloud changes nothing in the tools\' outcome', async () => {
  const s = scratch();
  const cloud = await board({ down: true });
  try {
    const a = mint(s, 'first');
    const b = mint(s, 'second');
    await withClient(s, cloud, async (client) => {
      const claimed = await client.callTool({ name: 'zelk_crew_claim', arguments: { id: a, agent: 'w1' } });
      assert.notEqual(claimed.isError, true, claimed.content[0].text);
      const done = await client.callTool({ name: 'zelk_crew_complete', arguments: { id: a, agent: 'w1', commit: 'abc' } });
      assert.notEqual(done.isError, true, done.content[0].text);
      await client.callTool({ name: 'zelk_crew_claim', arguments: { id: b, agent: 'w1' } });
      const failed = await client.callTool({ name: 'zelk_crew_fail', arguments: { id: b, agent: 'w1', reason: 'no' } });
      assert.notEqual(failed.isError, true, failed.content[0].text);
    });
    assert.equal(cloud.requests.length, 4, 'one attempt per saved change');
    assert.equal(status(s, a), 'completed');
    assert.equal(status(s, b), 'failed');
  } finally {
    cloud.close();
    s.cleanup();
  }
});
