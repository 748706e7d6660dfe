// The file-reading and edit-suggestion tools through the built `zelk mcp` and the SDK client,
// answered by a loopback model stub that records every request: each provider's request form,
// the key only in a header, and the reply's text in the tool's answer.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

// A model stand-in: records method, path, headers and body, answers with `reply(path)`.
async function modelStub(reply) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(reply(req.url)));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

async function withClient(cwd, env, body) {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env, stderr: 'pipe' });
  const client = new Client({ name: 'zelk-orchestrate-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(async (name, args) => {
      const r = await client.callTool({ name, arguments: args });
      return { error: r.isError === true, text: r.content[0].text };
    });
  } finally {
    await client.close();
  }
}

test('the model tools ask the configured provider and answer with its text', async () => {
  const s = scratch();
  const stub = await modelStub((url) => (url.startsWith('/v1/messages')
    ? { content: [{ type: 'text', text: 'claude says' }] }
    : { candidates: [{ content: { parts: [{ text: 'gemini says' }] } }] }));
  try {
    const env = {
      ...serverEnv(s.home), GEMINI_API_KEY: 'gk-secret', ZELK_GEMINI_URL: stub.origin, ZELK_ANTHROPIC_URL: stub.origin,
    };
    await withClient(s.repo, env, async (call) => {
      const skim = await call('zelk_gemini_skim', { file_path: 'README.md', question: 'what?' });
      assert.equal(skim.error, false, skim.text);
      assert.match(skim.text, /gemini says/);
      const batch = await call('zelk_gemini_batch', { file_paths: 'README.md', question: 'q' });
      assert.match(batch.text, /gemini says/);
    });
    assert.equal(stub.requests.length, 2);
    for (const r of stub.requests) {
      assert.equal(r.method, 'POST');
      assert.equal(r.url, '/v1beta/models/gemini-2.5-pro:generateContent');
      assert.equal(r.headers['x-goog-api-key'], 'gk-secret');
      assert.doesNotMatch(r.url, /gk-secret/);
    }
    const body = JSON.parse(stub.requests[0].body);
    assert.deepEqual(Object.keys(body), ['contents', 'generationConfig']);
    assert.equal(body.generationConfig.temperature, 0.2);
    assert.match(body.contents[0].parts[0].text, /^You are the Zelk Semantic Analyzer[\s\S]*\n\nFile: .*README\.md\nQuestion: what\?/);

    // With Anthropic configured, the edit suggestion goes to its messages endpoint as the architect.
    mkdirSync(join(s.home, '.zelk'), { recursive: true });
    writeFileSync(join(s.home, '.zelk', 'credentials.json'),
      JSON.stringify({ ai_provider: 'anthropic', anthropic_api_key: 'sk-ant-secret' }), { mode: 0o600 });
    await withClient(s.repo, env, async (call) => {
      const edit = await call('zelk_suggest_edit', { file_path: 'README.md', intent: 'tidy' });
      assert.equal(edit.error, false, edit.text);
      assert.match(edit.text, /claude says/);
    });
    const last = stub.requests[2];
    assert.equal(last.url, '/v1/messages');
    assert.equal(last.headers['x-api-key'], 'sk-ant-secret');
    assert.equal(last.headers['anthropic-version'], '2023-06-01');
    const sent = JSON.parse(last.body);
    assert.deepEqual(Object.keys(sent), ['model', 'max_tokens', 'temperature', 'system', 'messages']);
    assert.equal(sent.model, 'claude-3-7-sonnet-20250219');
    assert.equal(sent.temperature, 0.1);
  } finally {
    stub.close();
    s.cleanup();
  }
});

test('zelk_orchestrate_status reports the active session of the checkout', async () => {
  const s = scratch();
  try {
    await withClient(s.repo, serverEnv(s.home), async (call) => {
      const none = await call('zelk_orchestrate_status', {});
      assert.equal(none.error, false);
      assert.equal(none.text, 'No active orchestration session.');
    });
    const id = '3f2a9c1e-1111-4000-8000-000000000001';
    const wave = (n, status) => ({
      id: n, action: `step ${n}`, files: [], functions: [], verify: 'make', assigned_agent: 'gemini_cli', status,
      logs: '', retry_count: 0,
    });
    const dir = join(s.repo, '.zelk', 'orchestrate');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `${id}.json`), JSON.stringify({
      id, objective: 'o', strategy: 'smart', status: 'running', waves: [wave(1, 'passed'), wave(2, 'running')],
      current_wave: 1, created_at: 1, updated_at: 2, agents_available: ['gemini_cli'],
    }));
    writeFileSync(join(dir, 'ACTIVE_SESSION'), `${id}\n`);
    await withClient(s.repo, serverEnv(s.home), async (call) => {
      const r = await call('zelk_orchestrate_status', {});
      assert.equal(r.text, 'Session: 3f2a9c1e | Status: Running | Progress: 1/2 waves (50%) | Current: Wave 2 — step 2');
    });
  } finally {
    s.cleanup();
  }
});
