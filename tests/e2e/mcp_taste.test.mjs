// The taste rules tool through the built `zelk mcp` and the SDK client: all
// rules or those of one file, deprecated ones left out, the limit, and the
// repository it needs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratch, SERVER, serverEnv, sdk } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

function rule(id, template, language, layer, status, extra = {}) {
  return {
    id, template, language, layer, statement: `${id} statement`, summary: null, examples: [],
    positive_weight: 4.0, negative_weight: 0.0, confidence: 0.9, status, first_seen: 1, last_seen: 2,
    user_approved: false, ...extra,
  };
}

async function withClient(cwd, home, body) {
  const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd, env: serverEnv(home), stderr: 'pipe' });
  const client = new Client({ name: 'zelk-taste-e2e', version: '0.0.1' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

test('zelk_taste_rules reads the learned rules', async () => {
  const s = scratch();
  try {
    mkdirSync(join(s.repo, '.zelk', 'taste'), { recursive: true });
    const rules = [
      rule('rule_front', 'imports.style', 'typescript', 'frontend', 'active', { user_approved: true }),
      rule('rule_core', 'imports.style', 'typescript', 'core', 'provisional'),
      rule('rule_gone', 'naming.exports', 'typescript', 'frontend', 'deprecated'),
      rule('rule_go', 'formatting.indent', 'go', 'core', 'candidate'),
    ];
    writeFileSync(join(s.repo, '.zelk', 'taste', 'rules.json'), JSON.stringify({ version: 1, updated_at: 3, rules }, null, 2));
    await withClient(s.repo, s.home, async (client) => {
      const all = await client.callTool({ name: 'zelk_taste_rules', arguments: {} });
      assert.notEqual(all.isError, true);
      const listed = JSON.parse(all.content[0].text);
      assert.deepEqual(listed.map((r) => r.id), ['rule_front', 'rule_core', 'rule_go']);
      assert.deepEqual(Object.keys(listed[0]),
        ['id', 'statement', 'template', 'language', 'layer', 'confidence', 'status', 'user_approved', 'support']);
      assert.equal(listed[0].user_approved, true);

      // A frontend file: its layer's rule shadows the core one of the same template.
      const file = await client.callTool({ name: 'zelk_taste_rules', arguments: { file_path: 'web/src/components/B.tsx' } });
      assert.deepEqual(JSON.parse(file.content[0].text).map((r) => r.id), ['rule_front']);

      const one = await client.callTool({ name: 'zelk_taste_rules', arguments: { limit: 1 } });
      assert.equal(JSON.parse(one.content[0].text).length, 1);
      const none = await client.callTool({ name: 'zelk_taste_rules', arguments: { limit: 0 } });
      assert.match(none.content[0].text, /^No taste rules learned yet\./);
      const bad = await client.callTool({ name: 'zelk_taste_rules', arguments: { limit: -3 } });
      assert.equal(JSON.parse(bad.content[0].text).length, 3);
    });
  } finally {
    s.cleanup();
  }
});

test('zelk_taste_rules outside a repository is an error', async () => {
  const s = scratch();
  try {
    const outside = join(s.base, 'plain');
    mkdirSync(outside);
    await withClient(outside, s.home, async (client) => {
      const r = await client.callTool({ name: 'zelk_taste_rules', arguments: {} });
      assert.equal(r.isError, true);
      assert.match(r.content[0].text, /^not a git repo: /);
    });
  } finally {
    s.cleanup();
  }
});
