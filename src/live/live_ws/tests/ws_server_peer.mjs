// A live endpoint served by the `ws` package, for the listener's tests:
// listens on 127.0.0.1:<port>, takes one connection, checks its greeting,
// sends two notices and a ping, and once the pong is back closes normally.
// Prints what it saw as one JSON line and exits.
import { createRequire } from 'node:module';

const [wsDir, port, token] = process.argv.slice(2);
const { WebSocketServer } = createRequire(import.meta.url)(wsDir);
const seen = { path: null, hello: null, pong: null };
const server = new WebSocketServer({ host: '127.0.0.1', port: Number(port) });
const giveUp = setTimeout(() => { console.log(JSON.stringify(seen)); process.exit(2); }, 60000);
server.on('connection', (socket, request) => {
  seen.path = request.url;
  socket.on('pong', (data) => {
    seen.pong = data.toString();
    socket.close(1000);
  });
  socket.once('message', (data) => {
    seen.hello = JSON.parse(data.toString());
    if (seen.hello.token !== token) socket.close(1008);
    socket.send(JSON.stringify({ type: 'zone', zone_path: 'api', status: 'claimed' }));
    socket.send(JSON.stringify({ type: 'build_status', user_id: 'node', status: 'green' }));
    socket.ping('from-node');
  });
  socket.on('close', () => {
    clearTimeout(giveUp);
    console.log(JSON.stringify(seen));
    server.close();
    process.exit(0);
  });
});
