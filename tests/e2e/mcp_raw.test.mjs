// The server's line protocol as raw bytes on its pipes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { heldCloud, scratch, startServer } from './mcp_support.mjs';

test('raw pipe table', async () => {
  const s = scratch();
  let srv;
  try {
    srv = startServer({ cwd: s.repo, home: s.home });
    srv.write('{"jsonrpc":"2.0","id":"up","method":"ping"}\n');
    await srv.waitLines(1);
    srv.lines.shift();
    // The protocol descriptors are private copies: 0 reads /dev/null and 1 is
    // standard error, so whatever tool code or a child prints lands there.
    assert.equal(srv.fdTarget(0), '/dev/null');
    assert.equal(srv.fdTarget(1), srv.fdTarget(2));

    const cases = [
      // [line to send, exact reply or null for none, stderr text expected]
      ['', null],
      [' \t', null],
      ['not json', null, 'MCP: dropping unparseable line\n'],
      ['[{"jsonrpc":"2.0","id":1,"method":"ping"}]', null, 'MCP: dropping unparseable line\n'],
      ['{"jsonrpc":"2.0","id":1,"method":"ping"} {}', null, 'MCP: dropping unparseable line\n'],
      ['{"id":1,"method":"ping"}', null, 'MCP: dropping unparseable line\n'],
      ['{"jsonrpc":"2.0","id":1,"id":2,"method":"ping"}', null, 'MCP: dropping unparseable line\n'],
      ['{"jsonrpc":"2.0","method":"notifications/initialized"}', null],
      ['{"jsonrpc":"2.0","id":null,"method":"ping"}', null],
      ['{"jsonrpc":"2.0","id":7,"method":"notifications/initialized"}',
        '{"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}}'],
      ['{"method":"ping","id":"abc","jsonrpc":"1.0"}', '{"jsonrpc":"2.0","id":"abc","result":{}}'],
      ['{"jsonrpc":"2.0","id":0,"method":"ping"}\r', '{"jsonrpc":"2.0","id":0,"result":{}}'],
      ['{"jsonrpc":"2.0","id":-2.5,"method":"ping"}', '{"jsonrpc":"2.0","id":-2.5,"result":{}}'],
      ['{"jsonrpc":"2.0","id":true,"method":"ping"}', '{"jsonrpc":"2.0","id":true,"result":{}}'],
      ['{"jsonrpc":"2.0","id":[1,"x"],"method":"ping"}', '{"jsonrpc":"2.0","id":[1,"x"],"result":{}}'],
      ['{"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"nope"}',
        '{"jsonrpc":"2.0","id":{"b":1,"a":2},"error":{"code":-32601,"message":"Method not found"}}'],
      ['{"jsonrpc":"2.0","id":"é","method":"tools/call","params":{"name":"zelk_nope"}}', null],
    ];
    let expectedLines = 0;
    let expectedErr = '';
    for (const [line, reply, err] of cases) {
      srv.write(line + '\n');
      if (err) expectedErr += err;
      if (reply !== null || line.includes('zelk_nope')) {
        expectedLines += 1;
        await srv.waitLines(expectedLines);
        if (reply !== null) assert.equal(srv.lines[expectedLines - 1], reply, line);
      }
    }
    const last = JSON.parse(srv.lines[expectedLines - 1]);
    assert.deepEqual(Object.keys(last), ['jsonrpc', 'id', 'result']);
    assert.deepEqual(Object.keys(last.result), ['isError', 'content']);
    assert.equal(last.result.content[0].text, 'Unknown tool');
    // A line that is not UTF-8 is dropped and the server carries on.
    srv.write(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
    expectedErr += 'MCP: dropping unparseable line\n';
    srv.write('{"jsonrpc":"2.0","id":99,"method":"ping"}\n');
    await srv.waitLines(expectedLines + 1);
    assert.equal(srv.lines[expectedLines], '{"jsonrpc":"2.0","id":99,"result":{}}');
    // A last line without a line feed still counts.
    srv.write('{"jsonrpc":"2.0","id":100,"method":"ping"}');
    srv.child.stdin.end();
    assert.equal(await srv.exited, 0);
    assert.equal(srv.lines[expectedLines + 1], '{"jsonrpc":"2.0","id":100,"result":{}}');
    assert.equal(srv.lines.length, expectedLines + 2);
    assert.equal(srv.stderr(), expectedErr);
  } finally {
    srv?.child.kill();
    s.cleanup();
  }
});

test('a cancelled request that is still queued gets no reply and the queue goes on', async () => {
  const s = scratch();
  // A cloud stub that holds its answer, so zelk_ask keeps the server busy.
  const cloud = await heldCloud();
  const origin = cloud.origin;
  let srv;
  try {
    srv = startServer({ cwd: s.repo, home: s.home, env: { ZELK_CLOUD_URL: origin, ZELK_CLOUD_TOKEN: 'tok' } });
    srv.write('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zelk_ask","arguments":{"question":"why"}}}\n');
    await cloud.arrived;
    srv.write('{"jsonrpc":"2.0","id":2,"method":"ping"}\n');
    srv.write('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"no longer needed"}}\n');
    srv.write('{"jsonrpc":"2.0","id":3,"method":"ping"}\n');
    // The reader thread takes the lines while the ask still waits.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    cloud.release('{"answer":"held"}');
    await srv.waitLines(2);
    srv.child.stdin.end();
    assert.equal(await srv.exited, 0);
    assert.deepEqual(srv.lines.map((l) => JSON.parse(l).id), [1, 3]);
    assert.match(JSON.parse(srv.lines[0]).result.content[0].text, /--- rationale graph \(cloud\) ---\nheld/);
  } finally {
    srv?.child.kill();
    cloud.close();
    s.cleanup();
  }
});

test('end of input stops a waiting tool call and the server exits promptly', async () => {
  // Clients close the server's input, wait a moment, then kill it: a tool that
  // waits on the network must not hold the exit back.
  const cases = [
    ['zelk_a2a_task_list', {}, { ZELK_CLOUD_TOKEN: 'tok' }],
    ['zelk_ask', { question: 'why' }, { ZELK_CLOUD_TOKEN: 'tok' }],
    ['zelk_workspace_list', {}, { ZELK_API_KEY: 'key' }],
  ];
  for (const [name, args, creds] of cases) {
    const s = scratch();
    const cloud = await heldCloud();
    let srv;
    try {
      srv = startServer({ cwd: s.repo, home: s.home, env: { ZELK_CLOUD_URL: cloud.origin, ...creds } });
      srv.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }) + '\n');
      await cloud.arrived;
      srv.child.stdin.end();
      // A generous bound, so a loaded machine does not fail it; the wait
      // itself lasts 10 s or more.
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(() => resolve('still running'), 5000); });
      const code = await Promise.race([srv.exited, late]);
      clearTimeout(timer);
      assert.equal(code, 0, name);
      // The stopped call still answers its id, without the cloud's part
      // (zelk_ask falls back to the local record).
      assert.equal(srv.lines.length, 1, name);
      const reply = JSON.parse(srv.lines[0]);
      assert.equal(reply.id, 1, name);
      assert.ok(Array.isArray(reply.result.content), `${name}: ${srv.lines[0]}`);
      assert.ok(!srv.lines[0].includes('(cloud)'), `${name}: ${srv.lines[0]}`);
    } finally {
      srv?.child.kill();
      cloud.close();
      s.cleanup();
    }
  }
});

test('a flood of requests past the read-ahead queue is answered in order, each once', async () => {
  const s = scratch();
  let srv;
  try {
    srv = startServer({ cwd: s.repo, home: s.home });
    const n = 5000;
    let text = '';
    for (let i = 0; i < n; ++i) text += `{"jsonrpc":"2.0","id":${i},"method":"ping"}\n`;
    srv.write(text);
    srv.child.stdin.end();
    assert.equal(await srv.exited, 0);
    assert.equal(srv.lines.length, n);
    srv.lines.forEach((line, i) => assert.equal(line, `{"jsonrpc":"2.0","id":${i},"result":{}}`));
  } finally {
    srv?.child.kill();
    s.cleanup();
  }
});
