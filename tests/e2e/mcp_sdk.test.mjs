// The official TypeScript SDK client against the server over stdio.
import test from 'node:test';
import assert from 'node:assert/strict';
import { heldCloud, scratch, startServer, sdk, PipeTransport } from './mcp_support.mjs';

const { Client } = sdk('client/index.js');
const { LATEST_PROTOCOL_VERSION } = sdk('types.js');

function sample(prop, name) {
  if (prop.enum) return prop.enum[0];
  if (name === 'intent_type') return 'BugFix';
  switch (prop.type) {
    case 'string': return 'x';
    case 'integer': return 1;
    case 'number': return 1;
    case 'boolean': return false;
    case 'object': return {};
    case 'array': {
      const item = prop.items ?? { type: 'string' };
      if (item.type === 'object') {
        const o = {};
        for (const [k, p] of Object.entries(item.properties ?? {})) o[k] = sample(p);
        return [o];
      }
      return [sample(item)];
    }
    default: return null;
  }
}

// Tools that work in this build, and what their reply text looks like.
const crewOk = (t) => assert.equal(JSON.parse(t).ok, true);
const crewRefused = (t) => assert.equal(JSON.parse(t).ok, false);
const BUILT = {
  zelk_taste_rules: { args: {}, text: 'No taste rules learned yet. Make a few commits and the post-commit hook will start mining patterns.' },
  zelk_ask: { args: { question: 'why sweep' }, invalid: 'question is required.',
    check: (t) => assert.match(t, /^Searched 1 intents and 0 checkpoints in this repository\.\n\n1\. \[mentions the words\]/) },
  zelk_task_create: { args: { title: 'Sweep', objective: 'swept', steps: ['one', 'two'] },
    check: (t) => assert.equal(JSON.parse(t).sequence_id, 2), invalid: '`title` is required.' },
  zelk_tasks_list: { args: { limit: 5 }, check: (t) => assert.equal(JSON.parse(t).count, 1) },
  zelk_task_get: { args: { id: 'ZELK-1' }, check: (t) => assert.equal(JSON.parse(t).title, 'Sweep'),
    invalid: '`id` is required.' },
  zelk_task_update: { args: { id: 'ZELK-1', status: 'done' }, check: (t) => assert.equal(JSON.parse(t).state_id, 'completed'),
    invalid: '`id` is required.' },
  zelk_crew_status: { args: {}, check: crewOk },
  zelk_crew_list: { args: {}, check: crewOk },
  zelk_crew_ready: { args: { crew: 'main' }, check: crewOk },
  zelk_crew_spawn: { args: { title: 'Sweep Crew' }, check: crewOk, invalid: "`title` is required — name the crew (e.g. 'Perf crew')." },
  zelk_crew_claim: { args: { id: 'x' }, error: true, check: crewRefused,
    invalid: '`id` is required — the node id from zelk_crew_ready.' },
  zelk_crew_offer: { args: { id: 'x' }, error: true, check: crewRefused,
    invalid: '`id` is required — a draft/planned node id (see crew.counts.planned).' },
  zelk_crew_report: { args: { id: 'x' }, error: true, check: (t) => assert.match(t, /^Couldn't refresh x: /),
    invalid: "`id` is required — the node you're working." },
  zelk_crew_complete: { args: { id: 'x' }, error: true, check: (t) => assert.match(t, /^Couldn't complete x: /),
    invalid: '`id` is required.' },
  zelk_crew_fail: { args: { id: 'x', reason: 'r' }, error: true, check: (t) => assert.match(t, /^Couldn't fail x: /),
    invalid: '`id` is required.' },
  zelk_read_history: { args: { query: 'x' }, text: 'No semantic history found.' },
  zelk_graph_query: { args: { term: 'x' }, text: 'No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, then retry.',
    invalid: 'missing required `term` (non-empty string)' },
  zelk_graph_path: { args: { from: 'a', to: 'b' }, text: 'No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, then retry.',
    invalid: 'missing required `from` and `to` (non-empty strings)' },
  zelk_graph_explain: { args: { symbol: 'x' }, text: 'No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, then retry.',
    invalid: 'missing required `symbol` (non-empty string)' },
  zelk_pr_review: { args: { base: 'HEAD' }, text: 'status: no_changes' },
  // The goal ledger: nothing to decompose with here, so a goal is kept but not proved.
  zelk_goals_prove: { args: { goal: 'x' }, invalid: 'goal is required.',
    text: 'Couldn\'t check "x" yet: Couldn\'t work out what this goal needs yet.' },
  zelk_prove: { args: { goal: 'x' }, invalid: 'goal is required.',
    text: 'Couldn\'t check "x" yet: Couldn\'t work out what this goal needs yet.' },
  zelk_goals_list: { args: {}, check: (t) => assert.match(t, /^(ℹ No goals tracked yet\. Try: |🎯 1 goal\n)/) },
  zelk_status: { args: {}, check: (t) => {
    assert.match(t, /^strict_mode: false\nstrict_mode_locked: false\ndev_mode: false\n/);
    assert.match(t, /\n  agent_id: zelk-e2e\n/);
  } },
  zelk_snapshot: { args: { file_path: 'README.md', why: 'sweep' }, invalid: 'file_path is required.',
    check: (t) => assert.match(t, /^Snapshot saved: .*\nReason recorded against README.md: "sweep"$/) },
  zelk_snapshot_list: { args: { file_path: 'README.md' }, check: (t) => assert.match(t, /^count: 1\n/) },
  zelk_attest_list: { args: { intent_type: 'BugFix' }, check: (t) => assert.ok(Array.isArray(JSON.parse(t)), t) },
  zelk_attest_verify: { args: { block_id: 'no-such-block' }, error: true, invalid: 'block_id is required (non-empty string).',
    text: 'verify failed: block not found: .zelk/blocks/no-such-block.json or .zelk/attest/no-such-block.json' },
  zelk_rewind: { args: { identifier: 'f', file_path: 'README.md' }, error: true, invalid: 'identifier is required.',
    text: 'Unsupported file extension.' },
  zelk_log_intent: { args: { intent: 'sweep', intent_type: 'bugfix ', writes: ['README.md'] },
    text: 'Intent logged [type=BugFix]. Zelk will bind this reasoning to your AST changes on the next commit.' },
  zelk_intent_query: { args: { intent_type: 'BugFix', since_hours: 0, limit: 5 },
    check: (t) => {
      const r = JSON.parse(t);
      assert.equal(r.total_matches, 1);
      assert.equal(r.entries[0].intent, 'sweep');
      assert.equal(r.entries[0].agent_id, 'zelk-e2e');
    } },
  zelk_usage: { args: { period: 'x' }, check: (t) => assert.match(t, /^period: x\ntotal:\n  cost_usd: /) },
  zelk_plan_lock: { args: {}, error: true, text: 'No active plan found. Run zelk_plan_discover first.' },
  // Without a model key the planner stops before writing a plan; its lines go to standard error.
  zelk_plan_discover: { args: { objective: 'sweep' }, invalid: 'objective is required.', text: '' },
  zelk_plan_next: { args: {}, text: '\u26a1 Zelk Executor: Handing Over Atomic Waves\n\u2717 No active milestone found.\n' },
  zelk_context_budget: { args: {}, check: (t) => assert.match(t, /^tracked_files: \d+\ntotal_checkpoints: 0\nactive_snapshots: 1\n/) },
  zelk_context_slice: { args: { symbol: 'x' }, invalid: 'missing required `symbol` (non-empty string)',
    text: 'No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, then retry. Until then, zelk_defs/zelk_refs with explicit files is the fallback.' },
  zelk_refs: { args: { symbol: 'x', files: [{ path: 'a.py', source: '' }] }, error: true,
    invalid: 'missing required `symbol` (non-empty string)', check: (t) => assert.match(t, /^zelk-stackgraph binary not found \(zelk-stackgraph\)\. /) },
  zelk_defs: { args: { symbol: 'x', files: [{ path: 'a.py', source: '' }] }, error: true,
    invalid: 'missing required `symbol` (non-empty string)', check: (t) => assert.match(t, /^zelk-stackgraph binary not found \(zelk-stackgraph\)\. /) },
  zelk_gemini_skim: { args: { file_path: 'README.md' }, error: true, invalid: 'file_path is required.',
    text: 'AI analysis failed. Check API key configuration with `zelk config`.' },
  zelk_gemini_read: { args: { file_path: 'README.md' }, error: true, invalid: 'file_path is required.',
    text: 'Deep analysis failed. Check API key configuration.' },
  zelk_suggest_edit: { args: { file_path: 'README.md', intent: 'x' }, error: true, invalid: 'file_path is required.',
    text: 'Edit suggestion failed. Check API key configuration.' },
  zelk_orchestrate_status: { args: {}, text: 'No active orchestration session.' },
  zelk_gemini_batch: { args: { file_paths: 'README.md', question: 'q' }, error: true,
    invalid: 'file_paths is required (comma-separated).', text: 'Batch analysis failed. Check API key configuration.' },
  zelk_memory_write: { args: { section: 'gotcha', content: 'sweep fact' }, invalid: 'section is required.',
    check: (t) => assert.match(t, /^Memory 'mem-[0-9a-f]{8}' added to 'gotcha' section\.$/) },
  zelk_memory_read: { args: {}, check: (t) => assert.match(t, /sweep fact/) },
  zelk_memory_forget: { args: { id: 'mem-00000000' }, text: "Memory 'mem-00000000' not found.", invalid: 'id is required.' },
  zelk_memory_compact: { args: { section: 'timeline' }, error: true, invalid: 'section is required.',
    text: "Compaction failed: Cannot compact section 'timeline'" },
  zelk_episodic_recall: { args: {}, check: (t) => assert.equal(typeof JSON.parse(t).narration, 'string') },
  zelk_intent_summary: { args: { since_hours: 3 },
    text: '{"since_hours":3,"typed_total":1,"untyped":0,"type_count":1,' +
      '"buckets":[{"intent_type":"BugFix","count":1,"samples":["sweep"]}]}' },
  zelk_handover: { args: { agent: 'cursor' },
    check: (t) => assert.match(t, /^Handover context for cursor:\n\n<zelk_semantic_context>\n[\s\S]*<\/zelk_semantic_context>$/) },
  zelk_session_resume: { args: { branch: 'no-such-branch' }, invalid: 'branch is required.',
    text: "No previous sessions found on branch 'no-such-branch'. Starting fresh." },
  zelk_session_summarize: { args: { session_id: 'no-such-session' }, invalid: 'session_id is required.',
    text: "No transcript found for session 'no-such-session'." },
  zelk_doctor: { args: {}, check: (t) => assert.match(t, /^Zelk Doctor Report:\n\n[\s\S]*\n\nTotal issues: \d+$/) },
  zelk_subagent_monitor: { args: { session_id: 'x', task_id: 1 }, invalid: 'session_id is required.',
    text: "No tail for session x task 1. The task hasn't started, or the ids are wrong." },
  zelk_sentinel_status: { args: {}, check: (t) => assert.match(t, /^session_id: \d{4}-\d\d-\d\d-[0-9a-f]{8}\n/) },
  zelk_zone_claim: { args: { patterns: ' src/, ,docs/', mode: 'block' }, invalid: 'patterns is required.',
    check: (t) => assert.match(t, /^Zone 'zone-[0-9a-f]{8}' created for session \S+\. Patterns: \["src\/", "docs\/"\], Mode: Block\.$/) },
  zelk_sentinel_release: { args: { file_path: 'README.md' },
    check: (t) => assert.match(t, /^Released claims for file 'README.md' in session \S+\.$/) },
  zelk_sentinel_send: { args: { message: 'sweep' }, invalid: 'message is required.',
    check: (t) => assert.match(t, /^Message sent to all active agents \(id: msg-[0-9a-f]{8}\)\. Other agents will see it on their next tool call\.$/) },
  zelk_sentinel_inbox: { args: { limit: 5 },
    check: (t) => assert.match(t, /^1 message\(s\):\n\n\[msg-[0-9a-f]{8}\] YOU → ALL \d+s ago\n  sweep\n\n$/) },
  zelk_sentinel_agents: { args: {},
    check: (t) => assert.match(t, /^1 active agent session\(s\):\n\n  zelk-e2e  \(YOU\)\n/) },
  zelk_loop_plan_context: { args: {},
    text: '0 orderless task(s) in the work graph — nothing to plan into a flow yet (you need at least two related tasks). Sync the board into the loop first if it looks empty.' },
  zelk_loop_plan_apply: { args: { edges: [{ task: 'a', depends_on: 'b' }] },
    invalid: 'Nothing to apply — provide at least one of edges, goals, or objectives. Call zelk_loop_plan_context first.',
    check: (t) => assert.match(t, /^Plan applied to the work graph \(\.zelk\/a2a\):\n· 0 dependency edge\(s\) wired \(1 skipped — self-edge, unknown id, or would form a cycle\)\n/) },
  zelk_crew_plan: { args: {}, check: crewOk },
  zelk_pages_list: { args: {}, check: (t) => assert.deepEqual(JSON.parse(t), { count: 0, pages: [] }) },
  zelk_page_read: { args: { scope: 'team', id: 'x' }, error: true, invalid: '`scope` is required.',
    text: "No page 'x' in scope 'team'." },
  zelk_page_write: { args: { scope: 'team', body: '# Sweep' }, invalid: '`scope` is required.',
    check: (t) => assert.equal(JSON.parse(t).title, 'Sweep') },
  // The live-sync client without a token says so and sends nothing.
  zelk_live_impacts: { args: {}, error: true, text: 'Failed to fetch impacts: No cloud token configured' },
  zelk_live_resolve: { args: { alert_id: 'a' }, error: true, text: 'No cloud token configured.',
    invalid: 'alert_id is required.' },
  zelk_msg_send: { args: { message: 'm' }, error: true, text: 'Failed to send message: No cloud token configured',
    invalid: 'message is required.' },
  zelk_msg_list: { args: {}, error: true, text: 'Failed to fetch messages: No cloud token configured' },
  zelk_live_sync_status: { args: {}, error: true, text: 'Sync status failed: No cloud token configured' },
  zelk_live_sync_push: { args: { file_path: 'README.md' }, error: true, text: 'Push failed: Unsupported file extension: .md',
    invalid: 'Missing required parameter: file_path' },
  zelk_live_sync_pull: { args: {}, error: true, text: 'Pull failed: No cloud token configured' },
  // The radar waits for its service once the kind has been read.
  zelk_radar_emit: { args: { kind: 'edit' }, check: (t) => assert.equal(JSON.parse(t).event.kind, 'editing') },
  zelk_team_radar: { args: { limit: 5 }, check: (t) => assert.equal(JSON.parse(t).feed_window_ms, 86400000) },
  // The worktree tools answer documents of the checkout plane.
  zelk_worktrees: { args: {}, check: (t) => assert.equal(JSON.parse(t).summary.checkouts, 1) },
  zelk_worktree_say: { args: { message: 'hi', to: 'main' }, invalid: '`message` is required.',
    check: (t) => assert.equal(JSON.parse(t).to, 'main') },
  zelk_worktree_inbox: { args: {}, check: (t) => assert.ok(Array.isArray(JSON.parse(t).messages), t) },
  zelk_worktree_assign: { args: { task: 'ZELK-1', to: 'codex' },
    invalid: '`task` is required — a uuid, `ZELK-42`, or a bare number.',
    check: (t) => assert.equal(JSON.parse(t).assigned, 'ZELK-1') },
  zelk_worktree_mine: { args: {}, check: (t) => assert.equal(JSON.parse(t).worktree, 'main') },
};

// Cloud tools built on the cloud endpoint: without a token they say so.
const CLOUD = new Set(['zelk_handover_cloud_list', 'zelk_handover_cloud_push', 'zelk_episodic_session_arc',
  'zelk_episodic_agent_digest', 'zelk_episodic_multi_session_arc', 'zelk_episodic_recall_cloud',
  'zelk_pr_commit_review_get', 'zelk_pr_commit_review_list', 'zelk_pr_commit_review_generate',
  'zelk_a2a_task_create', 'zelk_a2a_task_get', 'zelk_a2a_task_list', 'zelk_a2a_task_patch',
  'zelk_episodic_narrate', 'zelk_episodic_timeline', 'zelk_impacts_cross_repo', 'zelk_memory_cloud_list',
  'zelk_route_suggest']);
// Tools whose every valid call needs a service of a later build as well.
const BOTH = new Set(['zelk_memory_cloud_push']);

test('SDK sweep', async () => {
  const s = scratch();
  const srv = startServer({ cwd: s.repo, home: s.home });
  try {
    // Fed in ahead of the client's traffic: none of these may change anything.
    srv.write('this is not json\n');
    srv.write(Buffer.from([0xc3, 0x28, 0x0a]));
    srv.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');

    const transport = new PipeTransport(srv);
    const client = new Client({ name: 'zelk-e2e', version: '0.0.1' });
    const errors = [];
    client.onerror = (e) => errors.push(e);
    await client.connect(transport);

    assert.equal(transport.sent[0].method, 'initialize');
    assert.equal(transport.sent[0].params.protocolVersion, LATEST_PROTOCOL_VERSION);
    assert.equal(transport.protocolVersion, '2024-11-05');
    assert.deepEqual(client.getServerVersion(), { name: 'zelk-semantic-vcs', version: '1.0.0' });
    assert.equal(client.getInstructions(),
      "Graph-first retrieval: before reading whole files to answer 'where is X / what does X look like / who calls X', " +
      'call zelk_context_slice — it returns a bounded, worktree-verified symbol slice from the semantic graph, cached ' +
      'by graph version, and it is never stale after an edit or rewind. Read full files only when the slice says the ' +
      'symbol does not exist or you genuinely need surrounding code.');

    const { tools } = await client.listTools();
    assert.equal(tools.length, 109);
    assert.equal(tools[0].name, 'zelk_read_history');
    assert.equal(tools[100].name, 'zelk_workspace_create');
    assert.equal(tools[108].name, 'zelk_workspace_whoami');
    const own = tools.slice(0, 100);
    assert.equal(own.filter((t) => Object.keys(t.inputSchema.properties ?? {}).length === 0).length, 13);
    assert.equal(own.filter((t) => !('required' in t.inputSchema)).length, 43);
    // The SDK keeps only the annotations it knows; the raw reply keeps ours.
    const rawTools = JSON.parse(transport.raw.find((l) => l.includes('"result":{"tools":['))).result.tools;
    assert.equal(rawTools.filter((t) => t.annotations.zelkCapability === 'gate').length, 12);

    // Two raw tools/list replies are the same bytes apart from the id.
    await client.listTools();
    const lists = transport.raw.filter((l) => l.includes('"result":{"tools":['));
    assert.equal(lists.length, 2);
    const strip = (l) => l.replace(/^\{"jsonrpc":"2.0","id":\d+,/, '');
    assert.equal(strip(lists[0]), strip(lists[1]));

    await client.ping();

    // One board task up front, so the readers of the board have a row.
    const seeded = await client.callTool({ name: 'zelk_task_create', arguments: BUILT.zelk_task_create.args });
    assert.equal(JSON.parse(seeded.content[0].text).sequence_id, 1);

    // Every tool, with arguments that fit its schema and with none at all.
    for (const tool of tools) {
      const props = tool.inputSchema.properties ?? {};
      const valid = {};
      for (const [k, p] of Object.entries(props)) valid[k] = sample(p, k);
      if (BUILT[tool.name]) {
        const b = BUILT[tool.name];
        const r = await client.callTool({ name: tool.name, arguments: b.args });
        assert.equal(r.isError === true, b.error === true, `${tool.name}: ${r.content[0].text}`);
        if (b.invalid) {
          const bad = await client.callTool({ name: tool.name, arguments: {} });
          assert.equal(bad.isError, true, tool.name);
          assert.equal(bad.content[0].text, b.invalid, tool.name);
        }
        if (BUILT[tool.name].check) BUILT[tool.name].check(r.content[0].text);
        else assert.equal(r.content[0].text, BUILT[tool.name].text, tool.name);
        continue;
      }
      for (const args of [valid, {}]) {
        const r = await client.callTool({ name: tool.name, arguments: args });
        assert.ok(Array.isArray(r.content) && r.content.length >= 1, tool.name);
        const text = r.content[0].text;
        assert.equal(typeof text, 'string', tool.name);
        assert.equal(r.isError, true, `${tool.name}: ${text}`);
        if (args !== valid) continue;
        if (tool.name.startsWith('zelk_workspace_'))
          assert.equal(text, 'no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk connect`', tool.name);
        else if (BOTH.has(tool.name)) assert.match(text, /^pass either entry_id/, tool.name);
        else if (CLOUD.has(tool.name)) assert.equal(text, 'No cloud token configured. Run `zelk cloud login`.', tool.name);
        else assert.match(text, /is not built yet$/, tool.name);
      }
    }
    const unknown = await client.callTool({ name: 'zelk_no_such_tool', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.equal(unknown.content[0].text, 'Unknown tool');

    await client.close();
    assert.deepEqual(errors, []);
  } finally {
    srv.child.kill();
    s.cleanup();
  }
});

test('an aborted zelk_ask gets no late reply', async () => {
  const s = scratch();
  // A cloud stub that holds its answer until the test lets it go.
  const cloud = await heldCloud();
  const origin = cloud.origin;
  const srv = startServer({ cwd: s.repo, home: s.home, env: { ZELK_CLOUD_URL: origin, ZELK_CLOUD_TOKEN: 'tok' } });
  try {
    const transport = new PipeTransport(srv);
    const client = new Client({ name: 'zelk-e2e', version: '0.0.1' });
    const errors = [];
    client.onerror = (e) => errors.push(e);
    await client.connect(transport);
    const controller = new AbortController();
    const call = client.callTool({ name: 'zelk_ask', arguments: { question: 'why' } }, undefined,
      { signal: controller.signal });
    await cloud.arrived;
    const askId = transport.sent.at(-1).id;
    controller.abort('changed my mind');
    await assert.rejects(call);
    // Requests run in order, so the ping's answer comes after anything the
    // aborted call could still have sent.
    await client.ping();
    cloud.release('{"answer":"late"}');
    assert.ok(transport.sent.some((m) => m.method === 'notifications/cancelled' && m.params.requestId === askId));
    assert.ok(!transport.raw.some((l) => l.startsWith(`{"jsonrpc":"2.0","id":${askId},`)));
    await client.close();
    assert.deepEqual(errors, []);
  } finally {
    srv.child.kill();
    cloud.close();
    s.cleanup();
  }
});
