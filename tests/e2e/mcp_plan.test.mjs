// The plan tools through the built `zelk mcp` and the SDK client, against a loopback model stub
// that records every request: zelk_plan_discover plans headless and answers with the plan file,
// zelk_plan_lock finds it, zelk_plan_next hands its waves over and removes it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

const PLAN = 'Waves below.\n===ZELK_SPLIT===\n<plan>\n<wave><action>Add the role table</action>'
  + '<verify>npm test -- roles</verify></wave>\n<wave><action>Guard the routes</action>\n'
  + '<verify>curl -f /admin</verify></wave>\n</plan>';

// An OpenAI stand-in: records method, path, headers and body; answers by the prompt's kind.
async function modelStub() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const system = JSON.parse(body).messages[0].content;
      let text = 'insight';
      if (system.includes('Discovery Mode')) text = 'Roles where?\nA table\nA file\n';
      else if (system.includes('Plan Checker')) text = 'PASS';
      else if (system.includes('Zelk Architect.')) text = PLAN;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { content: text } }] }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

test('plan, lock and hand over the waves of a milestone', async () => {
  const s = scratch();
  const stub = await modelStub();
  // The provider comes from the configuration (Gemini without one); the key from its variable.
  mkdirSync(join(s.home, '.zelk'), { recursive: true });
  writeFileSync(join(s.home, '.zelk', 'credentials.json'), JSON.stringify({ ai_provider: 'openai' }), { mode: 0o600 });
  const transport = new StdioClientTransport({
    command: SERVER, args: ['mcp'], cwd: s.repo, stderr: 'pipe',
    env: { ...serverEnv(s.home), OPENAI_API_KEY: 'sk-oa-secret', ZELK_OPENAI_URL: stub.origin, ZELK_NONINTERACTIVE: '' },
  });
  let stderr = '';
  transport.stderr.on('data', (c) => { stderr += c.toString('utf8'); });
  const client = new Client({ name: 'zelk-plan-e2e', version: '0.0.1' });
  try {
    await client.connect(transport);
    const call = async (name, args) => {
      const r = await client.callTool({ name, arguments: args });
      return { error: r.isError === true, text: r.content[0].text };
    };
    const plan = await call('zelk_plan_discover', { objective: 'Role-based access' });
    assert.equal(plan.error, false, plan.text);
    const xml = readFileSync(join(s.repo, '.zelk', 'plans', 'ACTIVE_MILESTONE.xml'), 'utf8');
    assert.equal(xml, `<milestone>\n${PLAN.slice(PLAN.indexOf('<plan>'))}\n</milestone>`);
    assert.equal(plan.text, `\n\n--- ACTIVE PLAN ---\n${xml}`);
    assert.equal(readFileSync(join(s.repo, '.zelk', 'plans', 'PLAN.md'), 'utf8'), '# Zelk Execution Plan\n\nWaves below.');

    assert.equal(stub.requests.length, 7);
    for (const r of stub.requests) {
      assert.equal(r.method, 'POST');
      assert.equal(r.url, '/v1/chat/completions');
      assert.equal(r.headers.authorization, 'Bearer sk-oa-secret');
      const body = JSON.parse(r.body);
      assert.deepEqual(Object.keys(body), ['model', 'temperature', 'messages']);
      assert.deepEqual(body.messages[1], { role: 'user', content: '' });
    }
    const models = stub.requests.map((r) => JSON.parse(r.body).model);
    assert.deepEqual(models, ['gpt-4o-mini', 'gpt-4o-mini', 'gpt-4o-mini', 'gpt-4o-mini', 'gpt-4o', 'gpt-4o', 'o3-mini']);

    assert.equal((await call('zelk_plan_lock', {})).text, 'Plan locked. Run zelk_plan_next to execute the first wave.');
    const next = await call('zelk_plan_next', {});
    assert.equal(next.error, false);
    assert.match(next.text, /Wave 1\/2\n {2}Action: Add the role table\n {2}Verification: npm test -- roles\n/);
    assert.match(next.text, /Wave 2\/2\n {2}Action: Guard the routes\n {2}Verification: curl -f \/admin\n/);
    assert.match(next.text, /none run or verified/);
    assert.doesNotMatch(next.text, /completed and verified|mathematically verified/);
    assert.ok(!existsSync(join(s.repo, '.zelk', 'plans', 'ACTIVE_MILESTONE.xml')));
    assert.match((await call('zelk_plan_next', {})).text, /No active milestone found\.\n$/);
    assert.equal((await call('zelk_plan_lock', {})).error, true);
  } finally {
    await client.close();
    stub.close();
    s.cleanup();
  }
  // The planner's lines reached standard error, and the key none of them.
  assert.match(stderr, /Plan verified by Auditor\./);
  assert.doesNotMatch(stderr, /sk-oa-secret/);
});
