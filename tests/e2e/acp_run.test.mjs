// `zelk acp-run` against small agents written with the ACP SDK: what it
// prints, how it answers the agent's own requests, its time-out, an agent
// that goes away early and one that will not end; no agent outlives it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { alive, scratch, serverEnv, SERVER, NODE_DIR } from './acp_support.mjs';

const AGENT = join(dirname(fileURLToPath(import.meta.url)), 'acp_agents', 'agent.mjs');

function acpRun(s, mode, extra = []) {
  const pidfile = join(s.base, `${mode}.pids`);
  const args = ['acp-run', '--cmd', process.execPath, '--arg', AGENT, '--arg', mode, '--prompt', 'hello there', ...extra];
  const child = spawn(SERVER, args, {
    cwd: s.repo, env: { ...serverEnv(s.home), ZELK_NODE_DIR: NODE_DIR, ACP_PIDFILE: pidfile },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => { out += c.toString('utf8'); });
  child.stderr.on('data', (c) => { err += c.toString('utf8'); });
  const started = Date.now();
  return new Promise((resolve) => child.on('close', (code) => {
    let pids = [];
    try { pids = readFileSync(pidfile, 'utf8').split('\n').filter(Boolean).map(Number); } catch { /* never started */ }
    resolve({ code, out, err, pids, ms: Date.now() - started });
  }));
}

function noneLeft(pids) {
  assert.ok(pids.length >= 1, 'the agent recorded its process');
  for (const pid of pids) assert.equal(alive(pid), false, `process ${pid} is gone`);
}

test('a streaming agent: text output shows message and thought text, nothing else', async () => {
  const s = scratch();
  try {
    const r = await acpRun(s, 'stream');
    assert.equal(r.code, 0, r.err);
    assert.equal(r.out, `▶ session s-stream-${s.repo.length}\nthinking… you said: hello there — done\n`);
    assert.equal(r.err, '');
    noneLeft(r.pids);
  } finally {
    s.cleanup();
  }
});

test('a streaming agent: JSON output is the session line and one line per update', async () => {
  const s = scratch();
  try {
    const r = await acpRun(s, 'stream', ['--json']);
    assert.equal(r.code, 0, r.err);
    const lines = r.out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const sid = `s-stream-${s.repo.length}`;
    assert.deepEqual(lines[0], { event: 'session_started', sessionId: sid });
    assert.deepEqual(lines.slice(1).map((l) => l.update.sessionUpdate),
      ['agent_thought_chunk', 'tool_call', 'agent_message_chunk', 'agent_message_chunk']);
    assert.ok(lines.slice(1).every((l) => l.sessionId === sid));
    noneLeft(r.pids);
  } finally {
    s.cleanup();
  }
});

test("the agent's own requests: permission is answered cancelled, the file system is refused", async () => {
  const s = scratch();
  try {
    const r = await acpRun(s, 'permission', ['--timeout', '30']);
    assert.equal(r.code, 0, r.err);
    assert.equal(r.out, `▶ session s-permission-${s.repo.length}\npermission: cancelled; fs: refused -32601\n`);
    noneLeft(r.pids);
  } finally {
    s.cleanup();
  }
});

test('an agent that answers too late: the prompt times out and the agent is ended', async () => {
  const s = scratch();
  try {
    // Long enough for a slow start of the agent under load; the prompt's answer is a minute away.
    const r = await acpRun(s, 'late', ['--timeout', '5']);
    assert.equal(r.code, 1);
    assert.match(r.err, /^✗ prompt failed: timeout waiting for response id=3\n$/);
    noneLeft(r.pids);
  } finally {
    s.cleanup();
  }
});

test('an agent that closes its output: the prompt fails at once, long before the time-out', async () => {
  const s = scratch();
  try {
    const r = await acpRun(s, 'close', ['--timeout', '30']);
    assert.equal(r.code, 1);
    assert.match(r.err, /^✗ prompt failed: agent stdout closed before response\n$/);
    assert.ok(r.ms < 25_000, `took ${r.ms} ms`);
    noneLeft(r.pids);
  } finally {
    s.cleanup();
  }
});

test('an agent that ignores the end of its input is killed with its child after 2 s', async () => {
  const s = scratch();
  try {
    const r = await acpRun(s, 'ignore');
    assert.equal(r.code, 0, r.err);
    assert.equal(r.out, `▶ session s-ignore-${s.repo.length}\nstaying\n`);
    assert.match(r.err, /^✗ shutdown: agent did not exit; killed\n$/);
    assert.ok(r.ms >= 2000, `took ${r.ms} ms`);
    assert.equal(r.pids.length, 2, 'the agent and its child');
    noneLeft(r.pids);
  } finally {
    s.cleanup();
  }
});

test('a program that does not exist: the spawn failure, status 1, nothing on standard output', async () => {
  const s = scratch();
  try {
    const child = spawn(SERVER, ['acp-run', '--cmd', 'no-such-agent-program', '--prompt', 'x', '--json'], {
      cwd: s.repo, env: serverEnv(s.home), stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => { out += c; });
    child.stderr.on('data', (c) => { err += c; });
    const code = await new Promise((resolve) => child.on('close', resolve));
    assert.equal(code, 1);
    assert.equal(out, '');
    assert.equal(err, '✗ failed to spawn `no-such-agent-program`: spawn no-such-agent-program: No such file or directory\n');
  } finally {
    s.cleanup();
  }
});
