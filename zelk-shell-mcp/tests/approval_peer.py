"""A stand-in for the desktop program's approval socket: each connection's
request line is appended to a log, then the peer answers as its mode says:
`reply` writes the given line, `close` closes without a word, `badutf8`
answers a line that is not UTF-8."""
import os
import socketserver
import sys

path, mode, log = sys.argv[1], sys.argv[2], sys.argv[3]
reply = sys.argv[4] if len(sys.argv) > 4 else ""


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline()
        with open(log, "ab") as f:
            f.write(line)
        if mode == "reply":
            self.wfile.write(reply.encode() + b"\n")
        elif mode == "badutf8":
            self.wfile.write(b'{"behavior":"allow\xff"}\n')


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


if os.path.exists(path):
    os.unlink(path)
with Server(path, Handler) as server:
    server.serve_forever()
