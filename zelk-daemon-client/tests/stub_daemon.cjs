// A stand-in session daemon for the client's tests. It decodes every request
// with the cbor package, records what it saw (one JSON line per request) and
// answers as the mode asks. Usage: node stub_daemon.cjs <cbor dir> <socket>
// <key file> <log file> <mode>
'use strict';
const net = require('net');
const fs = require('fs');
const cbor = require(process.argv[2]);
const [socketPath, keyPath, logPath, mode] = process.argv.slice(3);
const MAX = 4194304;

const uuid = Buffer.from('0123456789abcdef0123456789abcdef', 'hex');
const uuidText = '01234567-89ab-cdef-0123-456789abcdef';

// encode() cuts its output at the stream's high-water mark; frames of up to
// 4 MiB need a larger one.
const encode = (v) => cbor.encodeOne(v, { highWaterMark: 1 << 24 });
function envelope(kind, body, inReplyTo) {
  return encode(new Map([
    ['msg_id', 1000], ['in_reply_to', inReplyTo], ['kind', kind],
    ['body', encode(body)], ['schema_version', 1],
  ]));
}
function frame(payload) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(payload.length);
  return Buffer.concat([head, payload]);
}
function response(fields) { return new Map(Object.entries(fields)); }

// A block list whose envelope is exactly `size` bytes.
function sizedBlockList(size, id) {
  let n = size - 200;
  for (;;) {
    const env = envelope('Response', response({ type: 'block_list', blocks: Buffer.alloc(n, 0x20) }), id);
    if (env.length === size) return env;
    n += size - env.length;
  }
}

function answer(req, id) {
  const type = req.get('type');
  if (type === 'handshake') {
    const key = fs.readFileSync(keyPath);
    if (!key.equals(req.get('secret')))
      return envelope('Error', response({ kind: 'Unauthorized', message: 'bad key' }), id);
    const version = mode === 'v0' ? 0 : mode === 'v2' ? 2 : 1;
    return envelope('Response', new Map([['accepted_version', version], ['daemon_build', 'stub 1.0'],
                                         ['type', 'handshake_ack'], ['connection_id', uuidText]]), id);
  }
  if (mode === 'event') return envelope('Event', response({ type: 'whatever' }), null);
  if (mode === 'error') return envelope('Error', response({ kind: 'NotFound', message: 'no such session' }), id);
  if (mode === 'wrong') return envelope('Response', response({ type: 'ack' }), id);
  switch (type) {
    case 'list_sessions': return envelope('Response', response({ type: 'session_list', sessions: [uuid, uuidText] }), id + 7);
    case 'open_session': return envelope('Response', response({ type: 'session_opened', id: uuidText }), id);
    case 'close_session': return envelope('Response', response({ type: 'ack', extra: [1, 2] }), id);
    case 'list_blocks':
      if (mode === 'big') return sizedBlockList(MAX, id);
      return envelope('Response', response({ type: 'block_list', blocks: Buffer.from('{"blocks":[]}') }), id);
    case 'claim_zone': return envelope('Response', response({ type: 'zone_claimed', path: req.get('path') }), id);
    case 'send_message': return envelope('Response', response({ type: 'message_sent', id: 'm-1' }), id);
    case 'handover': return envelope('Response', response({ type: 'handover_xml', xml: '<handover/>' }), id);
  }
  return envelope('Error', response({ kind: 'Domain', message: 'unexpected ' + type }), id);
}

const server = net.createServer((sock) => {
  let buf = Buffer.alloc(0);
  sock.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    while (buf.length >= 4) {
      const len = buf.readUInt32BE(0);
      if (buf.length < 4 + len) break;
      const raw = buf.subarray(0, 4 + len);
      const env = cbor.decodeFirstSync(buf.subarray(4, 4 + len), { preferMap: true });
      buf = buf.subarray(4 + len);
      const req = cbor.decodeFirstSync(env.get('body'), { preferMap: true });
      const fields = {};
      for (const [k, v] of req) fields[k] = Buffer.isBuffer(v) ? { bytes: v.length } : v instanceof Map ? Object.fromEntries(v) : v;
      fs.appendFileSync(logPath, JSON.stringify({
        envelope_keys: [...env.keys()], msg_id: env.get('msg_id'), in_reply_to: env.get('in_reply_to'),
        kind: env.get('kind'), schema_version: env.get('schema_version'), body_keys: [...req.keys()],
        fields, frame_hex: raw.toString('hex'),
      }) + '\n');
      const type = req.get('type');
      if (mode === 'silent') continue;
      if (mode === 'silent-after' && type !== 'handshake') continue;
      if (mode === 'toobig' && type !== 'handshake') {
        const head = Buffer.alloc(4);
        head.writeUInt32BE(MAX + 1);
        sock.write(head);
        continue;
      }
      sock.write(frame(answer(req, env.get('msg_id'))));
    }
  });
  sock.on('error', () => {});
});
try { fs.unlinkSync(socketPath); } catch (e) {}
server.listen(socketPath, () => { process.stdout.write('ready\n'); });
