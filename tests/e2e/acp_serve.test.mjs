// `zelk acp-serve` driven by the ACP SDK's own client, plus the raw lines the
// SDK never sends (a malformed line, a notification with a reply expected).
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Readable, Writable } from 'node:stream';
import { acp, scratch, serverEnv, heldCloud, SERVER } from './acp_support.mjs';

const { client, ndJsonStream, PROTOCOL_VERSION } = await acp();

function startServe(s, env = {}) {
  const child = spawn(SERVER, ['acp-serve'], {
    cwd: s.repo, env: { ...serverEnv(s.home), ...env }, stdio: ['pipe', 'pipe', 'pipe'],
  });
  // Every byte of standard output is kept, to check that it holds only frames.
  const raw = [];
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c.toString('utf8'); });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const tapped = new Readable({ read() {} });
  child.stdout.on('data', (c) => { raw.push(c); tapped.push(c); });
  child.stdout.on('end', () => tapped.push(null));
  const stream = ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(tapped));
  return { child, raw, exited, stream, stderr: () => stderr };
}

function frames(raw) {
  const text = Buffer.concat(raw).toString('utf8');
  assert.ok(text === '' || text.endsWith('\n'), 'the output ends with a whole line');
  return text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
}

async function drain(session) {
  const texts = [];
  for (;;) {
    const m = await session.nextUpdate();
    if (m.kind === 'stop') return { texts, stopReason: m.stopReason };
    if (m.update.sessionUpdate === 'agent_message_chunk') texts.push(m.update.content.text);
  }
}

test('the SDK client: handshake, a session, every verb and its end of turn', async () => {
  const s = scratch();
  const srv = startServe(s);
  try {
    const updates = [];
    const app = client().onNotification('session/update', ({ params }) => { updates.push(params); });
    await app.connectWith(srv.stream, async (ctx) => {
      const init = await ctx.request('initialize', { protocolVersion: PROTOCOL_VERSION, clientCapabilities: {} });
      assert.equal(PROTOCOL_VERSION, 1);
      assert.equal(init.protocolVersion, 1);
      assert.deepEqual(init.agentCapabilities, { promptCapabilities: { text: true } });
      assert.deepEqual(init.agentInfo, { name: 'zelk-semantic-agent', version: '1.0.0' });

      const session = await ctx.buildSession(s.repo).start();
      assert.match(session.sessionId, /^zelk-acp-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.equal(session.sessionId.length, 45);

      const cases = [
        { prompt: 'HELP', first: /^Zelk ACP agent\. Supported verbs:\n• prove <goal> {11}— semantic/ },
        { prompt: '   ', first: /^Zelk ACP agent\./ },
        { prompt: 'prove', first: /^prove requires a goal — e\.g\. `prove User can log in`$/ },
        { prompt: 'prove   users can sign in  ', first: /./ },
        { prompt: 'review', first: /./ },
        { prompt: 'impacts and more words', first: /./ },
        { prompt: 'Deploy now', first: /^unknown command `deploy`\. Supported: prove, review, impacts, help$/ },
      ];
      for (const c of cases) {
        session.prompt(c.prompt);
        const turn = await drain(session);
        assert.equal(turn.stopReason, 'end_turn', c.prompt);
        assert.ok(turn.texts.length >= 1, c.prompt);
        assert.match(turn.texts[0], c.first, c.prompt);
      }
      session.dispose();
    });
    srv.child.stdin.end();
    assert.equal(await srv.exited, 0);
    const out = frames(srv.raw);
    for (const f of out) assert.equal(f.jsonrpc, '2.0');
    assert.ok(updates.every((u) => typeof u.sessionId === 'string' && u.sessionId.startsWith('zelk-acp-')));
  } finally {
    srv.child.kill('SIGKILL');
    s.cleanup();
  }
});

test('a malformed line and a notification get nothing; the next request is answered', async () => {
  const s = scratch();
  const child = spawn(SERVER, ['acp-serve'], { cwd: s.repo, env: serverEnv(s.home), stdio: ['pipe', 'pipe', 'pipe'] });
  try {
    let out = '';
    child.stdout.on('data', (c) => { out += c.toString('utf8'); });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    child.stdin.write('{not json\n');
    child.stdin.write('{"jsonrpc":"2.0","method":"initialize","params":{}}\n');
    child.stdin.write('{"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"x"}}\n');
    child.stdin.write('{"jsonrpc":"2.0","id":null,"method":"session/cancel","params":{}}\n');
    child.stdin.write('{"jsonrpc":"2.0","id":"k","method":"nope/such"}\n');
    child.stdin.end();
    assert.equal(await exited, 0);
    const lines = out.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
    assert.deepEqual(lines, [
      { jsonrpc: '2.0', id: null, result: null },
      { jsonrpc: '2.0', id: 'k', error: { code: -32601, message: 'method not supported: nope/such' } },
    ]);
  } finally {
    child.kill('SIGKILL');
    s.cleanup();
  }
});

test('a cancel while impacts waits on a late cloud ends the turn "cancelled" with no chunks', async () => {
  const s = scratch();
  const cloud = await heldCloud();
  const srv = startServe(s, { ZELK_CLOUD_URL: cloud.origin, ZELK_CLOUD_TOKEN: 'tok' });
  try {
    const app = client();
    await app.connectWith(srv.stream, async (ctx) => {
      await ctx.request('initialize', { protocolVersion: PROTOCOL_VERSION, clientCapabilities: {} });
      const session = await ctx.buildSession(s.repo).start();
      const turn = session.prompt('impacts');
      const first = await Promise.race([cloud.arrived.then(() => 'request'), turn.then(() => 'answered')]);
      assert.equal(first, 'request', 'impacts answered before it asked the cloud');
      await ctx.notify('session/cancel', { sessionId: session.sessionId });
      const { texts, stopReason } = await drain(session);
      assert.equal(stopReason, 'cancelled');
      assert.deepEqual(texts, []);
      cloud.release('[]');
      session.dispose();
    });
  } finally {
    cloud.close();
    srv.child.kill('SIGKILL');
    s.cleanup();
  }
});
