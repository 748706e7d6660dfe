"""A stand-in terminal daemon on a Unix socket, answering every request
frame with what its mode says: a fixed answer, a broken header, or nothing.
Prints "ready" once it listens. With a uid it listens as that user."""
import json
import os
import socket
import struct
import sys

path, mode = sys.argv[1], sys.argv[2]
uid = int(sys.argv[3]) if len(sys.argv) > 3 else None
try:
    os.unlink(path)
except FileNotFoundError:
    pass
srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
srv.bind(path)
os.chmod(path, 0o777)
if uid is not None:
    os.setuid(uid)
srv.listen(16)
print("ready", flush=True)


def frame(body):
    return struct.pack(">I", len(body)) + body


def answer():
    if mode == "ok":
        return frame(b'{"kind":"ok"}')
    if mode == "pong":
        return frame(b'{"kind":"pong"}')
    if mode == "too_large":
        return struct.pack(">I", 16 * 1024 * 1024 + 1)
    if mode == "exact":
        head, tail = b'{"kind":"pong","pad":"', b'"}'
        pad = b"x" * (16 * 1024 * 1024 - len(head) - len(tail))
        return frame(head + pad + tail)
    if mode == "zero":
        return struct.pack(">I", 0)
    if mode == "err":
        return frame(json.dumps({"kind": "err", "message": "unknown session: s1"}).encode())
    return None  # silent


while True:
    conn, _ = srv.accept()
    try:
        header = conn.recv(4, socket.MSG_WAITALL)
        if len(header) == 4:
            (n,) = struct.unpack(">I", header)
            got = 0
            while got < n:
                chunk = conn.recv(min(65536, n - got))
                if not chunk:
                    break
                got += len(chunk)
            reply = answer()
            if reply is None:
                conn.recv(1)  # wait for the client to give up
            else:
                conn.sendall(reply)
    except OSError:
        pass
    conn.close()
