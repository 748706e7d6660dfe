// The context tools through the built `zelk mcp` and the SDK client: symbol
// slices over real checkpoints, the context budget, the stack-graph queries
// against stand-in programs, and the tools whose services wait, which check
// their arguments, files and folder before they say what is missing.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  appendFileSync, chmodSync, createReadStream, existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, truncateSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { scratch, serverEnv, startServer, sdk, PipeTransport } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');

// Every server a test started; a failed test leaves none running.
const live = new Set();
test.afterEach(() => {
  for (const srv of live) srv.child.kill();
  live.clear();
});

// A connected client over a fresh server; `done()` closes both.
async function connect({ cwd, home, env = {} }) {
  const srv = startServer({ cwd, home, env });
  live.add(srv);
  const transport = new PipeTransport(srv);
  const client = new Client({ name: 'zelk-e2e', version: '0.0.1' });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  const call = async (name, args = {}, options) => {
    const r = await client.callTool({ name, arguments: args }, undefined, options);
    return { error: r.isError === true, text: r.content[0].text };
  };
  const done = async () => {
    await client.close();
    assert.deepEqual(errors, []);
  };
  return { srv, transport, client, call, done };
}

function git(repo, home, ...args) {
  return execFileSync('git', args, {
    cwd: repo,
    env: {
      PATH: process.env.PATH, HOME: home, GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com',
      GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com', GIT_CONFIG_NOSYSTEM: '1',
    },
  }).toString();
}

// The baseline checkpoint of every tracked source file, written by the
// checkpoint store through `zelk init`.
function baseline(s) {
  execFileSync(process.env.ZELK_MCP_BIN, ['init', '--force-baseline', '--agents', 'none'],
    { cwd: s.repo, env: { ...serverEnv(s.home), ZELK_NO_DAEMON: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
  assert.match(git(s.repo, s.home, 'notes', '--ref=zelk', 'list'), /^[0-9a-f]{40} [0-9a-f]{40}\n$/);
}

const LONG = ['def long_one(n):', ...Array.from({ length: 29 }, (_, i) => `    n = n + ${i}`), '    return n'];
const SOURCE = ['def leaf(x):', '    return x + 1', '', 'def top():', '    return leaf(2)', '', ...LONG, ''].join('\n');

// A repository whose one commit holds m.py, with its baseline checkpoint.
function sliceRepo() {
  const s = scratch();
  writeFileSync(join(s.repo, 'm.py'), SOURCE);
  git(s.repo, s.home, 'add', 'm.py');
  git(s.repo, s.home, 'commit', '-qm', 'add m.py');
  baseline(s);
  return s;
}

test('context slice: miss, hit deduplicated, refresh, stale after an edit, whole in a new process', async () => {
  const s = sliceRepo();
  try {
    const a = await connect({ cwd: s.repo, home: s.home });
    const first = await a.call('zelk_context_slice', { symbol: '  leaf ' });
    assert.equal(first.error, false, first.text);
    const miss = JSON.parse(first.text);
    assert.deepEqual(Object.keys(miss), ['symbol', 'graph_version', 'cache', 'deduped', 'defs', 'estimate', 'note']);
    assert.equal(miss.symbol, 'leaf');
    assert.match(miss.graph_version, /^[0-9a-f]{12}$/);
    assert.equal(miss.cache, 'miss');
    assert.equal(miss.deduped, false);
    assert.equal(miss.defs.length, 1);
    const def = miss.defs[0];
    assert.deepEqual(Object.keys(def), ['identifier', 'kind', 'file', 'lines', 'signature', 'callers', 'callees',
      'body_lines', 'elided_lines', 'body']);
    assert.equal(def.file, 'm.py');
    assert.deepEqual(def.lines, [1, 2]);
    assert.deepEqual(def.callers, ['top (m.py)']);
    assert.match(def.body, /^def leaf\(x\):\n    return x \+ 1\n/);
    assert.deepEqual(Object.keys(miss.estimate), ['basis', 'slice_tokens_est', 'full_file_read_tokens_est',
      'reduction_pct_est']);
    assert.equal(miss.estimate.basis, 'chars/4 heuristic — estimated, not a measured provider-token count');
    assert.equal(miss.estimate.full_file_read_tokens_est, Math.floor(SOURCE.length / 4));
    assert.equal(miss.note, 'Bounded slice from the semantic graph — no whole-file read needed.');
    // Indented JSON, two spaces a level.
    assert.match(first.text, /^\{\n  "symbol": "leaf",\n  "graph_version": /);

    // The same question again: from the cache, bodies elided, counts kept.
    const again = JSON.parse((await a.call('zelk_context_slice', { symbol: 'leaf', file: '' })).text);
    assert.equal(again.cache, 'hit');
    assert.equal(again.deduped, true);
    assert.equal(again.defs[0].body, null);
    assert.equal(again.defs[0].body_lines, def.body_lines);
    assert.equal(again.note, 'Unchanged since earlier this session — bodies elided (dedup). Pass refresh:true to re-emit.');

    // refresh re-emits; a text "true" is no boolean and counts as false.
    const refreshed = JSON.parse((await a.call('zelk_context_slice', { symbol: 'leaf', refresh: true })).text);
    assert.equal(refreshed.deduped, false);
    assert.equal(refreshed.defs[0].body, def.body);
    const textTrue = JSON.parse((await a.call('zelk_context_slice', { symbol: 'leaf', refresh: 'true' })).text);
    assert.equal(textTrue.deduped, true);

    // An edit of the cited file: recomputed, and the new body served whole.
    writeFileSync(join(s.repo, 'm.py'), SOURCE.replace('return x + 1', 'return x + 41'));
    const stale = JSON.parse((await a.call('zelk_context_slice', { symbol: 'leaf' })).text);
    assert.equal(stale.cache, 'stale-recomputed');
    assert.equal(stale.deduped, false);
    assert.match(stale.defs[0].body, /return x \+ 41/);
    const afterEdit = JSON.parse((await a.call('zelk_context_slice', { symbol: 'leaf' })).text);
    assert.equal(afterEdit.cache, 'hit');
    assert.equal(afterEdit.deduped, true);
    await a.done();

    // A new process remembers nothing it served: the cached answer comes whole.
    const b = await connect({ cwd: s.repo, home: s.home });
    const fresh = JSON.parse((await b.call('zelk_context_slice', { symbol: 'leaf' })).text);
    assert.equal(fresh.cache, 'hit');
    assert.equal(fresh.deduped, false);
    assert.match(fresh.defs[0].body, /return x \+ 41/);

    // max_lines: below 10 counts as 10, a negative, fractional or text value as 120.
    const lines = async (max) => JSON.parse((await b.call('zelk_context_slice',
      { symbol: 'long_one', max_lines: max, refresh: true })).text).defs[0];
    const whole = await lines(120);
    assert.equal(whole.elided_lines, 0);
    for (const max of [3, 10]) {
      const capped = await lines(max);
      assert.equal(capped.body.split('\n').length, 10, `max_lines ${max}`);
      assert.equal(capped.elided_lines, whole.body_lines - 10, `max_lines ${max}`);
    }
    const eleven = await lines(11);
    assert.equal(eleven.elided_lines, whole.body_lines - 11);
    for (const max of [-1, 50.5, '50']) assert.equal((await lines(max)).elided_lines, 0, `max_lines ${max}`);

    const capNote = JSON.parse((await b.call('zelk_context_slice', { symbol: 'long_one', max_lines: 12 })).text).note;
    assert.equal(capNote, 'Some bodies were capped; rerun with a higher max_lines to see the elided tail.');

    // No definition: an empty answer with its note, also when deduplicated.
    for (let i = 0; i < 2; i++) {
      const none = JSON.parse((await b.call('zelk_context_slice', { symbol: 'no_such_symbol' })).text);
      assert.deepEqual(none.defs, []);
      assert.equal(none.estimate.slice_tokens_est, 0);
      assert.equal(none.estimate.reduction_pct_est, 0);
      assert.match(none.note, /^No definition of this symbol exists at the current graph view/);
    }
    const blank = await b.call('zelk_context_slice', { symbol: '   ' });
    assert.deepEqual(blank, { error: true, text: 'missing required `symbol` (non-empty string)' });
    await b.done();

    // The slice cache's counters, as the budget reports them.
    const c = await connect({ cwd: s.repo, home: s.home });
    const budget = (await c.call('zelk_context_budget')).text;
    assert.match(budget, /\nslice_cache:\n  queries: \d+\n  hits: \d+\n  misses: \d+\n  stale_recomputed: 1\n/);
    await c.done();

    // A max_lines past the signed range is still a non-negative integer, cut
    // to 2,000: the same answer as 2,000, so deduplicated against it. (Raw
    // lines, as the SDK cannot send such a number.)
    const raw = startServer({ cwd: s.repo, home: s.home });
    live.add(raw);
    const ask = (id, max) => raw.write(JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call',
      params: { name: 'zelk_context_slice', arguments: { symbol: 'top', max_lines: 0 } } })
      .replace('"max_lines":0', `"max_lines":${max}`) + '\n');
    ask(1, '2000');
    ask(2, '18446744073709551615');
    await raw.waitLines(2);
    const answers = raw.lines.map((l) => JSON.parse(JSON.parse(l).result.content[0].text));
    assert.deepEqual(answers.map((a) => a.deduped), [false, true]);
    raw.child.stdin.end();
    await raw.exited;

    // A sub-directory of the work tree is not the repository's top.
    mkdirSync(join(s.repo, 'sub'));
    const d = await connect({ cwd: join(s.repo, 'sub'), home: s.home });
    assert.deepEqual(await d.call('zelk_context_slice', { symbol: 'leaf' }), { error: true, text: 'Not a git repository.' });
    await d.done();
  } finally {
    s.cleanup();
  }
});

const TOON = (text) => Object.fromEntries(text.split('\n').filter((l) => /^\w+: /.test(l)).map((l) => {
  const [k, v] = l.split(': ');
  return [k, v];
}));

test('context budget: the 50,000-token line, ignored entries and an oversized ignored file', async () => {
  const s = scratch();
  try {
    // The server's own folder, a build directory and disk images are ignored.
    writeFileSync(join(s.repo, '.git', 'info', 'exclude'), '.zelk/\nbuild/\n*.iso\n');
    mkdirSync(join(s.repo, 'build'));
    writeFileSync(join(s.repo, 'build', 'out.o'), 'x'.repeat(100000));
    writeFileSync(join(s.repo, 'gone.txt'), 'soon deleted\n');
    git(s.repo, s.home, 'add', 'gone.txt');
    git(s.repo, s.home, 'commit', '-qm', 'gone');
    const srv = await connect({ cwd: s.repo, home: s.home });
    const clean = TOON((await srv.call('zelk_context_budget', { anything: [1] })).text);
    // Only the two ignored directories, which are not read.
    assert.equal(clean.tracked_files, '2');
    assert.equal(clean.estimated_chars, '0');
    assert.equal(clean.recommendation, 'Context budget is healthy. Continue working.');

    // 200,003 changed bytes: a modified file and an untracked one.
    writeFileSync(join(s.repo, 'README.md'), 'r'.repeat(200000));
    writeFileSync(join(s.repo, 'new.txt'), 'abc');
    const under = (await srv.call('zelk_context_budget')).text;
    assert.match(under, /^tracked_files: 4\ntotal_checkpoints: 0\nactive_snapshots: 0\nestimated_chars: 200003\n/);
    assert.match(under, /\nestimated_tokens: 50000\n/);
    assert.match(under, /\nslice_cache:\n  queries: 0\n  hits: 0\n  misses: 0\n  stale_recomputed: 0\n  tokens_served_est: 0\n  tokens_avoided_est: 0\n/);
    assert.match(under, /\nhandover_recommended: false\nrecommendation: Context budget is healthy\. Continue working\.$/);

    appendFileSync(join(s.repo, 'new.txt'), 'd');
    const over = TOON((await srv.call('zelk_context_budget')).text);
    assert.equal(over.estimated_chars, '200004');
    assert.equal(over.estimated_tokens, '50001');
    assert.equal(over.handover_recommended, 'true');
    assert.equal(over.recommendation,
      'Context is large. Run zelk_handover to generate a compressed XML payload and start a fresh context window.');

    // A deleted file counts and adds nothing; a file that is not UTF-8 likewise.
    // A path changed in the index and again in the work tree is one path, read once.
    writeFileSync(join(s.repo, 'README.md'), 'staged\n');
    git(s.repo, s.home, 'add', 'README.md');
    writeFileSync(join(s.repo, 'README.md'), 'worktree\n');
    rmSync(join(s.repo, 'gone.txt'));
    writeFileSync(join(s.repo, 'bin.dat'), Buffer.from([0xff, 0xfe, 0x00]));
    const mixed = TOON((await srv.call('zelk_context_budget')).text);
    assert.equal(mixed.tracked_files, '6');
    assert.equal(mixed.estimated_chars, String(4 + 9));

    // An ignored disk image of 5 GiB (sparse): its size counts, unread.
    const image = join(s.repo, 'disk.iso');
    writeFileSync(image, '');
    truncateSync(image, 5 * 2 ** 30);
    const started = Date.now();
    const big = TOON((await srv.call('zelk_context_budget')).text);
    assert.ok(Date.now() - started < 20000, 'the image was read');
    assert.equal(big.tracked_files, '7');
    assert.equal(big.estimated_chars, String(5 * 2 ** 30 + 4 + 9));
    await srv.done();

    // Outside a repository.
    const out = await connect({ cwd: s.home, home: s.home });
    assert.deepEqual(await out.call('zelk_context_budget'), { error: true, text: 'Not a git repository.' });
    await out.done();
  } finally {
    s.cleanup();
  }
});

// Stand-in stack-graph programs, each a small script.
function standIns(dir) {
  const put = (name, body) => {
    const p = join(dir, name);
    writeFileSync(p, body);
    chmodSync(p, 0o755);
    return p;
  };
  return {
    echo: put('echo.sh', '#!/bin/sh\n[ "$1" = query ] || exit 9\nexec cat\n'),
    fails: put('fails.sh', '#!/bin/sh\ncat >/dev/null\necho "no grammar for .rb" >&2\nexit 1\n'),
    plain: put('plain.sh', '#!/bin/sh\ncat >/dev/null\necho "not json at all"\n'),
    silent: put('silent.sh', '#!/bin/sh\ncat >/dev/null\n'),
    // Answers 1 MB before it reads a byte of its 1 MB query: a writer that
    // waited for the whole query to go in first would block on both pipes.
    early: put('early.py', '#!/usr/bin/env python3\nimport json, sys\n' +
      'sys.stdout.write(json.dumps({"answer": "a" * 1048576}))\nsys.stdout.flush()\n' +
      'q = json.loads(sys.stdin.read())\nsys.stderr.write(str(len(q["files"][0]["source"])))\n'),
    // Starts a sleeper in its group, says so (pid file, then the FIFO when
    // given), and waits.
    hang: put('hang.sh', '#!/bin/sh\nsleep 1000 &\necho $! > "$HANG_PID"\n' +
      '[ -n "$HANG_FIFO" ] && echo up > "$HANG_FIFO"\nwait\n'),
  };
}

// Whether a process has ended (gone, or a zombie waiting for its reaper).
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

test('stack-graph queries against stand-in programs', async () => {
  const s = scratch();
  const bin = standIns(s.base);
  const files = [{ path: 'a.py', source: 'def f():\n    pass\n', extra: 1 }, { path: 'b.ts' }];
  try {
    // Without the variable the program is looked up on the PATH.
    const none = await connect({ cwd: s.repo, home: s.home });
    const missing = await none.call('zelk_refs', { symbol: 'f', files });
    assert.equal(missing.error, true);
    assert.match(missing.text, /^zelk-stackgraph binary not found \(zelk-stackgraph\)\. Install via .* or set ZELK_STACKGRAPH_BIN\. Underlying: No such file or directory$/);
    await none.done();
    const gone = await connect({ cwd: s.repo, home: s.home, env: { ZELK_STACKGRAPH_BIN: '/no/such/stackgraph' } });
    assert.match((await gone.call('zelk_defs', { symbol: 'f', files })).text,
      /^zelk-stackgraph binary not found \(\/no\/such\/stackgraph\)\. /);
    await gone.done();

    const echo = await connect({ cwd: s.repo, home: s.home, env: { ZELK_STACKGRAPH_BIN: bin.echo } });
    // The arguments, in their order, before anything starts.
    const refused = [
      [{ symbol: '  ', files }, 'missing required `symbol` (non-empty string)'],
      [{ symbol: 'f' }, 'missing required `files` (non-empty array of {path, source})'],
      [{ symbol: 'f', files: [] }, 'missing required `files` (non-empty array of {path, source})'],
      [{ symbol: 'f', files: { path: 'a.py' } }, 'missing required `files` (non-empty array of {path, source})'],
      [{ symbol: 'f', files: [...files, { source: 'x' }] }, 'each file entry must include a non-empty `path`'],
      [{ symbol: 'f', files: [...files, { path: 7 }] }, 'each file entry must include a non-empty `path`'],
      [{ symbol: 'f', files: [{ path: '' }, ...files] }, 'each file entry must include a non-empty `path`'],
      [{ symbol: 'f', files: ['a.py'] }, 'each file entry must include a non-empty `path`'],
    ];
    for (const [args, text] of refused) {
      for (const tool of ['zelk_refs', 'zelk_defs'])
        assert.deepEqual(await echo.call(tool, args), { error: true, text }, `${tool} ${JSON.stringify(args)}`);
    }
    // The query as sent: symbol unchanged, the kind, the files whole; the
    // answer comes back indented.
    for (const [tool, kind] of [['zelk_refs', 'refs'], ['zelk_defs', 'defs']]) {
      const r = await echo.call(tool, { symbol: ' f ', files: [...files, { path: ' ' }] });
      assert.equal(r.error, false, r.text);
      assert.deepEqual(JSON.parse(r.text), { symbol: ' f ', kind, files: [...files, { path: ' ' }] });
      assert.match(r.text, /^\{\n  "symbol": " f ",\n  "kind": "/);
    }
    // 1 MB of files in, 1 MB out.
    const big = 'x'.repeat(1 << 20);
    const r = await echo.call('zelk_refs', { symbol: 'f', files: [{ path: 'big.py', source: big }] });
    assert.equal(JSON.parse(r.text).files[0].source.length, 1 << 20);
    await echo.done();

    const early = await connect({ cwd: s.repo, home: s.home, env: { ZELK_STACKGRAPH_BIN: bin.early } });
    const answer = await early.call('zelk_defs', { symbol: 'f', files: [{ path: 'big.py', source: big }] });
    assert.equal(answer.error, false);
    assert.equal(JSON.parse(answer.text).answer.length, 1 << 20);
    await early.done();

    const fails = await connect({ cwd: s.repo, home: s.home, env: { ZELK_STACKGRAPH_BIN: bin.fails } });
    assert.deepEqual(await fails.call('zelk_refs', { symbol: 'f', files }),
      { error: true, text: 'zelk-stackgraph exited exit status: 1: no grammar for .rb\n' });
    await fails.done();
    const plain = await connect({ cwd: s.repo, home: s.home, env: { ZELK_STACKGRAPH_BIN: bin.plain } });
    assert.deepEqual(await plain.call('zelk_refs', { symbol: 'f', files }),
      { error: false, text: '{\n  "raw": "not json at all\\n"\n}' });
    await plain.done();
    const silent = await connect({ cwd: s.repo, home: s.home, env: { ZELK_STACKGRAPH_BIN: bin.silent } });
    assert.deepEqual(await silent.call('zelk_defs', { symbol: 'f', files }), { error: false, text: '{\n  "raw": ""\n}' });
    await silent.done();

    // A program that hangs: killed with its group once the bound (set to 1 s
    // here) has passed.
    const pidFile = join(s.base, 'hang.pid');
    const hang = await connect({ cwd: s.repo, home: s.home,
      env: { ZELK_STACKGRAPH_BIN: bin.hang, ZELK_STACKGRAPH_TIMEOUT_SECS: '1', HANG_PID: pidFile } });
    assert.deepEqual(await hang.call('zelk_refs', { symbol: 'f', files }),
      { error: true, text: 'zelk-stackgraph timed out after 1 s' });
    const sleeper = Number(readFileSync(pidFile, 'utf8'));
    assert.ok(ended(sleeper), `the sleeper ${sleeper} outlived its group`);
    await hang.done();
  } finally {
    s.cleanup();
  }
});

test('a cancelled stack-graph call kills the program at once and gets no reply', async () => {
  const s = scratch();
  const bin = standIns(s.base);
  const pidFile = join(s.base, 'hang.pid');
  const fifo = join(s.base, 'started');
  execFileSync('mkfifo', [fifo]);
  try {
    // The default bound of 60 s holds: only the cancellation can end the call early.
    const c = await connect({ cwd: s.repo, home: s.home,
      env: { ZELK_STACKGRAPH_BIN: bin.hang, HANG_PID: pidFile, HANG_FIFO: fifo } });
    const started = new Promise((resolve) => createReadStream(fifo).on('data', resolve));
    const controller = new AbortController();
    const begun = Date.now();
    const call = c.client.callTool({ name: 'zelk_refs', arguments: { symbol: 'f', files: [{ path: 'a.py' }] } },
      undefined, { signal: controller.signal, timeout: 120000 });
    await started;
    const id = c.transport.sent.at(-1).id;
    controller.abort('changed my mind');
    await assert.rejects(call);
    await c.client.ping();
    assert.ok(Date.now() - begun < 30000, 'the call ran to its bound');
    assert.ok(ended(Number(readFileSync(pidFile, 'utf8'))), 'the sleeper outlived the cancellation');
    assert.ok(!c.transport.raw.some((l) => l.startsWith(`{"jsonrpc":"2.0","id":${id},`)));
    await c.done();
  } finally {
    s.cleanup();
  }
});

test('waiting tools check their arguments, files and folder, then name what is missing', async () => {
  const s = scratch();
  try {
    writeFileSync(join(s.repo, 'bin.dat'), Buffer.from([0xff, 0xfe]));
    symlinkSync('/etc/hostname', join(s.repo, 'out-link'));
    const c = await connect({ cwd: s.repo, home: s.home });
    const here = s.repo;
    const outside = (shown, real) => new RegExp(`^Cannot read ${shown}: ${real} lies outside the work tree `);
    const cases = [
      // The review is built: a base that is not a string falls back to "master", absent here.
      ['zelk_pr_review', {}, "PR Review failed: revspec 'master' not found"],
      ['zelk_pr_review', { base: 7 }, "PR Review failed: revspec 'master' not found"],
      ['zelk_prove', { goal: '  ' }, 'goal is required.'],
      ['zelk_prove', { goal: 42 }, 'goal is required.'],
      ['zelk_goals_prove', { goal: ' ' }, 'goal is required.'],
      ['zelk_plan_discover', { objective: 5 }, 'objective is required.'],
      ['zelk_gemini_skim', {}, 'file_path is required.'],
      ['zelk_gemini_skim', { file_path: 'missing.txt' }, `Cannot read ${here}/missing.txt: No such file or directory`],
      ['zelk_gemini_skim', { file_path: '/etc/hostname' }, outside('/etc/hostname', '/etc/hostname')],
      ['zelk_gemini_skim', { file_path: 'out-link' }, outside(`${here}/out-link`, 'out-link')],
      ['zelk_gemini_skim', { file_path: '../home/x' }, outside(`${here}/../home/x`, '../home/x')],
      ['zelk_gemini_skim', { file_path: 'bin.dat' }, `Cannot read ${here}/bin.dat: stream did not contain valid UTF-8`],
      ['zelk_gemini_skim', { file_path: 'README.md', question: 5 }, 'AI analysis failed. Check API key configuration with `zelk config`.'],
      ['zelk_gemini_read', { focus: 'x' }, 'file_path is required.'],
      ['zelk_gemini_read', { file_path: `${here}/out-link` }, outside(`${here}/out-link`, `${here}/out-link`)],
      ['zelk_gemini_read', { file_path: 'README.md' }, 'Deep analysis failed. Check API key configuration.'],
      ['zelk_gemini_batch', { file_paths: ['README.md'], question: 'q' }, 'file_paths is required (comma-separated).'],
      ['zelk_gemini_batch', {}, 'file_paths is required (comma-separated).'],
      ['zelk_gemini_batch', { file_paths: 'README.md' }, 'question is required.'],
      ['zelk_gemini_batch', { file_paths: 'README.md, /etc/hostname', question: '' },
        'Batch analysis failed. Check API key configuration.'],
      ['zelk_suggest_edit', {}, 'file_path is required.'],
      ['zelk_suggest_edit', { file_path: 'README.md' }, 'intent is required.'],
      ['zelk_suggest_edit', { file_path: 'out-link', intent: '' }, outside('out-link', 'out-link')],
      ['zelk_suggest_edit', { file_path: 'nope.py', intent: 'x' }, 'Cannot read nope.py: No such file or directory'],
      ['zelk_suggest_edit', { file_path: 'README.md', intent: 'x' }, 'Edit suggestion failed. Check API key configuration.'],
    ];
    for (const [tool, args, text] of cases) {
      const r = await c.call(tool, args);
      assert.equal(r.error, true, `${tool} ${JSON.stringify(args)}: ${r.text}`);
      if (text instanceof RegExp) assert.match(r.text, text, `${tool} ${JSON.stringify(args)}`);
      else assert.equal(r.text, text, `${tool} ${JSON.stringify(args)}`);
    }
    // The goal ledger is built: without a model nothing can be worked out, but the goal is kept.
    assert.deepEqual(await c.call('zelk_goals_prove', { goal: 'sign in', task: 7 }),
      { error: false, text: 'Couldn\'t check "sign in" yet: Couldn\'t work out what this goal needs yet.' });
    assert.deepEqual(await c.call('zelk_goals_list', { ignored: 1 }),
      { error: false, text: '🎯 1 goal\n\n○ sign in\n  not checked yet\n\n' });
    // The prover takes the goal as sent; with no requirements stored and no model it judges nothing.
    assert.deepEqual(await c.call('zelk_prove', { goal: ' sign in ' }),
      { error: false, text: 'Couldn\'t check " sign in " yet: Couldn\'t work out what this goal needs yet.' });

    // The plan lock only tests the plan file: absent, then a directory of that name.
    const none = 'No active plan found. Run zelk_plan_discover first.';
    assert.deepEqual(await c.call('zelk_plan_lock', { x: 1 }), { error: true, text: none });
    mkdirSync(join(s.repo, '.zelk', 'plans', 'ACTIVE_MILESTONE.xml'), { recursive: true });
    for (let i = 0; i < 2; i++)
      assert.deepEqual(await c.call('zelk_plan_lock'),
        { error: false, text: 'Plan locked. Run zelk_plan_next to execute the first wave.' });
    assert.ok(existsSync(join(s.repo, '.zelk', 'plans', 'ACTIVE_MILESTONE.xml')));
    await c.done();

    // The taste rules find the repository upwards; outside one they say so.
    mkdirSync(join(s.repo, 'deep'));
    const sub = await connect({ cwd: join(s.repo, 'deep'), home: s.home });
    assert.deepEqual(await sub.call('zelk_taste_rules'), { error: false, text:
      'No taste rules learned yet. Make a few commits and the post-commit hook will start mining patterns.' });
    await sub.done();
    const out = await connect({ cwd: s.home, home: s.home });
    const taste = await out.call('zelk_taste_rules');
    assert.equal(taste.error, true);
    assert.match(taste.text, /^not a git repo: /);
    await out.done();
  } finally {
    s.cleanup();
  }
});
