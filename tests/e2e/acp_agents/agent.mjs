// A small ACP agent written with the SDK, for `zelk acp-run`. The first
// argument is its behaviour:
//   stream      streams message and thought chunks and a tool call, ends the turn
//   permission  asks the client for permission, then reports the outcome
//   late        answers the prompt only after a minute
//   close       closes its standard output when the prompt arrives
//   ignore      ends the turn, then ignores the end of its input (and keeps a child)
// Its process id, and that of any child it starts, go to ACP_PIDFILE.
import { appendFileSync, closeSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { Readable, Writable } from 'node:stream';

const mode = process.argv[2];
const pidfile = process.env.ACP_PIDFILE;
if (pidfile) appendFileSync(pidfile, `${process.pid}\n`);

const require = createRequire(join(process.env.ZELK_NODE_DIR, 'package.json'));
const { agent, ndJsonStream } = await import(require.resolve('@agentclientprotocol/sdk'));

// A banner before any frame, which the client must pass over.
process.stdout.write('agent starting up\n');
process.stderr.write('diagnostics on standard error\n');

const chunk = (client, sessionId, sessionUpdate, text) =>
  client.notify('session/update', { sessionId, update: { sessionUpdate, content: { type: 'text', text } } });

const app = agent()
  .onRequest('initialize', ({ params }) => ({
    protocolVersion: params.protocolVersion,
    agentCapabilities: {},
    agentInfo: { name: `test-${mode}`, version: '0.0.1' },
  }))
  .onRequest('session/new', ({ params }) => ({ sessionId: `s-${mode}-${params.cwd.length}` }))
  .onRequest('session/prompt', async ({ params, client }) => {
    const sid = params.sessionId;
    const text = params.prompt.map((b) => b.text).join('');
    if (mode === 'stream') {
      await chunk(client, sid, 'agent_thought_chunk', 'thinking… ');
      await client.notify('session/update', {
        sessionId: sid, update: { sessionUpdate: 'tool_call', toolCallId: 't1', title: 'read a file' },
      });
      await chunk(client, sid, 'agent_message_chunk', `you said: ${text}`);
      await chunk(client, sid, 'agent_message_chunk', ' — done');
      return { stopReason: 'end_turn' };
    }
    if (mode === 'permission') {
      const answer = await client.request('session/request_permission', {
        sessionId: sid,
        toolCall: { toolCallId: 't1', title: 'write a file' },
        options: [{ optionId: 'yes', name: 'Allow', kind: 'allow_once' }],
      });
      await chunk(client, sid, 'agent_message_chunk', `permission: ${answer.outcome.outcome}`);
      let fsAnswer;
      try {
        await client.request('fs/read_text_file', { sessionId: sid, path: '/etc/hostname' });
        fsAnswer = 'granted';
      } catch (e) {
        fsAnswer = `refused ${e.code}`;
      }
      await chunk(client, sid, 'agent_message_chunk', `; fs: ${fsAnswer}`);
      return { stopReason: 'end_turn' };
    }
    if (mode === 'late') {
      await new Promise((resolve) => setTimeout(resolve, 60_000).unref());
      return { stopReason: 'end_turn' };
    }
    if (mode === 'close') {
      // The descriptor itself: Node's own stream would keep it open.
      closeSync(1);
      return new Promise(() => {});
    }
    if (mode === 'ignore') {
      process.stdin.removeAllListeners('end');
      const child = spawn('sleep', ['600'], { stdio: 'ignore' });
      if (pidfile) appendFileSync(pidfile, `${child.pid}\n`);
      setInterval(() => {}, 1000);
      await chunk(client, sid, 'agent_message_chunk', 'staying');
      return { stopReason: 'end_turn' };
    }
    throw new Error(`unknown mode ${mode}`);
  });

const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
await connection.closed;
if (mode !== 'ignore') process.exit(0);
