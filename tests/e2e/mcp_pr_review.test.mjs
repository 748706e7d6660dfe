// zelk_pr_review through the built `zelk mcp`: the review document of a
// feature branch against its base, in TOON, and a base that is refused.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { NODE_DIR, SERVER, scratch, sdk, serverEnv } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');
const { decode: toon } = await import(
  pathToFileURL(join(NODE_DIR, 'node_modules/@toon-format/toon/dist/index.mjs')).href);

test('zelk_pr_review answers the review document and refuses bad bases', async () => {
  const s = scratch();
  const env = { ...serverEnv(s.home), GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com',
    GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com', GIT_CONFIG_NOSYSTEM: '1' };
  const git = (...args) => execFileSync('git', args, { cwd: s.repo, env });
  try {
    git('checkout', '-qb', 'feature');
    writeFileSync(join(s.repo, 'app.py'), 'def a():\n    return 1\n\ndef b():\n    return 2\n');
    git('add', 'app.py');
    git('commit', '-qm', 'feature');
    git('tag', '-a', '-m', 'note', 'v1', 'main');
    const transport = new StdioClientTransport({ command: SERVER, args: ['mcp'], cwd: s.repo, env, stderr: 'pipe' });
    const client = new Client({ name: 'zelk-e2e', version: '0.0.1' });
    await client.connect(transport);
    try {
      const r = await client.callTool({ name: 'zelk_pr_review', arguments: { base: 'main' } });
      assert.ok(!r.isError, JSON.stringify(r));
      const doc = toon(r.content[0].text);
      assert.equal(Object.keys(doc)[0], 'base_branch');
      assert.equal(Object.keys(doc).at(-1), 'omni_graph_impact');
      assert.equal(doc.total_changes, 2);
      assert.equal(doc.risk_score, 4);
      assert.equal(doc.risk_label, 'LOW');

      const tag = await client.callTool({ name: 'zelk_pr_review', arguments: { base: 'v1' } });
      assert.equal(tag.isError, true);
      assert.equal(tag.content[0].text, 'PR Review failed: Base is not a commit');
      const dash = await client.callTool({ name: 'zelk_pr_review', arguments: { base: '--output=/tmp/x' } });
      assert.equal(dash.isError, true);
    } finally {
      await client.close();
    }
  } finally {
    s.cleanup();
  }
});
