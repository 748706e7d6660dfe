// Shared pieces of the MCP end-to-end tests: a scratch repository with a
// temporary HOME, the server process, and a line reader over its output.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import http from 'node:http';

export const SERVER = process.env.ZELK_MCP_BIN;
export const NODE_DIR = process.env.ZELK_NODE_DIR;
if (!SERVER) throw new Error('ZELK_MCP_BIN is not set');

export function sdk(path) {
  const require = createRequire(join(NODE_DIR, 'package.json'));
  return require(`@modelcontextprotocol/sdk/${path}`);
}

// An SDK stdio transport over a server we started ourselves, so raw lines can be
// fed in ahead of the client's traffic, and every raw reply line (`raw`) and
// every message sent (`sent`) is kept for the test to check.
export class PipeTransport {
  constructor(srv) {
    const { ReadBuffer, serializeMessage } = sdk('shared/stdio.js');
    this.srv = srv;
    this.raw = [];
    this.sent = [];
    this.readBuffer = new ReadBuffer();
    this.serialize = serializeMessage;
  }
  async start() {
    this.srv.child.stdout.on('data', (chunk) => {
      this.pending = Buffer.concat([this.pending ?? Buffer.alloc(0), chunk]);
      for (let nl; (nl = this.pending.indexOf(10)) >= 0;) {
        this.raw.push(this.pending.subarray(0, nl).toString('utf8'));
        this.pending = this.pending.subarray(nl + 1);
      }
      this.readBuffer.append(chunk);
      for (let m; (m = this.readBuffer.readMessage()) !== null;) this.onmessage?.(m);
    });
    this.srv.child.on('close', () => this.onclose?.());
  }
  async send(message) {
    this.sent.push(message);
    this.srv.write(this.serialize(message));
  }
  setProtocolVersion(v) { this.protocolVersion = v; }
  async close() { this.srv.child.stdin.end(); await this.srv.exited; }
}

// A git repository with one commit in a fresh folder, and a HOME beside it.
export function scratch() {
  const base = mkdtempSync(join(tmpdir(), 'zelk-mcp-e2e-'));
  const repo = join(base, 'repo');
  const home = join(base, 'home');
  execFileSync('mkdir', ['-p', repo, home]);
  const git = (...args) => execFileSync('git', args, { cwd: repo, env: gitEnv(home) });
  git('init', '-q', '-b', 'main');
  execFileSync('sh', ['-c', 'echo hello > README.md'], { cwd: repo });
  git('add', '-A');
  git('commit', '-qm', 'init');
  // Opted in, as `zelk enable` leaves a checkout: its intents are logged.
  execFileSync('mkdir', ['-p', join(repo, '.zelk')]);
  execFileSync('touch', [join(repo, '.zelk', '.gitignore')]);
  return { base, repo, home, cleanup: () => rmSync(base, { recursive: true, force: true }) };
}

function gitEnv(home) {
  return {
    PATH: process.env.PATH, HOME: home, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com', GIT_CONFIG_NOSYSTEM: '1',
  };
}

export function serverEnv(home) {
  // No usage events, and the release check pointed at a closed local port.
  return {
    PATH: process.env.PATH,
    HOME: home,
    ZELK_TELEMETRY_OPTOUT: '1',
    ZELK_UPDATE_URL: 'http://127.0.0.1:9/',
    ZELK_TELEMETRY_URL: 'http://127.0.0.1:9',
  };
}

export function startServer({ cwd, home, env = {} }) {
  const child = spawn(SERVER, ['mcp'], { cwd, env: { ...serverEnv(home), ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let buf = Buffer.alloc(0);
  child.stdout.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (let nl; (nl = buf.indexOf(10)) >= 0;) {
      lines.push(buf.subarray(0, nl).toString('utf8'));
      buf = buf.subarray(nl + 1);
      while (waiters.length && waiters[0].n <= lines.length) waiters.shift().resolve();
    }
  });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c.toString('utf8'); });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return {
    child, lines, exited,
    stderr: () => stderr,
    write: (data) => child.stdin.write(data),
    waitLines: (n) => (lines.length >= n ? Promise.resolve() : new Promise((resolve) => waiters.push({ n, resolve }))),
    fdTarget: (fd) => readlinkSync(`/proc/${child.pid}/fd/${fd}`),
  };
}

// A cloud stand-in on 127.0.0.1 that holds every request unanswered: `arrived`
// settles with the first one, `release(body)` answers them all, `close()` stops it.
export async function heldCloud() {
  let signal;
  const arrived = new Promise((resolve) => { signal = resolve; });
  const held = [];
  const stub = http.createServer((req, res) => { held.push(res); signal(); });
  await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${stub.address().port}`,
    arrived,
    release(body) { for (const res of held) res.end(body); },
    close() { stub.close(); },
  };
}
